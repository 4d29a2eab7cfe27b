// d88/disk.h: the values the library reads out of a D88 image.
//
// A D88 image holds up to 64 whole disks laid end to end. Each disk is a
// 688-byte header (name, write protect, media type, disk size and a table of
// 164 track offsets) followed by its tracks; a track is a run of sector
// records, each a 16-byte header (ID, sector count, density, deleted mark,
// status, data size) followed at once by the sector's data.

#ifndef D88_DISK_H_
#define D88_DISK_H_

#include <cstddef>
#include <cstdint>

#include "d88/export.h"

namespace d88 {

constexpr int kMaxDisks = 64;        // disks recognised in one image
constexpr int kTrackCount = 164;     // entries of a disk's track table
constexpr int kDiskNameSize = 16;    // bytes of a disk's name field
constexpr int kDiskHeaderSize = 688;
constexpr int kRecordHeaderSize = 16;
// Largest size code N for which 128 << N is a positive 32-bit value.
constexpr int kMaxSizeCode = 23;
// Most records one walk over a track reads. A walk ends where a record's
// position equals its sector count minus 1; the count is a 16-bit field, so
// past this many records that test can never hold.
constexpr uint32_t kMaxRecordsPerWalk = 65536;

// The media-type byte of the disk header.
enum class Media : uint8_t {
  k2D = 0x00,
  k2DD = 0x10,
  k2HD = 0x20,
  k1D = 0x30,
  k1DD = 0x40,
};
// "2D", "2DD", "2HD", "1D", "1DD"; nullptr for any other byte.
D88_EXPORT const char* mediaName(int media);

// The write-protect byte: 0x00 off, 0x10 on; other values have no name.
constexpr uint8_t kWriteProtectOff = 0x00;
constexpr uint8_t kWriteProtectOn = 0x10;
// "off", "on"; nullptr for any other byte.
D88_EXPORT const char* writeProtectName(int flag);

// A record's density byte, deleted-data byte and status byte (the floppy
// controller's result when the sector was read).
constexpr uint8_t kDoubleDensity = 0x00;
constexpr uint8_t kSingleDensity = 0x40;
constexpr uint8_t kDeletedData = 0x10;
constexpr uint8_t kStatusNormal = 0x00;
constexpr uint8_t kStatusIdCrcError = 0xA0;
constexpr uint8_t kStatusDataCrcError = 0xB0;
constexpr uint8_t kStatusNoAddressMark = 0xE0;
constexpr uint8_t kStatusNoDataMark = 0xF0;
// "normal", "ID CRC error", "data CRC error", "no address mark",
// "no data mark"; nullptr for any other byte.
D88_EXPORT const char* recordStatusName(int status);

// A disk's header as stored. Offsets and sizes are the raw 32-bit fields;
// how the strict reading takes them is in reader.h.
struct D88_EXPORT DiskHeader {
  uint64_t offset = 0;                // file offset of the disk
  uint8_t name[kDiskNameSize] = {};   // as stored, zero-padded or not
  uint8_t writeProtect = 0;           // byte 0x1A
  uint8_t media = 0;                  // byte 0x1B
  uint32_t sizeField = 0;             // bytes 0x1C-0x1F
  uint32_t trackTable[kTrackCount] = {};  // bytes 0x20-0x2AF

  // Bytes of the name before the first zero byte, at most 16.
  size_t nameLength() const;
};

// The four ID bytes of a sector: cylinder, head, record (sector number) and
// size code. A sector of size code N is nominally 128 << N bytes.
struct SectorId {
  uint8_t c = 0;
  uint8_t h = 0;
  uint8_t r = 0;
  uint8_t n = 0;
};
inline bool operator==(const SectorId& a, const SectorId& b) {
  return a.c == b.c && a.h == b.h && a.r == b.r && a.n == b.n;
}
inline bool operator!=(const SectorId& a, const SectorId& b) {
  return !(a == b);
}

// One sector record of a track, as stored, with where it stands.
struct Record {
  SectorId id;
  uint16_t count = 0;     // the record's sector-count field
  uint8_t density = 0;    // kDoubleDensity or kSingleDensity
  uint8_t deleted = 0;    // kDeletedData when marked deleted
  uint8_t status = 0;     // the controller's result byte
  uint16_t dataSize = 0;  // data bytes after the header
  uint32_t position = 0;  // 0 for the track's first record
  uint64_t offset = 0;    // file offset of the record's header
  uint64_t dataOffset() const { return offset + kRecordHeaderSize; }
  // File offset just past the record's data.
  uint64_t end() const { return dataOffset() + dataSize; }
};

// What a call of the library came to: the one vocabulary of every call
// that reports more than a bool, the reading, the writer, opening a file and
// the forgiving reading alike. Each call names the statuses it gives.
enum class Status {
  kOk,
  // Reading (reader.h, run.h).
  kNoSuchDisk,   // the index is not in the directory
  kTrackAbsent,  // the track's entry is 0 or beyond the disk size
  kUnreachable,  // the track's entry lands at a negative file offset
  kNotFound,     // no such sector, or no record at that position
  kCutShort,     // the end of the image cut the header or data short
  kReadError,    // the source failed; Reader::readError() has the number
  kEnd,          // a record walk has ended (RecordCursor only)
  kShortData,    // a record holds fewer data bytes than asked (run.h)
  // Opening a file (FileSource::open); FileSource::error() has the number.
  kCannotOpen,   // the system refused
  kNotRegular,   // a directory, a FIFO, a device: only regular files are
                 // images
  // Writing and loading (writer.h).
  kTooManyDisks,    // more than kMaxDisks disks
  kTooManyRecords,  // a track of more than kMaxRecordsPerTrack records
  kDataTooLong,     // a record of more than kMaxDataSize data bytes
  kImageTooLarge,   // the image would pass kMaxImageSize bytes
  kOverlapping,     // loadDisk: the records read exceed the disk size
  kEntryPastSize,   // loadDisk: a non-zero track entry past the disk size
  // Any call that allocates: the writer's, the forgiving reading.
  kOutOfMemory,
  // The repair (repair.h).
  kNotAnImage,       // the forgiving reading finds no D88 image there
  kNoDisks,          // the image holds no disk
  kNoStandardPlace,  // a cylinder-indexed track past the standard indexing
  kRecordsNotKept,   // a track holds more records than the reading keeps
};
// A short English phrase for the status, such as "track absent" or "more
// than 64 disks".
D88_EXPORT const char* statusText(Status status);

}  // namespace d88

#endif  // D88_DISK_H_
