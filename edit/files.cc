#include "edit/files.h"

#include "cli/cli.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

// Windows has no links to follow here, no FIFOs to block on and no
// descriptors to keep from children; its calls are named apart.
#ifdef _WIN32
#include <io.h>
#include <stdlib.h>
#define O_NONBLOCK 0
#define O_CLOEXEC 0
#define lstat stat
#ifndef O_BINARY
#define O_BINARY 0x8000
#endif
#else
#define O_BINARY 0
#endif

namespace d88edit {
namespace {

std::string systemError(int number) { return std::strerror(number); }

FileId idOf(const struct stat& st) {
  return FileId{static_cast<uint64_t>(st.st_dev),
                static_cast<uint64_t>(st.st_ino)};
}

}  // namespace

bool readInput(const std::string& path, InputFile* out, std::string* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_BINARY);
  if (fd < 0) {
    *error = systemError(errno);
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    *error = systemError(errno);
    ::close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = S_ISDIR(st.st_mode) ? systemError(EISDIR) : "not a regular file";
    ::close(fd);
    return false;
  }
  out->id = idOf(st);
  out->mode = static_cast<unsigned>(st.st_mode) & 07777u;
  out->bytes.clear();
  try {
    // The size is a hint; the file is read to its end whatever it says.
    if (st.st_size > 0) out->bytes.reserve(static_cast<size_t>(st.st_size));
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
    }
  } catch (const std::bad_alloc&) {
    *error = systemError(ENOMEM);
    ::close(fd);
    return false;
  }
  ::close(fd);
  return true;
}

Existing lookAt(const std::string& path) {
  Existing e;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return e;
  e.exists = true;
  if (::stat(path.c_str(), &st) == 0) {
    e.resolved = true;
    e.id = idOf(st);
  }
  return e;
}

bool writeOutput(const std::string& path, const Bytes& bytes, int mode,
                 std::string* error) {
  const int failure = cli::replaceFile(path.c_str(), bytes.data(), bytes.size());
  if (failure != 0) {
    *error = systemError(failure);
    return false;
  }
  // The new file has 0666 less the umask; an in-place edit gives it back
  // the image's own bits. A failure here loses no byte, so it is not one.
  if (mode >= 0) ::chmod(path.c_str(), static_cast<mode_t>(mode));
  return true;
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

}  // namespace d88edit
