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

// What an edit compares to see whether a file changed under it.
struct FileState {
  FileId id;
  uint64_t size = 0;
  int64_t mtimeSeconds = 0;
  long mtimeNanoseconds = 0;
  unsigned mode = 0644;  // the permission bits
  long owner = -1;
  long group = -1;
  bool operator==(const FileState& o) const {
    return id == o.id && size == o.size && mtimeSeconds == o.mtimeSeconds &&
           mtimeNanoseconds == o.mtimeNanoseconds;
  }
};

struct InputFile {
  Bytes bytes;
  FileId id;
  uint64_t size = 0;     // from fstat
  bool tooLarge = false;  // size passed the limit: nothing was read
};

// Reads the regular file at path whole, opened without blocking (a FIFO is
// refused, not waited on), unless its size passes limit (then tooLarge is
// set and nothing read). On failure, *error is the reason ("Is a
// directory", "not a regular file", the system's words) and false returned.
bool readInput(const std::string& path, uint64_t limit, InputFile* out,
               std::string* error);

// A source over a descriptor the caller keeps open and nobody writes while
// it is read: positioned reads through a window of kWindow bytes (so that a
// walk over records of 16-byte headers costs a read per window, not per
// header), the size from fstat and the data extents from SEEK_DATA.
class DescriptorSource final : public d88::ByteSource {
 public:
  static constexpr size_t kWindow = 65536;
  explicit DescriptorSource(int fd) : fd_(fd) {}
  d88::ReadResult read(uint64_t offset, uint8_t* dest, size_t n) override;
  bool knownSize(uint64_t* size) override;
  uint64_t dataFrom(uint64_t offset) override;

 private:
  int fd_;
  Bytes window_;
  uint64_t windowStart_ = 0;
};

// A regular file opened for reading, as an image. Not copyable.
class ImageFile {
 public:
  ImageFile() = default;
  ~ImageFile();
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;

  // Opens path for reading (a FIFO is refused, not waited on). With lock,
  // takes an exclusive lock on the file (flock; LockFileEx on Windows),
  // waiting while another edit holds it; onWait is called once when the
  // wait passes a second. When the name has been given to another file
  // by the time the lock is held (the other edit renamed its copy over
  // it), opens that one instead. On failure *error says why.
  bool open(const std::string& path, bool lock, void (*onWait)(void*),
            void* context, std::string* error);
  void close();

  int fd() const { return fd_; }
  const FileState& state() const { return state_; }
  d88::ByteSource& source() { return *source_; }

  // True when path still names this file, with the size and modification
  // time it had when opened; else *why says what changed.
  bool unchanged(const std::string& path, std::string* why) const;

 private:
  int fd_ = -1;
  FileState state_;
  DescriptorSource* source_ = nullptr;
};

// Copies the bytes of from (size bytes) to to, which is empty: only the
// data extents are read and written where the system can say where they
// are (SEEK_DATA, SEEK_HOLE; copy_file_range), so that a sparse file stays
// sparse; the copy then has size bytes. 0 or an error number.
int copyFileData(int from, int to, uint64_t size);

// Writes all of size bytes to fd at its current position. 0 or the error
// number.
int writeAll(int fd, const uint8_t* data, size_t size);
// Writes size bytes at offset. 0 or the error number.
int writeAt(int fd, uint64_t offset, const uint8_t* data, size_t size);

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
