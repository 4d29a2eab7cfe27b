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

// ---- Writing a new file with more care, for d88edit ----
//
// What a caller asks of writeNewFile beyond replaceFile's plain replacing.
// The defaults give replaceFile's behaviour, except for the temporary name.
struct NewFileOptions {
  bool sync = true;  // fsync the new file before it is published
  // Publish only while name is free: renameat2(RENAME_NOREPLACE), else
  // link + unlink; where the file system has neither (FAT), the name is
  // checked with lstat just before the rename. On Windows, MoveFileEx
  // without MOVEFILE_REPLACE_EXISTING. A name taken gives EEXIST.
  bool keepExisting = false;
  // When replacing: a directory, device node or socket at name (lstat, just
  // before the rename) is refused with kNotRegularFile; a symlink or FIFO
  // is replaced as a name.
  bool regularOnly = false;
  // The new file's permission bits (through its descriptor, before the
  // rename; a failure fails the write); < 0: 0666 less the umask. Ignored
  // on Windows.
  int mode = -1;
  // The owner and group given through the descriptor when both are >= 0
  // (for root keeping an image's owner); a failure fails the write.
  long owner = -1;
  long group = -1;
  // Called after the new file is written, synced and closed, just before
  // it is published; a non-zero result (an error number, or one of the
  // codes below) abandons the write and is returned.
  int (*beforePublish)(void* context) = nullptr;
  void* context = nullptr;
  // A test seam: behave as on a file system without RENAME_NOREPLACE or
  // hard links, so that the lstat fallback runs.
  bool noLinkOrNoReplace = false;
};

// writeNewFile's own failure codes, beside the system's error numbers.
constexpr int kNotRegularFile = -2;  // a directory, device or socket at name

// Fills the new file: writes its whole content to fd (positioned or not;
// the file is closed after). Returns 0 or an error number.
using FillFile = int (*)(int fd, void* context);

// Writes a new file by fill and publishes it as name, as options say. The
// temporary file is ".d88tmpXXXXXX" in name's directory (short, so that
// any name the system allows can be written), created with O_EXCL; every
// step is checked and on a failure it is removed and name is left as it
// was. Returns 0, an error number, or kNotRegularFile.
int writeNewFile(const char* name, FillFile fill, void* context,
                 const NewFileOptions& options);

}  // namespace cli

#endif  // D88MUS_CLI_CLI_H_
