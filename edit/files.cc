#include "edit/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

// Windows has no links to follow here, no FIFOs to block on, no holes to
// find and no descriptors to keep from children; its calls are named apart.
#ifdef _WIN32
#include <io.h>
#include <stdlib.h>
#include <windows.h>
#define O_NONBLOCK 0
#define O_CLOEXEC 0
#define lstat stat
#ifndef O_BINARY
#define O_BINARY 0x8000
#endif
#else
#include <sys/file.h>
#include <unistd.h>
#define O_BINARY 0
#endif

namespace d88edit {
namespace {

FileId idOf(const struct stat& st) {
  return FileId{static_cast<uint64_t>(st.st_dev),
                static_cast<uint64_t>(st.st_ino)};
}

FileState stateOf(const struct stat& st) {
  FileState s;
  s.id = idOf(st);
  s.size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  s.mtimeSeconds = static_cast<int64_t>(st.st_mtime);
  s.ctimeSeconds = static_cast<int64_t>(st.st_ctime);
#if defined(_WIN32)
  s.mtimeNanoseconds = 0;
  s.ctimeNanoseconds = 0;
#elif defined(__APPLE__)
  s.mtimeNanoseconds = static_cast<long>(st.st_mtimespec.tv_nsec);
  s.ctimeNanoseconds = static_cast<long>(st.st_ctimespec.tv_nsec);
#else
  s.mtimeNanoseconds = static_cast<long>(st.st_mtim.tv_nsec);
  s.ctimeNanoseconds = static_cast<long>(st.st_ctim.tv_nsec);
#endif
  s.mode = static_cast<unsigned>(st.st_mode) & 07777u;
  s.owner = static_cast<long>(st.st_uid);
  s.group = static_cast<long>(st.st_gid);
  return s;
}

enum class Lock { kHeld, kBusy, kNone };

// Takes the exclusive lock, or says that another holds it, or that the file
// system has no locks (kNone: an edit goes on without, still checked by
// ImageFile::unchanged).
Lock lockNow(int fd, bool wait) {
#ifdef _WIN32
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  OVERLAPPED place = {};
  const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  if (LockFileEx(h, flags, 0, MAXDWORD, MAXDWORD, &place) != 0) return Lock::kHeld;
  return GetLastError() == ERROR_LOCK_VIOLATION || GetLastError() == ERROR_IO_PENDING
             ? Lock::kBusy
             : Lock::kNone;
#else
  for (;;) {
    if (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0) return Lock::kHeld;
    if (errno == EWOULDBLOCK || errno == EAGAIN) return Lock::kBusy;
    if (errno != EINTR) return Lock::kNone;  // ENOLCK, EOPNOTSUPP, ...
  }
#endif
}

}  // namespace

void pauseFor(long milliseconds) {
#ifdef _WIN32
  Sleep(static_cast<DWORD>(milliseconds));
#else
  struct timespec t;
  t.tv_sec = milliseconds / 1000;
  t.tv_nsec = (milliseconds % 1000) * 1000000L;
  nanosleep(&t, nullptr);
#endif
}

namespace {

long readErrorSeam = 0;
long readsSoFar = 0;

}  // namespace

void setReadErrorSeam(long readErrorAt) { readErrorSeam = readErrorAt; }

// The image's source under the read-error seam: passes every read on, and
// marks the one the seam names failed.
class ImageFile::SeamSource final : public d88::ByteSource {
 public:
  explicit SeamSource(d88::FileSource& file) : file_(file) {}
  d88::ReadResult read(uint64_t offset, uint8_t* dest, size_t n) override {
    d88::ReadResult r = file_.read(offset, dest, n);
    if (++readsSoFar == readErrorSeam && r.error == 0) {
      r.error = EIO;
      injected_ = EIO;
      // Said, so that a test knows the read it named was made.
      std::fprintf(stderr, "d88edit: test seam: read %ld fails\n", readsSoFar);
    }
    return r;
  }
  bool knownSize(uint64_t* size) override { return file_.knownSize(size); }
  uint64_t dataFrom(uint64_t offset) override { return file_.dataFrom(offset); }
  int injected() const { return injected_; }

