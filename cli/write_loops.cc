// The write loops of cli/cli.h: every write retried while interrupted or
// short, every copy by data extents.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <climits>
#include <cstdint>

#include "cli/cli.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace cli {
namespace {

// The largest piece one system call is given: Windows counts in unsigned.
constexpr size_t kMaxPiece = 0x40000000u;

// Reads up to n bytes at offset, retried while interrupted or short: the
// bytes read (fewer at the end of the file), or -1 with errno set.
long long readAt(int fd, uint64_t offset, uint8_t* dest, size_t n) {
  size_t got = 0;
  while (got < n) {
    const size_t rest = n - got < kMaxPiece ? n - got : kMaxPiece;
#ifdef _WIN32
    if (_lseeki64(fd, static_cast<__int64>(offset + got), SEEK_SET) < 0) return -1;
    const int put = _read(fd, dest + got, static_cast<unsigned>(rest));
#else
    const ssize_t put = ::pread(fd, dest + got, rest, static_cast<off_t>(offset + got));
#endif
    if (put < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (put == 0) break;
    got += static_cast<size_t>(put);
  }
  return static_cast<long long>(got);
}

}  // namespace

int writeAll(int fd, const void* data, size_t size) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  size_t done = 0;
  while (done < size) {
    const size_t rest = size - done < kMaxPiece ? size - done : kMaxPiece;
#ifdef _WIN32
    const int put = _write(fd, bytes + done, static_cast<unsigned>(rest));
#else
    const ssize_t put = ::write(fd, bytes + done, rest);
#endif
    if (put < 0) {
      if (errno == EINTR) continue;
      return errno != 0 ? errno : EIO;
    }
    if (put == 0) return EIO;  // no progress and no reason: give up
    done += static_cast<size_t>(put);
  }
  return 0;
}

int writeAt(int fd, uint64_t offset, const void* data, size_t size) {
#ifdef _WIN32
  if (_lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0) return errno;
  return writeAll(fd, data, size);
#else
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  size_t done = 0;
  while (done < size) {
    const size_t rest = size - done < kMaxPiece ? size - done : kMaxPiece;
    const ssize_t put =
        ::pwrite(fd, bytes + done, rest, static_cast<off_t>(offset + done));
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

int copyRange(int from, uint64_t fromOffset, int to, uint64_t toOffset,
              uint64_t length) {
#if defined(__linux__)
  // In the kernel, and on file systems that can, by sharing the blocks.
  bool plain = false;
  while (length > 0 && !plain) {
    loff_t in = static_cast<loff_t>(fromOffset);
    loff_t out = static_cast<loff_t>(toOffset);
    const size_t chunk = static_cast<size_t>(length < kMaxPiece ? length : kMaxPiece);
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
      fromOffset += static_cast<uint64_t>(done);
      toOffset += static_cast<uint64_t>(done);
      length -= static_cast<uint64_t>(done);
    }
  }
#endif
  static uint8_t buffer[1 << 16];
  while (length > 0) {
    const size_t chunk =
        static_cast<size_t>(length < sizeof buffer ? length : sizeof buffer);
    const long long got = readAt(from, fromOffset, buffer, chunk);
    if (got < 0) return errno != 0 ? errno : EIO;
    if (got == 0) return EIO;
    const int e = writeAt(to, toOffset, buffer, static_cast<size_t>(got));
    if (e != 0) return e;
    fromOffset += static_cast<uint64_t>(got);
    toOffset += static_cast<uint64_t>(got);
    length -= static_cast<uint64_t>(got);
  }
  return 0;
}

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
    const int e = copyRange(from, begin, to, begin, end - begin);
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

}  // namespace cli
