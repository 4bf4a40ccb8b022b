// The path of the open directory levels on its own: what each step makes of
// the path and of the name's start, and the two bounds (room and levels).
#include "reader/level_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using brimle::reader::LevelPath;

enum class Op { place, push, pop, clear };

struct Step {
  Op op;
  const char* name;   // place and push
  bool gives;         // what the step gives (clear: true)
  const char* path;   // afterwards
  size_t nameStart;   // afterwards
  size_t depth;       // afterwards
};

template <size_t kRoom, size_t kLevels>
void walk(LevelPath<kRoom, kLevels>& p, const std::vector<Step>& steps) {
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    SCOPED_TRACE("step " + std::to_string(i) + (s.name != nullptr ? std::string(" ") + s.name : std::string()));
    bool gave = true;
    switch (s.op) {
      case Op::place: gave = p.place(s.name); break;
      case Op::push: gave = p.push(s.name); break;
      case Op::pop: gave = p.pop(); break;
      case Op::clear: p.clear(); break;
    }
    EXPECT_EQ(gave, s.gives);
    EXPECT_EQ(std::string(p.path()), s.path);
    EXPECT_STREQ(p.c_str(), s.path);
    EXPECT_EQ(p.nameStart(), s.nameStart);
    EXPECT_EQ(p.depth(), s.depth);
  }
}

TEST(LevelPath, PushPlacePopAndTheNameStartAfterEach) {
  LevelPath<64, 8> p;
  walk(p, {
              {Op::place, "TOP.TXT", true, "TOP.TXT", 0, 0},
              {Op::push, "ONE", true, "ONE", 0, 1},
              {Op::push, "TWO", true, "ONE/TWO", 4, 2},
              {Op::place, "F.TXT", true, "ONE/TWO/F.TXT", 8, 2},
              // A shorter name leaves nothing of the longer one behind it.
              {Op::place, "G", true, "ONE/TWO/G", 8, 2},
              // A pop names the directory that closes.
              {Op::pop, nullptr, true, "ONE/TWO", 4, 1},
              {Op::place, "H", true, "ONE/H", 4, 1},
              {Op::push, "THREE", true, "ONE/THREE", 4, 2},
              {Op::pop, nullptr, true, "ONE/THREE", 4, 1},
              {Op::pop, nullptr, true, "ONE", 0, 0},
              {Op::place, "LAST", true, "LAST", 0, 0},
          });
}

TEST(LevelPath, APopAtTheBaseGivesFalseAndAnEmptyPath) {
  LevelPath<64, 8> p;
  walk(p, {
              {Op::pop, nullptr, false, "", 0, 0},
              {Op::place, "A", true, "A", 0, 0},
              {Op::pop, nullptr, false, "", 0, 0},
              {Op::push, "D", true, "D", 0, 1},
              {Op::pop, nullptr, true, "D", 0, 0},
              {Op::pop, nullptr, false, "", 0, 0},
              {Op::place, "B", true, "B", 0, 0},
          });
}

TEST(LevelPath, ClearClosesEveryLevel) {
  LevelPath<64, 8> p;
  walk(p, {
              {Op::push, "A", true, "A", 0, 1},
              {Op::push, "B", true, "A/B", 2, 2},
              {Op::place, "F", true, "A/B/F", 4, 2},
              {Op::clear, nullptr, true, "", 0, 0},
              {Op::place, "G", true, "G", 0, 0},
              {Op::pop, nullptr, false, "", 0, 0},
          });
}

// An empty name (one that could not be converted) still takes its level and
// its '/'.
TEST(LevelPath, EmptyNamesKeepTheirPlace) {
  LevelPath<64, 8> p;
  walk(p, {
              {Op::push, "", true, "", 0, 1},
              {Op::place, "X", true, "/X", 1, 1},
              {Op::push, "", true, "/", 1, 2},
              {Op::place, "", true, "//", 2, 2},
              {Op::pop, nullptr, true, "/", 1, 1},
              {Op::pop, nullptr, true, "", 0, 0},
          });
}

// A name is taken only when the path, a '/' and the NUL fit in the room; a
// refused name changes nothing.
TEST(LevelPath, TheRoomHoldsThePathASlashAndTheNul) {
  LevelPath<8, 4> p;
  walk(p, {
              {Op::place, "ABCDEF", true, "ABCDEF", 0, 0},
              {Op::place, "ABCDEFG", false, "ABCDEF", 0, 0},
              {Op::push, "ABCDEFG", false, "ABCDEF", 0, 0},
              {Op::push, "AB", true, "AB", 0, 1},
              {Op::place, "CDE", true, "AB/CDE", 3, 1},
              {Op::place, "CDEF", false, "AB/CDE", 3, 1},
              {Op::push, "CDEF", false, "AB/CDE", 3, 1},
              {Op::push, "C", true, "AB/C", 3, 2},
              {Op::place, "D", true, "AB/C/D", 5, 2},
              {Op::place, "DE", false, "AB/C/D", 5, 2},
              {Op::pop, nullptr, true, "AB/C", 3, 1},
              {Op::place, "CDE", true, "AB/CDE", 3, 1},
          });
}

// Levels beyond the bound are refused with nothing changed; an entry can
// still be placed at the deepest level.
TEST(LevelPath, LevelsBeyondTheBoundAreRefused) {
  LevelPath<64, 2> p;
  walk(p, {
              {Op::push, "A", true, "A", 0, 1},
              {Op::push, "B", true, "A/B", 2, 2},
              {Op::push, "C", false, "A/B", 2, 2},
              {Op::place, "F", true, "A/B/F", 4, 2},
              {Op::pop, nullptr, true, "A/B", 2, 1},
              {Op::push, "C", true, "A/C", 2, 2},
              {Op::pop, nullptr, true, "A/C", 2, 1},
              {Op::pop, nullptr, true, "A", 0, 0},
              {Op::pop, nullptr, false, "", 0, 0},
          });
}

}  // namespace
