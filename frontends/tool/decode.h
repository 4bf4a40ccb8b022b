// Decoding one member for a command: its verdict, the output allowance of
// an archive (the default cap or --max-output), and the loop that hands the
// decoded pieces to where the command sends them.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "frontends/tool/commands.h"
#include "frontends/tool/output.h"
#include "reader/reader.h"

namespace brimle::tool {

// How one member came out.
enum class Verdict : uint8_t { ok, crc, badData, cutShort, tooLong, tooShort, readFailed, writeFailed, limit };

// The verdict for people ("CRC mismatch") and the word of --json's "status"
// field ("crc-mismatch").
[[nodiscard]] const char* verdictText(Verdict v);
[[nodiscard]] const char* verdictWord(Verdict v);

// The bytes one archive may still decode: under the default cap its own
// allowance, under a given --max-output what is left of the run's.
class Allowance {
 public:
  Allowance(Run& run, uint64_t archiveSize)
      : run_(run),
        cap_(run.settings.outputCap == OutputCap::standard ? defaultOutputCap(archiveSize) : UINT64_MAX),
        left_(cap_) {}
  Allowance(const Allowance&) = delete;
  Allowance& operator=(const Allowance&) = delete;

  // Grants up to `want` bytes; fewer once a cap is reached.
  [[nodiscard]] uint64_t take(uint64_t want) {
    const uint64_t granted = run_.take(std::min(want, left_));
    left_ -= granted;
    return granted;
  }
  // The diagnostic for the cap that stopped a member of `archive`: which it
  // was, and how to lift it.
  [[nodiscard]] std::string reached(const std::string& archive) const;

 private:
  Run& run_;
  uint64_t cap_;   // the default cap of this archive; UINT64_MAX when it does not apply
  uint64_t left_;
};

// Decodes the current member, handing each piece to `sink` (which gives
// false when it cannot take it).  Stops where the member passes the size its
// header states or the output allowance ends.
template <class Sink>
Verdict decodeMember(Allowance& allowance, reader::Reader& r, const reader::EntryHeader& h, Progress* progress,
                     Sink&& sink) {
  uint64_t produced = 0;
  for (;;) {
    std::span<const uint8_t> block;
    const reader::DataStatus status = r.readBlock(block);
    if (status == reader::DataStatus::readFailed) return Verdict::readFailed;
    if (status == reader::DataStatus::end) break;
    const uint64_t room = h.uncompressedSize - produced;
    uint64_t n = block.size();
    const bool tooLong = n > room;
    if (tooLong) n = room;
    const uint64_t granted = allowance.take(n);
    const bool limit = granted < n;
    n = granted;
    if (n != 0 && !sink(block.first(static_cast<size_t>(n)))) return Verdict::writeFailed;
    produced += n;
    if (progress != nullptr) progress->advance(n);
    if (limit) return Verdict::limit;
    if (tooLong) return Verdict::tooLong;
  }
  const reader::MemberReport& report = r.memberReport();
  if (report.cutShort) return Verdict::cutShort;
  if (report.faults.any()) return Verdict::badData;
  if (!report.crcMatches) return Verdict::crc;
  if (produced < h.uncompressedSize) return Verdict::tooShort;
  return Verdict::ok;
}

}  // namespace brimle::tool
