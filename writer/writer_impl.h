// The disk writer's member functions, for its two instantiations
// (writer/program_writer.cpp, writer/library_writer.cpp); their contracts
// are in writer/writer.h.  Only those two files include this one.
#pragma once

#include <cstring>

#include "reader/names.h"
#include "writer/writer.h"

namespace brimle::writer {

template <class Files>
void BasicDiskWriter<Files>::start(const char* typedPath, host::FileIdentity archive) {
  finish();
  const size_t length = std::strlen(typedPath);
  const unsigned base = length < kTypedPathRoom ? static_cast<unsigned>(length) : kTypedPathRoom - 1;
  std::memcpy(path_, typedPath, base);
  path_[base] = '\0';
  roomEnd_ = base + kNameRoom;
  levels_[0] = Level{base, host::openDirectory(path_)};
  depth_ = 1;
  archive_ = archive;
}

template <class Files>
void BasicDiskWriter<Files>::finish() {
  dropMember();
  while (depth_ > 0) host::closeDirectory(levels_[--depth_].directory);
}

template <class Files>
bool BasicDiskWriter<Files>::placeName(const uint8_t* name) {
  const unsigned length = static_cast<unsigned>(std::strlen(reinterpret_cast<const char*>(name)));
  const unsigned end = levels_[depth_ - 1].end;
  return isSafeName(name, length) && reader::cp437ToUtf8(name, length, path_ + end, roomEnd_ - end - 1) >= 0;
}

template <class Files>
Status BasicDiskWriter<Files>::enterDirectory(const uint8_t* name) {
  if (depth_ == 0 || !placeName(name) || depth_ == kMaxLevels) return Status::Unsafe;
  const Level& parent = levels_[depth_ - 1];
  const char* own = path_ + parent.end;
  // An existing directory is used as it is; a failure to make one shows
  // when it is opened.
  host::makeDirectoryAt(parent.directory, own);
  const int directory = host::openDirectoryAt(parent.directory, own);
  const unsigned end = static_cast<unsigned>(std::strlen(path_));
  path_[end] = '/';
  path_[end + 1] = '\0';
  levels_[depth_++] = Level{end + 1, directory};
  return Status::Ok;
}

template <class Files>
Status BasicDiskWriter<Files>::leaveDirectory() {
  if (depth_ <= 1) return Status::NotNested;
  host::closeDirectory(levels_[--depth_].directory);
  return Status::Ok;
}

template <class Files>
Status BasicDiskWriter<Files>::leaveDirectory(uint16_t dosTime, uint16_t dosDate) {
  if (depth_ <= 1) return Status::NotNested;
  const int directory = levels_[depth_ - 1].directory;
  if (directory != host::kNoDirectory) host::setFileDateTime(directory, dosTime, dosDate);
  return leaveDirectory();
}

static_assert(kKeptNames <= 100 && kKeptSuffixRoom >= sizeof ".damaged.99" - 1, "kept names: two digits at most");
static_assert(kTemporaryRoom == sizeof ".brimle-" + 12, "temporary names: twelve hex digits");

namespace detail {

// Writes `value` as `digits` hex digits at `out`.
void putHex(char* out, uint32_t value, unsigned digits) {
  while (digits-- > 0) {
    out[digits] = "0123456789abcdef"[value & 0xF];
    value >>= 4;
  }
}

}  // namespace detail

template <class Files>
Status BasicDiskWriter<Files>::openMember(const uint8_t* name, ReplaceDecision decide, void* context, BasicOutputFile<Files>& file) {
  file.writer_ = nullptr;
  file.handle_ = -1;
  if (depth_ == 0 || !placeName(name)) return Status::Unsafe;
  const Level& level = levels_[depth_ - 1];
  const char* own = path_ + level.end;
  if (level.directory == host::kNoDirectory) return Status::CannotCreate;
  host::EntryInfo info;
  if (!host::statAt(level.directory, own, info)) return Status::CannotCreate;
  replacing_ = info.kind != host::EntryKind::Missing;
  if (replacing_) {
    // Only a regular file is ever replaced, never the archive being read.
    if (info.kind != host::EntryKind::Regular || !info.writable || info.identity == archive_)
      return Status::CannotCreate;
    if (!decide(context, path_)) return Status::Declined;
    replaced_ = info.identity;
  }
  // ".brimle-", the process's number and a count of the names made.
  static constexpr char kPrefix[] = ".brimle-";
  std::memcpy(temporary_, kPrefix, sizeof kPrefix - 1);
  temporary_[kTemporaryRoom - 1] = '\0';
  detail::putHex(temporary_ + sizeof kPrefix - 1, host::processId(), 8);
  for (unsigned tries = 0; tries < kTemporaryTries; ++tries) {
    detail::putHex(temporary_ + sizeof kPrefix - 1 + 8, temporaries_++, 4);
    const host::FileResult created = files_.create(level.directory, temporary_);
    if (created.error == host::kFileExists) continue;
    if (created.error != 0) return Status::CannotCreate;
    member_ = file.handle_ = created.handle;
    file.writer_ = this;
    memberOpen_ = true;
    return Status::Ok;
  }
  return Status::CannotCreate;
}

template <class Files>
void BasicDiskWriter<Files>::dropMember() {
  if (!memberOpen_) return;
  files_.close(member_);
  memberOpen_ = false;
  (void)host::unlinkAt(levels_[depth_ - 1].directory, temporary_);
}

template <class Files>
Status BasicDiskWriter<Files>::closeAndName(bool stamp, uint16_t dosTime, uint16_t dosDate) {
  if (!memberOpen_) return Status::Ok;
  if (!files_.flush(member_)) {
    dropMember();
    return Status::WriteFailed;
  }
  if (stamp) host::setFileDateTime(member_, dosTime, dosDate);
  files_.close(member_);
  memberOpen_ = false;
  const int directory = levels_[depth_ - 1].directory;
  const char* own = path_ + levels_[depth_ - 1].end;
  // What stands at the name now: nothing, or the very file the caller let be
  // replaced, still a writable regular file.  Anything else that came there
  // meanwhile stays.
  host::EntryInfo info;
  bool named = false;
  if (host::statAt(directory, own, info)) {
    if (info.kind == host::EntryKind::Missing)
      named = host::renameNoReplaceAt(directory, temporary_, own) == 0;
    else if (replacing_ && info.kind == host::EntryKind::Regular && info.writable && info.identity == replaced_)
      named = host::renameAt(directory, temporary_, own);
  }
  if (named) return Status::Ok;
  (void)host::unlinkAt(directory, temporary_);
  return Status::CannotCreate;
}

template <class Files>
Status BasicDiskWriter<Files>::discardMember(bool keepAsDamaged) {
  if (!memberOpen_) return Status::Ok;
  const bool written = files_.flush(member_);
  files_.close(member_);
  memberOpen_ = false;
  const int directory = levels_[depth_ - 1].directory;
  const char* own = path_ + levels_[depth_ - 1].end;
  if (keepAsDamaged && written) {
    // The suffix goes behind the name in the path text, which keeps room
    // for it; the name with its suffix is then one component of the level.
    char* suffix = path_ + std::strlen(path_);
    static constexpr char kSuffix[] = ".damaged";
    std::memcpy(suffix, kSuffix, sizeof kSuffix);
    for (unsigned n = 0; n < kKeptNames; ++n) {
      if (n > 0) {
        char* digits = suffix + sizeof kSuffix - 1;
        *digits++ = '.';
        if (n >= 10) *digits++ = static_cast<char>('0' + n / 10);
        *digits++ = static_cast<char>('0' + n % 10);
        *digits = '\0';
      }
      const int renamed = host::renameNoReplaceAt(directory, temporary_, own);
      if (renamed == 0) return Status::Kept;
      if (renamed != host::kFileExists) break;
    }
    *suffix = '\0';
  }
  return host::unlinkAt(directory, temporary_) ? Status::Ok : Status::CannotCreate;
}


}  // namespace brimle::writer
