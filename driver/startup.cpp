// Start-up, memory plan, command line, the run loop and the common exit.
#include <cstring>

#include "driver/archive.h"
#include "driver/driver.h"
#include "driver/messages.h"
#include "host/host.h"
#include "lzw/lzw.h"
#include "lzw/runlength.h"
#include "pipeline/pipeline.h"
#include "sl/sl.h"

namespace brimle::driver {

// The settings block: '{', quiet default, overwrite default, self-extract
// flag, archive offset (16 bits), two reserved words, '}', own file name.
// The reserved words 0x0480 and 0x0199 let the builder tell the block from
// other bytes.
[[gnu::used]] volatile uint8_t selfExtractBlock[kBlockSize] = {
    '{', 0, 0, 0, 0x00, 0x00, 0x80, 0x04, 0x99, 0x01, '}',
    'B', 'R', 'I', 'M', 'L', 'E', 0, 0, 0, 0, 0, 0, 0};

uint16_t exitCode = 0;
uint16_t adviseFullProgram = 0;
uint8_t quietFlag = 0;
uint8_t overwriteFlag = 0;
uint16_t descriptionShown = 0;

namespace {

constexpr unsigned kDefaultExtensionRoom = 5;  // ".pux" and its NUL
char archiveName[kTokenRoom + kDefaultExtensionRoom] = {};
// The typed output path with the '/' put behind it.
char typedPath[kTokenRoom + 1] = {};

// ---- Memory plan --------------------------------------------------------

constexpr unsigned kParagraph = 16;  // bytes
uint32_t freeMark = 0;               // first free paragraph
uint32_t memoryTop = 0;              // first paragraph beyond the program's memory
uint32_t refuseOnce = 0;             // simulated refusal of one reservation size

constexpr uint32_t paragraphsFor(uint32_t bytes) { return bytes / kParagraph + 1; }
static_assert(paragraphsFor(pipeline::kTableAreaSize) == 2562 && paragraphsFor(40000) == 2501 &&
              paragraphsFor(5500) == 344);

// Gives the block's first paragraph, or -1 when it does not fit.
int64_t reserveParagraphs(uint32_t bytes) {
  if (refuseOnce != 0 && bytes == refuseOnce) {
    refuseOnce = 0;
    return -1;
  }
  const uint32_t need = paragraphsFor(bytes);
  if (freeMark + need > memoryTop) return -1;
  const uint32_t segment = freeMark;
  freeMark += need;
  return segment;
}

void releaseParagraphs(int64_t segment) { freeMark = static_cast<uint32_t>(segment); }

void planMemory() {
  freeMark = 0;
  memoryTop = host::availableParagraphs();
  refuseOnce = host::refusedReservationBytes();
  uint16_t inputCapacity = pipeline::kInputCapacityLarge;
  uint16_t outputCapacity = pipeline::kOutputCapacityLarge;
  if (reserveParagraphs(pipeline::kTableAreaSize) < 0) failRun(text::kNotEnoughMemory);
  int64_t outputSegment = reserveParagraphs(outputCapacity);
  if (outputSegment < 0) {
    outputCapacity = pipeline::kOutputCapacitySmall;
    outputSegment = reserveParagraphs(outputCapacity);
    if (outputSegment < 0) failRun(text::kNotEnoughMemory);
  }
  while (reserveParagraphs(inputCapacity + pipeline::kWorkCapacity) < 0) {
    if (inputCapacity == pipeline::kInputCapacitySmall) failRun(text::kNotEnoughMemory);
    inputCapacity = pipeline::kInputCapacitySmall;
    if (outputCapacity == pipeline::kOutputCapacityLarge) {
      releaseParagraphs(outputSegment);
      outputCapacity = pipeline::kOutputCapacitySmall;
      if (reserveParagraphs(outputCapacity) < 0) failRun(text::kNotEnoughMemory);
    }
  }
  pipeline::setupBuffers(inputCapacity, outputCapacity);
}

// ---- Command line -------------------------------------------------------

[[noreturn]] void usageError() {
  printMessage(text::kUsage);
  exitCode = 1;
  printMessage(text::kContact);
  finishRun();
}

bool isSpacesOnly(const char* arg) {
  for (; *arg != '\0'; ++arg)
    if (*arg != ' ') return false;
  return true;
}

// An argument beginning with '/' is a path when it names something that
// exists, or when the directory it lies in exists; otherwise it holds
// options, as in /q or /gKEY.
bool isSlashPath(const char* arg) {
  if (host::pathExists(arg)) return true;
  const char* last = std::strrchr(arg, '/');
  if (last == arg) return false;
  char dir[kTokenRoom];
  const size_t len = static_cast<size_t>(last - arg);
  std::memcpy(dir, arg, len);
  dir[len] = '\0';
  return host::pathExists(dir);
}

void applyOptions(const char* token) {
  for (const char* p = token + 1; *p != '\0'; ++p) {
    uint8_t c = static_cast<uint8_t>(*p);
    if (c < 'a') c = static_cast<uint8_t>(c + 0x20);
    if (c == 'q') {
      quietFlag = 1;
    } else if (c == 'o') {
      overwriteFlag = 1;
    } else if (c == 'g') {
      // The rest of the token is the password, letters in upper case.
      unsigned n = 0;
      for (const char* q = p + 1; *q != '\0'; ++q) {
        char k = *q;
        if (k >= 'a' && k <= 'z') k = static_cast<char>(k - 0x20);
        pipeline::passwordBuffer[n++] = k;
      }
      pipeline::passwordBuffer[n] = '\0';
      return;
    } else {
      usageError();
    }
  }
}

// Reads the arguments into the slots: archive name (normal mode), output
// path, and the extra slot that only draws the format-error line.
void readCommandLine(bool selfExtract, const char*& archiveToken, const char*& pathToken) {
  const char** slots[2] = {&archiveToken, &pathToken};
  unsigned slot = selfExtract ? 1 : 0;
  for (int i = 0; i < host::argumentCount(); ++i) {
    const char* arg = host::argument(i);
    if (isSpacesOnly(arg)) continue;
    if (std::strlen(arg) >= kTokenRoom) usageError();
    if (arg[0] == '-' || (arg[0] == '/' && !isSlashPath(arg))) {
      applyOptions(arg);
      continue;
    }
    if (slot == 2) {
      printMessage(text::kFormatError);
      return;  // the rest of the line is not read
    }
    *slots[slot++] = arg;
  }
}

// Opens the program's own file as the archive of self-extract mode, or, when
// the host cannot find it, the name stored in the settings block in the
// current directory.
host::FileResult openOwnArchive() {
  const host::FileResult own = host::openOwnProgram();
  if (own.error == 0) return own;
  for (unsigned i = 0; i < kBlockNameSize; ++i) archiveName[i] = static_cast<char>(selfExtractBlock[kBlockNameOffset + i]);
  archiveName[kBlockNameSize - 1] = '\0';
  return host::openRead(archiveName);
}

// Appends ".pux" when the last component of the name has no '.'.
void addDefaultExtension(char* name) {
  const char* slash = std::strrchr(name, '/');
  const char* last = slash ? slash + 1 : name;
  if (std::strchr(last, '.') == nullptr) std::strcat(name, ".pux");
}

// ---- Run loop -----------------------------------------------------------

[[noreturn]] void failWithAdvice() {
  exitCode = 1;
  adviseFullProgram = 1;
  finishRun();
}

void extractMember(uint8_t method) {
  const pipeline::StageSet* set = pipeline::methodStageSet(method);
  if (set == nullptr) {
    printMessage(text::kUnsupportedData);
    failWithAdvice();
  }
  pipeline::activeSet = *set;
  lzw::presetMaxWidth = method == 9 ? 13 : 0;
  if (descriptionShown == 0) {
    printMessage(text::kExtractingFile);
    printArchiveText(entryPath());
  }
  descriptionShown = 0;

  pipeline::callStage(pipeline::kStartUnscramble);
  do {
    pipeline::callStage(pipeline::kRunUnscramble);
  } while (pipeline::advanceAfterRun());
  pipeline::callStage(pipeline::kFinishUnscramble);

  closeOutput();
  if (pipeline::entryCrc != currentEntry.crc) failRun(text::kCrcFailed);
}

[[noreturn]] void run() {
  planMemory();

  const bool selfExtract = selfExtractBlock[kBlockSelfExtractOffset] != 0;
  quietFlag = selfExtractBlock[kBlockQuietOffset] != 0;
  overwriteFlag = selfExtractBlock[kBlockOverwriteOffset] != 0;
  const char* archiveToken = nullptr;
  const char* pathToken = nullptr;
  readCommandLine(selfExtract, archiveToken, pathToken);
  printMessage(text::kBanner);

  if (pathToken != nullptr) {
    std::strcpy(typedPath, pathToken);
    const size_t len = std::strlen(typedPath);
    if (typedPath[len - 1] != '/') std::strcpy(typedPath + len, "/");
  }
  host::FileResult archive{};
  if (selfExtract) {
    archive = openOwnArchive();
  } else {
    if (archiveToken == nullptr) usageError();
    std::strcpy(archiveName, archiveToken);
    addDefaultExtension(archiveName);
    archive = host::openRead(archiveName);
  }
  if (archive.error != 0) failRun(text::kCannotOpenArchive);
  pipeline::archiveHandle = archive.handle;
  startOutput(typedPath, host::identify(archive.handle));
  if (selfExtract) {
    const unsigned offset = selfExtractBlock[kBlockArchiveOffset] |
                            (selfExtractBlock[kBlockArchiveOffset + 1] << 8);
    host::seekRelative(pipeline::archiveHandle, offset);
  }

  for (;;) {
    int type = readNextEntry();
    if (type == kReadFailed) failWithAdvice();
    if (type == kTypeEndOfArchive) finishRun();
    type = prepareOutput(type);
    if (type == kReadFailed) failWithAdvice();
    if (type == 0) finishRun();
    if (type >= kTypeInfoFlush) continue;
    extractMember(static_cast<uint8_t>(type));
  }
}

void resetAll() {
  exitCode = 0;
  adviseFullProgram = 0;
  quietFlag = 0;
  overwriteFlag = 0;
  descriptionShown = 0;
  archiveName[0] = '\0';
  typedPath[0] = '\0';
  currentEntry = EntryHeader{};
  finishOutput();
  host::closeAllFiles();
  pipeline::resetPipeline();
  lzw::resetRunLength();
  lzw::resetLzw();
  sl::resetSliding();
}

}  // namespace

void printMessage(const char* message) {
  if (quietFlag && exitCode == 0) return;
  host::displayString(message);
}

void printArchiveText(const char* message) {
  if (quietFlag && exitCode == 0) return;
  host::displayInert(message);
}

void finishRun() {
  if (adviseFullProgram) printMessage(text::kAdvice);
  host::terminate(exitCode);
}

void failRun(const char* message) {
  exitCode = 1;
  printMessage(message);
  finishRun();
}

int runProgram() {
  resetAll();
  int status = 0;
  try {
    run();
  } catch (const host::RunExit& exit) {
    status = exit.status;
  }
  finishOutput();
  host::closeAllFiles();
  return status;
}

}  // namespace brimle::driver
