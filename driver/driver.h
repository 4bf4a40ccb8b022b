// The extraction driver: start-up, memory plan, command line, the run loop,
// the console printer, the common exit and the output files and directories.
#pragma once

#include <cstdint>

namespace brimle::driver {

// ---- The settings block ----------------------------------------------------

// The 24-byte settings block stored in the executable's data, found by the
// self-extract builder between its '{' and '}' markers and patched there.
inline constexpr unsigned kBlockSize = 24;
inline constexpr unsigned kBlockOpenOffset = 0;      // '{'
inline constexpr unsigned kBlockQuietOffset = 1;     // quiet default
inline constexpr unsigned kBlockOverwriteOffset = 2; // overwrite default
inline constexpr unsigned kBlockSelfExtractOffset = 3;
inline constexpr unsigned kBlockArchiveOffset = 4;   // 16-bit little-endian
// Two reserved words, 0x0480 and 0x0199, that the extractor never reads; the
// builder takes them as the block's signature.
inline constexpr unsigned kBlockReservedOffset = 6;
inline constexpr uint8_t kBlockReservedBytes[4] = {0x80, 0x04, 0x99, 0x01};
inline constexpr unsigned kBlockCloseOffset = 10;    // '}'
inline constexpr unsigned kBlockNameOffset = 11;     // 13-byte own file name
inline constexpr unsigned kBlockNameSize = 13;

// The block itself (volatile reads: a builder patches the bytes in the file,
// so the compiler must not fold them into constants).
extern volatile uint8_t selfExtractBlock[kBlockSize];

// ---- Run-wide state ----------------------------------------------------------

extern uint16_t exitCode;           // 0, or 1 after any failure
extern uint16_t adviseFullProgram;  // print the advice line at exit
extern uint8_t quietFlag;
extern uint8_t overwriteFlag;
extern uint16_t descriptionShown;   // length of the description just shown

// Room behind the typed output path for the names of directory levels and of
// the entry (bytes).  Larger than the original 200 because names are stored
// in UTF-8 on the host, up to three bytes a character.
inline constexpr unsigned kOutputPathRoom = 1024;
inline constexpr unsigned kTokenRoom = 4096;  // longest command-line token
extern char outputPath[kTokenRoom + kOutputPathRoom];

// ---- Console and exit ------------------------------------------------------

// Prints a NUL-terminated text, cut at its first '$'; nothing when quiet mode
// is on and exitCode is still 0.
void printMessage(const char* text);

// The common exit: prints the advice line when adviseFullProgram is set, then
// ends the run with exitCode as its status.  Never returns.
[[noreturn]] void finishRun();

// Sets exitCode to 1, prints `text` and ends the run.
[[noreturn]] void failRun(const char* text);

// ---- Output files and directories ----------------------------------------------

// Prepares the output of an entry of `type` (2, 3, 8, 9, 10, 30 or 31):
// makes a directory, closes a directory level, or opens the member's output
// file under the overwrite policy.  Gives kReadFailed, 0 (stop the run) or
// the type.
[[nodiscard]] int prepareOutput(int type);

// Stamps the output file with the entry's date and time and closes it.
void closeOutput();

// Resets the output step's state for a new run.
void resetOutput(unsigned baseLength);

// Converts a DOS code page 437 string to UTF-8 into `out` (room `size`,
// NUL-terminated).  ASCII passes unchanged.  Gives the length written, or -1
// when it does not fit.
int cp437ToUtf8(const uint8_t* text, unsigned length, char* out, unsigned size);

// ---- The whole run ------------------------------------------------------------

// Runs the program once with the arguments recorded by host::setArguments and
// gives its exit status.  Every module's state is reset first, so it may be
// called many times in one process.
int runProgram();

}  // namespace brimle::driver
