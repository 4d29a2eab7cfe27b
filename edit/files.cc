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

std::string systemError(int number) { return std::strerror(number); }

FileId idOf(const struct stat& st) {
  return FileId{static_cast<uint64_t>(st.st_dev),
                static_cast<uint64_t>(st.st_ino)};
}

FileState stateOf(const struct stat& st) {
  FileState s;
  s.id = idOf(st);
  s.size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  s.mtimeSeconds = static_cast<int64_t>(st.st_mtime);
#if defined(_WIN32) || defined(__APPLE__)
  s.mtimeNanoseconds = 0;
#else
  s.mtimeNanoseconds = static_cast<long>(st.st_mtim.tv_nsec);
#endif
  s.mode = static_cast<unsigned>(st.st_mode) & 07777u;
  s.owner = static_cast<long>(st.st_uid);
  s.group = static_cast<long>(st.st_gid);
  return s;
}

// One positioned read of up to n bytes, retried while interrupted or short.
d88::ReadResult readAt(int fd, uint64_t offset, uint8_t* dest, size_t n) {
  d88::ReadResult result;
  while (result.got < n) {
    const uint64_t at = offset + result.got;
    if (at > static_cast<uint64_t>(INT64_MAX)) break;
    const size_t rest = n - result.got;
#ifdef _WIN32
    if (_lseeki64(fd, static_cast<__int64>(at), SEEK_SET) < 0) {
      result.error = errno;
      break;
    }
    const int got = _read(fd, dest + result.got,
                          static_cast<unsigned>(rest < 0x40000000 ? rest : 0x40000000));
#else
    const ssize_t got = ::pread(fd, dest + result.got, rest, static_cast<off_t>(at));
#endif
    if (got < 0) {
      if (errno == EINTR) continue;
      result.error = errno;
      break;
    }
    if (got == 0) break;
    result.got += static_cast<size_t>(got);
  }
  return result;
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

// Opens path for reading, never blocking on a FIFO, and keeps it only when
// it is a regular file: its descriptor and *st, or -1 with *error said.
int openRegular(const std::string& path, struct stat* st, std::string* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_BINARY);
  if (fd < 0) {
    *error = systemError(errno);
    return -1;
  }
  if (::fstat(fd, st) != 0) {
    *error = systemError(errno);
    ::close(fd);
    return -1;
  }
  if (!S_ISREG(st->st_mode)) {
    *error = S_ISDIR(st->st_mode) ? systemError(EISDIR) : "not a regular file";
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

bool readInput(const std::string& path, uint64_t limit, InputFile* out,
               std::string* error) {
  struct stat st;
  const int fd = openRegular(path, &st, error);
  if (fd < 0) return false;
  out->id = idOf(st);
  out->size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  out->tooLarge = out->size > limit;
  out->bytes.clear();
  if (out->tooLarge) {
    ::close(fd);
    return true;
  }
  try {
    out->bytes.reserve(static_cast<size_t>(out->size));
    uint8_t buffer[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        *error = systemError(errno);
        ::close(fd);
        return false;
      }
      if (n == 0) break;
      out->bytes.insert(out->bytes.end(), buffer,
                        buffer + static_cast<size_t>(n));
      // A file that grows while it is read is still bounded.
      if (out->bytes.size() > limit) {
        out->tooLarge = true;
        out->bytes.clear();
        break;
      }
    }
  } catch (const std::bad_alloc&) {
    *error = systemError(ENOMEM);
    ::close(fd);
    return false;
  }
  ::close(fd);
  return true;
}

d88::ReadResult DescriptorSource::read(uint64_t offset, uint8_t* dest,
                                       size_t n) {
  const bool inside = offset >= windowStart_ &&
                      offset - windowStart_ <= window_.size() &&
                      window_.size() - (offset - windowStart_) >= n;
  if (!inside) {
    if (n >= kWindow) return readAt(fd_, offset, dest, n);
    // A window from offset; one that ends short is the end of the file.
    window_.resize(kWindow);
    const d88::ReadResult r = readAt(fd_, offset, window_.data(), kWindow);
    window_.resize(r.got);
    windowStart_ = offset;
    if (r.error != 0 || r.got < n) {
      const size_t got = r.got < n ? r.got : n;
      if (got > 0) std::memcpy(dest, window_.data(), got);
      if (r.error != 0) window_.clear();  // a failed window is not kept
      return {got, r.error};
    }
  }
  std::memcpy(dest, window_.data() + (offset - windowStart_), n);
  return {n, 0};
}

bool DescriptorSource::knownSize(uint64_t* size) {
  struct stat st;
  if (::fstat(fd_, &st) != 0 || st.st_size < 0) return false;
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

uint64_t DescriptorSource::dataFrom(uint64_t offset) {
#if defined(SEEK_DATA) && !defined(_WIN32)
  if (offset > static_cast<uint64_t>(INT64_MAX)) return offset;
  const off_t at = ::lseek(fd_, static_cast<off_t>(offset), SEEK_DATA);
  if (at >= 0) {
    return static_cast<uint64_t>(at) > offset ? static_cast<uint64_t>(at) : offset;
  }
  uint64_t size = 0;
  if (errno == ENXIO && knownSize(&size) && size > offset) return size;
#endif
  return offset;
}

ImageFile::~ImageFile() { close(); }

void ImageFile::close() {
  delete source_;
  source_ = nullptr;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool ImageFile::open(const std::string& path, bool lock, void (*onWait)(void*),
                     void* context, std::string* error) {
  close();
  bool waited = false;
  for (;;) {
    struct stat st;
    const int fd = openRegular(path, &st, error);
    if (fd < 0) return false;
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
        ::close(fd);
        continue;
      }
      if (::fstat(fd, &st) != 0) {
        *error = systemError(errno);
        ::close(fd);
        return false;
      }
    }
    fd_ = fd;
    state_ = stateOf(st);
    source_ = new DescriptorSource(fd_);
    return true;
  }
}

bool ImageFile::unchanged(const std::string& path, std::string* why) const {
  struct stat now;
  if (::stat(path.c_str(), &now) != 0 || !(idOf(now) == state_.id)) {
    *why = "another file took its name";
    return false;
  }
  if (::fstat(fd_, &now) != 0 || !(stateOf(now) == state_)) {
    *why = "it was changed by another program";
    return false;
  }
  return true;
}

int writeAll(int fd, const uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const size_t rest = size - done;
    const unsigned chunk =
        static_cast<unsigned>(rest < 0x40000000u ? rest : 0x40000000u);
    const auto put = ::write(fd, data + done, chunk);
    if (put < 0) {
      if (errno == EINTR) continue;
      return errno != 0 ? errno : EIO;
    }
    if (put == 0) return EIO;
    done += static_cast<size_t>(put);
  }
  return 0;
}

