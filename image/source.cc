#include "d88/source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace d88 {

ReadResult MemorySource::read(uint64_t offset, uint8_t* dest, size_t n) {
  if (offset >= size_) return {};
  const size_t at = static_cast<size_t>(offset);
  const size_t got = n < size_ - at ? n : size_ - at;
  if (got > 0) std::memcpy(dest, data_ + at, got);
  return {got, 0};
}

FileSource::~FileSource() { close(); }

void FileSource::close() {
  if (fd_ >= 0) {
#ifdef _WIN32
    _close(fd_);
#else
    ::close(fd_);
#endif
  }
  fd_ = -1;
  readError_ = 0;
  windowStart_ = 0;
  windowLength_ = 0;
  lastFill_ = 0;
  readCalls_ = 0;
}

Status FileSource::open(const char* path) {
  close();
  error_ = 0;
#ifdef _WIN32
  const int fd = _open(path, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
#else
  // Without O_NONBLOCK, opening a FIFO with no writer would wait forever.
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
#endif
  if (fd < 0) {
    error_ = errno;
    return Status::kCannotOpen;
  }
  return adopt(fd);
}

Status FileSource::adopt(int fd) {
  close();
  error_ = 0;
#ifdef _WIN32
  struct _stat64 st;
  const bool examined = _fstat64(fd, &st) == 0;
  const bool regular = examined && (st.st_mode & _S_IFMT) == _S_IFREG;
#else
  struct stat st;
  const bool examined = fstat(fd, &st) == 0;
  const bool regular = examined && S_ISREG(st.st_mode);
#endif
  if (!regular) {
    if (!examined) error_ = errno;
#ifdef _WIN32
    _close(fd);
#else
    ::close(fd);
#endif
    return examined ? Status::kNotRegular : Status::kCannotOpen;
  }
  fd_ = fd;
  device_ = static_cast<uint64_t>(st.st_dev);
  inode_ = static_cast<uint64_t>(st.st_ino);
  return Status::kOk;
}

bool FileSource::isSameFile(const char* path) const {
#ifdef _WIN32
  (void)path;
  return false;
#else
  struct stat st;
  if (fd_ < 0 || ::stat(path, &st) != 0) return false;
  return static_cast<uint64_t>(st.st_dev) == device_ &&
         static_cast<uint64_t>(st.st_ino) == inode_;
#endif
}

bool FileSource::knownSize(uint64_t* size) {
  if (fd_ < 0) return false;
#ifdef _WIN32
  struct _stat64 st;
  if (_fstat64(fd_, &st) != 0 || st.st_size < 0) return false;
#else
  struct stat st;
  if (fstat(fd_, &st) != 0 || st.st_size < 0) return false;
#endif
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

uint64_t FileSource::dataFrom(uint64_t offset) {
#if defined(SEEK_DATA) && !defined(_WIN32)
  if (fd_ < 0 || offset > static_cast<uint64_t>(INT64_MAX)) return offset;
  const off_t at = lseek(fd_, static_cast<off_t>(offset), SEEK_DATA);
  if (at >= 0) {
    return static_cast<uint64_t>(at) > offset ? static_cast<uint64_t>(at)
                                              : offset;
  }
  // ENXIO: no data at or after offset, only a hole to the end (or offset is
  // past the end).
  if (errno == ENXIO) {
    uint64_t size = 0;
    if (knownSize(&size) && size > offset) return size;
  }
  return offset;
#else
  return offset;
#endif
}

// One positioned read of up to n bytes, retried while interrupted or short
// (a short read that is not the end of the file).
ReadResult FileSource::readAt(uint64_t offset, uint8_t* dest, size_t n) {
  ReadResult result;
  while (result.got < n) {
    const uint64_t at = offset + result.got;
    if (at > static_cast<uint64_t>(INT64_MAX)) break;
    ++readCalls_;
#ifdef _WIN32
    if (_lseeki64(fd_, static_cast<__int64>(at), SEEK_SET) < 0) {
      result.error = errno;
      break;
    }
    const size_t rest = n - result.got;
    const int got = _read(fd_, dest + result.got,
                          static_cast<unsigned>(rest < 0x40000000 ? rest : 0x40000000));
#else
    const ssize_t got =
        ::pread(fd_, dest + result.got, n - result.got, static_cast<off_t>(at));
#endif
    if (got < 0) {
      if (errno == EINTR) continue;
      result.error = errno;
      if (readError_ == 0) readError_ = result.error;
      break;
    }
    if (got == 0) break;
    result.got += static_cast<size_t>(got);
  }
  return result;
}

ReadResult FileSource::fill(uint64_t offset, size_t want) {
  windowStart_ = offset;
  windowLength_ = 0;
  const ReadResult r = readAt(offset, window_, want);
  windowLength_ = r.got;
  lastFill_ = want;
  return r;
}

ReadResult FileSource::read(uint64_t offset, uint8_t* dest, size_t n) {
  if (fd_ < 0) return {0, EBADF};
  size_t done = 0;
  while (done < n) {
    const uint64_t at = offset + done;
    const size_t rest = n - done;
    if (at >= windowStart_ && at - windowStart_ < windowLength_) {
      const size_t from = static_cast<size_t>(at - windowStart_);
      const size_t k = windowLength_ - from < rest ? windowLength_ - from : rest;
      std::memcpy(dest + done, window_ + from, k);
      done += k;
      continue;
    }
    // The window ended short of what it asked for: the end of the file.
    if (lastFill_ > 0 && windowLength_ < lastFill_ &&
        at >= windowStart_ + windowLength_) {
      return {done, 0};
    }
    if (rest >= kMaxWindow) {
      const ReadResult r = readAt(at, dest + done, rest);
      return {done + r.got, r.error};
    }
    // Reads that go on near where the window ends grow the next fill.
    size_t want = kMinFill;
    if (lastFill_ > 0 && at >= windowStart_ &&
        at - windowStart_ <= windowLength_ + lastFill_) {
      want = lastFill_ * 2 < kMaxWindow ? lastFill_ * 2 : kMaxWindow;
    } else if (lastFill_ > 0 && at < windowStart_ &&
               windowStart_ - at <= kMaxWindow) {
      // A jump back to just before the window: a run being read again
      // after a walk past it; read the whole window's worth.
      want = kMaxWindow;
    }
    if (want < rest) want = rest;
    const ReadResult r = fill(at, want);
    if (r.error != 0) {
      const size_t k = r.got < rest ? r.got : rest;
      if (k > 0) std::memcpy(dest + done, window_, k);
      // A failed window is not kept: the next read tries again.
      windowLength_ = 0;
      lastFill_ = 0;
      return {done + k, r.error};
    }
    if (r.got == 0) return {done, 0};
  }
  return {done, 0};
}

}  // namespace d88
