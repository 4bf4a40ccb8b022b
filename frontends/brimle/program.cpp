// The DOS program's run: memory plan, command line, banner, archive and
// output path, then the run loop over the reader's events.  Every step that
// ends the run returns false; the run then goes through finishRun, which
// prints the advice line when it is due and gives the exit status.
#include "frontends/brimle/program.h"

#include <cstring>
#include <new>

#include "frontends/brimle/messages.h"
#include "reader/names.h"
#include "host/host.h"
#include "reader/reader.h"
#include "writer/writer.h"

namespace brimle::dos {

// The settings block: '{', quiet default, overwrite default, self-extract
// flag, archive offset (16 bits), two reserved words, '}', own file name.
[[gnu::used]] volatile uint8_t selfExtractBlock[layouts::block::kSize] = {
    '{', 0, 0, 0, 0x00, 0x00, 0x80, 0x04, 0x99, 0x01, '}',
    'B', 'R', 'I', 'M', 'L', 'E', 0, 0, 0, 0, 0, 0, 0};

namespace {

constexpr unsigned kTokenRoom = 4096;            // longest command-line token, its NUL included
constexpr unsigned kDefaultExtensionRoom = 5;    // ".pux" and its NUL
constexpr unsigned kPasswordRoom = kTokenRoom;   // the rest of one token
constexpr unsigned kParagraph = 16;              // bytes
constexpr uint32_t kTableAreaSize = 40977;       // bytes the decoders' tables take
constexpr int kAnswerRoom = 100;                 // bytes kept of one answer line
constexpr int kAnswerLine = 4096 + 1;            // longest answer line, its '\n' included (bytes)
constexpr int kAnswerBudget = 65536;             // bytes read for one question without a usable answer

constexpr uint32_t paragraphsFor(uint32_t bytes) { return bytes / kParagraph + 1; }
static_assert(paragraphsFor(kTableAreaSize) == 2562 && paragraphsFor(40000) == 2501 && paragraphsFor(5500) == 344);

// The archive's bytes, from the host's file handle.
class ArchiveSource final : public reader::Source {
 public:
  explicit ArchiveSource(int handle) : handle_(handle) {}
  long read(uint8_t* buffer, size_t size) override {
    return host::readFile(handle_, buffer, static_cast<unsigned>(size));
  }
  bool seekRelative(int64_t distance) override {
    host::seekRelative(handle_, distance);
    return true;
  }
  std::span<const uint8_t> lend(size_t size) override {
    unsigned count = static_cast<unsigned>(size);
    const uint8_t* lent = host::lendFile(handle_, count);
    return lent != nullptr ? std::span<const uint8_t>(lent, count) : std::span<const uint8_t>();
  }
  bool lentIntact() override { return host::lentIntact(); }

 private:
  int handle_;
};

// Everything one run holds.
class Run {
 public:
  Run() = default;
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  int run();

 private:
  // ---- Console and exit ----
  void printMessage(const char* message) const {
    if (quietFlag_ && exitCode_ == 0) return;
    host::displayString(message);
  }
  // Text from the archive (a path, a description): whole and inert.
  void printArchiveText(const char* message) const {
    if (quietFlag_ && exitCode_ == 0) return;
    host::displayInert(message);
  }
  bool fail(const char* message) {
    exitCode_ = 1;
    printMessage(message);
    return false;
  }
  bool failWithAdvice() {
    exitCode_ = 1;
    adviseFullProgram_ = 1;
    return false;
  }
  // A damaged archive: the problem line before exitCode is set.
  bool problemReport() {
    adviseFullProgram_ = 1;
    printMessage(text::kProblem);
    return failWithAdvice();
  }
  int finishRun() {
    if (adviseFullProgram_) printMessage(text::kAdvice);
    host::flushConsole();
    return exitCode_;
  }

  // ---- Steps ----
  bool planMemory();
  int64_t reserveParagraphs(uint32_t bytes);
  bool usageError();
  bool applyOptions(const char* token);
  bool readCommandLine(bool selfExtract, const char*& archiveToken, const char*& pathToken);
  host::FileResult openOwnArchive();
  bool loop(reader::Reader& reader);
  bool extractMember(reader::Reader& reader, const reader::Event& event);
  bool askYesNo();
  static bool decideExisting(void* context, const char* path);

  uint16_t exitCode_ = 0;           // 0, or 1 after any failure
  uint16_t adviseFullProgram_ = 0;  // print the advice line at the end
  uint8_t quietFlag_ = 0;
  uint8_t overwriteFlag_ = 0;
  uint16_t descriptionShown_ = 0;   // length of the description just shown