int writeAt(int fd, uint64_t offset, const uint8_t* data, size_t size) {
#ifdef _WIN32
  if (_lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0) return errno;
  return writeAll(fd, data, size);
#else
  size_t done = 0;
  while (done < size) {
    const ssize_t put = ::pwrite(fd, data + done, size - done,
                                 static_cast<off_t>(offset + done));
    if (put < 0) {
      if (errno == EINTR) continue;
      return errno != 0 ? errno : EIO;
    }
    if (put == 0) return EIO;
    done += static_cast<size_t>(put);
  }
  return 0;
#endif
}

namespace {

// Copies [begin, end) of from to the same place of to.
int copyRange(int from, int to, uint64_t begin, uint64_t end) {
#if defined(__linux__)
  // In the kernel, and on file systems that can, by sharing the blocks.
  bool plain = false;
  while (begin < end && !plain) {
    loff_t in = static_cast<loff_t>(begin);
    loff_t out = static_cast<loff_t>(begin);
    const uint64_t rest = end - begin;
    const size_t chunk = static_cast<size_t>(rest < 0x40000000u ? rest : 0x40000000u);
    const ssize_t done = ::copy_file_range(from, &in, to, &out, chunk, 0);
    if (done < 0) {
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS &&
          errno != EOPNOTSUPP && errno != EBADF) {
        return errno;
      }
      plain = true;
    } else if (done == 0) {
      return EIO;  // the file ended early: it changed while copied
    } else {
      begin += static_cast<uint64_t>(done);
    }
  }
#endif
  static uint8_t buffer[1 << 16];
  while (begin < end) {
    const uint64_t rest = end - begin;
    const size_t chunk = static_cast<size_t>(rest < sizeof buffer ? rest : sizeof buffer);
    const d88::ReadResult r = readAt(from, begin, buffer, chunk);
    if (r.error != 0) return r.error;
    if (r.got == 0) return EIO;
    const int e = writeAt(to, begin, buffer, r.got);
    if (e != 0) return e;
    begin += r.got;
  }
  return 0;
}

}  // namespace

int copyFileData(int from, int to, uint64_t size) {
  uint64_t at = 0;
  while (at < size) {
    uint64_t begin = at;
    uint64_t end = size;
#if defined(SEEK_DATA) && defined(SEEK_HOLE) && !defined(_WIN32)
    const off_t data = ::lseek(from, static_cast<off_t>(at), SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;  // only a hole to the end
    if (data >= 0) {
      begin = static_cast<uint64_t>(data);
      const off_t hole = ::lseek(from, data, SEEK_HOLE);
      if (hole >= 0) end = static_cast<uint64_t>(hole);
    }
    // Else the system cannot say: everything is data.
    if (end > size) end = size;
    if (begin >= size) break;
#endif
    const int e = copyRange(from, to, begin, end);
    if (e != 0) return e;
    at = end;
  }
  // The holes at the end, and the length.
#ifdef _WIN32
  if (_chsize_s(to, static_cast<__int64>(size)) != 0) return errno;
#else
  if (::ftruncate(to, static_cast<off_t>(size)) != 0) return errno;
#endif
  return 0;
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
