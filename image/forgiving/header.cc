// Judging a disk header: its table length, which entries are tracks, and
// whether it can be a disk at all.

#include "image/forgiving/walker.h"

#include <algorithm>

#include "image/layout.h"

namespace d88 {
namespace forgiving {
namespace detail {

namespace {

// A table shorter than 164 entries (other than the 160 of a 672-byte
// header) is taken only where a record header that could start a track
// stands at its end, e bytes into the header's bytes.
bool recordAt(const uint8_t* bytes, uint64_t offset, uint32_t e) {
  if (e == kShortHeaderSize) return true;
  if (e + kRecordHeaderSize > kDiskHeaderSize) return false;
  const Record r = layout::decodeRecord(bytes + e, offset + e, 0);
  return r.id.n <= kMaxSoundSizeCode && r.count != 0 &&
         fitsTracks(r.id, kTrackCount);
}

// The distinct starts of v's used entries into starts (kTrackCount at
// most), in increasing order; their number.
int distinctStarts(const HeaderView& v, uint32_t* starts) {
  int count = 0;
  for (int t = 0; t < v.entries; ++t) {
    if (v.use[t] == EntryUse::kUsed) starts[count++] = v.header.trackTable[t];
  }
  std::sort(starts, starts + count);
  return static_cast<int>(std::unique(starts, starts + count) - starts);
}

}  // namespace

HeaderView examine(const uint8_t* bytes, uint64_t offset, uint64_t size) {
  HeaderView v;
  v.header = layout::decodeDisk(bytes, offset);
  const uint64_t remaining = size - offset;
  // The table ends where the first track starts: entries are read in order
  // while they stand before the smallest non-zero entry seen so far. An
  // entry that points at or before its own place, or where no record
  // stands, ends no table: it points inside the header (unused).
  // A disk of 672 bytes in all is a blank disk's 160-entry header.
  if (v.header.sizeField == kShortHeaderSize) v.entries = kShortTrackEntries;
  uint32_t smallest = 0;
  for (int t = 0; t < v.entries; ++t) {
    const uint32_t e = v.header.trackTable[t];
    if (e == 0 || (smallest != 0 && e >= smallest)) continue;
    if (e >= kDiskHeaderSize) {
      smallest = e;
      continue;
    }
    const uint64_t room =
        e < layout::kTrackTableOffset
            ? 0
            : (e - layout::kTrackTableOffset) / layout::kTrackEntrySize;
    if (room <= static_cast<uint64_t>(t) || !recordAt(bytes, offset, e)) {
      continue;
    }
    smallest = e;
    v.entries = static_cast<int>(room);
  }
  v.headerSize = static_cast<uint32_t>(
      layout::kTrackTableOffset +
      static_cast<size_t>(v.entries) * layout::kTrackEntrySize);
  bool past = false;
  for (int t = 0; t < v.entries; ++t) {
    const uint32_t e = v.header.trackTable[t];
    if (e == 0) continue;
    if (e == v.header.sizeField) {
      v.use[t] = EntryUse::kUnusedSize;
    } else if (e >= remaining) {
      v.use[t] = EntryUse::kUnusedPast;
      past = true;
    } else if (e < v.headerSize) {
      v.use[t] = EntryUse::kUnusedInside;
      v.anyInside = true;
    } else {
      v.use[t] = EntryUse::kUsed;
      v.anyUsed = true;
      v.maxUsed = std::max(v.maxUsed, e);
    }
  }
  const uint32_t sizeField = v.header.sizeField;
  v.plausible = !(past && !v.anyUsed) &&
                !(sizeField != 0 && sizeField < kShortHeaderSize);
  return v;
}

bool fitsTracks(const SectorId& id, int entries) {
  if (id.h > 1) return false;
  return 2 * int{id.c} + int{id.h} < entries ||
         (id.h == 0 && int{id.c} < entries);
}

bool Walker::soundTrack(uint64_t at, uint64_t boundary, int entries,
                        bool toCount) {
  for (uint32_t position = 0; position < kMaxSoundRecords; ++position) {
    if (at >= boundary || boundary - at < kRecordHeaderSize) {
      return position > 0 && !toCount;
    }
    uint8_t h[kRecordHeaderSize];
    if (readBytes(at, h, kRecordHeaderSize) < kRecordHeaderSize) return false;
    const Record r = layout::decodeRecord(h, at, position);
    if (r.id.n > kMaxSoundSizeCode || r.count == 0 ||
        !fitsTracks(r.id, entries) ||
        boundary - r.dataOffset() < r.dataSize) {
      return false;
    }
    at = r.end();
    if (position + 1 == r.count || position + 1 == swapBytes16(r.count)) {
      return true;
    }
  }
  return true;
}

uint64_t Walker::chainEnd(uint64_t at, uint64_t limit) {
  for (uint32_t position = 0; position < kMaxRecordsPerWalk && at < limit;
       ++position) {
    uint8_t h[kRecordHeaderSize];
    if (at > size_ || size_ - at < kRecordHeaderSize) break;
    if (readBytes(at, h, kRecordHeaderSize) < kRecordHeaderSize) break;
    const Record r = layout::decodeRecord(h, at, position);
    if (r.count == 0 || r.end() > size_) break;
    at = r.end();
    if (position + 1 == r.count || position + 1 == swapBytes16(r.count)) break;
  }
  return at;
}

uint64_t Walker::soundExtent(uint64_t at, uint64_t limit, SectorId* id,
                             bool* whole) {
  uint16_t count = 0;
  for (uint32_t position = 0; position < kMaxSoundRecords && !stopped();
       ++position) {
    const uint64_t extent = trackExtent(at, limit, id, whole, position);
    if (extent != 0) return extent;
    // A record whose ID no sound record carries: walk past it while it
    // frames like its track's records (the same count, its data inside).
    uint8_t h[kRecordHeaderSize];
    if (at >= limit || limit - at < kRecordHeaderSize ||
        readBytes(at, h, kRecordHeaderSize) < kRecordHeaderSize) {
      break;
    }
    const Record r = layout::decodeRecord(h, at, position);
    if (position == 0) count = r.count;
    if (r.count == 0 || r.count != count || position + 1 >= count ||
        limit - r.dataOffset() < r.dataSize) {
      break;
    }
    at = r.end();
  }
  *whole = false;
  return 0;
}

bool Walker::wellFramed(const HeaderView& v) {
  const uint64_t offset = v.header.offset;
  const uint32_t sizeField = v.header.sizeField;
  if (!v.anyUsed || v.anyInside || sizeField < v.headerSize ||
      sizeField > size_ - offset) {
    return false;
  }
  // The tracks in index order, each starting where the one before ends.
  uint64_t expect = v.headerSize;
  for (int t = 0; t < v.entries && !stopped(); ++t) {
    if (v.use[t] == EntryUse::kUnusedPast) return false;
    if (v.use[t] != EntryUse::kUsed) continue;
    if (v.header.trackTable[t] != expect) return false;
    uint64_t at = offset + expect;
    uint16_t count = 0;
    for (uint32_t position = 0;; ++position) {
      uint8_t h[kRecordHeaderSize];
      if (size_ - at < kRecordHeaderSize ||
          readBytes(at, h, kRecordHeaderSize) < kRecordHeaderSize) {
        return false;
      }
      const Record r = layout::decodeRecord(h, at, position);
      if (position == 0) count = r.count;
      if (r.count != count || count == 0 || r.end() > offset + sizeField) {
        return false;
      }
      at = r.end();
      if (position + 1 == count) break;
    }
    expect = at - offset;
  }
  return expect == sizeField;
}

bool Walker::ownTrackAt(const HeaderView& v, uint32_t start, uint64_t limit) {
  const uint32_t sizeField = v.header.sizeField;
  if (start >= sizeField || sizeField > size_ - v.header.offset) return false;
  SectorId id;
  bool whole = false;
  if (trackExtent(v.header.offset + start, limit, &id, &whole) == 0) return false;
  for (int t = 0; t < v.entries; ++t) {
    if (v.use[t] == EntryUse::kUsed && v.header.trackTable[t] == start &&
        2 * int{id.c} + int{id.h} == t) {
      return true;
    }
  }
  return false;
}

void Walker::frameEntries(HeaderView& v) {
  const uint64_t offset = v.header.offset;
  const uint64_t remaining = size_ - offset;
  const uint32_t sizeField = v.header.sizeField;
  const bool sizeInside = sizeField >= v.headerSize && sizeField < remaining;
  const bool diskAtSize = sizeInside && plausibleAt(offset + sizeField);
  const auto nextStart = [&](uint32_t after) {
    uint64_t next = size_;
    for (int t = 0; t < v.entries; ++t) {
      const uint32_t e = v.header.trackTable[t];
      if (v.use[t] == EntryUse::kUsed && e > after) {
        next = std::min<uint64_t>(next, offset + e);
      }
    }
    return next;
  };
  // Entries equal to the size field: a track where sound records of one of
  // them start (the first record's 2C + H its index).
  if (sizeInside && !diskAtSize) {
    SectorId id;
    bool whole = false;
    const bool sound =
        soundExtent(offset + sizeField, nextStart(sizeField), &id, &whole) != 0 &&
        fitsTracks(id, v.entries);
    bool any = false;
    for (int t = 0; t < v.entries && sound; ++t) {
      any = any || (v.use[t] == EntryUse::kUnusedSize && 2 * id.c + id.h == t);
    }
    if (any) {
      for (int t = 0; t < v.entries; ++t) {
        if (v.use[t] == EntryUse::kUnusedSize) v.use[t] = EntryUse::kUsed;
      }
    }
  }
  // The distinct starts, in order.
  uint32_t starts[kTrackCount];
  int count = distinctStarts(v, starts);
  // Starts the size field covers are the disk's; past it, a start after a
  // gap in the records is the disk's only when no disk stands in the gap
  // and sound records start there (one at least, whose ID fits the table).
  // Past a disk, nothing is.
  uint32_t strayFrom = UINT32_MAX;  // every start from here on is stray
  uint32_t strays[kTrackCount];
  int strayCount = 0;
  uint64_t reach = offset + v.headerSize;
  for (int i = 0; i < count && !stopped(); ++i) {
    const uint64_t at = offset + starts[i];
    const uint64_t limit = i + 1 < count ? offset + starts[i + 1] : size_;
    if (diskAtSize && starts[i] >= sizeField) {
      strayFrom = starts[i];
      break;
    }
    const bool covered = !diskAtSize && sizeInside && starts[i] < sizeField;
    if (!covered && !diskAtSize && at > reach) {
      if ((plausibleAt(reach) || nextDiskFrom(reach) != kNoDisk) &&
          !ownTrackAt(v, starts[i], limit)) {
        strayFrom = starts[i];
        break;
      }
      SectorId id;
      bool whole = false;
      if (soundExtent(at, limit, &id, &whole) == 0 || !fitsTracks(id, v.entries)) {
        strays[strayCount++] = starts[i];
        continue;
      }
    }
    reach = std::max(reach, chainEnd(at, limit));
  }
  v.anyUsed = false;
  v.maxUsed = 0;
  for (int t = 0; t < v.entries; ++t) {
    if (v.use[t] != EntryUse::kUsed) continue;
    const uint32_t e = v.header.trackTable[t];
    if (e >= strayFrom || std::find(strays, strays + strayCount, e) !=
                              strays + strayCount) {
      v.use[t] = EntryUse::kStray;
      continue;
    }
    v.anyUsed = true;
    v.maxUsed = std::max(v.maxUsed, e);
  }
}

bool Walker::judge(HeaderView& v, bool evidence) {
  if (!v.plausible) return false;
  const uint64_t offset = v.header.offset;
  const uint64_t remaining = size_ - offset;
  const uint32_t sizeField = v.header.sizeField;
  v.knownMedia = mediaName(v.header.media) != nullptr;
  if (!v.anyUsed) {
    // A blank disk: no tracks, and a header that says so.
    if (!v.knownMedia) return false;
    if (sizeField == kShortHeaderSize) {
      v.headerSize = kShortHeaderSize;
      v.entries = kShortTrackEntries;
      return true;
    }
    return sizeField == kDiskHeaderSize;
  }
  const bool suspicious = evidence || !v.knownMedia || sizeField == 0 ||
                          sizeField > remaining || v.anyInside;
  if (!suspicious) return true;
  if (wellFramed(v)) return true;
  // Evidence from the records: at least half of the distinct track starts
  // begin a sound walk (one will do where the strict reading has a disk).
  uint32_t starts[kTrackCount];
  int count = distinctStarts(v, starts);
  // (Past junk, a walk must reach its count: a walk cut by the image's end
  // or the next start is no evidence there.) Where the strict reading has
  // a disk (a size field points there), one track that starts with sound
  // records will do.
  int sound = 0, starting = 0;
  for (int i = 0; i < count && !stopped(); ++i) {
    const uint64_t boundary = i + 1 < count ? offset + starts[i + 1] : size_;
    if (soundTrack(offset + starts[i], boundary, v.entries, evidence)) ++sound;
    SectorId id;
    bool whole = false;
    if (trackExtent(offset + starts[i], boundary, &id, &whole) != 0 &&
        fitsTracks(id, v.entries)) {
      ++starting;
    }
  }
  if (sound > 0 && 2 * sound >= count) return true;
  if (starting == 0 || evidence) return false;
  for (int k = 0; k < reader_.diskCount(); ++k) {
    uint64_t strict = 0;
    if (reader_.diskOffset(k, &strict) == Status::kOk && strict == offset) {
      return true;
    }
  }
  return false;
}

}  // namespace detail
}  // namespace forgiving
}  // namespace d88
