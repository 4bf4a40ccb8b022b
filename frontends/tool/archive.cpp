// Opening and walking one archive.
#include "frontends/tool/archive.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "frontends/tool/text.h"
#include "host/descriptor.h"
#include "host/tool_host.h"
#include "reader/bytes.h"

namespace brimle::tool {

const char* problemText(reader::Problem p) {
  switch (p) {
    case reader::Problem::none: return "no problem";
    case reader::Problem::noEndEntry: return "the archive ends without its end-of-archive entry";
    case reader::Problem::badMarker: return "no entry marker where one is due";
    case reader::Problem::problemType: return "an entry of a type that cannot be read";
    case reader::Problem::headerCutShort: return "the archive ends inside an entry header";
    case reader::Problem::badName: return "an entry name without its end";
    case reader::Problem::endsBehindType: return "the archive ends behind an entry's type byte";
    case reader::Problem::readFailed: return "the archive cannot be read";
    case reader::Problem::seekFailed: return "the archive cannot be read: a move in it failed";
  }
  return "unknown problem";
}

long Archive::FileSource::read(uint8_t* buffer, size_t size) { return host::readDescriptor(fd_, buffer, size); }
bool Archive::FileSource::seekRelative(int64_t distance) { return host::seekDescriptor(fd_, distance); }

Archive::~Archive() {
  reader_.reset();
  if (fd_ >= 0) host::closeDescriptor(fd_);
}

OpenStatus Archive::open(const std::string& path, std::string_view password, bool scan) {
  fd_ = host::openRegularFile(path.c_str());
  if (fd_ < 0) return OpenStatus::cannotOpen;
  const int64_t size = host::descriptorSize(fd_);
  if (size < 0) return OpenStatus::cannotOpen;
  fileSize_ = static_cast<uint64_t>(size);
  scan_ = scan;

  // The first bytes tell a plain archive from a self-extracting one.
  std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(fileSize_, reader::kStubRoom + reader::kScanLook)));
  size_t got = 0;
  while (got < head.size()) {
    const long n = host::readDescriptor(fd_, head.data() + got, head.size() - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got == 0) return OpenStatus::notArchive;
  if (head[0] != reader::kEntryMarker) {
    base_ = reader::selfExtractOffset(head.data(), got);
    if (base_ != 0) {
      selfExtract_ = true;
    } else if (reader::executableStub(head.data(), got)) {
      stubScan_ = true;
    } else if (!scan_) {
      return OpenStatus::notArchive;
    }
  }
  if (!host::seekDescriptor(fd_, static_cast<int64_t>(base_) - static_cast<int64_t>(got))) return OpenStatus::cannotOpen;

  password_.resize(password.size());
  (void)reader::passwordKey(password, std::span<uint8_t>(reinterpret_cast<uint8_t*>(password_.data()), password_.size()));
  reader::Options options;
  options.password = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(password_.data()), password_.size());
  source_ = std::make_unique<FileSource>(fd_);
  reader_ = std::make_unique<reader::Reader>(*source_, options);
  path_ = std::make_unique<reader::LevelPath<kWalkPathRoom, kMaxWalkDepth>>();
  name_.reserve(3 * reader::kNameSize);

  if (stubScan_ || (!selfExtract_ && head[0] != reader::kEntryMarker)) {
    // Find the first entry now: a file where none is found is no archive.
    const reader::Event& e = reader_->next();
    if (e.type != reader::EventType::problem) return OpenStatus::notArchive;
    // The scan moves the walk on and so clears the event.
    const reader::Problem first = e.problem;
    const reader::ScanResult r = reader_->scanAfterProblem(fileSize_ - base_);
    if (!r.found || r.wholeEntry) return OpenStatus::notArchive;
    last_ = Item{};
    last_.kind = Item::Kind::skipped;
    last_.from = base_ + r.from;
    last_.to = base_ + r.to;
    last_.stub = stubScan_;
    last_.reason = stubScan_ ? "an executable stub" : problemText(first);
    last_.problem = first;
    if (stubScan_) {
      // The archive is taken as starting where the entry was found.
      selfExtract_ = true;
    }
    pendingSkip_ = true;
  }
  return OpenStatus::ok;
}

