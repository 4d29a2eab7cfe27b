// d88/source.h: where the library's bytes come from.
//
// Every read of an image goes through a ByteSource: read up to n bytes at an
// offset, and say how many arrived and whether the read failed. A memory
// source reads a caller's buffer in place; a file source reads a regular
// file through a small window of its own.

#ifndef D88_SOURCE_H_
#define D88_SOURCE_H_

#include <cstddef>
#include <cstdint>

#include "d88/disk.h"
#include "d88/export.h"

namespace d88 {

// What one read delivered. got < n with error 0 is the end of the source;
// error is the system's error number when the read failed (got then counts
// the bytes that arrived before the failure).
struct ReadResult {
  size_t got = 0;
  int error = 0;
};

// A random-access source of bytes. Implementations need not be safe for use
// from several threads at once. The library never deletes a source through
// this interface.
class D88_EXPORT ByteSource {
 public:
  // Reads up to n bytes at offset into dest, which holds n bytes.
  virtual ReadResult read(uint64_t offset, uint8_t* dest, size_t n) = 0;

  // The source's length in bytes into *size, when the source knows it
  // without reading (a file's, from fstat, asked afresh each time); false
  // when it does not, and the length is then found by reading.
  virtual bool knownSize(uint64_t* size) {
    (void)size;
    return false;
  }

  // The first offset at or after offset from which the source may hold
  // bytes other than zero: every byte of [offset, result) is a zero (a hole
  // of a sparse file) or past the end. Sources that cannot tell return
  // offset itself, so that a caller reads everything.
  virtual uint64_t dataFrom(uint64_t offset) { return offset; }

 protected:
  ByteSource() = default;
  ByteSource(const ByteSource&) = default;
  ByteSource& operator=(const ByteSource&) = default;
  ~ByteSource() = default;
};

// The caller's bytes, read in place: they must outlive the source and stay
// unchanged while it is read.
class D88_EXPORT MemorySource final : public ByteSource {
 public:
  MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  ReadResult read(uint64_t offset, uint8_t* dest, size_t n) override;
  size_t size() const { return size_; }
  bool knownSize(uint64_t* size) override {
    *size = size_;
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

// A regular file, read with positioned reads through a window of at most
// kMaxWindow bytes that the source keeps itself. A read at a new place
// fills 1 KB; reads that go on where the window ends double the fill, up to
// the window's size. So a disk header and a first sector cost one system
// call, and a walk over a track a few. Not copyable: it owns the descriptor.
class D88_EXPORT FileSource final : public ByteSource {
 public:
  static constexpr size_t kMinFill = 1024;
  static constexpr size_t kMaxWindow = 16384;

  FileSource() = default;
  ~FileSource();
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  // Opens path for reading, without blocking on a FIFO and without passing
  // the descriptor to child processes, and refuses anything but a regular
  // file. Any earlier file is closed first. kOk; kCannotOpen when the
  // system refuses, kNotRegular for anything but a regular file (a
  // directory, a FIFO, a device). On failure the source is closed and
  // error() holds the system's error number (0 for kNotRegular).
  Status open(const char* path);
  // Takes fd, a descriptor open for reading, as the source's file (any
  // earlier file is closed first); the source closes it. kOk; kNotRegular
  // for anything but a regular file and kCannotOpen when fstat fails, and
  // then fd is closed and the source stays closed.
  Status adopt(int fd);
  void close();
  bool isOpen() const { return fd_ >= 0; }
  int error() const { return error_; }
  // The descriptor of the open file, -1 when closed: lent, still the
  // source's to close, for a caller that locks or examines the file. Reads
  // through it bypass the window, which assumes the file does not change.
  int descriptor() const { return fd_; }
  // The first read error since the file was opened (the system's error
  // number), 0 if none: a failed read whose bytes a caller did not need
  // still counts.
  int readError() const { return readError_; }

  // True when path names the open file itself (same device and inode),
  // links followed. False when it does not, cannot be examined, or on a
  // platform without inode numbers.
  bool isSameFile(const char* path) const;

  // The system calls made on the file since it was opened: reads, for the
  // benchmarks and tests that count them.
  uint64_t readCalls() const { return readCalls_; }

  ReadResult read(uint64_t offset, uint8_t* dest, size_t n) override;
  // The file's size from fstat; false when the file is closed or fstat
  // fails.
  bool knownSize(uint64_t* size) override;
  // Where the file's next data extent begins (lseek SEEK_DATA): past a
  // hole, or the file's size when only holes follow. offset itself where
  // the system cannot say (no SEEK_DATA, Windows) or on any error.
  uint64_t dataFrom(uint64_t offset) override;

 private:
  D88_NO_EXPORT ReadResult fill(uint64_t offset, size_t want);
  D88_NO_EXPORT ReadResult readAt(uint64_t offset, uint8_t* dest, size_t n);

  int fd_ = -1;
  int error_ = 0;
  int readError_ = 0;
  uint64_t device_ = 0;
  uint64_t inode_ = 0;
  uint64_t readCalls_ = 0;
  uint64_t windowStart_ = 0;
  size_t windowLength_ = 0;
  size_t lastFill_ = 0;
  uint8_t window_[kMaxWindow] = {};
};

}  // namespace d88

#endif  // D88_SOURCE_H_
