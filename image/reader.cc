/*
 * Finds an image's disks by adding up their size fields, then walks a track's records one after
 * another and reads sector data, all through one raw read that remembers the first error. A
 * successful open comes first, since it sets the source and the disk offsets the other calls use.
 * Offsets are added as signed 32-bit values, and a sum that turns negative is out of reach.
 * findRecord keeps the records it passes in an index per track start, so a later search answers
 * from memory and reads on only from where the earlier walk stopped.
 */
#include "d88/reader.h"

#include <cstdlib>
#include <cstring>

#include "image/layout.h"

namespace d88 {

using layout::addMod32;
using layout::readLE16;
using layout::readLE32;
using layout::toSigned32;

namespace {

// How many tracks can be indexed at once; a further one takes over a slot in rotation.
constexpr unsigned kIndexSlots = 64;

// What the index keeps of a record: all of its header that the library
// reads, so that a match costs no read.
struct IndexEntry {
  uint64_t offset;
  SectorId id;
  uint16_t dataSize;
  uint16_t count;
  uint8_t density, deleted, status;
};
// The fields take 8 + 4 + 2 + 2 + 3 = 19 bytes, which the alignment of the uint64_t pads to 24.
static_assert(sizeof(IndexEntry) == 24, "24 bytes a record in the index");

}  // namespace

// The records the strict walk has passed on the track starting at start;
// complete when the walk has ended there by its own rules.
struct Reader::IndexedTrack {
  uint64_t start;
  // Owned by the slot. Entry i is the record at position i, so no position is stored.
  IndexEntry* entries;
  uint32_t size;
  uint32_t capacity;
  // Tells an empty slot, zeroed by calloc, from one that indexes a track starting at 0.
  bool used;
  bool complete;
  bool cutShort;  // complete because the image ends inside a header
};

namespace layout {

Record decodeRecord(const uint8_t* h, uint64_t offset, uint32_t position) {
  Record r;
  r.id = SectorId{h[kRecordCOffset], h[kRecordHOffset], h[kRecordROffset],
                  h[kRecordNOffset]};
  // Low byte first: the bytes 00 01 give 256.
  r.count = static_cast<uint16_t>(readLE16(h + kRecordSectorCountOffset));
  r.density = h[kRecordDensityOffset];
  r.deleted = h[kRecordDeletedOffset];
  r.status = h[kRecordStatusOffset];
  r.dataSize = static_cast<uint16_t>(readLE16(h + kRecordDataSizeOffset));
  r.position = position;
  r.offset = offset;
  return r;
}

DiskHeader decodeDisk(const uint8_t* h, uint64_t offset) {
  DiskHeader d;
  d.offset = offset;
  std::memcpy(d.name, h + kDiskNameOffset, kDiskNameSize);
  d.writeProtect = h[kWriteProtectOffset];
  d.media = h[kMediaTypeOffset];
  d.sizeField = readLE32(h + kDiskSizeOffset);
  for (int t = 0; t < kTrackCount; ++t) {
    d.trackTable[t] =
        readLE32(h + kTrackTableOffset + kTrackEntrySize * static_cast<size_t>(t));
  }
  return d;
}

}  // namespace layout

// An entry that is zero or, read as signed, above the size field leaves the place with its initial
// status. Otherwise the start is the disk's offset plus the entry modulo 2^32: offset 0x1000 and
// entry 0x2B0 give 0x12B0. Entries from 0x80000000 up count as negative, so the sign of the sum
// decides whether they can be reached.
TrackPlace locateTrack(const DiskHeader& disk, int track) {
  TrackPlace place;
  if (track < 0 || track >= kTrackCount) return place;
  const int32_t entry = toSigned32(disk.trackTable[track]);
  if (entry == 0 || entry > toSigned32(disk.sizeField)) return place;
  const int32_t start =
      addMod32(toSigned32(static_cast<uint32_t>(disk.offset)), entry);
  if (start < 0) {
    place.status = Status::kUnreachable;
    return place;
  }
  place.status = Status::kOk;
  place.start = static_cast<uint64_t>(start);
  return place;
}

Reader::~Reader() { close(); }

size_t Reader::readAt(uint64_t offset, uint8_t* dest, size_t n, bool* failed) {
  *failed = false;
  if (source_ == nullptr) {
    *failed = true;
    return 0;
  }
  const ReadResult r = source_->read(offset, dest, n);
  if (r.error != 0) {
    *failed = true;
    // Later errors do not replace the first; close resets it.
    if (readError_ == 0) readError_ = r.error;
  }
  return r.got;
}

bool Reader::open(ByteSource& source) {
  close();
  source_ = &source;
  uint8_t header[kDiskHeaderSize];
  int32_t offset = 0;
  while (numDisks_ < kMaxDisks) {
    diskOffsets_[numDisks_] = offset;
    if (offset < 0) break;  // a size field moved the offset backwards
    bool failed = false;
    if (readAt(static_cast<uint64_t>(offset), header, kDiskHeaderSize,
               &failed) < kDiskHeaderSize) {
      break;
    }
    // A size field of 0 leads back to the same header, so the loop then runs until kMaxDisks or a
    // failed read.
    offset = addMod32(
        offset, toSigned32(readLE32(header + layout::kDiskSizeOffset)));
    // Counted only after a full header at a non-negative offset, which the unsigned casts in
    // diskOffset and readDisk rely on.
    ++numDisks_;
  }
  // A header cut short by the end of the image merely ends the list; only a read error makes open
  // fail.
  return readError_ == 0;
}

void Reader::close() {
  // Must come before index_ is freed, because the slots hold the only pointers to their entries.
  dropIndex();
  std::free(index_);
  index_ = nullptr;
  source_ = nullptr;
  readError_ = 0;
  numDisks_ = 0;
}

Status Reader::diskOffset(int index, uint64_t* offset) const {
  if (index < 0 || index >= numDisks_) return Status::kNoSuchDisk;
  *offset = static_cast<uint64_t>(diskOffsets_[index]);
  return Status::kOk;
}

Status Reader::readDisk(int index, DiskHeader* out) {
  if (index < 0 || index >= numDisks_) return Status::kNoSuchDisk;
  const uint64_t offset = static_cast<uint64_t>(diskOffsets_[index]);
  uint8_t header[kDiskHeaderSize];
  bool failed = false;
  if (readAt(offset, header, kDiskHeaderSize, &failed) < kDiskHeaderSize) {
    return failed ? Status::kReadError : Status::kCutShort;
  }
  *out = layout::decodeDisk(header, offset);
  return Status::kOk;
}

Status Reader::readHeaderAt(uint64_t offset, uint32_t position, Record* out) {
  uint8_t header[kRecordHeaderSize];
  bool failed = false;
  if (readAt(offset, header, kRecordHeaderSize, &failed) < kRecordHeaderSize) {
    return failed ? Status::kReadError : Status::kCutShort;
  }
  *out = layout::decodeRecord(header, offset, position);
  return Status::kOk;
}

// Any status but kOk is kept and returned again by later calls, without another read. The last
// record is still returned with kOk while status_ already holds kEnd: with a count of 16, the
// record at position 15 raises position_ to 16 and the following call reports the end.
Status RecordCursor::next(Record* out) {
  if (status_ != Status::kOk) return status_;
  if (position_ >= kMaxRecordsPerWalk) return status_ = Status::kEnd;
  Record record;
  const Status s = reader_->readHeaderAt(next_, position_, &record);
  if (s != Status::kOk) return status_ = s;
  if (record.count == 0) return status_ = Status::kEnd;
  *out = record;
  ++position_;
  next_ = record.end();
  // This record's position equals its count minus 1: the walk ends here.
  if (position_ == record.count) status_ = Status::kEnd;
  return Status::kOk;
}

RecordCursor Reader::records(const DiskHeader& disk, int track) {
  const TrackPlace place = locateTrack(disk, track);
  return RecordCursor(this, place.start, place.status);
}

// Walks from the start of the track, as a record's place depends on the data sizes before it. A
// walk that ends normally gives kNotFound; other failures pass through.
Status Reader::recordAt(const DiskHeader& disk, int track, uint32_t position,
                        Record* out) {
  RecordCursor cursor = records(disk, track);
  Record record;
  for (;;) {
    const Status s = cursor.next(&record);
    if (s == Status::kEnd) return Status::kNotFound;
    if (s != Status::kOk) return s;
    if (record.position == position) {
      *out = record;
      return Status::kOk;
    }
  }
}

void Reader::dropIndex() {
  if (index_ != nullptr) {
    for (unsigned i = 0; i < kIndexSlots; ++i) {
      std::free(index_[i].entries);
      index_[i] = IndexedTrack{};
    }
  }
  indexedRecords_ = 0;
  nextSlot_ = 0;
}

// The index of the track starting at start, made when there is none; null
// when no memory could be had for it (the search then walks unindexed).
Reader::IndexedTrack* Reader::indexFor(uint64_t start) {
  if (index_ == nullptr) {
    index_ = static_cast<IndexedTrack*>(
        std::calloc(kIndexSlots, sizeof(IndexedTrack)));
    if (index_ == nullptr) return nullptr;
  }
  for (unsigned i = 0; i < kIndexSlots; ++i) {
    if (index_[i].used && index_[i].start == start) return &index_[i];
  }
  // Has to happen before a slot is chosen, since it frees the entries of all slots and resets
  // nextSlot_.
  if (indexedRecords_ >= kMaxIndexedRecords) dropIndex();
  IndexedTrack* slot = &index_[nextSlot_];
  nextSlot_ = (nextSlot_ + 1) % kIndexSlots;
  // indexedRecords_ counts reserved capacity, not filled entries, so the replaced slot gives back
  // its capacity.
  indexedRecords_ -= slot->capacity;
  std::free(slot->entries);
  *slot = IndexedTrack{start, nullptr, 0, 0, true, false, false};
  return slot;
}

Status Reader::findRecord(const DiskHeader& disk, int track, SectorId id,
                          Record* out) {
  const TrackPlace place = locateTrack(disk, track);
  if (place.status != Status::kOk) return place.status;
  // Tested before indexFor, so that a closed reader allocates no index.
  if (source_ == nullptr) return Status::kNotFound;

  IndexedTrack* indexed = indexFor(place.start);
  uint64_t next = place.start;
  uint32_t position = 0;
  if (indexed != nullptr) {
    // Entries stand in walk order and the unread rest comes after them, so of several records with
    // the same ID the first on the track is found.
    for (uint32_t i = 0; i < indexed->size; ++i) {
      if (indexed->entries[i].id == id) {
        const IndexEntry& e = indexed->entries[i];
        Record r;
        r.id = e.id;
        r.count = e.count;
        r.density = e.density;
        r.deleted = e.deleted;
        r.status = e.status;
        r.dataSize = e.dataSize;
        r.position = i;
        r.offset = e.offset;
        *out = r;
        return Status::kOk;
      }
    }
    // The whole track was walked before, so a miss repeats the outcome of that walk without
    // reading.
    if (indexed->complete) {
      return indexed->cutShort ? Status::kCutShort : Status::kNotFound;
    }
    if (indexed->size > 0) {
      const IndexEntry& last = indexed->entries[indexed->size - 1];
      // Resumes right behind the last indexed record: one at 0x2B0 with 256 data bytes leads to
      // 0x2B0 + 16 + 256 = 0x3C0.
      next = last.offset + kRecordHeaderSize + last.dataSize;
      position = indexed->size;
    }
  }
  // Go on with the walk where the index ends, adding to it.
  Status ended = Status::kNotFound;
  for (;;) {
    if (position >= kMaxRecordsPerWalk) break;
    Record record;
    const Status s = readHeaderAt(next, position, &record);
    // The entries gathered so far stay, and the next search resumes after them.
    if (s == Status::kReadError) return s;  // not complete: tried again
    if (s == Status::kCutShort) {
      ended = s;
      break;
    }
    if (record.count == 0) break;
    if (indexed != nullptr) {
      if (indexed->size == indexed->capacity) {
        // Capacity goes 32, 64, 128 and so on; only the increase is held against
        // kMaxIndexedRecords, as the present capacity is already counted.
        const uint32_t grown = indexed->capacity == 0 ? 32 : indexed->capacity * 2;
        void* more = indexedRecords_ + (grown - indexed->capacity) <=
                             kMaxIndexedRecords
                         ? std::realloc(indexed->entries,
                                        grown * sizeof(IndexEntry))
                         : nullptr;
        if (more == nullptr) {
          // Out of room: this track is walked unindexed from now on.
          indexedRecords_ -= indexed->capacity;
          // A failed realloc leaves the old block allocated, so it is freed here. The cleared slot
          // no longer matches this start.
          std::free(indexed->entries);
          *indexed = IndexedTrack{};
          indexed = nullptr;
        } else {
          indexedRecords_ += grown - indexed->capacity;
          indexed->entries = static_cast<IndexEntry*>(more);
          indexed->capacity = grown;
        }
      }
      if (indexed != nullptr) {
        indexed->entries[indexed->size++] =
            IndexEntry{record.offset, record.id, record.dataSize, record.count,
                       record.density, record.deleted, record.status};
      }
    }
    // Its position is its count - 1: the walk ends with this record, also
    // when the search ends here by a match.
    const bool last = position + 1 == record.count;
    // Set before the match is tested, because a match returns at once and would leave a finished
    // walk marked as open.
    if (last && indexed != nullptr) indexed->complete = true;
    if (record.id == id) {
      *out = record;
      return Status::kOk;
    }
    if (last) break;
    ++position;
    next = record.end();
  }
  if (indexed != nullptr) {
    indexed->complete = true;
    indexed->cutShort = ended == Status::kCutShort;
  }
  return ended;
}

Status Reader::readData(const Record& record, uint8_t* dest, size_t max,
                        size_t* got) {
  // A record longer than max is read only in part, and that still counts as kOk.
  const size_t want = record.dataSize < max ? record.dataSize : max;
  bool failed = false;
  *got = want > 0 ? readAt(record.dataOffset(), dest, want, &failed) : 0;
  if (failed) return Status::kReadError;
  return *got < want ? Status::kCutShort : Status::kOk;
}

}  // namespace d88
