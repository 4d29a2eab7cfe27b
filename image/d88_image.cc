/*
 * Answers calls that report by bool or byte count, passing the work to reader_, which is opened on
 * a file or on a source the caller gives. One selected disk is the state kept between calls:
 * selectDisk loads header_ and the fields copied from it, and the sector calls hand header_ back
 * to the reader. An image must therefore be opened and a disk selected first; until then the
 * sector calls return 0.
 */
#include "d88/d88_image.h"

#include <cstring>

#include "d88/run.h"
#include "image/layout.h"

namespace d88 {

// Leaves header_ alone, so after a failed selectDisk trackOffset still answers from the earlier
// header. Both forms of open reset header_ themselves.
void D88Image::clearSelection() {
  diskBase_ = -1;
  size_ = 0;
  media_ = -1;
  writeProtect_ = -1;
  std::memset(name_, 0, sizeof(name_));
}

// A null path returns before clearSelection, so the last name, size and header stay readable.
bool D88Image::open(const char* path) {
  close();
  if (path == nullptr) return true;
  clearSelection();
  header_ = DiskHeader{};
  if (file_.open(path) != Status::kOk) return false;
  reader_.open(file_);
  return true;
}

bool D88Image::open(ByteSource& source) {
  close();
  clearSelection();
  header_ = DiskHeader{};
  reader_.open(source);
  return true;
}

bool D88Image::close() {
  // The reader goes first because it may be reading through file_.
  reader_.close();
  file_.close();
  media_ = -1;
  writeProtect_ = -1;
  return true;
}

bool D88Image::selectDisk(int index) {
  if (!reader_.isOpen()) return false;
  clearSelection();
  // Read into a local, so a failure leaves header_ untouched.
  DiskHeader disk;
  if (reader_.readDisk(index, &disk) != Status::kOk) return false;
  header_ = disk;
  diskBase_ = static_cast<int32_t>(disk.offset);
  size_ = layout::toSigned32(disk.sizeField);
  media_ = disk.media;
  writeProtect_ = disk.writeProtect;
  // clearSelection zeroed name_, which supplies the terminator after the copied bytes.
  std::memcpy(name_, disk.name, disk.nameLength());
  return true;
}

// An out-of-range track gives 0, the same as an empty entry. Entries from 0x80000000 up come out
// negative: 0xFFFFFF00 gives -256.
int32_t D88Image::trackOffset(int track) const {
  if (track < 0 || track >= kTrackCount) return 0;
  return layout::toSigned32(header_.trackTable[track]);
}

int D88Image::readSector(int track, int c, int h, int r, int n, uint8_t* dest,
                         int max) {
  if (!selected()) return 0;
  // The search is made also for max <= 0: it may note a read error.
  const size_t most = max > 0 ? static_cast<size_t>(max) : 0;
  Record record;
  if (findRunSector(reader_, header_, RunStep{track, c, h, r}, n, &record) !=
      Status::kOk) {
    return 0;
  }
  // The status of readData is not looked at: data cut short by the end of the image still counts
  // for the bytes that arrived.
  size_t got = 0;
  reader_.readData(record, dest, most, &got);
  return static_cast<int>(got);
}

int D88Image::readSectors(int track, int c, int h, int r, int n, uint8_t* dest,
                          int total) {
  if (!selected() || total <= 0) return 0;
  return static_cast<int>(readRun(reader_, header_, RunStep{track, c, h, r}, n,
                                  RunRange{firstSector_, lastSector_}, dest,
                                  static_cast<size_t>(total))
                              .got);
}

int D88Image::listRecords(int track, Record* dest, int max) {
  if (!selected() || max <= 0) return 0;
  RecordCursor cursor = reader_.records(header_, track);
  int listed = 0;
  while (listed < max && cursor.next(&dest[listed]) == Status::kOk) ++listed;
  return listed;
}

// dest may receive more than len bytes: len 162 allows 41 entries, 164 bytes. The 64-bit sum keeps
// len + 3 from overflowing near INT_MAX.
int D88Image::listSectorIds(int track, uint8_t* dest, int len) {
  if (!selected() || len <= 0) return 0;
  // A whole entry for every i with 4 * i < len, so len rounded up to 4.
  const int64_t entries = (int64_t{len} + 3) / 4;
  RecordCursor cursor = reader_.records(header_, track);
  Record record;
  int listed = 0;
  while (listed < entries && cursor.next(&record) == Status::kOk) {
    uint8_t* at = dest + 4 * static_cast<size_t>(listed);
    at[0] = record.id.c;
    at[1] = record.id.h;
    at[2] = record.id.r;
    at[3] = record.id.n;
    ++listed;
  }
  return 4 * listed;
}

}  // namespace d88
