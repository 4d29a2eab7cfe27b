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
#include <cstdint>
#include <cstdio>

namespace cli {

// Sets up the signals of a program that writes files: ignores SIGPIPE and
// SIGXFSZ, so that a write to a pipe with no reader fails with EPIPE and a
// write past the file-size limit with EFBIG, reported like any other failed
// write; and on SIGTERM, SIGINT and SIGHUP (each one not ignored when the
// program started, as under nohup) removes the temporary file being written
// (by writeNewFile or replaceFile), leaving its target as it was, and ends
// the program by the same signal, as killed by it. A no-op for the signals
// a platform lacks.
void setUpSignals();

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

// How writing a new file, or a step of it, ended.
struct Outcome {
  enum class Kind {
    kDone,
    kFailed,      // error is the system's error number
    kNotRegular,  // a directory, device or socket stands at the name
    kAbandoned,   // a fill or check of the caller's refused, having said why
  };
  Kind kind = Kind::kDone;
  int error = 0;

  static Outcome done() { return Outcome(); }
  // kDone for 0, else kFailed with the error number.
  static Outcome failed(int number) {
    Outcome o;
    if (number != 0) {
      o.kind = Kind::kFailed;
      o.error = number;
    }
    return o;
  }
  static Outcome abandoned() {
    Outcome o;
    o.kind = Kind::kAbandoned;
    return o;
  }
  bool ok() const { return kind == Kind::kDone; }
  bool operator==(const Outcome& o) const {
    return kind == o.kind && error == o.error;
  }
};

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
  // before the rename) is refused (kNotRegular); a symlink or FIFO is
  // replaced as a name.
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
  // it is published; anything but done abandons the write and is returned.
  Outcome (*beforePublish)(void* context) = nullptr;
  void* context = nullptr;
  // A test seam: behave as on a file system without RENAME_NOREPLACE or
  // hard links, so that the lstat fallback runs.
  bool noLinkOrNoReplace = false;
};

// Fills the new file: writes its whole content to fd (positioned or not;
// the file is closed after).
using FillFile = Outcome (*)(int fd, void* context);

// Writes a new file by fill and publishes it as name, as options say. The
// temporary file is ".d88edit.XXXXXX" in name's directory (short, so that
// any name the system allows can be written), created with O_EXCL; every
// step is checked and on a failure (or a signal, see setUpSignals) it is
// removed and name is left as it was.
Outcome writeNewFile(const char* name, FillFile fill, void* context,
                     const NewFileOptions& options);

// ---- The write loops ----

// Writes all of size bytes to fd at its current position: 0 or the error
// number.
int writeAll(int fd, const void* data, size_t size);
// Writes size bytes at offset: 0 or the error number.
int writeAt(int fd, uint64_t offset, const void* data, size_t size);
// Copies length bytes of from, starting at fromOffset, to to at toOffset,
// in the kernel where it can (copy_file_range), else through a buffer of
// 64 KB: 0 or the error number (EIO when from ends first).
int copyRange(int from, uint64_t fromOffset, int to, uint64_t toOffset,
              uint64_t length);
// Copies the bytes of from (size bytes) to to, which is empty: only the
// data extents are read and written where the system can say where they
// are (SEEK_DATA, SEEK_HOLE), so that a sparse file stays sparse; the copy
// then has size bytes. 0 or an error number.
int copyFileData(int from, int to, uint64_t size);

}  // namespace cli

#endif  // D88MUS_CLI_CLI_H_