  // The memory plan.
  uint32_t freeMark_ = 0;   // first free paragraph
  uint32_t memoryTop_ = 0;  // first paragraph beyond the program's memory
  uint32_t refuseOnce_ = 0; // a reservation size the simulated system refuses once
  uint16_t inputCapacity_ = reader::kInputCapacityLarge;
  uint16_t outputCapacity_ = reader::kOutputCapacityLarge;

  char password_[kPasswordRoom] = {};
  unsigned passwordLength_ = 0;
  char archiveName_[kTokenRoom + kDefaultExtensionRoom] = {};
  char typedPath_[kTokenRoom + 1] = {};  // the typed output path with its '/'
  writer::DiskWriter writer_;
};

// ---- Memory plan ----------------------------------------------------------------

int64_t Run::reserveParagraphs(uint32_t bytes) {
  if (refuseOnce_ != 0 && bytes == refuseOnce_) {
    refuseOnce_ = 0;
    return -1;
  }
  const uint32_t need = paragraphsFor(bytes);
  if (freeMark_ + need > memoryTop_) return -1;
  const uint32_t segment = freeMark_;
  freeMark_ += need;
  return segment;
}

// Chooses the buffer capacities as the DOS program reserved its blocks: the
// table area, the output buffer (40000, else 5500 bytes), then the input and
// work buffers in one block (20000 + 20000, else 5500 + 20000, which also
// brings the output buffer down to 5500).
bool Run::planMemory() {
  memoryTop_ = host::availableParagraphs();
  refuseOnce_ = host::refusedReservationBytes();
  if (reserveParagraphs(kTableAreaSize) < 0) return fail(text::kNotEnoughMemory);
  int64_t outputSegment = reserveParagraphs(outputCapacity_);
  if (outputSegment < 0) {
    outputCapacity_ = reader::kOutputCapacitySmall;
    outputSegment = reserveParagraphs(outputCapacity_);
    if (outputSegment < 0) return fail(text::kNotEnoughMemory);
  }
  while (reserveParagraphs(inputCapacity_ + reader::kWorkCapacity) < 0) {
    if (inputCapacity_ == reader::kInputCapacitySmall) return fail(text::kNotEnoughMemory);
    inputCapacity_ = reader::kInputCapacitySmall;
    if (outputCapacity_ == reader::kOutputCapacityLarge) {
      freeMark_ = static_cast<uint32_t>(outputSegment);  // give the output block back
      outputCapacity_ = reader::kOutputCapacitySmall;
      if (reserveParagraphs(outputCapacity_) < 0) return fail(text::kNotEnoughMemory);
    }
  }
  return true;
}

// ---- Command line ---------------------------------------------------------------

bool Run::usageError() {
  printMessage(text::kUsage);
  exitCode_ = 1;
  printMessage(text::kContact);
  return false;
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

bool Run::applyOptions(const char* token) {
  for (const char* p = token + 1; *p != '\0'; ++p) {
    uint8_t c = static_cast<uint8_t>(*p);
    if (c < 'a') c = static_cast<uint8_t>(c + 0x20);
    if (c == 'q') {
      quietFlag_ = 1;
    } else if (c == 'o') {
      overwriteFlag_ = 1;
    } else if (c == 'g') {
      // The rest of the token is the password, letters in upper case.
      const unsigned n = static_cast<unsigned>(reader::passwordKey(
          p + 1, std::span<uint8_t>(reinterpret_cast<uint8_t*>(password_), kPasswordRoom - 1)));
      password_[n] = '\0';
      passwordLength_ = n;
      return true;
    } else {
      return usageError();
    }
  }
  return true;
}

// Reads the arguments into the slots: archive name (normal mode), output
// path, and the extra slot that only draws the format-error line.
bool Run::readCommandLine(bool selfExtract, const char*& archiveToken, const char*& pathToken) {
  const char** slots[2] = {&archiveToken, &pathToken};
  unsigned slot = selfExtract ? 1 : 0;
  for (int i = 0; i < host::argumentCount(); ++i) {
    const char* arg = host::argument(i);
    if (isSpacesOnly(arg)) continue;
    if (std::strlen(arg) >= kTokenRoom) return usageError();
    if (arg[0] == '-' || (arg[0] == '/' && !isSlashPath(arg))) {
      if (!applyOptions(arg)) return false;
      continue;
    }
    if (slot == 2) {
      printMessage(text::kFormatError);
      return true;  // the rest of the line is not read
    }
    *slots[slot++] = arg;
  }
  return true;
}

// Opens the program's own file as the archive of self-extract mode, or, when
// the host cannot find it, the name stored in the settings block in the
// current directory.
host::FileResult Run::openOwnArchive() {
  const host::FileResult own = host::openOwnProgram();
  if (own.error == 0) return own;
  for (unsigned i = 0; i < layouts::block::kNameSize; ++i)
    archiveName_[i] = static_cast<char>(selfExtractBlock[layouts::block::kNameOffset + i]);
  archiveName_[layouts::block::kNameSize - 1] = '\0';
  return host::openRead(archiveName_);
}

// Appends ".pux" when the last component of the name has no '.'.
void addDefaultExtension(char* name) {
  const char* slash = std::strrchr(name, '/');
  const char* last = slash ? slash + 1 : name;
  if (std::strchr(last, '.') == nullptr) std::strcat(name, ".pux");
}

// ---- The overwrite question -------------------------------------------------------

// Reads the answer to the overwrite question: true for yes.  A failed read,
// the end of the input, an over-long line or too much input without a usable
// answer counts as a failed answer: exitCode becomes 1 and the answer is no.
bool Run::askYesNo() {
  int budget = kAnswerBudget;
  for (;;) {
    char answer[kAnswerRoom];
    const int got = budget > 0 ? host::readAnswer(answer, kAnswerRoom, budget < kAnswerLine ? budget : kAnswerLine) : -1;
    if (got <= 0) {
      exitCode_ = 1;
      return false;
    }
    budget -= got;
    uint8_t c = static_cast<uint8_t>(answer[0]);
    if (c <= 'a') c = static_cast<uint8_t>(c + 0x20);
    if (c == 'y') return true;
    if (c == 'n') return false;
    printMessage(text::kRespondYesNo);
  }
}

// The overwrite policy for an existing file: /o replaces it, quiet mode keeps
// it (which ends the run), otherwise the user is asked.
bool Run::decideExisting(void* context, const char* path) {
  Run& run = *static_cast<Run*>(context);
  if (run.overwriteFlag_) return true;
  if (run.quietFlag_) return false;
  run.printMessage(text::kFileExists);
  run.printArchiveText(path);
  run.printMessage(text::kOverwriteQuestion);
  return run.askYesNo();
}

// ---- The run loop -------------------------------------------------------------------

// One member: its output file, the extracting line, its bytes, the decoder's
// reports, the date stamp and the CRC verdict.  Gives false when the run ends.
//
// The file is written under a temporary name and takes its own only when the
// member's bytes are all written, as a damaged member did on DOS (a CRC
// failure keeps it), or when the archive cannot be read on (what was written
// is kept).  When writing fails the file is removed, so a full disk leaves a
// file that stood at the name whole.
//
// Unlike the DOS program, which never read the size in the header, the
// member is held to it: its writing stops at that size and a member that
// decodes to more is damaged, reported as a CRC failure, even when the CRC of
// its first bytes matches.  A member that decodes to less is judged by its
// CRC.
bool Run::extractMember(reader::Reader& reader, const reader::Event& event) {
  writer::OutputFile file;
  const writer::Status opened = writer_.openMember(event.header.name.data(), decideExisting, this, file);
  if (opened == writer::Status::Declined) return false;
  if (opened == writer::Status::CannotCreate) {
    printMessage(text::kCannotCreate);
    printArchiveText(writer_.path());
    return failWithAdvice();
  }
  if (opened != writer::Status::Ok) return problemReport();

  if (descriptionShown_ == 0) {
    printMessage(text::kExtractingFile);
    printArchiveText(writer_.path());
  }
  descriptionShown_ = 0;

  uint32_t room = event.header.uncompressedSize;  // bytes the header still allows
  bool tooLong = false;
  std::span<const uint8_t> block;
  for (;;) {
    const reader::DataStatus s = reader.readBlock(block);
    if (s == reader::DataStatus::end) break;
    if (s == reader::DataStatus::readFailed) {
      (void)file.keepPartial();
      return fail(text::kCannotRead);
    }
    if (block.size() > room) {
      block = block.first(room);
      tooLong = true;
    }
    room -= static_cast<uint32_t>(block.size());
    if (!file.write(block)) {
      // Lent bytes that could not be read are the archive's failure.
      if (host::lentIntact()) return fail(text::kCannotWrite);
      (void)file.keepPartial();
      return fail(text::kCannotRead);
    }
    if (tooLong) break;
  }
  // Stopped at its size, the member has no report of its own.
  bool crcFailed = tooLong;
  if (!tooLong) {
    const reader::MemberReport& report = reader.memberReport();
    if (report.faults.badCode) printMessage(text::kBadCode);
    if (report.faults.badWidth) {
      // The text first: the quiet rule sees exitCode as it was.
      printMessage(text::kBadWidth);
      exitCode_ = 1;
      adviseFullProgram_ = 1;
      if (!report.faults.badCode) printMessage(text::kInvalidFile);
    }
    crcFailed = !report.crcMatches;
  }
  const writer::Status closed = file.finish(event.header.time, event.header.date);
  if (closed == writer::Status::CannotCreate) {
    printMessage(text::kCannotCreate);
    printArchiveText(writer_.path());
    return failWithAdvice();
  }
  if (closed != writer::Status::Ok) return fail(text::kCannotWrite);
  if (crcFailed) return fail(text::kCrcFailed);
  return true;
}

bool Run::loop(reader::Reader& reader) {
  for (;;) {
    const reader::Event& e = reader.next();
    switch (e.type) {
      case reader::EventType::endOfArchive:
        return true;
      case reader::EventType::problem:
        switch (e.problem) {
          case reader::Problem::noEndEntry: return failWithAdvice();
          case reader::Problem::endsBehindType: return false;  // silently, the status as it is
          case reader::Problem::readFailed:
          case reader::Problem::seekFailed: return fail(text::kCannotRead);
          default: return problemReport();
        }
      case reader::EventType::description: {
        descriptionShown_ = e.descriptionLength;
        char shown[reader::kDescriptionRoom * 3 + 1];
        if (reader::cp437ToUtf8(e.text, e.textLength, shown, sizeof shown) < 0) shown[0] = '\0';
        printMessage(e.entryType == reader::kTypeInfoFlush ? text::kExtractingInfo : text::kExtractingInfoIndented);
        printArchiveText(shown);
        break;
      }
      case reader::EventType::directoryBegin:
        descriptionShown_ = 0;
        if (writer_.enterDirectory(e.header.name.data()) != writer::Status::Ok) return problemReport();
        break;
      case reader::EventType::directoryEnd:
        if (writer_.leaveDirectory() != writer::Status::Ok) return problemReport();
        break;
      case reader::EventType::member:
        if (!extractMember(reader, e)) return false;
        break;
    }
  }
}

// The reader lives in storage of its own, made once per run: it holds every
// buffer of the run.
alignas(reader::Reader) unsigned char readerStorage[sizeof(reader::Reader)];

int Run::run() {
  if (!planMemory()) return finishRun();

  const bool selfExtract = selfExtractBlock[layouts::block::kSelfExtractOffset] != 0;
  quietFlag_ = selfExtractBlock[layouts::block::kQuietOffset] != 0;
  overwriteFlag_ = selfExtractBlock[layouts::block::kOverwriteOffset] != 0;
  const char* archiveToken = nullptr;
  const char* pathToken = nullptr;
  if (!readCommandLine(selfExtract, archiveToken, pathToken)) return finishRun();
  printMessage(text::kBanner);

  if (pathToken != nullptr) {
    std::strcpy(typedPath_, pathToken);
    const size_t len = std::strlen(typedPath_);
    if (typedPath_[len - 1] != '/') std::strcpy(typedPath_ + len, "/");
  }
  host::FileResult archive{};
  if (selfExtract) {
    archive = openOwnArchive();
  } else {
    if (archiveToken == nullptr) {
      usageError();
      return finishRun();
    }
    std::strcpy(archiveName_, archiveToken);
    addDefaultExtension(archiveName_);
    archive = host::openRead(archiveName_);
  }
  if (archive.error != 0) {
    fail(text::kCannotOpenArchive);
    return finishRun();
  }
  writer_.start(typedPath_, host::identify(archive.handle));
  if (selfExtract) {
    const unsigned offset = selfExtractBlock[layouts::block::kArchiveOffset] |
                            (selfExtractBlock[layouts::block::kArchiveOffset + 1] << 8);
    host::seekRelative(archive.handle, offset);
  }

  ArchiveSource source(archive.handle);
  reader::Options options;
  options.inputCapacity = inputCapacity_;
  options.outputCapacity = outputCapacity_;
  options.password = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(password_), passwordLength_);
  reader::Reader* reader = new (readerStorage) reader::Reader(source, options);
  (void)loop(*reader);
  reader->~Reader();
  writer_.finish();
  return finishRun();
}

alignas(Run) unsigned char runStorage[sizeof(Run)];

}  // namespace

int runProgram() {
  host::closeAllFiles();
  Run* run = new (runStorage) Run();
  const int status = run->run();
  run->~Run();
  host::closeAllFiles();
  return status;
}

}  // namespace brimle::dos
