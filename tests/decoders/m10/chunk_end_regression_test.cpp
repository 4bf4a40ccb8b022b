// Regressions at the end of a chunk.
//
// ChunkEndMember: a 95-byte member without an end symbol, found by fuzzing,
// that decoded to 667 instead of 676 bytes when its data ended exactly at
// the end of a chunk with the archive going on behind it: the stop three
// bytes before the chunk's end left bits in the buffer that no later run
// decoded.  Here the caller says whether the data goes on, so every
// placement decodes it to its end.
//
// StraddlingCode: a valid member whose symbol with a 17-bit code and its
// position needs five bytes from the symbol's start, cut four bytes after
// that start: the call keeps those four bytes (kMaxKeptBytes) and the
// member decodes exactly.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "decoders/m10/sliding_window_decoder.h"
#include "tests/decoders/m10/m10_test_support.h"
#include "support/saved_members.h"
#include "tests/decoders/m10/reference_decoder.h"
#include "tests/models/m10_encoder.h"

namespace brimle::testing::method10 {
namespace {

using decoders::Status;
using decoders::Step;
using decoders::m10::kMaxKeptBytes;
using decoders::m10::SlidingWindowDecoder;

const Bytes& chunkEndMember() {
  static const Bytes member = noEndSymbolMember();
  return member;
}

constexpr size_t kChunkEndMemberDecoded = 676;  // bytes, wherever the member lies

TEST(ChunkEndMember, DecodesTo676BytesWhereverItsDataIsCut) {
  const Bytes& member = chunkEndMember();
  ASSERT_EQ(member.size(), 95u);
  bool sawEnd = true;
  const Bytes expected = referenceDecode(member, &sawEnd);
  ASSERT_FALSE(sawEnd);
  ASSERT_EQ(expected.size(), kChunkEndMemberDecoded);

  const Decoded whole = decodeCut(member);
  EXPECT_EQ(whole.bytes, expected);
  EXPECT_EQ(whole.last, Status::needInput);
  EXPECT_EQ(decodeCut(member, {{1}, {}}).bytes, expected);
  EXPECT_EQ(decodeCut(member, {{1}, {1}}).bytes, expected);
  for (size_t at = 1; at < member.size(); ++at) {
    EXPECT_EQ(decodeCut(member, {{at, 0}, {}}).bytes, expected) << "split at " << at;
  }
}

TEST(ChunkEndMember, DataEndingExactlyWithTheSpanBehindAKeptTail) {
  // The placement that failed: the member's last bytes come in a span of
  // their own behind what an earlier span left, and nothing follows.  Every
  // earlier span is cut as a reader would cut it, with more to follow.
  const Bytes& member = chunkEndMember();
  const Bytes expected = referenceDecode(member);
  for (size_t first = 1; first < member.size(); ++first) {
    auto d = std::make_unique<SlidingWindowDecoder>();
    Bytes out(4096);
    const Step a = d->run(std::span<const uint8_t>(member.data(), first), true, out);
    ASSERT_EQ(a.status, Status::needInput);
    ASSERT_LE(first - a.consumed, kMaxKeptBytes);
    const std::span<const uint8_t> rest(member.data() + a.consumed, member.size() - a.consumed);
    const Step b = d->run(rest, false, std::span<uint8_t>(out).subspan(a.produced));
    ASSERT_EQ(b.status, Status::needInput);
    ASSERT_EQ(b.consumed, rest.size());
    const Step f = d->finish(std::span<uint8_t>(out).subspan(a.produced + b.produced));
    ASSERT_EQ(f.status, Status::end);
    out.resize(a.produced + b.produced + f.produced);
    ASSERT_EQ(out, expected) << "first span " << first;
  }
}

TEST(ChunkEndMember, AllBytesConsumedWithBitsLeftAreDecodedByAnEmptyLastSpan) {
  // A span that more follows may be used up to its last byte with bits
  // still in the buffer; when the data then turns out to end there, a call
  // with an empty span decodes those bits and the zeros behind them.
  const Bytes& member = chunkEndMember();
  const Bytes expected = referenceDecode(member);
  unsigned seen = 0;
  for (size_t first = 1; first <= member.size(); ++first) {
    auto d = std::make_unique<SlidingWindowDecoder>();
    Bytes out(4096);
    const Step a = d->run(std::span<const uint8_t>(member.data(), first), true, out);
    if (first != member.size() || a.consumed != first) continue;
    ++seen;
    const Step b = d->run({}, false, std::span<uint8_t>(out).subspan(a.produced));
    const Step f = d->finish(std::span<uint8_t>(out).subspan(a.produced + b.produced));
    out.resize(a.produced + b.produced + f.produced);
    EXPECT_EQ(out, expected);
  }
  EXPECT_EQ(seen, 1u) << "the member's whole data, announced as going on, was not used to its last byte";
}

TEST(StraddlingCode, ValidMemberKeepsFourBytesAndDecodesExactly) {
  const std::vector<Token> tokens = straddlingCodeTokens();
  std::vector<TokenBits> bits;
  const Bytes data = encodeTokens(tokens, &bits);
  const Bytes expected = decodeTokens(tokens);
  ReferenceDecoder reference(data);
  ASSERT_EQ(reference.decode(), expected);

  unsigned found = 0;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const ReferenceDecoder::SymbolBytes& at = reference.symbols()[i];
    if (tokens[i].kind != Token::Kind::Match || bits[i].code < 17 || at.after - at.before != 5) continue;
    ++found;
    SCOPED_TRACE("symbol " + std::to_string(i));
    const size_t cut = at.before + 4;  // the symbol's fifth byte lies in the next chunk
    auto d = std::make_unique<SlidingWindowDecoder>();
    Bytes out(1 << 20);
    const Step a = d->run(std::span<const uint8_t>(data.data(), cut), true, out);
    ASSERT_EQ(a.status, Status::needInput);
    EXPECT_EQ(cut - a.consumed, kMaxKeptBytes);
    EXPECT_EQ(a.consumed, at.before);
    // Exact across the cut, through the harness's kept bytes.
    EXPECT_TRUE(decodeCut(data, {{cut, 0}, {}}).bytes == expected);
  }
  EXPECT_GT(found, 0u) << "no symbol with a 17-bit code needs five bytes in this member";
}

}  // namespace
}  // namespace brimle::testing::method10
