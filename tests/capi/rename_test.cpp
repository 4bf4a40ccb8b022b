// The C API's extraction renaming a member at the overwrite question: the
// ask callback answers BRIMLE_REPLACE_RENAME with a new name in the caller's
// buffer, checked by the rules of stored names, and a file at the new name
// is asked about in turn.  Each test writes into a folder of its own.
#include "brimle.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/archive_builder.h"
#include "support/folder.h"

namespace {

using brimle::testing::ArchiveBuilder;
using brimle::testing::Folder;
using brimle::testing::readText;
using brimle::testing::toBytes;
using brimle::testing::writeText;

// The ask callback's script: for each question in turn an answer and, for
// BRIMLE_REPLACE_RENAME, the name it writes into the buffer.
struct Script {
  struct Step {
    int answer;
    std::string name;
  };
  std::vector<Step> steps;
  std::vector<std::string> asked;
  char* buffer = nullptr;
  size_t size = 0;
  std::vector<brimle_extract_outcome> outcomes;
  std::vector<std::string> paths;
};

int onAsk(void* user, const brimle_entry*, const char* path) {
  auto* s = static_cast<Script*>(user);
  s->asked.push_back(path);
  if (s->asked.size() > s->steps.size()) return BRIMLE_REPLACE_NO;
  const Script::Step& step = s->steps[s->asked.size() - 1];
  if (step.answer == BRIMLE_REPLACE_RENAME && s->buffer != nullptr) {
    std::memset(s->buffer, 'x', s->size);  // no NUL unless the name brings one
    std::memcpy(s->buffer, step.name.data(), std::min(step.name.size() + 1, s->size));
  }
  return step.answer;
}

void onResult(void* user, const brimle_extract_result* r) {
  auto* s = static_cast<Script*>(user);
  s->outcomes.push_back(r->outcome);
  s->paths.push_back(r->path);
}

TEST(ExtractRename, TheAskCallbackGivesANewNameCheckedByTheNameRules) {
  ArchiveBuilder b;
  b.beginDirectory("SUB").stored("A.TXT", toBytes("new\n")).endDirectory().end();
  const auto bytes = b.bytes();
  struct Case {
    const char* what;
    std::vector<Script::Step> steps;
    size_t bufferSize;
    brimle_extract_outcome outcome;
    std::string written;  // the path (inside out/SUB) that holds "new\n"; empty: none
    size_t questions;
  };
  const Case cases[] = {
      {"a new name", {{BRIMLE_REPLACE_RENAME, "B.TXT"}}, 64, BRIMLE_EXTRACT_WRITTEN, "B.TXT", 1},
      {"a longer name than stored names have", {{BRIMLE_REPLACE_RENAME, "A-LONGER-NAME.TXT"}}, 64,
       BRIMLE_EXTRACT_WRITTEN, "A-LONGER-NAME.TXT", 1},
      // The new name is taken too: asked again, and replaced on yes.
      {"taken, then yes", {{BRIMLE_REPLACE_RENAME, "TAKEN.TXT"}, {BRIMLE_REPLACE_YES, ""}}, 64,
       BRIMLE_EXTRACT_WRITTEN, "TAKEN.TXT", 2},
      {"taken, then another", {{BRIMLE_REPLACE_RENAME, "TAKEN.TXT"}, {BRIMLE_REPLACE_RENAME, "C.TXT"}}, 64,
       BRIMLE_EXTRACT_WRITTEN, "C.TXT", 2},
      {"taken, then no", {{BRIMLE_REPLACE_RENAME, "TAKEN.TXT"}, {BRIMLE_REPLACE_NO, ""}}, 64,
       BRIMLE_EXTRACT_DECLINED, "", 2},
      // The rules of stored names.
      {"a way out", {{BRIMLE_REPLACE_RENAME, "../ESCAPE.TXT"}}, 64, BRIMLE_EXTRACT_UNSAFE_NAME, "", 1},
      {"a parent", {{BRIMLE_REPLACE_RENAME, ".."}}, 64, BRIMLE_EXTRACT_UNSAFE_NAME, "", 1},
      {"a path", {{BRIMLE_REPLACE_RENAME, "D/E.TXT"}}, 64, BRIMLE_EXTRACT_UNSAFE_NAME, "", 1},
      // No name: the answer is no.
      {"an empty name", {{BRIMLE_REPLACE_RENAME, ""}}, 64, BRIMLE_EXTRACT_DECLINED, "", 1},
      {"no NUL in the buffer", {{BRIMLE_REPLACE_RENAME, "LONGNAME.TXT"}}, 8, BRIMLE_EXTRACT_DECLINED, "", 1},
      {"no buffer", {{BRIMLE_REPLACE_RENAME, "B.TXT"}}, 0, BRIMLE_EXTRACT_DECLINED, "", 1},
      {"a name of the longest length",
       {{BRIMLE_REPLACE_RENAME, std::string(BRIMLE_EXTRACT_NAME_MAX, 'L')}}, 300, BRIMLE_EXTRACT_WRITTEN,
       std::string(BRIMLE_EXTRACT_NAME_MAX, 'L'), 1},
      {"a name one byte too long",
       {{BRIMLE_REPLACE_RENAME, std::string(BRIMLE_EXTRACT_NAME_MAX + 1, 'L')}}, 300, BRIMLE_EXTRACT_DECLINED, "", 1},
  };
  for (const Case& c : cases) {
    Folder f;
    ASSERT_EQ(::mkdir(f.at("out").c_str(), 0777), 0);
    ASSERT_EQ(::mkdir(f.at("out/SUB").c_str(), 0777), 0);
    writeText(f.at("out/SUB/A.TXT"), "old\n");
    writeText(f.at("out/SUB/TAKEN.TXT"), "taken\n");
    std::vector<char> buffer(c.bufferSize);
    Script script;
    script.steps = c.steps;
    script.buffer = buffer.empty() ? nullptr : buffer.data();
    script.size = buffer.size();
    brimle_archive* a = nullptr;
    ASSERT_EQ(brimle_open_memory(&a, bytes.data(), bytes.size(), nullptr), BRIMLE_OK);
    brimle_extract_options o;
    BRIMLE_EXTRACT_OPTIONS_INIT(&o);
    o.overwrite = BRIMLE_OVERWRITE_ASK;
    o.ask = onAsk;
    o.result = onResult;
    o.user = &script;
    o.rename_buffer = script.buffer;
    o.rename_size = script.size;
    const int status = brimle_extract(a, f.at("out").c_str(), &o);
    brimle_close(a);
    EXPECT_EQ(status, c.outcome == BRIMLE_EXTRACT_UNSAFE_NAME ? BRIMLE_ERR_WRITE : BRIMLE_OK) << c.what;
    EXPECT_EQ(script.asked.size(), c.questions) << c.what;
    if (!script.asked.empty()) { EXPECT_EQ(script.asked[0], f.at("out/SUB/A.TXT")) << c.what; }
    if (script.asked.size() > 1) { EXPECT_EQ(script.asked[1], f.at("out/SUB/TAKEN.TXT")) << c.what; }
    ASSERT_EQ(script.outcomes.size(), 1u) << c.what;
    EXPECT_EQ(script.outcomes[0], c.outcome) << c.what;
    // The file at the stored name is kept whatever the answer.
    EXPECT_EQ(readText(f.at("out/SUB/A.TXT")), "old\n") << c.what;
    if (!c.written.empty()) {
      EXPECT_EQ(readText(f.at("out/SUB/" + c.written)), "new\n") << c.what;
      EXPECT_EQ(script.paths[0], f.at("out/SUB/" + c.written)) << c.what;
    }
    if (c.written != "TAKEN.TXT") { EXPECT_EQ(readText(f.at("out/SUB/TAKEN.TXT")), "taken\n") << c.what; }
    EXPECT_NE(::access(f.at("out/ESCAPE.TXT").c_str(), F_OK), 0) << c.what;
    EXPECT_NE(::access(f.at("out/SUB/D").c_str(), F_OK), 0) << c.what;
  }
}

}  // namespace
