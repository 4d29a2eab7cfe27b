// d88/writer.h: building D88 images in memory and writing them out.
//
// A WriteDisk is a disk as values: the header fields and, for each of the
// 164 tracks, its records in order, each with its ID, density, deleted mark,
// status and data. writeImage lays the disks end to end as the strict
// reading (reader.h) reads them back:
//  - each disk a 688-byte header, then its present tracks in index order,
//    each track's records one after another, nothing between them;
//  - the disk-size field the disk's exact length; the entry of a track with
//    no records 0, of any other the offset of its first record;
//  - each record's sector-count field the number of records on its track,
//    its data-size field the length of its data;
//  - IDs, flags, the reserved bytes of disk and record headers and the data
//    byte for byte, every record kept, in order.
//
// Nothing is printed and nothing is thrown: every call reports by a
// WriteResult or a Status, an allocation failure included (kOutOfMemory).
//
// Bounds: a track holds at most 65,535 records (its count is a 16-bit field
// and a count of 0 would end the walk); a record at most 65,535 data bytes
// (its data-size field is 16-bit); an image at most kMaxImageSize bytes, so
// that every disk and track offset is a positive 32-bit value, and at most
// kMaxDisks disks. writeImage needs the image's size in memory beside the
// disks themselves; loadDisk at most the disk-size field of the disk read.

#ifndef D88_WRITER_H_
#define D88_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "d88/disk.h"
#include "d88/reader.h"

namespace d88 {

constexpr uint64_t kMaxImageSize = 0x7FFFFFFF;
constexpr size_t kMaxRecordsPerTrack = 65535;
constexpr size_t kMaxDataSize = 65535;
// Header bytes that no field names, kept as they were read: bytes 0x10-0x19
// of a disk header (after the 16 name bytes; a name with no zero runs on
// into them) and bytes 9-13 of a record header.
constexpr size_t kDiskReservedSize = 10;
constexpr size_t kRecordReservedSize = 5;

// One record to write. Its sector count is not a field here: the writer
// sets it to the number of records on the track.
struct WriteRecord {
  SectorId id;
  uint8_t density = kDoubleDensity;
  uint8_t deleted = 0;
  uint8_t status = kStatusNormal;
  uint8_t reserved[kRecordReservedSize] = {};
  std::vector<uint8_t> data;  // the data-size field is data.size()
};

// One disk to write. A track with no records is absent.
struct D88_EXPORT WriteDisk {
  uint8_t name[kDiskNameSize] = {};  // as it is to be stored
  uint8_t reserved[kDiskReservedSize] = {};
  uint8_t writeProtect = kWriteProtectOff;
  uint8_t media = 0;
  std::vector<WriteRecord> tracks[kTrackCount];

  // Stores text[0, length) as the name, zero-padded to 16 bytes; false
  // (and nothing changed) when length is over 16.
  bool setName(const char* text, size_t length);
};

// What a call came to, and where: disk, track and record (position on the
// track) where they apply, else -1. status is one of the writer's (kOk,
// kTooManyDisks, kTooManyRecords, kDataTooLong, kImageTooLarge,
// kOverlapping, kEntryPastSize, kOutOfMemory) or, when loadDisk could not
// read the disk whole, the reading's (kNoSuchDisk, kCutShort, kReadError,
// kUnreachable).
struct WriteResult {
  Status status = Status::kOk;
  int disk = -1;
  int track = -1;
  long record = -1;
  bool ok() const { return status == Status::kOk; }
};

// The image's length in bytes as writeImage would write it, in *size.
D88_EXPORT WriteResult imageSize(const std::vector<WriteDisk>& disks, uint64_t* size);

// Replaces *out with the image of disks. On failure *out is left empty.
D88_EXPORT WriteResult writeImage(const std::vector<WriteDisk>& disks,
                       std::vector<uint8_t>* out);

// Reads disk index of reader, by the strict reading, into *out: its header
// fields and reserved bytes, and each present track's records as the strict
// walk reads them, with their reserved bytes and their data as stored (data
// sizes as the fields say). Fails with the reading's status (kNoSuchDisk,
// kCutShort, kReadError, kUnreachable) when the header, a record or its
// data cannot be read whole; with kOverlapping when the records read come
// to more bytes than the disk-size field allows (tracks that share records,
// or run past the disk), so that memory stays within the disk size; and
// with kEntryPastSize when a track's entry is not 0 but the strict reading
// takes the track as absent for lying past the disk size, so that no
// records it may hold are dropped unsaid. On failure *out is left empty.
D88_EXPORT WriteResult loadDisk(Reader& reader, int index, WriteDisk* out);

// The pieces loadDisk is made of, for a caller that decides itself which
// records a disk holds (a repair, from the forgiving reading):

// The bytes of disk's header that no field names (kDiskReservedSize bytes
// after the name) into out. kOk; kCutShort when the image ends before
// them; kReadError when the source fails. out is all zeros on failure.
D88_EXPORT Status loadDiskReserved(Reader& reader, const DiskHeader& disk,
                                   uint8_t (&out)[kDiskReservedSize]);

// record as a record to write: its ID, density, deleted mark, status and
// reserved bytes, and the first maxData bytes of its data (all of it when
// it holds fewer). kOk when all of them arrived; kCutShort when the image
// ends first and kReadError when the source fails, *out then holding the
// fields and the data bytes that arrived; kOutOfMemory (and *out empty)
// when the data could not be allocated.
D88_EXPORT Status loadRecord(Reader& reader, const Record& record,
                             size_t maxData, WriteRecord* out);

}  // namespace d88

#endif  // D88_WRITER_H_
