// The disk writer on the host's descriptor-relative file operations.
#include "writer/writer.h"

#include <cstring>

#include "host/tool_host.h"

namespace brimle::writer {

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

}  // namespace

int cp437ToUtf8(const uint8_t* text, unsigned length, char* out, unsigned size) {
  unsigned n = 0;
  for (unsigned i = 0; i < length; ++i) {
    const uint8_t c = text[i];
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
  return isSafeName(name, length) && cp437ToUtf8(name, length, path_ + end, roomEnd_ - end - 1) >= 0;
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