 private:
  d88::FileSource& file_;
  int injected_ = 0;
};

namespace {

// Opens path as a FileSource of a regular file, and fstat's it.
bool openRegular(const std::string& path, d88::FileSource* file,
                 struct stat* st, ReadFailure* failure) {
  const d88::Status s = file->open(path.c_str());
  if (s == d88::Status::kOk && ::fstat(file->descriptor(), st) == 0) return true;
  failure->status = s == d88::Status::kOk ? d88::Status::kCannotOpen : s;
  failure->error = s == d88::Status::kOk ? errno : file->error();
  file->close();
  return false;
}

}  // namespace

bool readInput(const std::string& path, uint64_t limit, InputFile* out,
               ReadFailure* failure) {
  d88::FileSource file;
  struct stat st;
  if (!openRegular(path, &file, &st, failure)) return false;
  out->id = idOf(st);
  out->size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  out->tooLarge = out->size > limit;
  out->bytes.clear();
  if (out->tooLarge) return true;
  try {
    out->bytes.reserve(static_cast<size_t>(out->size));
    constexpr size_t kChunk = 65536;
    for (;;) {
      const size_t at = out->bytes.size();
      out->bytes.resize(at + kChunk);
      const d88::ReadResult r = file.read(at, out->bytes.data() + at, kChunk);
      out->bytes.resize(at + r.got);
      if (r.error != 0) {
        failure->status = d88::Status::kReadError;
        failure->error = r.error;
        return false;
      }
      // A file that grows while it is read is still bounded.
      if (out->bytes.size() > limit) {
        out->tooLarge = true;
        out->bytes.clear();
        break;
      }
      if (r.got < kChunk) break;
    }
  } catch (const std::bad_alloc&) {
    failure->status = d88::Status::kOutOfMemory;
    failure->error = ENOMEM;
    return false;
  }
  return true;
}

bool sourceOver(int fd, d88::FileSource* source) {
#ifdef _WIN32
  const int copy = _dup(fd);
#else
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
#endif
  return copy >= 0 && source->adopt(copy) == d88::Status::kOk;
}

ImageFile::ImageFile() = default;
ImageFile::~ImageFile() { close(); }

void ImageFile::close() {
  seam_.reset();
  file_.close();
}

d88::ByteSource& ImageFile::source() {
  if (seam_ != nullptr) return *seam_;
  return file_;
}

int ImageFile::readError() const {
  if (file_.readError() != 0) return file_.readError();
  return seam_ != nullptr ? seam_->injected() : 0;
}

bool ImageFile::open(const std::string& path, bool lock, void (*onWait)(void*),
                     void* context, ReadFailure* failure) {
  close();
  bool waited = false;
  for (;;) {
    struct stat st;
    if (!openRegular(path, &file_, &st, failure)) return false;
    const int fd = file_.descriptor();
    if (lock) {
      // A short poll first, so that the wait is said only when it is long.
      Lock held = lockNow(fd, false);
      for (int tries = 0; held == Lock::kBusy && tries < 50; ++tries) {
        pauseFor(20);
        held = lockNow(fd, false);
      }
      if (held == Lock::kBusy && !waited && onWait != nullptr) {
        onWait(context);
        waited = true;
      }
      while (held == Lock::kBusy) held = lockNow(fd, true);
      // The edit that held the lock may have renamed its copy over the
      // name: then this descriptor is the old file, and the new one is
      // read instead.
      struct stat now;
      if (::stat(path.c_str(), &now) != 0 || !(idOf(now) == idOf(st))) {
        file_.close();
        continue;
      }
      if (::fstat(fd, &st) != 0) {
        failure->status = d88::Status::kCannotOpen;
        failure->error = errno;
        file_.close();
        return false;
      }
    }
    state_ = stateOf(st);
    if (readErrorSeam > 0) seam_ = std::make_unique<SeamSource>(file_);
    return true;
  }
}

const char* ImageFile::changeSeen(const std::string& path) const {
  struct stat now;
  if (::stat(path.c_str(), &now) != 0 || !(idOf(now) == state_.id)) {
    return "another file took its name";
  }
  if (::fstat(fd(), &now) != 0 || !(stateOf(now) == state_)) {
    return "it was changed by another program";
  }
  return nullptr;
}

bool standardOutputId(FileId* id) {
  struct stat st;
  if (::fstat(1, &st) != 0) return false;
  *id = idOf(st);
  return true;
}

Existing lookAt(const std::string& path) {
  Existing e;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return e;
  e.exists = true;
  if (S_ISDIR(st.st_mode)) {
    e.notReplaceable = "a directory";
#ifndef _WIN32
  } else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
    e.notReplaceable = "a device";
  } else if (S_ISSOCK(st.st_mode)) {
    e.notReplaceable = "a socket";
#endif
  }
  if (::stat(path.c_str(), &st) == 0) {
    e.resolved = true;
    e.id = idOf(st);
  }
  return e;
}

std::string resolvedPath(const std::string& path) {
#ifdef _WIN32
  return path;
#else
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return path;
  std::string out(real);
  std::free(real);
  return out;
#endif
}

bool runsAsRoot() {
#ifdef _WIN32
  return false;
#else
  return ::geteuid() == 0;
#endif
}

}  // namespace d88edit