bool Archive::placeName(const reader::EntryHeader& h, uint8_t nameLength, bool directory, Item& item) {
  name_.clear();
  appendUtf8(name_, h.name.data(), nameLength);
  if (!(directory ? path_->push(name_) : path_->place(name_))) return false;
  item.path = path_->path();
  item.name = item.path.substr(path_->nameStart());
  return true;
}

Item Archive::fromProblem(const reader::Event& e) {
  Item item;
  item.depth = static_cast<unsigned>(path_->depth());
  // A cut archive has its next entry due beyond its end.
  item.from = std::min(base_ + e.offset, fileSize_);
  item.reason = problemText(e.problem);
  item.problem = e.problem;
  if (!reader::scannable(e.problem)) {
    item.kind = Item::Kind::stopped;
    item.to = item.from;
    over_ = true;
    last_ = item;
    return item;
  }
  if (scan_) {
    const reader::ScanResult r = reader_->scanAfterProblem(fileSize_ - base_);
    if (r.wholeEntry) {
      unsupported_ = r.header;
      item.kind = Item::Kind::unsupported;
      item.type = r.entryType;
      item.header = &unsupported_;
      item.nameLength = r.nameLength;
      item.offset = base_ + r.from;
      item.to = base_ + r.to;
      (void)placeName(unsupported_, r.nameLength, false, item);
      if (!r.found) {
        // Nothing behind it: the archive ends without its end entry.
        over_ = true;
        last_ = Item{};
        last_.kind = Item::Kind::stopped;
        last_.from = last_.to = item.to;
        last_.reason = problemText(reader::Problem::noEndEntry);
        last_.problem = reader::Problem::noEndEntry;
      }
      return item;
    }
    item.kind = Item::Kind::skipped;
    item.to = base_ + r.to;
    if (!r.found) {
      over_ = true;
      last_ = Item{};
      last_.kind = Item::Kind::stopped;
      last_.from = last_.to = item.to;
      last_.reason = "no entry found behind the damage";
      last_.problem = item.problem;
    }
    return item;
  }
  item.kind = Item::Kind::stopped;
  item.to = item.from;
  over_ = true;
  last_ = item;
  return item;
}

Item Archive::next() {
  if (pendingSkip_) {
    pendingSkip_ = false;
    return last_;
  }
  if (over_) return last_;
  const reader::Event& e = reader_->next();
  Item item;
  item.type = e.entryType;
  item.depth = static_cast<unsigned>(path_->depth());
  item.offset = base_ + e.offset;
  switch (e.type) {
    case reader::EventType::directoryBegin:
      if (path_->depth() >= maxDepth_) {
        tooDeep_ = "too deep: the directories nest more than " + std::to_string(maxDepth_) + " levels";
        item.kind = Item::Kind::stopped;
        item.from = item.to = item.offset;
        item.reason = tooDeep_.c_str();
        over_ = true;
        last_ = item;
        return item;
      }
      [[fallthrough]];
    case reader::EventType::member:
      item.kind = e.type == reader::EventType::member ? Item::Kind::member : Item::Kind::directory;
      item.header = &e.header;
      item.nameLength = e.nameLength;
      (void)placeName(e.header, e.nameLength, item.kind == Item::Kind::directory, item);
      return item;
    case reader::EventType::directoryEnd:
      item.kind = Item::Kind::directoryEnd;
      if (path_->pop()) item.depth = static_cast<unsigned>(path_->depth());
      return item;
    case reader::EventType::description:
      item.kind = Item::Kind::description;
      text_.clear();
      appendUtf8(text_, e.text, e.textLength);
      item.text = text_;
      return item;
    case reader::EventType::endOfArchive:
      item.kind = Item::Kind::end;
      over_ = true;
      last_ = item;
      return item;
    case reader::EventType::problem:
      break;
  }
  return fromProblem(e);
}

}  // namespace brimle::tool
