#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "cli/cli.h"
#include "cli/temporary.h"

#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace cli {
namespace {

// Room for the temporary file's name: name's directory, then
// ".<base>.tmp" and six characters.
constexpr size_t kMaxPath = 4096;
constexpr int kAttempts = 100;

bool isSeparator(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\' || c == ':';
#else
  return c == '/';
#endif
}

// Six characters from a counter mixed with the process id and the time:
// names that another process is unlikely to have taken; O_EXCL settles it.
void fillUnique(char* out, uint64_t attempt) {
  static uint64_t counter = 0;
  static const char kChars[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
#ifdef _WIN32
  const uint64_t pid = static_cast<uint64_t>(_getpid());
#else
  const uint64_t pid = static_cast<uint64_t>(getpid());
#endif
  uint64_t x = (pid << 32) ^ static_cast<uint64_t>(std::time(nullptr)) ^
               (++counter * 0x9E3779B97F4A7C15u) ^ (attempt << 17);
  for (int i = 0; i < 6; ++i) {
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9u;
    x ^= x >> 32;
    out[i] = kChars[x % (sizeof(kChars) - 1)];
  }
  out[6] = '\0';
}

// Creates a new file at temp, whose last six characters (at tail) are made
// unique; O_EXCL with O_CREAT never follows a link, O_NOFOLLOW says it
// twice. readBack adds read access for a caller that reads the file back.
// Its descriptor, or -1 with the error in *error (EEXIST when every name
// tried was taken).
int createUnique(char* temp, char* tail, bool readBack, int mode, int* error) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    fillUnique(tail, static_cast<uint64_t>(attempt));
#ifdef _WIN32
    (void)mode;
    const int fd = _open(temp, (readBack ? _O_RDWR : _O_WRONLY) | _O_CREAT | _O_EXCL |
                                   _O_BINARY | _O_NOINHERIT,
                         _S_IREAD | _S_IWRITE);
#else
    const int fd = open(temp, (readBack ? O_RDWR : O_WRONLY) | O_CREAT | O_EXCL |
                                  O_NOFOLLOW | O_CLOEXEC,
                        static_cast<mode_t>(mode));
#endif
    if (fd >= 0) {
      internal::noteTemporary(temp);
      return fd;
    }
    if (errno != EEXIST && errno != EINTR) {
      *error = errno;
      return -1;
    }
  }
  *error = EEXIST;
  return -1;
}

int closeFd(int fd) {
#ifdef _WIN32
  return _close(fd);
#else
  return close(fd);
#endif
}

// Ends the writing of fd: syncs it when asked and nothing failed so far,
// then closes it. The first error wins: error as given, else the sync's,
// else the close's.
int finishFile(int fd, bool sync, int error) {
  if (error == 0 && sync) {
#ifdef _WIN32
    if (_commit(fd) != 0) error = errno;
#else
    // EINVAL: a file system that cannot sync; the bytes are written.
    if (fsync(fd) != 0 && errno != EINVAL) error = errno;
#endif
  }
  if (closeFd(fd) != 0 && error == 0) error = errno != 0 ? errno : EIO;
  return error;
}

void removeFile(const char* path) {
#ifdef _WIN32
  _unlink(path);
#else
  unlink(path);
#endif
}

#ifdef _WIN32
int errorFromWindows(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return EEXIST;
    default:
      return EIO;
  }
}
#endif

