// An in-memory model of how a D88 image reads, written apart from the
// reader and without a stream, so that the two can check each other: the
// fuzz targets compare every result of the reader, and every file d88mus
// writes, with what this model derives from the same bytes.
//
// It speaks the value API's shape (<d88/reader.h>): disk headers, a track's
// walk as records with the status that ended it, a record by position or by
// ID, a record's data. The modal calls of d88mus (selectDisk, readSector,
// readSectors, listSectorIds) are answered from the same walk.

#ifndef D88MUS_TESTING_SUPPORT_REFERENCE_READER_H_
#define D88MUS_TESTING_SUPPORT_REFERENCE_READER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "d88/disk.h"

namespace d88test {

// A track's strict walk: its records in image order, and why it ended:
// kEnd (by a count, a count of 0 or the bound), kCutShort (the image ends
// inside the next header), kTrackAbsent or kUnreachable (no walk at all).
struct ReferenceWalk {
  std::vector<d88::Record> records;
  d88::Status end = d88::Status::kEnd;
};

class ReferenceImage {
 public:
  explicit ReferenceImage(std::vector<uint8_t> bytes);

  int diskCount() const { return static_cast<int>(disks_.size()); }
  int64_t diskOffset(int index) const {
    return disks_.at(static_cast<size_t>(index));
  }

  // ---- The value API's shape ----
  // The header of disk index: kNoSuchDisk outside the directory (whose
  // headers are all whole), else kOk.
  d88::Status readDisk(int index, d88::DiskHeader* out) const;
  ReferenceWalk records(const d88::DiskHeader& disk, int track) const;
  // The record at position of the walk, or the first whose ID is id: kOk;
  // else the status that ended the walk there (kEnd read as kNotFound,
  // kCutShort, kTrackAbsent, kUnreachable).
  d88::Status recordAt(const d88::DiskHeader& disk, int track,
                       uint32_t position, d88::Record* out) const;
  d88::Status findRecord(const d88::DiskHeader& disk, int track,
                         d88::SectorId id, d88::Record* out) const;
  // The smaller of the record's data size and max bytes of its data into
  // dest, *got those that the image holds: kOk, or kCutShort when it ends
  // first.
  d88::Status readData(const d88::Record& record, uint8_t* dest, size_t max,
                       size_t* got) const;

  // ---- The modal calls, over the disk selected ----
  bool selectDisk(int index);
  void setSectorRange(int first, int last) {
    first_ = first;
    last_ = last;
  }

  // Same contracts as the reader's operations; dest may be null, and then
  // only the count is computed.
  int readSector(int track, int c, int h, int r, int n, uint8_t* dest,
                 int max) const;
  int readSectors(int track, int c, int h, int r, int n, uint8_t* dest,
                  int total) const;
  int listSectorIds(int track, uint8_t* dest, int len) const;

 private:
  template <typename Visit>
  d88::Status walk(const d88::DiskHeader& disk, int track, Visit visit) const;
  uint32_t le16(int64_t at) const;
  uint32_t le32(int64_t at) const;
  bool has(int64_t at, int64_t count) const;

  std::vector<uint8_t> bytes_;
  std::vector<int64_t> disks_;
  bool selected_ = false;
  d88::DiskHeader disk_;  // the one selected
  int first_ = 1, last_ = 16;
};

}  // namespace d88test

#endif  // D88MUS_TESTING_SUPPORT_REFERENCE_READER_H_
