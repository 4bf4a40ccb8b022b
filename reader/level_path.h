// The path of an entry inside the directory levels open around it: the
// names of the open levels and the entry's own name, joined by '/', as one
// NUL-terminated text.  The walkers of an archive (the C API, brimle-tool's
// walk) keep it; it knows nothing of files.
//
// The text and the ends of the levels lie in the object itself, sized by its
// bounds: nothing is allocated, and the object is made once per walk.
//
// path() is always the path of what was named last: the entry placed, the
// level pushed, or the level that pop closed.  nameStart() is where that
// one's own name starts in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace brimle::reader {

// kRoom: bytes of the text; a name is taken only when the path with a '/'
// and a NUL behind it fits.  kMaxLevels: levels that can be open at once.
template <size_t kRoom, size_t kMaxLevels>
class LevelPath {
  static_assert(kRoom >= 2 && kRoom <= UINT32_MAX, "room for a '/' and a NUL, ends in 32 bits");

 public:
  LevelPath() { clear(); }
  LevelPath(const LevelPath&) = delete;
  LevelPath& operator=(const LevelPath&) = delete;

  // Closes every level: the path is empty, at the base.
  void clear() {
    depth_ = 0;
    top_ = 0;
    nameStart_ = 0;
    length_ = 0;
    text_[0] = '\0';
  }

  // Names the entry `name` (UTF-8 bytes) behind the open levels: the path
  // becomes the levels' path, '/' and the name (the name alone at the base).
  // Gives false, with nothing changed, when that path, a '/' and a NUL would
  // not fit in kRoom.
  [[nodiscard]] bool place(std::string_view name) {
    if (name.size() + 2 > kRoom - top_) return false;  // top_ < kRoom
    if (top_ > 0) text_[top_ - 1] = '/';  // inside a level
    std::memcpy(text_ + top_, name.data(), name.size());
    length_ = top_ + name.size();
    text_[length_] = '\0';
    nameStart_ = top_;
    return true;
  }

  // Names the directory `name` as place does and opens a level on it: the
  // entries placed next lie inside it.  Gives false, with nothing changed,
  // when kMaxLevels are open already or the name does not fit.
  [[nodiscard]] bool push(std::string_view name) {
    if (depth_ == kMaxLevels || !place(name)) return false;
    starts_[depth_++] = static_cast<uint32_t>(top_);
    top_ = length_ + 1;
    return true;
  }

  // Closes the innermost level: the path becomes the path of the directory
  // that closes, and nameStart() where its name starts.  At the base there
  // is none to close: gives false and the path is empty.
  bool pop() {
    if (depth_ == 0) {
      clear();
      return false;
    }
    length_ = top_ - 1;
    text_[length_] = '\0';
    top_ = starts_[--depth_];
    nameStart_ = top_;
    return true;
  }

  // The path text, NUL-terminated; valid until the next change.
  [[nodiscard]] const char* c_str() const { return text_; }
  [[nodiscard]] std::string_view path() const { return std::string_view(text_, length_); }
  // Where the own name of what was named last starts in path().
  [[nodiscard]] size_t nameStart() const { return nameStart_; }
  // The levels open.
  [[nodiscard]] size_t depth() const { return depth_; }

 private:
  // Written before read: only text_[0] is set by clear, so making the
  // object costs no pass over its storage.
  char text_[kRoom];
  uint32_t starts_[kMaxLevels];  // where each open level's own name starts
  size_t depth_;
  size_t top_;        // where the names inside the innermost level start
  size_t nameStart_;
  size_t length_;  // of the path text, its NUL not counted
};

}  // namespace brimle::reader
