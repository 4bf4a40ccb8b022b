// Verdicts and the output allowance.
#include "frontends/tool/decode.h"

#include "frontends/tool/messages.h"

namespace brimle::tool {

// Turns the library's status codes into verdicts, verdicts into text, and a spent output cap into
// a diagnostic. decodeMember and extract's result callback both go through verdictOf, then pick
// the wording here. The two string tables have no default case, so a compiler can warn when a new
// verdict lacks its text.
const char* verdictText(Verdict v) {
  switch (v) {
    case Verdict::ok: return "OK";
    case Verdict::crc: return "CRC mismatch";
    case Verdict::badData: return "bad data";
    case Verdict::cutShort: return "cut short";
    case Verdict::tooLong: return "longer than its stated size";
    case Verdict::tooShort: return "shorter than its stated size";
    case Verdict::readFailed: return "read error";
    case Verdict::writeFailed: return "write error";
    case Verdict::limit: return "output limit reached";
  }
  return "?";
}

const char* verdictWord(Verdict v) {
  switch (v) {
    case Verdict::ok: return "ok";
    case Verdict::crc: return "crc-mismatch";
    case Verdict::badData: return "bad-data";
    case Verdict::cutShort: return "cut-short";
    case Verdict::tooLong: return "too-long";
    case Verdict::tooShort: return "too-short";
    case Verdict::readFailed: return "read-error";
    case Verdict::writeFailed: return "write-error";
    case Verdict::limit: return "output-limit";
  }
  return "?";
}

// The library has one status for both size errors, so the byte counts decide: with 100 stated, 60
// produced is tooShort and 100 produced is tooLong.
Verdict verdictOf(int status, uint64_t produced, uint64_t stated) {
  switch (status) {
    case BRIMLE_OK: return Verdict::ok;
    case BRIMLE_ERR_CRC: return Verdict::crc;
    case BRIMLE_ERR_DATA: return Verdict::badData;
    case BRIMLE_ERR_CUT_SHORT: return Verdict::cutShort;
    case BRIMLE_ERR_SIZE: return produced < stated ? Verdict::tooShort : Verdict::tooLong;
    case BRIMLE_ERR_LIMIT: return Verdict::limit;
    // Every other status lands here, BRIMLE_ERR_WRITE included, so a caller that can meet write
    // errors must test for them itself.
    default: return Verdict::readFailed;
  }
}

static_assert(kDefaultOutputFloor == uint64_t{1} << 30 && kDefaultOutputRatio == 1000,
              "the message of the default cap names its floor and ratio");

std::string Allowance::reached(const std::string& archive) const {
  using say::words;
  // A given cap belongs to the whole run, and cap_ is then UINT64_MAX, so the number comes from
  // the settings.
  if (run_.settings.outputCap == OutputCap::given) {
    const std::string cap = std::to_string(run_.settings.maxOutput);
    return say::archive(archive, {words("the output limit of "), words(cap),
                                  words(" bytes set by --max-output is reached; stopping (--max-output none lifts it)")});
  }
  // For an archive of 2 MiB this is 2097152000, since 1000 times its size exceeds 1 GiB.
  const std::string cap = std::to_string(cap_);
  return say::archive(archive,
                      {words("the default output limit of "), words(cap),
                       words(" bytes (1 GiB, or 1000 times the archive's size if that is more) is reached; stopping"
                             " (--max-output SIZE sets another, --max-output none lifts it)")});
}

}  // namespace brimle::tool
