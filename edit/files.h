// files.h: d88edit's reading and writing of files.
//
// Images are read through a source, disk by disk, never whole; only small
// inputs (a raw image, a file to put) are read whole, and only when they are
// regular files. Outputs go to a new temporary file beside the target,
// are flushed to disk and published under the target's name (cli/cli.h's
// writeNewFile), so that a failure leaves the target as it was and no
// temporary file behind, and a link named as the target is replaced, not
// written through. In-place edits hold a lock on the image from before they
// read it until their rename.

#ifndef D88MUS_EDIT_FILES_H_
#define D88MUS_EDIT_FILES_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "d88/source.h"

namespace d88edit {

using Bytes = std::vector<uint8_t>;

// A file's identity: device and inode.
struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileId& o) const {
    return device == o.device && inode == o.inode;
  }
};

// What an edit compares to see whether a file changed under it: its
// identity, size, modification time and status-change time (to the
// nanosecond where the system keeps them). A change that restores all of
// them (a write made, then the times set back by a program allowed to set
// the change time, or a change within the clock's resolution on a file
// system with coarse times) is not seen.
struct FileState {
  FileId id;
  uint64_t size = 0;
  int64_t mtimeSeconds = 0;
  long mtimeNanoseconds = 0;
  int64_t ctimeSeconds = 0;
  long ctimeNanoseconds = 0;
  unsigned mode = 0644;  // the permission bits
  long owner = -1;
  long group = -1;
  bool operator==(const FileState& o) const {
    return id == o.id && size == o.size && mtimeSeconds == o.mtimeSeconds &&
           mtimeNanoseconds == o.mtimeNanoseconds &&
           ctimeSeconds == o.ctimeSeconds &&
           ctimeNanoseconds == o.ctimeNanoseconds;
  }
};

// Why a file could not be read: kCannotOpen (the system refused, error
// its number), kNotRegular, kReadError (error its number) or kOutOfMemory.
struct ReadFailure {
  d88::Status status = d88::Status::kOk;
  int error = 0;
};

struct InputFile {
  Bytes bytes;
  FileId id;
  uint64_t size = 0;     // from fstat
  bool tooLarge = false;  // size passed the limit: nothing was read
};

// Reads the regular file at path whole, opened without blocking (a FIFO is
// refused, not waited on), unless its size passes limit (then tooLarge is
// set and nothing read). False with *failure said otherwise.
bool readInput(const std::string& path, uint64_t limit, InputFile* out,
               ReadFailure* failure);

// The test seam of read failures: the readErrorAt-th read asked of any
// image's source in this process (counting from 1) delivers its bytes and
// reports EIO, as a disk does that fails after the bytes needed arrived.
// 0: none.
void setReadErrorSeam(long readErrorAt);

// A regular file opened for reading, as an image, read through its
// d88::FileSource. Not copyable.
class ImageFile {
 public:
  ImageFile();
  ~ImageFile();
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;

  // Opens path for reading (a FIFO is refused, not waited on). With lock,
  // takes an exclusive lock on the file (flock; LockFileEx on Windows),
  // waiting while another edit holds it; onWait is called once when the
  // wait passes a second. When the name has been given to another file
  // by the time the lock is held (the other edit renamed its copy over
  // it), opens that one instead. On failure *failure says why.
  bool open(const std::string& path, bool lock, void (*onWait)(void*),
            void* context, ReadFailure* failure);
  void close();

  int fd() const { return file_.descriptor(); }
  const FileState& state() const { return state_; }
  d88::ByteSource& source();

  // The first read of the file that failed since it was opened (the
  // system's error number), 0 if none.
  int readError() const;

  // Null when path still names this file, with the size and times it had
  // when opened; else what changed, in words.
  const char* changeSeen(const std::string& path) const;

 private:
  d88::FileSource file_;
  FileState state_;
  class SeamSource;
  std::unique_ptr<SeamSource> seam_;  // only under the read-error seam
};

// Opens a second, independent source over the open file fd (a duplicate of
// the descriptor, closed by source): for reading back a file being written.
bool sourceOver(int fd, d88::FileSource* source);

// The identity of the file standing output is, when it is one the system
// can name (a file, a device; not a pipe or socket of no name): false when
// fstat fails.
bool standardOutputId(FileId* id);

// What stands at path: nothing, or something (a file, a link, dangling or
// not, a directory), and when it leads to a file, that file's identity.
struct Existing {
  bool exists = false;    // the name is taken (links not followed)
  bool resolved = false;  // id is valid (links followed)
  FileId id;
  // What the name is, when it is none of the things an output may replace
  // (a regular file, a symlink, a FIFO): "a directory", "a device", "a
  // socket"; empty otherwise.
  const char* notReplaceable = "";
};
Existing lookAt(const std::string& path);

// The file a path names with its links resolved, for the in-place commands,
// which replace the file and keep the link. path itself when it cannot be
// resolved.
std::string resolvedPath(const std::string& path);

// Waits that many milliseconds.
void pauseFor(long milliseconds);

// Whether this process runs as root (and may give a file its owner).
bool runsAsRoot();

}  // namespace d88edit

#endif  // D88MUS_EDIT_FILES_H_
