// cli/cli.h: what the programs share at their edges: the signal setup, the
// standard streams checked at exit, and the writing of an output file by
// replacing its name.
//
// Written with C and POSIX calls only (no exceptions, no allocation, no C++
// runtime), so that a program linking it still starts without the C++
// runtime library. Nothing here is safe for use from several threads at once.

#ifndef D88MUS_CLI_CLI_H_
#define D88MUS_CLI_CLI_H_

#include <cstdarg>
#include <cstddef>
#include <cstdio>

namespace cli {

// Ignores SIGPIPE and SIGXFSZ: a write to a pipe with no reader then fails
// with EPIPE and a write past the file-size limit with EFBIG, and the program
// reports them like any other failed write instead of dying. A no-op where
// the signals do not exist.
void ignoreSignals();

// Gives each of the descriptors 0, 1 and 2 that is closed a read-only
// /dev/null. A program started with a standard stream closed would otherwise
// hand that number to the next file it opens, and a later flush of the
// stream would write into that file; this way writes to the stream fail
// (EBADF) and finishStreams reports them. A no-op where there is no
// /dev/null.
void guardStandardDescriptors();

// vfprintf / fprintf to stream, keeping the first failure's error number when
// stream is stdout or stderr, so that finishStreams can say why. Returns what
// vfprintf returns.
int vprint(std::FILE* stream, const char* format, va_list args);
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
int print(std::FILE* stream, const char* format, ...);
// fflush with the same bookkeeping. Returns true when it succeeded.
bool flush(std::FILE* stream);

// The close-stdout idiom, to be called once as the program ends: flushes and
// closes standard output, and flushes standard error. When standard output
// failed at any time (a write, a flush, the close), writes
// "<program>: standard output: <reason>\n" on standard error (the reason is
// strerror of the first error seen, or "write error" when none is known).
// Returns 0 when both streams were written without failure, 1 otherwise;
// the program's exit status should then be at least 1.
int finishStreams(const char* program);

// Writes size bytes of data as the file name, replacing what name was.
//
// The bytes go to a new file in name's directory, created with O_CREAT |
// O_EXCL (so no link is ever followed) and the mode 0666 less the umask, as
// fopen gives; it is written whole, flushed to the disk when sync is true,
// closed, and renamed over name (MoveFileEx with MOVEFILE_REPLACE_EXISTING on
// Windows). So a symlink, hard link or FIFO named name is replaced and what
// it pointed to is untouched. Every step is checked; on a failure the new
// file is removed and whatever name was is left as it was.
//
// Returns 0 on success, else the system's error number (EISDIR when name is
// a directory, EFBIG past the file-size limit, ENOSPC, ...).
int replaceFile(const char* name, const void* data, size_t size,
                bool sync = true);

}  // namespace cli

#endif  // D88MUS_CLI_CLI_H_
