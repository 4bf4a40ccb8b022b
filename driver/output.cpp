// Output files and directories: the disk writer under the overwrite policy,
// and the messages of the output step.
#include "driver/archive.h"
#include "driver/driver.h"
#include "driver/messages.h"
#include "host/host.h"
#include "pipeline/pipeline.h"
#include "writer/writer.h"

namespace brimle::driver {

namespace {

writer::DiskWriter diskWriter;

constexpr int kAnswerRoom = 100;       // bytes kept of one answer line
constexpr int kAnswerLine = 4096 + 1;  // longest answer line, its '\n' included (bytes)
constexpr int kAnswerBudget = 65536;   // bytes read for one question without a usable answer

// Reads the answer to the overwrite question: true for yes.  A failed read,
// the end of the input, an over-long line or too much input without a usable
// answer counts as a failed answer: exitCode becomes 1 and the answer is no.
bool askYesNo() {
  int budget = kAnswerBudget;
  for (;;) {
    char answer[kAnswerRoom];
    const int got = budget > 0 ? host::readAnswer(answer, kAnswerRoom, budget < kAnswerLine ? budget : kAnswerLine) : -1;
    if (got <= 0) {
      exitCode = 1;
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
bool decideExisting(void*, const char* path) {
  if (overwriteFlag) return true;
  if (quietFlag) return false;
  printMessage(text::kFileExists);
  printArchiveText(path);
  printMessage(text::kOverwriteQuestion);
  return askYesNo();
}

int failed(writer::Status status) {
  if (status == writer::Status::CannotCreate) {
    printMessage(text::kCannotCreate);
    printArchiveText(diskWriter.path());
  } else {
    problemReport();
  }
  exitCode = 1;
  return kReadFailed;
}

}  // namespace

const char* entryPath() { return diskWriter.path(); }

void startOutput(const char* typedPath, host::FileIdentity archive) {
  diskWriter.start(typedPath, archive);
  pipeline::outputHandle = -1;
}

void finishOutput() {
  diskWriter.finish();
  pipeline::outputHandle = -1;
}

int prepareOutput(int type) {
  const uint8_t* name = currentEntry.name.data();
  if (type == kTypeDirectoryEnd) {
    const writer::Status s = diskWriter.leaveDirectory();
    return s == writer::Status::Ok ? type : failed(s);
  }
  if (type == kTypeDirectoryBegin) {
    descriptionShown = 0;
    const writer::Status s = diskWriter.enterDirectory(name);
    return s == writer::Status::Ok ? type : failed(s);
  }
  int handle = -1;
  const writer::Status s = diskWriter.openMember(name, decideExisting, nullptr, handle);
  if (s == writer::Status::Declined) return 0;
  if (s != writer::Status::Ok) return failed(s);
  pipeline::outputHandle = handle;
  return type;
}

void closeOutput() {
  pipeline::outputHandle = -1;
  if (diskWriter.closeMember(currentEntry.time, currentEntry.date) != writer::Status::Ok) failRun(text::kCannotWrite);
}

}  // namespace brimle::driver