#ifndef _WIN32
// Publishes temp as name only while name is free. 0, EEXIST or the
// system's error number; temp is gone after a success.
int publishWithoutReplacing(const char* temp, const char* name,
                            bool noLinkOrNoReplace) {
  if (!noLinkOrNoReplace) {
#if defined(RENAME_NOREPLACE)
    if (renameat2(AT_FDCWD, temp, AT_FDCWD, name, RENAME_NOREPLACE) == 0) {
      return 0;
    }
    // EINVAL: a file system that cannot do it; anything else is an answer.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
#endif
    if (link(temp, name) == 0) {
      unlink(temp);
      return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return errno;
  }
  // A file system with neither (FAT): the name is checked just before the
  // rename, which leaves a short window in which another file may appear.
  struct stat st;
  if (lstat(name, &st) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return rename(temp, name) != 0 ? errno : 0;
}
#endif

}  // namespace

Outcome writeNewFile(const char* name, FillFile fill, void* context,
                     const NewFileOptions& options) {
  const size_t length = std::strlen(name);
  size_t base = length;
  while (base > 0 && !isSeparator(name[base - 1])) --base;
  // "" or "dir/": no file name to write
  if (base == length) return Outcome::failed(EISDIR);
  static const char kTag[] = ".d88edit.";
  if (base + (sizeof(kTag) - 1) + 6 + 1 > kMaxPath) {
    return Outcome::failed(ENAMETOOLONG);
  }

  char temp[kMaxPath];
  std::memcpy(temp, name, base);
  char* tail = temp + base;
  std::memcpy(tail, kTag, sizeof(kTag) - 1);
  tail += sizeof(kTag) - 1;

  // Created private, so that no other user reads a copy of a private image
  // while it is written; its own mode is given just below. Noted for the
  // signals from the moment it exists.
  int error = 0;
  internal::holdSignals();
  const int fd = createUnique(temp, tail, true, options.mode >= 0 ? 0600 : 0666, &error);
  internal::releaseSignals();
  if (fd < 0) return Outcome::failed(error);

#ifndef _WIN32
  // Owner first: a change of owner may clear the set-ID bits.
  if (options.owner >= 0 && options.group >= 0 &&
      fchown(fd, static_cast<uid_t>(options.owner),
             static_cast<gid_t>(options.group)) != 0) {
    error = errno;
  }
  if (error == 0 && options.mode >= 0 &&
      fchmod(fd, static_cast<mode_t>(options.mode)) != 0) {
    error = errno;
  }
#endif
  Outcome outcome = Outcome::failed(error);
  if (outcome.ok()) outcome = fill(fd, context);
  error = finishFile(fd, options.sync && outcome.ok(), 0);
  if (outcome.ok()) outcome = Outcome::failed(error);
  if (outcome.ok() && options.beforePublish != nullptr) {
    outcome = options.beforePublish(options.context);
  }
  internal::holdSignals();
  if (outcome.ok()) {
#ifdef _WIN32
    if (!MoveFileExA(temp, name,
                     options.keepExisting ? 0 : MOVEFILE_REPLACE_EXISTING)) {
      outcome = Outcome::failed(errorFromWindows(GetLastError()));
    }
#else
    if (options.keepExisting) {
      outcome = Outcome::failed(
          publishWithoutReplacing(temp, name, options.noLinkOrNoReplace));
    } else {
      struct stat st;
      if (options.regularOnly && lstat(name, &st) == 0 &&
          !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode) &&
          !S_ISFIFO(st.st_mode)) {
        outcome.kind = Outcome::Kind::kNotRegular;
      } else if (rename(temp, name) != 0) {
        outcome = Outcome::failed(errno);
      }
    }
#endif
  }
  if (!outcome.ok()) removeFile(temp);
  internal::forgetTemporary();
  internal::releaseSignals();
  return outcome;
}

int replaceFile(const char* name, const void* data, size_t size, bool sync) {
  const size_t length = std::strlen(name);
  size_t base = length;
  while (base > 0 && !isSeparator(name[base - 1])) --base;
  if (base == length) return EISDIR;  // "" or "dir/": no file name to replace
  static const char kTag[] = ".tmp";
  if (length + 1 + (sizeof(kTag) - 1) + 6 + 1 > kMaxPath) return ENAMETOOLONG;

  char temp[kMaxPath];
  std::memcpy(temp, name, base);
  temp[base] = '.';
  std::memcpy(temp + base + 1, name + base, length - base);
  char* tail = temp + length + 1;
  std::memcpy(tail, kTag, sizeof(kTag) - 1);
  tail += sizeof(kTag) - 1;

  // The umask is applied to 0666 by the system, as for fopen.
  int error = 0;
  internal::holdSignals();
  const int fd = createUnique(temp, tail, false, 0666, &error);
  internal::releaseSignals();
  if (fd < 0) return error;

  error = finishFile(fd, sync, writeAll(fd, data, size));
  internal::holdSignals();
  if (error == 0) {
#ifdef _WIN32
    if (!MoveFileExA(temp, name, MOVEFILE_REPLACE_EXISTING))
      error = errorFromWindows(GetLastError());
#else
    if (rename(temp, name) != 0) error = errno;
#endif
  }
  if (error != 0) removeFile(temp);
  internal::forgetTemporary();
  internal::releaseSignals();
  return error;
}

}  // namespace cli
