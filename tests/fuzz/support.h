// Helpers of the fault and resource tests: members of every method, and a
// runner of the real program that also measures it.
#pragma once

#include <cstdint>
#include <string>

#include "e2e/e2e_support.h"
#include "support/archive_builder.h"
#include "support/run.h"

namespace brimle::testing::faults {

// The texts a run ends with, as the end-to-end tests spell them.
inline const std::string& kAdvice = e2e::kAdvice;
inline const std::string& kProblem = e2e::kProblem;
inline const std::string& kCrcFailed = e2e::kCrcFailed;
inline const std::string& kWriteFailed = e2e::kCannotWrite;
inline const std::string& kOpenFailed = e2e::kCannotOpen;
inline const std::string& kReadFailed = e2e::kCannotRead;
inline const std::string kCannotCreate = e2e::cannotCreate("");

inline bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The last `n` bytes of a console text, for failure messages.
inline std::string lastOf(const std::string& text, size_t n = 200) {
  return text.size() > n ? text.substr(text.size() - n) : text;
}

// The data of a member of `method` (2, 3, 8, 9 or 10) that extracts to
// `plain`: stored, run-length coded, LZW coded (method 8 with a width byte of
// 12 and run-length coding beneath), or sliding-window coded.
Bytes encodeMember(uint8_t method, const Bytes& plain);

// Deterministic bytes with repeats, runs and the escape byte 0x90.
Bytes sampleBytes(size_t size, uint32_t seed);

// What a run of the program cost.
struct Measured {
  RunResult result;
  double seconds = 0;        // wall-clock time of the run
  long maxRssKb = -1;        // the program's peak resident memory (KiB), -1 if unknown
  long long bytesRead = -1;  // bytes the child read with read(2), -1 if unknown
};

// Runs the program like run() and measures it.
Measured runMeasured(const RunOptions& options);

}  // namespace brimle::testing::faults
