// The extraction driver: start-up, memory plan, command line, the run loop,
// the console printer, the common exit and the output files and directories.
#pragma once

#include <cstdint>

#include "host/host.h"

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

inline constexpr unsigned kTokenRoom = 4096;  // longest command-line token, its NUL included

// ---- Console and exit ------------------------------------------------------

// Prints a NUL-terminated text of the program's own, cut at its first '$';
// nothing when quiet mode is on and exitCode is still 0.
void printMessage(const char* text);

// Prints a text that comes from the archive (an entry's path, a
// description) whole and inert: control bytes in caret form, '$' as itself.
// Hidden like printMessage.
void printArchiveText(const char* text);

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

// Stamps the output file with the entry's date and time and closes it; ends
// the run with the write message when its last bytes cannot be written.
void closeOutput();

// The path of the entry last prepared: the output path, the open directory
// levels and the entry's name.
[[nodiscard]] const char* entryPath();

// Starts the output of a run into `typedPath` (empty, or ending in '/'),
// never writing the archive of identity `archive`.
void startOutput(const char* typedPath, host::FileIdentity archive);

// Closes whatever the output step holds open (directory levels, the member
// file).  Called at the start and the end of a run.
void finishOutput();

// ---- The whole run ------------------------------------------------------------

// Runs the program once with the arguments recorded by host::setArguments and
// gives its exit status.  Every module's state is reset first, so it may be
// called many times in one process.
int runProgram();

}  // namespace brimle::driver
