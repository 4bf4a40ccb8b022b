// Helpers of the fault and resource tests: members of every method, what a
// member cut short extracts to, and a runner of the real program that also
// measures it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/archive_builder.h"
#include "support/run.h"

namespace brimle::testing::faults {

// The texts a run ends with, as the program prints them.
inline const std::string kAdvice = "\r\nYou should use the full PUX program to read this file\r\n";
inline const std::string kProblem = "\r\nThere is a problem with the compressed file\r\n";
inline const std::string kCrcFailed = "\r\n     Error - This file failed CRC check.\r\n";
inline const std::string kWriteFailed = "\r\nUnable to write to data file.\r\n";
inline const std::string kOpenFailed = "\r\nUnable to open compressed file\r\n";
inline const std::string kReadFailed = "\r\nUnable to read compressed file\r\n";
inline const std::string kCannotCreate = "\r\nUnable to create file: ";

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

// What a member of `method` that extracts to `plain` (its data made by
// encodeMember) extracts to when only its first `present` data bytes are
// there, worked out from the test models: for methods 2, 3, 8 and 9
// everything those bytes decode to (a code or a run count cut in two gives
// nothing), for method 10 the symbols that lie whole in them; then, for 3, 8
// and 10, the run-length expansion of that.
Bytes expectedFromCut(uint8_t method, const Bytes& plain, size_t present);

// Deterministic bytes with repeats, runs and the escape byte 0x90.
Bytes sampleBytes(size_t size, uint32_t seed);

// Options that run the program with `args` behind its name, under a file
// size limit of `fileSizeLimit` bytes (-1: none), the rest as RunOptions
// sets them.
RunOptions withArgs(std::vector<std::string> args, long fileSizeLimit = -1);

// Runs the program in this process (the test build, linked in) with `args`
// behind the program name, its console captured.  Much faster than run()
// where a test runs the program hundreds of times.
RunResult runInProcess(const std::vector<std::string>& args);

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
