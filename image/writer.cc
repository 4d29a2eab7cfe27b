/*
 * Turns WriteDisk values into the bytes of a D88 image and loads them back from an open Reader.
 * Writing takes two passes: imageSize checks the counts and lengths and adds up the total, then
 * writeImage allocates once and putDisk fills in each disk without checking again, so the first
 * pass must succeed before the second runs. Loading follows the strict walk of each track, and
 * loadDisk gives either a complete disk or an empty one. The field functions only describe a
 * change to a stored header, as an offset from the start of the image, a size and the new bytes.
 */
#include "d88/writer.h"

#include <cstring>
#include <new>

#include "image/layout.h"
#include "image/reader_access.h"

// Built with exceptions (unlike the rest of the library) so that a failed
// allocation of a vector is caught here and reported as kOutOfMemory; no
// exception leaves this file.

namespace d88 {

// putDisk and loadDiskReserved find the reserved bytes by adding the name's size to its offset, so
// a layout that breaks this must stop the build.
static_assert(layout::kDiskNameOffset + kDiskNameSize + kDiskReservedSize ==
                  layout::kWriteProtectOffset,
              "the reserved bytes stand between the name and write protect");
static_assert(layout::kRecordReservedOffset + kRecordReservedSize ==
                  layout::kRecordDataSizeOffset,
              "the record's reserved bytes stand before its data size");

// A text longer than the field is refused and the old name stays. One that fills the field exactly
// has no zero byte after it, and length 0 clears the name without touching text.
bool WriteDisk::setName(const char* text, size_t length) {
  if (length > sizeof(name)) return false;
  std::memset(name, 0, sizeof(name));
  if (length > 0) std::memcpy(name, text, length);
  return true;
}

namespace {

// An index left at -1 means the failure is not tied to one disk, track or record.
WriteResult fail(Status status, int disk = -1, int track = -1,
                 long record = -1) {
  WriteResult r;
  r.status = status;
  r.disk = disk;
  r.track = track;
  r.record = record;
  return r;
}

// The length of one disk, checked against the bounds; *size is at most
// kMaxImageSize on success.
WriteResult diskSize(const WriteDisk& disk, int index, uint64_t* size) {
  uint64_t total = kDiskHeaderSize;
  for (int t = 0; t < kTrackCount; ++t) {
    const std::vector<WriteRecord>& records = disk.tracks[t];
    if (records.size() > kMaxRecordsPerTrack) {
      return fail(Status::kTooManyRecords, index, t);
    }
    for (size_t i = 0; i < records.size(); ++i) {
      if (records[i].data.size() > kMaxDataSize) {
        return fail(Status::kDataTooLong, index, t, static_cast<long>(i));
      }
      // At most 164 * 65535 * 65551 in all: no overflow of 64 bits.
      total += kRecordHeaderSize + records[i].data.size();
    }
  }
  // This bound is what lets putDisk hold the disk size and its track offsets in 32-bit fields.
  if (total > kMaxImageSize) return fail(Status::kImageTooLarge, index);
  *size = total;
  return WriteResult{};
}

// Needs a disk that passed diskSize, the size it gave, and that many bytes at out. Track entries
// count from the start of the disk, not of the image: if track 0 holds 16 records of 256 bytes,
// its entry is 688 and the next used track starts at 688 + 16 * (16 + 256) = 5040.
void putDisk(const WriteDisk& disk, uint32_t size, uint8_t* out) {
  std::memset(out, 0, kDiskHeaderSize);
  std::memcpy(out + layout::kDiskNameOffset, disk.name, kDiskNameSize);
  std::memcpy(out + layout::kDiskNameOffset + kDiskNameSize, disk.reserved,
              kDiskReservedSize);
  out[layout::kWriteProtectOffset] = disk.writeProtect;
  out[layout::kMediaTypeOffset] = disk.media;
  layout::writeLE32(out + layout::kDiskSizeOffset, size);
  size_t at = kDiskHeaderSize;
  for (int t = 0; t < kTrackCount; ++t) {
    const std::vector<WriteRecord>& records = disk.tracks[t];
    if (records.empty()) continue;  // the entry stays 0: absent
    layout::writeLE32(out + layout::kTrackTableOffset +
                          layout::kTrackEntrySize * static_cast<size_t>(t),
                      static_cast<uint32_t>(at));
    // Each record of the track carries the same count, because a reader ends its walk at the
    // record whose position is the count minus 1.
    const auto count = static_cast<uint32_t>(records.size());
    for (const WriteRecord& rec : records) {
      uint8_t* h = out + at;
      std::memset(h, 0, kRecordHeaderSize);
      h[layout::kRecordCOffset] = rec.id.c;
      h[layout::kRecordHOffset] = rec.id.h;
      h[layout::kRecordROffset] = rec.id.r;
      h[layout::kRecordNOffset] = rec.id.n;
      layout::writeLE16(h + layout::kRecordSectorCountOffset, count);
      h[layout::kRecordDensityOffset] = rec.density;
      h[layout::kRecordDeletedOffset] = rec.deleted;
      h[layout::kRecordStatusOffset] = rec.status;
      std::memcpy(h + layout::kRecordReservedOffset, rec.reserved,
                  kRecordReservedSize);
      layout::writeLE16(h + layout::kRecordDataSizeOffset,
                        static_cast<uint32_t>(rec.data.size()));
      at += kRecordHeaderSize;
      // data() of an empty vector may be null, which memcpy must not be given even for 0 bytes.
      if (!rec.data.empty()) {
        std::memcpy(out + at, rec.data.data(), rec.data.size());
      }
      at += rec.data.size();
    }
  }
}

}  // namespace

WriteResult imageSize(const std::vector<WriteDisk>& disks, uint64_t* size) {
  if (disks.size() > static_cast<size_t>(kMaxDisks)) {
    return fail(Status::kTooManyDisks);
  }
  uint64_t total = 0;
  for (size_t i = 0; i < disks.size(); ++i) {
    uint64_t one = 0;
    const WriteResult r = diskSize(disks[i], static_cast<int>(i), &one);
    if (!r.ok()) return r;
    total += one;  // each at most 2^31: no overflow
    // Checked after each disk, so the result names the first disk that takes the image past the
    // limit.
    if (total > kMaxImageSize) {
      return fail(Status::kImageTooLarge, static_cast<int>(i));
    }
  }
  *size = total;
  return WriteResult{};
}

WriteResult writeImage(const std::vector<WriteDisk>& disks,
                       std::vector<uint8_t>* out) {
  out->clear();
  uint64_t total = 0;
  WriteResult r = imageSize(disks, &total);
  if (!r.ok()) return r;
  try {
    out->resize(static_cast<size_t>(total));
  } catch (const std::bad_alloc&) {
    // clear() would keep the capacity the caller's vector came with; swapping with an empty vector
    // gives it back.
    std::vector<uint8_t>().swap(*out);
    return fail(Status::kOutOfMemory);
  }
  size_t at = 0;
  for (size_t i = 0; i < disks.size(); ++i) {
    uint64_t one = 0;
    // imageSize has already accepted this disk, so the result needs no check, and the lengths add
    // up to exactly the total allocated.
    diskSize(disks[i], static_cast<int>(i), &one);
    putDisk(disks[i], static_cast<uint32_t>(one), out->data() + at);
    at += static_cast<size_t>(one);
  }
  return r;
}

Status loadDiskReserved(Reader& reader, const DiskHeader& disk,
                        uint8_t (&out)[kDiskReservedSize]) {
  bool failed = false;
  const size_t got = internal::ReaderAccess::readAt(
      reader, disk.offset + layout::kDiskNameOffset + kDiskNameSize, out,
      kDiskReservedSize, &failed);
  // A partial read is wiped, so out holds either all the reserved bytes or zeros.
  if (failed || got != kDiskReservedSize) {
    std::memset(out, 0, kDiskReservedSize);
    return failed ? Status::kReadError : Status::kCutShort;
  }
  return Status::kOk;
}

// Copies at most maxData bytes of the record's data. When the image is cut short or a read fails,
// out keeps the fields and the data that did arrive; only running out of memory empties it.
Status loadRecord(Reader& reader, const Record& record, size_t maxData,
                  WriteRecord* out) {
  try {
    *out = WriteRecord{};
    out->id = record.id;
    out->density = record.density;
    out->deleted = record.deleted;
    out->status = record.status;
    bool failed = false;
    const size_t got = internal::ReaderAccess::readAt(
        reader, record.offset + layout::kRecordReservedOffset, out->reserved,
        kRecordReservedSize, &failed);
    Status s = failed                        ? Status::kReadError
               : got != kRecordReservedSize ? Status::kCutShort
                                            : Status::kOk;
    const size_t want = maxData < record.dataSize ? maxData : record.dataSize;
    out->data.resize(want);
    size_t arrived = 0;
    if (want > 0) {
      const Status d = reader.readData(record, out->data.data(), want, &arrived);
      // The data is read even when the reserved bytes failed, but the earlier failure is the one
      // reported.
      if (s == Status::kOk) s = d;
    }
    out->data.resize(arrived);
    return s;
  } catch (const std::bad_alloc&) {
    *out = WriteRecord{};
    return Status::kOutOfMemory;
  }
}

WriteResult loadDisk(Reader& reader, int index, WriteDisk* out) {
  *out = WriteDisk{};
  DiskHeader header;
  const Status s = reader.readDisk(index, &header);
  if (s != Status::kOk) return fail(s, index);
  std::memcpy(out->name, header.name, kDiskNameSize);
  // The header was read whole, so its reserved bytes are there to read.
  const Status reserved = loadDiskReserved(reader, header, out->reserved);
  if (reserved != Status::kOk) {
    *out = WriteDisk{};
    return fail(reserved, index);
  }
  out->writeProtect = header.writeProtect;
  out->media = header.media;
  // Room the disk-size field leaves for records; a field shorter than the
  // header leaves none.
  const uint64_t room = header.sizeField > kDiskHeaderSize
                            ? header.sizeField - uint64_t{kDiskHeaderSize}
                            : 0;
  uint64_t used = 0;
  try {
    for (int t = 0; t < kTrackCount; ++t) {
      // The walk below accepts an absent track, so without this test a non-zero entry past the
      // disk size would be dropped silently.
      if (header.trackTable[t] != 0 &&
          locateTrack(header, t).status == Status::kTrackAbsent) {
        *out = WriteDisk{};
        return fail(Status::kEntryPastSize, index, t);
      }
      RecordCursor cursor = reader.records(header, t);
      Record rec;
      Status walk = Status::kOk;
      while ((walk = cursor.next(&rec)) == Status::kOk) {
        used += kRecordHeaderSize + uint64_t{rec.dataSize};
        // Entries that share records count them each time, which keeps the loaded data within the
        // disk size. With a size field of 5040 the room is 4352: one track of 16 records of 272
        // bytes fills it, and a second entry at the same start fails on its first record, at 4624.
        if (used > room) {
          *out = WriteDisk{};
          return fail(Status::kOverlapping, index, t,
                      static_cast<long>(rec.position));
        }
        WriteRecord w;
        const Status d = loadRecord(reader, rec, rec.dataSize, &w);
        if (d != Status::kOk) {
          *out = WriteDisk{};
          return d == Status::kOutOfMemory
                     ? fail(d, index)
                     : fail(d, index, t, static_cast<long>(rec.position));
        }
        out->tracks[t].push_back(std::move(w));
      }
      if (walk != Status::kEnd && walk != Status::kTrackAbsent) {
        // Each record read so far was appended, so their number is the position of the one the
        // walk failed on.
        const auto position = static_cast<long>(out->tracks[t].size());
        *out = WriteDisk{};
        return fail(walk, index, t, position);
      }
    }
  } catch (const std::bad_alloc&) {
    *out = WriteDisk{};
    return fail(Status::kOutOfMemory, index);
  }
  return WriteResult{};
}


// Unlike setName, a text longer than the field is cut to fit, not refused. The patch spans the
// whole field however short the text is.
FieldPatch nameField(const DiskHeader& header, const char* text, size_t length) {
  FieldPatch p;
  p.offset = header.offset + layout::kDiskNameOffset;
  p.size = kDiskNameSize;
  const size_t kept = length < kDiskNameSize ? length : kDiskNameSize;
  if (kept > 0) std::memcpy(p.bytes, text, kept);
  return p;
}

namespace {

// The one-byte field at offset in header.
FieldPatch byteField(const DiskHeader& header, size_t offset, uint8_t value) {
  FieldPatch p;
  p.offset = header.offset + offset;
  p.size = 1;
  p.bytes[0] = value;
  return p;
}

}  // namespace

// The flag is stored as given, with no check that it is a known value.
FieldPatch writeProtectField(const DiskHeader& header, uint8_t flag) {
  return byteField(header, layout::kWriteProtectOffset, flag);
}

FieldPatch mediaField(const DiskHeader& header, uint8_t media) {
  return byteField(header, layout::kMediaTypeOffset, media);
}

}  // namespace d88
