// d88/reader.h: reading a D88 image as values, from any ByteSource.
//
// A Reader finds the disks of an image and reads, on request, a disk's
// header, a track's records in image order, a record by position or by ID,
// and a record's data. Every call says what happened by a Status; nothing is
// printed and nothing is thrown.
//
// This is the strict reading: every field is taken as stored, by these
// rules:
//  - The directory: disk 0 at offset 0, each next disk at the previous
//    offset plus its disk-size field, the sum taken modulo 2^32 and read as
//    a signed 32-bit value. It ends at the first header that cannot be read
//    whole, at a negative offset, or after 64 disks.
//  - A track is absent when its entry is 0 or, compared as signed 32-bit
//    values, greater than the disk-size field; otherwise its first record
//    stands at the disk's offset plus the entry (modulo 2^32, signed), and a
//    negative sum makes it unreachable.
//  - A walk over a track reads records one after another and ends before a
//    record whose count is 0, after the record whose position equals its own
//    count minus 1, after kMaxRecordsPerWalk records, or at a header cut
//    short by the end of the image.
//
// What it keeps: the directory (64 offsets), the first read error, and an
// index of the records the strict walk has passed on each track it was
// asked to search (at most 64 tracks and kMaxIndexedRecords records in all,
// 24 bytes each, so at most 3 MB; it is dropped whole when full and built
// again as needed). The index makes repeated searches of one track cost one
// walk, however long the track; it assumes the image does not change while
// it is read. One thread at a time.

#ifndef D88_READER_H_
#define D88_READER_H_

#include <cstddef>
#include <cstdint>

#include "d88/disk.h"
#include "d88/source.h"

namespace d88 {

class Reader;
namespace internal {
struct ReaderAccess;  // the library's own, not part of its interface
}  // namespace internal

// Where a track's records begin, by the strict rule above.
struct TrackPlace {
  Status status = Status::kTrackAbsent;  // kOk, kTrackAbsent or kUnreachable
  uint64_t start = 0;                    // file offset of the first record
};
D88_EXPORT TrackPlace locateTrack(const DiskHeader& disk, int track);

// The records of one track in image order, as the strict walk reads them.
class D88_EXPORT RecordCursor {
 public:
  // The next record. kEnd when the walk has ended by its count, by a count
  // of 0 or by the bound; kCutShort when the image ends inside the next
  // header; kReadError when the source failed. After anything but kOk
  // every later call gives the same.
  Status next(Record* out);

 private:
  friend class Reader;
  RecordCursor(Reader* reader, uint64_t start, Status status)
      : reader_(reader), next_(start), status_(status) {}
  Reader* reader_;
  uint64_t next_;
  uint32_t position_ = 0;
  Status status_;
};

class D88_EXPORT Reader {
 public:
  static constexpr size_t kMaxIndexedRecords = 131072;

  Reader() = default;
  explicit Reader(ByteSource& source) { open(source); }
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Reads the directory of source, forgetting any earlier one. The source
  // must outlive the reader's use of it. False only when a read error ended
  // the directory; the disks found before it are kept.
  bool open(ByteSource& source);
  // Forgets the source, the directory and the index.
  void close();
  bool isOpen() const { return source_ != nullptr; }

  int diskCount() const { return numDisks_; }
  // The file offset of disk index into *offset: kOk, or kNoSuchDisk (and
  // *offset unchanged) for an index outside the directory.
  Status diskOffset(int index, uint64_t* offset) const;

  // The header of disk index: kNoSuchDisk, kCutShort, kReadError or kOk.
  Status readDisk(int index, DiskHeader* out);

  // The track's records in image order. A cursor of an absent or
  // unreachable track gives that status at once.
  RecordCursor records(const DiskHeader& disk, int track);
  // The record at position (0 first) of the track's walk: kNotFound when
  // the walk ends before it, kCutShort when a header cut short by the end
  // of the image ends it before it.
  Status recordAt(const DiskHeader& disk, int track, uint32_t position,
                  Record* out);
  // The first record of the track's walk whose ID is id: kNotFound when
  // none is, kCutShort when none is and the walk ended at a header cut
  // short by the end of the image. Searches through the index.
  Status findRecord(const DiskHeader& disk, int track, SectorId id,
                    Record* out);
  // Up to max bytes of the record's data (the smaller of its data size and
  // max) into dest; *got counts the bytes that arrived. kCutShort when the
  // image ends first, kReadError when the source fails.
  Status readData(const Record& record, uint8_t* dest, size_t max,
                  size_t* got);

  // The first read error since open (the system's error number), 0 if none.
  int readError() const { return readError_; }

 private:
  friend class RecordCursor;
  friend struct internal::ReaderAccess;
  // Reads through the source, noting the first error; returns the bytes
  // that arrived. For the library's own readings (the writer's and the
  // forgiving reading's), which reach it through internal::ReaderAccess.
  D88_NO_EXPORT size_t readAt(uint64_t offset, uint8_t* dest, size_t n,
                              bool* failed);
  struct IndexedTrack;
  D88_NO_EXPORT Status readHeaderAt(uint64_t offset, uint32_t position,
                                    Record* out);
  D88_NO_EXPORT IndexedTrack* indexFor(uint64_t start);
  D88_NO_EXPORT void dropIndex();

  ByteSource* source_ = nullptr;
  int readError_ = 0;
  int numDisks_ = 0;
  int32_t diskOffsets_[kMaxDisks] = {};
  IndexedTrack* index_ = nullptr;  // 64 slots, allocated on first search
  size_t indexedRecords_ = 0;
  unsigned nextSlot_ = 0;
};

}  // namespace d88

#endif  // D88_READER_H_
