// The C API's host part: archives opened from a path or a descriptor.
#include <cerrno>

#include "capi/handle.h"
#include "host/descriptor.h"
#include "host/tree.h"

namespace brimle::capi {

// Runs through ~brimle_archive's explicit call on `source`, since SourceStorage's own destructor
// destroys no member. A descriptor from openPath is closed here; one passed to openFd stays open
// and remains the caller's to close.
DescriptorSource::~DescriptorSource() {
  if (owned_) brimle::host::closeDescriptor(fd_);
}

// errno is taken at once, before anything else can change it.
long DescriptorSource::read(uint8_t* buffer, size_t size) {
  const long n = brimle::host::readDescriptor(fd_, buffer, size);
  if (n < 0) recordError(errno);
  return n;
}

bool DescriptorSource::seekRelative(int64_t distance) {
  // A failed move leaves its errno in the same record as a failed read, so the later failure
  // replaces the earlier; a success clears nothing.
  const bool moved = brimle::host::seekDescriptor(fd_, distance);
  if (!moved) recordError(errno);
  return moved;
}

// Keeps the number and its text in step. The text goes into the object's own array, so the pointer
// errorText() gives lives as long as the source.
void DescriptorSource::recordError(int errorNumber) {
  error_ = errorNumber;
  brimle::host::errorText(errorNumber, errorText_.data(), errorText_.size());
}

}  // namespace brimle::capi

using brimle::capi::DescriptorSource;
using brimle::capi::newArchive;
using brimle::capi::openWith;
using brimle::capi::readOptions;

namespace {

// openWith for a handle read from `fd`, whose file identity the handle then
// keeps (the extraction never writes that file).
int openOnDescriptor(brimle_archive** archive, brimle_archive* a, int fd, const brimle::capi::OpenSettings& settings) {
  const int status = openWith(archive, a, settings);
  // On BRIMLE_ERR_NOT_ARCHIVE `a` is already freed, and an owned `fd` went with it, so both are
  // left alone unless the open succeeded.
  if (status == BRIMLE_OK) {
    const brimle::host::FileIdentity identity = brimle::host::identify(fd);
    (*archive)->fileDevice = identity.device;
    (*archive)->fileInode = identity.inode;
  }
  return status;
}

int openPath(brimle_archive** archive, const char* path, bool valid, const brimle::capi::OpenSettings& settings) {
  if (archive == nullptr) return BRIMLE_ERR_ARGUMENT;
  *archive = nullptr;
  // Checked only after `*archive` is cleared: bad options or a null path still leave the caller a
  // null handle.
  if (path == nullptr || !valid) return BRIMLE_ERR_ARGUMENT;
  const int fd = brimle::host::openRegularFile(path);
  if (fd < 0) return BRIMLE_ERR_OPEN;
  brimle_archive* a = newArchive();
  if (a == nullptr) {
    // No DescriptorSource owns `fd` yet, so it must be closed by hand here; from the placement new
    // below on, the source closes it.
    brimle::host::closeDescriptor(fd);
    return BRIMLE_ERR_NO_MEMORY;
  }
  // The union starts with no live member, so the source is built in place. `source` must be set
  // too: the handle's destructor destroys the source through it.
  a->descriptor = new (&a->storage.descriptor) DescriptorSource(fd, true, false);
  a->source = &a->storage.descriptor;
  return openOnDescriptor(archive, a, fd, settings);
}

int openFd(brimle_archive** archive, int fd, bool valid, const brimle::capi::OpenSettings& settings) {
  if (archive == nullptr) return BRIMLE_ERR_ARGUMENT;
  *archive = nullptr;
  if (fd < 0 || !valid) return BRIMLE_ERR_ARGUMENT;
  // A regular file moves; a pipe or a socket is read forward only; other
  // kinds (a directory, a device) are refused.
  const bool stream = !brimle::host::isRegularFile(fd);
  if (stream && !brimle::host::isStream(fd)) return BRIMLE_ERR_OPEN;
  brimle_archive* a = newArchive();
  if (a == nullptr) return BRIMLE_ERR_NO_MEMORY;
  // Not owned, so no outcome of the open closes the caller's descriptor. For a pipe `stream` is
  // true and forwardOnly() reports it; for a regular file it is false.
  a->descriptor = new (&a->storage.descriptor) DescriptorSource(fd, false, stream);
  a->source = &a->storage.descriptor;
  return openOnDescriptor(archive, a, fd, settings);
}

}  // namespace

extern "C" {

int brimle_open_path(brimle_archive** archive, const char* path, const brimle_options* options) {
  brimle::capi::OpenSettings settings;
  // The verdict is passed on, not returned at once, so that openPath can first check and clear
  // `archive`.
  const bool valid = readOptions(options, settings);
  return openPath(archive, path, valid, settings);
}

int brimle_open_path_ex(brimle_archive** archive, const char* path, const brimle_open_options* options) {
  brimle::capi::OpenSettings settings;
  const bool valid = readOptions(options, settings);
  return openPath(archive, path, valid, settings);
}

const char* brimle_open_error_text(int error_number) { return brimle::host::openFailureText(error_number); }

int brimle_open_fd(brimle_archive** archive, int fd, const brimle_options* options) {
  brimle::capi::OpenSettings settings;
  const bool valid = readOptions(options, settings);
  return openFd(archive, fd, valid, settings);
}

int brimle_open_fd_ex(brimle_archive** archive, int fd, const brimle_open_options* options) {
  brimle::capi::OpenSettings settings;
  // The type of `options` picks the readOptions overload for the growable struct; from here on
  // both forms share openFd.
  const bool valid = readOptions(options, settings);
  return openFd(archive, fd, valid, settings);
}

}  // extern "C"
