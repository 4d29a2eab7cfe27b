// An in-memory model of how a D88 image reads, written apart from the
// reader and without a stream, so that the two can check each other: the
// fuzz targets compare every result of the reader, and every file d88mus
// writes, with what this model derives from the same bytes.

#ifndef D88MUS_TESTING_SUPPORT_REFERENCE_READER_H_
#define D88MUS_TESTING_SUPPORT_REFERENCE_READER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace d88test {

class ReferenceImage {
 public:
  explicit ReferenceImage(std::vector<uint8_t> bytes);

  int diskCount() const { return static_cast<int>(disks_.size()); }
  int64_t diskOffset(int index) const {
    return disks_.at(static_cast<size_t>(index));
  }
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
  // File position of the first record of track; -1 when absent.
  int64_t trackStart(int track) const;
  uint32_t le16(int64_t at) const;
  uint32_t le32(int64_t at) const;
  bool has(int64_t at, int64_t count) const;

  std::vector<uint8_t> bytes_;
  std::vector<int64_t> disks_;
  bool selected_ = false;
  int64_t base_ = 0;
  int64_t size_ = 0;             // signed view of the disk-size field
  std::vector<int64_t> tracks_;  // signed views of the track entries
  int first_ = 1, last_ = 16;
};

}  // namespace d88test

#endif  // D88MUS_TESTING_SUPPORT_REFERENCE_READER_H_
