// Decoding one member for a command: its verdict, the output allowance of
// an archive (the default cap or --max-output), and the loop that hands the
// decoded pieces to where the command sends them.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "frontends/tool/commands.h"
#include "frontends/tool/output.h"
#include "brimle.h"

namespace brimle::tool {

// How one member came out.
enum class Verdict : uint8_t { ok, crc, badData, cutShort, tooLong, tooShort, readFailed, writeFailed, limit };

// True for the verdicts of bytes that decoded wrong (CRC, data, size): what
// a missing or wrong password gives.
[[nodiscard]] inline bool failedChecks(Verdict v) {
  return v == Verdict::crc || v == Verdict::badData || v == Verdict::tooLong || v == Verdict::tooShort;
}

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

// The verdict of the member whose bytes are all out, from the library's
// status; `produced` and `stated` tell a member shorter than its header says
// from one longer (the library stops that one at the stated size).
[[nodiscard]] Verdict verdictOf(int status, uint64_t produced, uint64_t stated);

// Decodes the current member of `archive`, handing each piece to `sink`
// (which gives false when it cannot take it).  Stops where the member passes
// the size its header states (the library does) or the output allowance
// ends.
template <class Sink>
Verdict decodeMember(Allowance& allowance, brimle_archive* archive, const brimle_entry& entry, Progress* progress,
                     Sink&& sink) {
  uint64_t produced = 0;
  for (;;) {
    const void* data = nullptr;
    size_t size = 0;
    const int got = brimle_read_block(archive, &data, &size);
    if (got < 0) return got == BRIMLE_ERR_READ ? Verdict::readFailed : verdictOf(got, produced, entry.uncompressed_size);
    if (got == 0) break;
    uint64_t n = size;
    const uint64_t granted = allowance.take(n);
    const bool limit = granted < n;
    n = granted;
    if (n != 0 && !sink(std::span<const uint8_t>(static_cast<const uint8_t*>(data), static_cast<size_t>(n))))
      return Verdict::writeFailed;
    produced += n;
    if (progress != nullptr) progress->advance(n);
    if (limit) return Verdict::limit;
  }
  return verdictOf(brimle_member_status(archive), produced, entry.uncompressed_size);
}

}  // namespace brimle::tool
