// Output files and directories: the PathStack, the member output file under
// the overwrite policy, the date stamp, and the text conversion of names.
#include <cstring>

#include "driver/archive.h"
#include "driver/driver.h"
#include "driver/messages.h"
#include "host/host.h"
#include "pipeline/pipeline.h"

namespace brimle::driver {

namespace {

// Unicode code points of the DOS code page 437 characters 0x80 to 0xFF.
constexpr uint16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// One level of the PathStack: where the next name is written in outputPath
// and the level it was opened in.
struct PathLevel {
  unsigned end;  // offset in outputPath behind the level's '/'
  int parent;    // index of the parent level, -1 for the base level
};

// Every level takes at least two bytes of the room (a name and its '/').
constexpr unsigned kMaxLevels = kOutputPathRoom / 2 + 1;
PathLevel pathStack[kMaxLevels];
int topLevel = 0;
// End of the room for names: kOutputPathRoom bytes behind the typed path.
unsigned roomEnd = kOutputPathRoom;

constexpr unsigned kAnswerRoom = 100;  // bytes read for one answer

// An entry name becomes one file or directory inside the current level:
// nothing that could name a parent, a path of its own, or nothing at all.
bool isSafeName(const uint8_t* name, unsigned length) {
  if (length == 0) return false;
  if (length == 1 && name[0] == '.') return false;
  if (length == 2 && name[0] == '.' && name[1] == '.') return false;
  for (unsigned i = 0; i < length; ++i)
    if (name[i] == '/' || name[i] == '\\' || name[i] == ':') return false;
  return true;
}

// Writes the current entry's name at the top level's end.  Gives false (after
// the problem report) for an unsafe name or one that does not fit, keeping
// room for a '/' behind it.
bool placeName() {
  const uint8_t* name = currentEntry.name.data();
  const unsigned length = static_cast<unsigned>(std::strlen(reinterpret_cast<const char*>(name)));
  const unsigned end = pathStack[topLevel].end;
  const int written = isSafeName(name, length)
                          ? cp437ToUtf8(name, length, outputPath + end, roomEnd - end - 1)
                          : -1;
  if (written < 0) {
    problemReport();
    return false;
  }
  return true;
}

// Reads the answer to the overwrite question: true for yes.
bool askYesNo() {
  if (quietFlag) return false;
  for (;;) {
    char answer[kAnswerRoom];
    const int got = host::readAnswer(answer, kAnswerRoom);
    if (got <= 0) {
      // A failed read, or the end of the input: nothing more will come.
      exitCode = 1;
      return false;
    }
    uint8_t c = static_cast<uint8_t>(answer[0]);
    if (c <= 'a') c = static_cast<uint8_t>(c + 0x20);
    if (c == 'y') return true;
    if (c == 'n') return false;
    printMessage(text::kRespondYesNo);
  }
}

int createFailed() {
  printMessage(text::kCannotCreate);
  printMessage(outputPath);
  exitCode = 1;
  return kReadFailed;
}

}  // namespace

int cp437ToUtf8(const uint8_t* textIn, unsigned length, char* out, unsigned size) {
  unsigned n = 0;
  for (unsigned i = 0; i < length; ++i) {
    const uint8_t c = textIn[i];
    if (c < 0x80) {
      if (n + 1 >= size) return -1;
      out[n++] = static_cast<char>(c);
      continue;
    }
    const uint16_t u = kCp437High[c - 0x80];
    if (u < 0x800) {
      if (n + 2 >= size) return -1;
      out[n++] = static_cast<char>(0xC0 | (u >> 6));
      out[n++] = static_cast<char>(0x80 | (u & 0x3F));
    } else {
      if (n + 3 >= size) return -1;
      out[n++] = static_cast<char>(0xE0 | (u >> 12));
      out[n++] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out[n++] = static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  out[n] = '\0';
  return static_cast<int>(n);
}

void resetOutput(unsigned baseLength) {
  topLevel = 0;
  pathStack[0] = PathLevel{baseLength, -1};
  roomEnd = baseLength + kOutputPathRoom;
  pipeline::outputHandle = -1;
}

int prepareOutput(int type) {
  if (type == kTypeDirectoryEnd) {
    if (pathStack[topLevel].parent < 0) {
      problemReport();
      exitCode = 1;
      return kReadFailed;
    }
    topLevel = pathStack[topLevel].parent;
    return type;
  }

  if (!placeName()) return kReadFailed;

  if (type == kTypeDirectoryBegin) {
    descriptionShown = 0;
    host::makeDirectory(outputPath);
    const unsigned end = static_cast<unsigned>(std::strlen(outputPath));
    outputPath[end] = '/';
    outputPath[end + 1] = '\0';
    if (topLevel + 1 >= static_cast<int>(kMaxLevels)) {
      problemReport();
      return kReadFailed;
    }
    pathStack[topLevel + 1] = PathLevel{end + 1, topLevel};
    ++topLevel;
    return type;
  }

  host::FileResult file{};
  if (overwriteFlag) {
    file = host::createFile(outputPath);
  } else {
    file = host::openReadWrite(outputPath);
    if (file.error == host::kFileNotFound) {
      file = host::createFile(outputPath);
    } else if (file.error == 0) {
      host::closeFile(file.handle);
      if (quietFlag) return 0;
      printMessage(text::kFileExists);
      printMessage(outputPath);
      printMessage(text::kOverwriteQuestion);
      if (!askYesNo()) return 0;
      file = host::createFile(outputPath);
    }
  }
  if (file.error != 0) return createFailed();
  pipeline::outputHandle = file.handle;
  return type;
}

void closeOutput() {
  if (!host::flushFile(pipeline::outputHandle)) failRun(text::kCannotWrite);
  host::setFileDateTime(pipeline::outputHandle, currentEntry.time, currentEntry.date);
  host::closeFile(pipeline::outputHandle);
  pipeline::outputHandle = -1;
}

}  // namespace brimle::driver
