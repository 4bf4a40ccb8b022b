// The disk writer on the host's descriptor-relative file operations.
#include "writer/writer.h"

#include <cstring>

#include "host/cp437.h"
#include "host/tool_host.h"

namespace brimle::writer {



bool isSafeName(const uint8_t* name, unsigned length) {
  if (length == 0) return false;
  if (length == 1 && name[0] == '.') return false;
  if (length == 2 && name[0] == '.' && name[1] == '.') return false;
  for (unsigned i = 0; i < length; ++i)
    if (name[i] == '/' || name[i] == '\\' || name[i] == ':') return false;
  return true;
}

void DiskWriter::start(const char* typedPath, host::FileIdentity archive) {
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

void DiskWriter::finish() {
  if (memberOpen_) host::closeFile(member_);
  memberOpen_ = false;
  while (depth_ > 0) host::closeDirectory(levels_[--depth_].directory);
}

bool DiskWriter::placeName(const uint8_t* name) {
  const unsigned length = static_cast<unsigned>(std::strlen(reinterpret_cast<const char*>(name)));
  const unsigned end = levels_[depth_ - 1].end;
  return isSafeName(name, length) && host::cp437ToUtf8(name, length, path_ + end, roomEnd_ - end - 1) >= 0;
}

Status DiskWriter::enterDirectory(const uint8_t* name) {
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

Status DiskWriter::leaveDirectory() {
  if (depth_ <= 1) return Status::NotNested;
  host::closeDirectory(levels_[--depth_].directory);
  return Status::Ok;
}

Status DiskWriter::leaveDirectory(uint16_t dosTime, uint16_t dosDate) {
  if (depth_ <= 1) return Status::NotNested;
  const int directory = levels_[depth_ - 1].directory;
  if (directory != host::kNoDirectory) host::setFileDateTime(directory, dosTime, dosDate);
  return leaveDirectory();
}

bool makeOutputPath(const char* typedPath) { return host::makePath(typedPath); }

Status DiskWriter::openMember(const uint8_t* name, ReplaceDecision decide, void* context, int& handle) {
  handle = -1;
  if (depth_ == 0 || !placeName(name)) return Status::Unsafe;
  const Level& level = levels_[depth_ - 1];
  const char* own = path_ + level.end;
  if (level.directory == host::kNoDirectory) return Status::CannotCreate;
  host::EntryInfo info;
  if (!host::statAt(level.directory, own, info)) return Status::CannotCreate;
  if (info.kind != host::EntryKind::Missing) {
    // Only a regular file is ever replaced, never the archive being read.
    if (info.kind != host::EntryKind::Regular || !info.writable || info.identity == archive_)
      return Status::CannotCreate;
    if (!decide(context, path_)) return Status::Declined;
    if (!host::unlinkAt(level.directory, own)) return Status::CannotCreate;
  }
  const host::FileResult file = host::createExclusiveAt(level.directory, own);
  if (file.error != 0) return Status::CannotCreate;
  member_ = handle = file.handle;
  memberOpen_ = true;
  return Status::Ok;
}

Status DiskWriter::closeMember(uint16_t dosTime, uint16_t dosDate) {
  const bool written = host::flushFile(member_);
  if (written) host::setFileDateTime(member_, dosTime, dosDate);
  host::closeFile(member_);
  memberOpen_ = false;
  return written ? Status::Ok : Status::WriteFailed;
}

Status DiskWriter::discardMember(bool keepAsDamaged) {
  if (!memberOpen_) return Status::Ok;
  const bool written = host::flushFile(member_);
  host::closeFile(member_);
  memberOpen_ = false;
  const Level& level = levels_[depth_ - 1];
  char* own = path_ + level.end;
  if (keepAsDamaged && written) {
    static constexpr char kSuffix[] = ".damaged";
    const size_t length = std::strlen(path_);
    if (length + sizeof kSuffix <= sizeof path_) {
      char kept[kNameRoom + sizeof kSuffix];
      const size_t own_length = std::strlen(own);
      if (own_length + sizeof kSuffix <= sizeof kept) {
        std::memcpy(kept, own, own_length);
        std::memcpy(kept + own_length, kSuffix, sizeof kSuffix);
        if (host::regularOrMissingAt(level.directory, kept) && host::renameAt(level.directory, own, kept)) {
          std::memcpy(path_ + length, kSuffix, sizeof kSuffix);
          return Status::Ok;
        }
      }
    }
  }
  return host::unlinkAt(level.directory, own) ? Status::Ok : Status::CannotCreate;
}

}  // namespace brimle::writer
