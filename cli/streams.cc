#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cli/cli.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace cli {
namespace {

// The first error number seen on standard output and standard error.
int stdoutError = 0;
int stderrError = 0;

void note(std::FILE* stream, int error) {
  if (error == 0) error = EIO;
  if (stream == stdout && stdoutError == 0) stdoutError = error;
  if (stream == stderr && stderrError == 0) stderrError = error;
}

}  // namespace

void guardStandardDescriptors() {
#ifndef _WIN32
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is fd itself: the lower ones are open by now.
    const int null = open("/dev/null", O_RDONLY);
    if (null >= 0 && null != fd) close(null);
  }
#endif
}

int vprint(std::FILE* stream, const char* format, va_list args) {
  errno = 0;
  const int n = std::vfprintf(stream, format, args);
  if (n < 0) note(stream, errno);
  return n;
}

int print(std::FILE* stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = vprint(stream, format, args);
  va_end(args);
  return n;
}

bool flush(std::FILE* stream) {
  errno = 0;
  if (std::fflush(stream) == 0) return true;
  note(stream, errno);
  return false;
}

int finishStreams(const char* program) {
  bool outFailed = stdoutError != 0 || std::ferror(stdout) != 0;
  int outError = stdoutError;
  errno = 0;
  if (std::fflush(stdout) != 0) {
    outFailed = true;
    if (outError == 0) outError = errno;
  }
  errno = 0;
  // Closing a descriptor that was never open, with nothing left to write,
  // is no failure: nothing was lost.
  if (std::fclose(stdout) != 0 && errno != EBADF) {
    outFailed = true;
    if (outError == 0) outError = errno;
  }
  bool errFailed = stderrError != 0 || std::ferror(stderr) != 0;
  if (outFailed) {
    const char* reason = outError != 0 ? std::strerror(outError) : "write error";
    if (std::fprintf(stderr, "%s: standard output: %s\n", program, reason) < 0)
      errFailed = true;
  }
  if (std::fflush(stderr) != 0) errFailed = true;
  return outFailed || errFailed ? 1 : 0;
}

}  // namespace cli
