/*
 * Reads a D88 image leniently: it works out for itself where each disk and track ends, and notes
 * each oddity as a Finding instead of giving up. read() runs a Walker, which measures the image
 * first because the later bounds are taken against that size, then goes from disk to disk. For
 * each disk the header's track entries are sorted into used and unused ones, the disk's end is
 * settled, and the records of each track are walked up to its boundary. Beside this, the Reader's
 * own cursor walks the same tracks, so that a finding can tell what a strict reading makes of
 * them. explain() later turns a finding's numbers into text, and their meaning depends on the
 * kind.
 */
#include "d88/forgiving.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "image/layout.h"

// Built with exceptions, unlike the rest of the library, so that an
// allocation failure of the containers is caught here and reported as
// Outcome::kOutOfMemory; nothing leaves read().

namespace d88 {
namespace forgiving {

namespace {

using layout::readLE32;

// The track table follows 32 other bytes and has four bytes per entry: 32 + 160 * 4 = 672, against
// 32 + 164 * 4 = 688 for the full header.
constexpr uint32_t kShortHeaderSize = 0x2A0;  // 672: 160 entries
constexpr int kShortTrackEntries = 160;
constexpr uint8_t kPadding1A = 0x1A;

// Slot of a track in the per-disk counters; the disk as a whole is last.
constexpr int kDiskSlot = kTrackCount;

struct ReadFailed {};  // thrown inside read() only, caught there

// Serves a single reading. It holds references to the reader and the result, so both must outlive
// it, and its record and step budgets run over the whole image without being reset between disks.
class Walker {
 public:
  Walker(Reader& reader, Reading& out) : reader_(reader), out_(out) {}

  void run();

 private:
  // Bytes at offset; throws ReadFailed when the source failed.
  size_t readBytes(uint64_t offset, uint8_t* dest, size_t n) {
    bool failed = false;
    const size_t got = reader_.readAt(offset, dest, n, &failed);
    // A short count without failure is handed back, since it only means the image ended; callers
    // compare it with the number of bytes they asked for.
    if (failed) throw ReadFailed{};
    return got;
  }
  bool byteAt(uint64_t offset);
  uint64_t probeSize();
  // 0x1A or 0x00 when every byte of [from, to) is that byte; -1 otherwise.
  int paddingByte(uint64_t from, uint64_t to);

  struct HeaderView {
    DiskHeader header;
    uint32_t headerSize = kDiskHeaderSize;
    int entries = kTrackCount;
    // Stays false in a view that examine() never filled, which is how run() turns away a remainder
    // too short for a header.
    bool plausible = false;
    // Per entry: 0 none, 1 used, 2 unused (size), 3 unused (past the end).
    uint8_t use[kTrackCount] = {};
    // The largest used entry, hence the start of the last track; countWalkEnd() sets out from here
    // when the disk's end is in doubt.
    uint32_t maxUsed = 0;
    bool anyUsed = false;
  };
  HeaderView examine(const uint8_t* bytes, uint64_t offset);
  bool plausibleAt(uint64_t offset);
  // End (relative to the disk) of the records from start walked by their
  // count, read either way round, within the image.
  uint64_t countWalkEnd(uint64_t diskOffset, uint32_t start);

  void add(Finding f);
  void beginDisk() {
    std::memset(total_, 0, sizeof(total_));
    std::memset(kept_, 0, sizeof(kept_));
  }
  void endDisk(int disk);

  void readDisk(int index, uint64_t offset, const HeaderView& view);
  void walkTrack(Disk& disk, Track& track, uint64_t boundary, bool nextTrack);
  StrictTrack strictView(const DiskHeader& header, int track);

  Reader& reader_;
  Reading& out_;
  uint64_t size_ = 0;
  // Counts over all disks. Once it reaches kMaxKeptRecords, records are still walked and counted
  // but no longer stored.
  size_t keptRecords_ = 0;
  // Records walked by the strict cursor over all disks, held to kMaxStrictSteps.
  uint64_t strictSteps_ = 0;
  std::map<uint64_t, StrictTrack> strictByStart_;  // per disk
  // Findings seen and findings stored, by slot and kind. Both arrays start out uninitialised, so
  // beginDisk() must run before the first add().
  uint64_t total_[kTrackCount + 1][kFindingKinds];
  uint32_t kept_[kTrackCount + 1][kFindingKinds];
};

// A byte stands at offset. A read that fails counts as the end; the reader
// keeps its error, so the reading still ends with Outcome::kReadError.
bool Walker::byteAt(uint64_t offset) {
  uint8_t byte;
  bool failed = false;
  return reader_.readAt(offset, &byte, 1, &failed) == 1;
}

uint64_t Walker::probeSize() {
  // The smallest offset at which no byte arrives: first by doubling, then
  // by halving; about 2 * log2(size) reads.
  if (!byteAt(0)) return 0;
  uint64_t lo = 1;  // a byte stands at lo - 1
  uint64_t hi = 2;
  // The bound keeps hi * 2 from overflowing. For an image of 5 bytes, hi goes 2, 4, 8 and stops
  // with lo at 4; the halving then tries 6, which fails, and 5, which succeeds, and the result is
  // 5.
  while (hi < (uint64_t{1} << 62) && byteAt(hi - 1)) {
    lo = hi;
    hi *= 2;
  }
  // A byte at lo - 1, none at hi - 1 (or hi is the bound).
  while (hi - lo > 1) {
    const uint64_t mid = lo + (hi - lo) / 2;
    if (byteAt(mid - 1)) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  // If every doubling succeeded, hi stands at the bound without having been probed itself, so it
  // needs this last test.
  return byteAt(hi - 1) ? hi : lo;
}

// The first byte picks the padding value and the rest must equal it: 1A 1A gives 0x1A, but 1A 00
// gives -1, as does an empty range.
int Walker::paddingByte(uint64_t from, uint64_t to) {
  uint8_t buf[4096];
  int pad = -1;
  for (uint64_t at = from; at < to;) {
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>(sizeof(buf), to - at));
    const size_t got = readBytes(at, buf, want);
    if (got == 0) break;
    if (pad < 0) {
      if (buf[0] != kPadding1A && buf[0] != 0x00) return -1;
      pad = buf[0];
    }
    for (size_t i = 0; i < got; ++i) {
      if (buf[i] != pad) return -1;
    }
    at += got;
  }
  return pad;
}

// Classifies the track entries and judges whether the bytes can be a disk header. The caller must
// supply kDiskHeaderSize bytes and an offset below size_, or the subtraction for the remaining
// bytes would wrap.
Walker::HeaderView Walker::examine(const uint8_t* bytes, uint64_t offset) {
  HeaderView v;
  v.header = layout::decodeDisk(bytes, offset);
  const uint64_t remaining = size_ - offset;
  // Entries 160-163 of a 672-byte header are record bytes: the test looks
  // at the first 160 only.
  uint32_t smallest = 0;
  for (int t = 0; t < kShortTrackEntries; ++t) {
    const uint32_t e = v.header.trackTable[t];
    if (e != 0 && (smallest == 0 || e < smallest)) smallest = e;
  }
  // Only an exact 0x2A0 selects the short header. If the smallest entry is 680, the header keeps
  // its full size and that entry falls inside it, which speaks against a disk.
  if (smallest == kShortHeaderSize) {
    v.headerSize = kShortHeaderSize;
    v.entries = kShortTrackEntries;
  }
  bool inside = false;
  bool past = false;
  for (int t = 0; t < v.entries; ++t) {
    const uint32_t e = v.header.trackTable[t];
    if (e == 0) continue;
    // The order of these tests matters: an entry equal to the disk size is unused even if it also
    // lies past the image. With a 688-byte header, a size field of 1000 and 5000 bytes left, 1000
    // becomes 2, 6000 becomes 3, 688 becomes 1, and 100 counts as inside the header.
    if (e == v.header.sizeField) {
      v.use[t] = 2;
    } else if (e >= remaining) {
      v.use[t] = 3;
      past = true;
    } else if (e < v.headerSize) {
      inside = true;
    } else {
      v.use[t] = 1;
      v.anyUsed = true;
      v.maxUsed = std::max(v.maxUsed, e);
    }
  }
  const uint32_t sizeField = v.header.sizeField;
  // An entry inside the header rules the disk out; entries past the image do so only when no entry
  // is usable. A size field of 0 is let through, since readDisk() can work out the end, and so is
  // a table without tracks.
  v.plausible = !inside && !(past && !v.anyUsed) &&
                !(sizeField != 0 && sizeField < kShortHeaderSize);
  return v;
}

bool Walker::plausibleAt(uint64_t offset) {
  // The first comparison guards the subtraction in the second. A full 688 bytes are demanded even
  // where the header might turn out to be the short one.
  if (offset >= size_ || size_ - offset < kDiskHeaderSize) return false;
  uint8_t bytes[kDiskHeaderSize];
  if (readBytes(offset, bytes, kDiskHeaderSize) < kDiskHeaderSize) return false;
  return examine(bytes, offset).plausible;
}

uint64_t Walker::countWalkEnd(uint64_t diskOffset, uint32_t start) {
  uint64_t at = diskOffset + start;
  uint64_t end = at;
  for (uint32_t position = 0; position < kMaxRecordsPerWalk; ++position) {
    uint8_t h[kRecordHeaderSize];
    // A record's data size can carry the position past the image, so this is compared first;
    // otherwise size_ - at would wrap to a huge number.
    if (at > size_ || size_ - at < kRecordHeaderSize) break;
    if (readBytes(at, h, kRecordHeaderSize) < kRecordHeaderSize) break;
    const Record r = layout::decodeRecord(h, at, position);
    if (r.count == 0) break;
    // The end is clamped to the image, while the position moves on unclamped and ends the walk at
    // the next check.
    end = std::min<uint64_t>(r.end(), size_);
    at = r.end();
    // Sixteen records stored as 0x1000 would read as 4096; swapping gives 0x0010, and the walk
    // stops after 16 records. Stopping at whichever order is met first keeps it from running far
    // beyond the track.
    const uint32_t swapped =
        static_cast<uint32_t>(((r.count & 0xFFu) << 8) | (r.count >> 8));
    if (position + 1 == r.count || position + 1 == swapped) break;
  }
  return end - diskOffset;
}

// Counts each finding but stores it only while its track and kind, and the whole reading, are
// below their limits. A badly damaged image therefore cannot fill memory, and endDisk() can still
// tell how many were left out.
void Walker::add(Finding f) {
  const int slot = f.track < 0 ? kDiskSlot : f.track;
  const int kind = static_cast<int>(f.kind);
  ++total_[slot][kind];
  if (kept_[slot][kind] >= kMaxFindingsPerTrack ||
      out_.findings.size() >= kMaxFindings) {
    return;
  }
  ++kept_[slot][kind];
  out_.findings.push_back(f);
}

// Turns the gap between seen and stored findings into Omitted entries, so it has to run after the
// disk's last add() and before the next beginDisk() clears the counters.
void Walker::endDisk(int disk) {
  for (int slot = 0; slot <= kTrackCount; ++slot) {
    for (int kind = 0; kind < kFindingKinds; ++kind) {
      if (total_[slot][kind] > kept_[slot][kind]) {
        out_.omitted.push_back(Omitted{static_cast<FindingKind>(kind), disk,
                                       slot == kDiskSlot ? -1 : slot,
                                       total_[slot][kind] - kept_[slot][kind]});
      }
    }
  }
}

// Finds what the Reader itself makes of a track: its status, its start and the number of records
// its cursor yields. When the step budget runs out, known becomes false and the count must not be
// used.
StrictTrack Walker::strictView(const DiskHeader& header, int track) {
  StrictTrack s;
  const TrackPlace place = locateTrack(header, track);
  s.status = place.status;
  if (place.status != Status::kOk) return s;
  s.start = place.start;
  // Several entries may point at one start. Reusing the earlier result saves reading the records
  // again and spending the budget twice.
  const auto found = strictByStart_.find(place.start);
  if (found != strictByStart_.end()) return found->second;
  if (strictSteps_ >= kMaxStrictSteps) {
    s.known = false;
    return s;
  }
  RecordCursor cursor = reader_.records(header, track);
  Record r;
  for (;;) {
    const Status st = cursor.next(&r);
    // A failing source must end the whole reading; taken as the end of the track, it would pass
    // for a short but valid one.
    if (st == Status::kReadError) throw ReadFailed{};
    if (st != Status::kOk) {
      s.cutShort = st == Status::kCutShort;
      break;
    }
    ++s.records;
    if (++strictSteps_ >= kMaxStrictSteps) {
      s.known = false;
      break;
    }
  }
  strictByStart_[place.start] = s;
  return s;
}

bool isNominal(const Record& r) {
  // The test on N comes first because it keeps the shift within range. N 0 stands for 128 bytes, N
  // 1 for 256, N 2 for 512.
  return r.id.n <= kMaxSizeCode && r.dataSize == (uint64_t{128} << r.id.n);
}

// Collects the records from the track's offset up to boundary, an absolute offset, and does not
// simply trust the stored count. Expects track.strict to be filled already, since the findings on
// the count quote it. The loop notes oddities of single records; those that need the whole track
// follow after it.
void Walker::walkTrack(Disk& disk, Track& track, uint64_t boundary,
                       bool nextTrack) {
  auto records = std::make_shared<std::vector<Record>>();
  const int d = disk.index;
  const int t = track.index;
  uint64_t at = track.offset;
  uint32_t position = 0;
  std::unordered_set<uint32_t> ids;
  std::unordered_map<uint32_t, uint32_t> firstOf;
  uint32_t singles = 0, doubles = 0;
  int64_t firstOtherDensity = -1;
  bool firstSingle = false;
  uint16_t firstCount = 0;
  bool countsDisagree = false;
  bool countEnded = false;
  while (position < kMaxRecordsPerWalk) {
    if (at >= boundary || boundary - at < kRecordHeaderSize) break;
    uint8_t h[kRecordHeaderSize];
    if (readBytes(at, h, kRecordHeaderSize) < kRecordHeaderSize) break;
    bool zero = true;
    for (uint8_t b : h) zero = zero && b == 0;
    if (zero) break;  // filler between tracks
    Record r = layout::decodeRecord(h, at, position);
    // Past the record at which the count ends the track, only a record of
    // the same count goes on with it; other bytes are slack.
    if (countEnded && r.count != firstCount) break;
    Finding f;
    f.disk = d;
    f.track = t;
    f.record = position;
    f.offset = static_cast<int64_t>(at);

    if (position == 0) {
      firstCount = r.count;
    } else if (r.count != firstCount && !countsDisagree) {
      // Only the first disagreement is reported. The flag also switches off the end by count and
      // the comparison of counts after the loop, as no single count speaks for the track any more.
      countsDisagree = true;
      Finding c = f;
      c.kind = FindingKind::kCountMismatch;
      c.value = r.count;
      c.expected = firstCount;
      add(c);
    }
    // Packs the four ID bytes into one number, so C 1, H 0, R 3, N 1 becomes 0x01000301. explain()
    // unpacks it in the same order.
    const uint32_t key = (uint32_t{r.id.c} << 24) | (uint32_t{r.id.h} << 16) |
                         (uint32_t{r.id.r} << 8) | r.id.n;
    if (!ids.insert(key).second) {
      Finding c = f;
      c.kind = FindingKind::kDuplicateId;
      c.value = key;
      // firstOf is written only when an ID is new, so a third copy also refers to the first record
      // and not to the second.
      c.expected = firstOf[key];
      add(c);
    } else {
      firstOf[key] = position;
    }
    if (!isNominal(r)) {
      Finding c = f;
      c.kind = FindingKind::kDataSizeMismatch;
      c.value = r.dataSize;
      // A zero here tells explain() that N gives no sector size. The strict value carries N itself
      // for this kind, not a result of the strict walk.
      c.expected = r.id.n <= kMaxSizeCode ? uint64_t{128} << r.id.n : 0;
      c.strictValue = r.id.n;
      add(c);
    }
    if (r.status == kStatusIdCrcError || r.status == kStatusDataCrcError) {
      Finding c = f;
      c.kind = FindingKind::kCrcError;
      c.value = r.status;
      add(c);
    }
    if (r.deleted == kDeletedData) {
      Finding c = f;
      c.kind = FindingKind::kDeletedData;
      c.value = r.deleted;
      add(c);
    }
    // These statuses are kept apart from the CRC errors above, and a record without data bytes
    // belongs here whatever its status.
    if (r.status == kStatusNoAddressMark || r.status == kStatusNoDataMark ||
        r.dataSize == 0) {
      Finding c = f;
      c.kind = FindingKind::kNoData;
      c.value = r.status;
      c.expected = r.dataSize;
      add(c);
    }
    if (r.density == kSingleDensity) {
      ++singles;
    } else {
      ++doubles;
    }
    if (position == 0) {
      // The first record sets the density to compare with; the first one that differs is
      // remembered as the place to report if the track turns out mixed.
      firstSingle = r.density == kSingleDensity;
    } else if (firstOtherDensity < 0 &&
               (r.density == kSingleDensity) != firstSingle) {
      firstOtherDensity = position;
    }
    // The loop has already made sure that the header fits before the boundary, so the subtraction
    // cannot wrap. With 100 bytes left and a data size of 256, the finding holds 100 and 256.
    const bool overlaps = boundary - r.dataOffset() < r.dataSize;
    if (overlaps) {
      Finding c = f;
      c.kind = FindingKind::kRecordOverlap;
      c.value = boundary - r.dataOffset();
      c.expected = r.dataSize;
      c.strictValue = nextTrack ? 1 : 0;
      add(c);
    }
    // Past the limit only the storing stops. recordCount can then be larger than the number of
    // records held.
    if (keptRecords_ < kMaxKeptRecords) {
      if (records->size() == records->capacity()) {
        // Capacity is asked for in steps of 32, 64, 128 and so on; the surplus is given back after
        // the loop if more than 64 places stay empty.
        records->reserve(records->empty() ? 32 : records->size() * 2);
      }
      records->push_back(r);
      ++keptRecords_;
    }
    ++position;
    // The overlapping record is kept, but its end lies outside the track, so no further header is
    // looked for.
    if (overlaps) break;
    at = r.end();
    const uint32_t swappedFirst =
        static_cast<uint32_t>(((firstCount & 0xFFu) << 8) | (firstCount >> 8));
    if (!countsDisagree &&
        (position == firstCount || position == swappedFirst)) {
      // Reaching the count does not end the loop by itself. If 18 records all carry the count 16,
      // the last two are still taken, and the difference is reported below.
      countEnded = true;
    }
  }
  track.recordCount = position;
  const uint32_t found = position;
  Finding f;
  f.disk = d;
  f.track = t;
  f.offset = static_cast<int64_t>(track.offset);
  // The value -1 says that there is no usable strict count, because the track was not located or
  // the step budget ran out; explain() then words its text without a number.
  f.strictValue = track.strict.known && track.strict.status == Status::kOk
                      ? static_cast<int64_t>(track.strict.records)
                      : -1;
  if (found > 0 && !countsDisagree && firstCount != found) {
    const uint32_t swapped =
        static_cast<uint32_t>(((firstCount & 0xFFu) << 8) | (firstCount >> 8));
    f.value = firstCount;
    // A stored 0x1000 is 4096; with 16 records found, the swapped value 0x0010 matches and
    // explains the difference. Any other mismatch is reported with the number found.
    if (swapped == found) {
      f.kind = FindingKind::kSwappedCount;
      f.expected = swapped;
      // Corrects the count in the decoded records, so that users of the result see the number
      // actually found.
      for (Record& r : *records) r.count = static_cast<uint16_t>(swapped);
    } else {
      f.kind = FindingKind::kCountMismatch;
      f.expected = found;
    }
    add(f);
  }
  if (singles > 0 && doubles > 0) {
    f.kind = FindingKind::kMixedDensity;
    // The same Finding is used again, so its fields are set anew; the strict count from above
    // would mean nothing for densities.
    f.record = firstOtherDensity;
    f.value = singles;
    f.expected = doubles;
    f.strictValue = -1;
    add(f);
  }
  if (records->capacity() > records->size() + 64) records->shrink_to_fit();
  track.records = std::move(records);
}

// Builds one Disk and appends it to the result, where run() reads its size to find the next one.
// The view must come from examine() at this same offset and be plausible. The end is settled
// before any track is walked, since it bounds the last one.
void Walker::readDisk(int index, uint64_t offset, const HeaderView& view) {
  Disk disk;
  disk.index = index;
  disk.header = view.header;
  disk.headerSize = view.headerSize;
  disk.trackEntries = view.entries;
  disk.strictSameOffset =
      index < reader_.diskCount() &&
      reader_.diskOffset(index) == static_cast<int64_t>(offset);
  beginDisk();
  // The cached results belong to the previous disk's header, and the same start may hold other
  // records here.
  strictByStart_.clear();
  const uint64_t remaining = size_ - offset;
  const uint32_t sizeField = view.header.sizeField;

  Finding f;
  f.disk = index;
  f.offset = static_cast<int64_t>(offset);
  if (view.headerSize == kShortHeaderSize) {
    f.kind = FindingKind::kHeader672;
    f.value = kShortHeaderSize;
    add(f);
  }
  if (view.header.nameLength() == kDiskNameSize) {
    f.kind = FindingKind::kNameUnterminated;
    add(f);
  }
  for (int t = 0; t < view.entries; ++t) {
    if (view.use[t] < 2) continue;
    Finding u;
    u.kind = FindingKind::kUnusedEntry;
    u.disk = index;
    u.track = t;
    u.offset = static_cast<int64_t>(offset + view.header.trackTable[t]);
    u.value = view.header.trackTable[t];
    u.expected = sizeField;
    const Status strict = locateTrack(view.header, t).status;
    // These codes are read back by explain(): 0 for a track the strict reading takes, 2 for an
    // unreachable one, 1 for an absent one.
    u.strictValue = strict == Status::kOk            ? 0
                    : strict == Status::kUnreachable ? 2
                                                     : 1;
    add(u);
  }

  // Where the disk ends.
  uint64_t end;
  // The field is believed only if it covers the header, stays within the image and lies beyond the
  // start of the last track.
  bool sizeOk = sizeField >= view.headerSize && sizeField <= remaining &&
                (!view.anyUsed || sizeField > view.maxUsed);
  if (sizeOk && view.anyUsed && offset + sizeField < size_ &&
      !plausibleAt(offset + sizeField)) {
    // The field may still be short of the last track's records: then no
    // disk can start where it says.
    const uint64_t walked = countWalkEnd(offset, view.maxUsed);
    // If the field says 9000 but the last track's records run to 12000 and no disk can begin at
    // 9000, the field is dropped and the end becomes 12000.
    if (walked > sizeField) sizeOk = false;
  }
  if (sizeOk) {
    end = sizeField;
  } else {
    end = view.anyUsed ? countWalkEnd(offset, view.maxUsed) : view.headerSize;
    end = std::max<uint64_t>(end, view.anyUsed ? view.maxUsed : 0);
    // The end is held between the header size and the bytes left. The lower bound also makes run()
    // move forward: a size field of 0 and no used track give a disk of just its header.
    end =
        std::min<uint64_t>(std::max<uint64_t>(end, view.headerSize), remaining);
    f.kind = FindingKind::kSizeMismatch;
    f.value = sizeField;
    f.expected = end;
    add(f);
  }
  disk.size = end;

  // The present tracks and where each ends.
  std::vector<std::pair<uint32_t, int>> starts;
  for (int t = 0; t < view.entries; ++t) {
    if (view.use[t] == 1) starts.emplace_back(view.header.trackTable[t], t);
  }
  // Sorted by offset, then by track number, as the binary search below requires; the table itself
  // may list its tracks in any order.
  std::sort(starts.begin(), starts.end());
  disk.tracks.reserve(starts.size());
  for (int t = 0; t < view.entries; ++t) {
    if (view.use[t] != 1) continue;
    Track track;
    track.index = t;
    const uint32_t entry = view.header.trackTable[t];
    track.offset = offset + entry;
    // Pairing the entry with kTrackCount, above any track number, skips all tracks at the same
    // offset. With starts 688, 688 and 5000, both tracks at 688 end at 5000 instead of being
    // empty.
    const auto next = std::upper_bound(starts.begin(), starts.end(),
                                       std::make_pair(entry, kTrackCount));
    const bool nextTrack = next != starts.end() && next->first < end;
    track.end =
        offset + (nextTrack ? next->first : std::max<uint64_t>(end, entry));
    track.strict = strictView(view.header, t);
    track.sharesWith = t;
    // Entries with the same offset share one set of records, and the track is walked once, so its
    // findings appear only under the first entry and its records count once against the limit.
    for (const Track& earlier : disk.tracks) {
      if (earlier.offset == track.offset) {
        track.sharesWith = earlier.index;
        track.records = earlier.records;
        track.recordCount = earlier.recordCount;
        break;
      }
    }
    if (track.sharesWith == t) walkTrack(disk, track, track.end, nextTrack);
    disk.tracks.push_back(std::move(track));
  }
  endDisk(index);
  out_.disks.push_back(std::move(disk));
}

// Goes from disk to disk, each starting where the last one was found to end. Stops at the end of
// the image, at padding, at bytes that form no plausible disk or at kMaxDisks.
void Walker::run() {
  out_.strictDiskCount = reader_.diskCount();
  size_ = probeSize();
  out_.imageSize = size_;
  uint64_t offset = 0;
  int index = 0;
  while (offset < size_) {
    Finding f;
    f.disk = index;
    f.offset = static_cast<int64_t>(offset);
    f.value = size_ - offset;
    for (int k = 0; k < reader_.diskCount(); ++k) {
      if (reader_.diskOffset(k) == static_cast<int64_t>(offset)) {
        f.strictValue = k;
        break;
      }
    }
    if (index > 0) {
      // Padding has to be tested before the header: a long run of zero bytes has no bad entry and
      // a size field of 0, so examine() would accept it as a disk without tracks.
      const int pad = paddingByte(offset, size_);
      if (pad >= 0) {
        f.kind = FindingKind::kTrailingPadding;
        f.expected = static_cast<uint64_t>(pad);
        // The counters still hold the previous disk's numbers, which could make add() drop this
        // finding.
        beginDisk();
        add(f);
        return;
      }
    }
    uint8_t bytes[kDiskHeaderSize];
    HeaderView view;
    if (size_ - offset >= kDiskHeaderSize &&
        readBytes(offset, bytes, kDiskHeaderSize) == kDiskHeaderSize) {
      view = examine(bytes, offset);
    }
    if (!view.plausible || index >= kMaxDisks) {
      f.kind = index == 0 ? FindingKind::kImplausibleHeader
                          : FindingKind::kTrailingData;
      // With no disk read, the strict value changes meaning from the index of a disk to the number
      // of disks the Reader sees.
      if (index == 0) f.strictValue = reader_.diskCount();
      beginDisk();
      add(f);
      return;
    }
    readDisk(index, offset, view);
    const uint64_t size = out_.disks.back().size;
    if (size == 0) return;  // cannot happen: a disk holds its header
    offset += size;
    ++index;
  }
}

const char* statusName(uint64_t status) {
  const char* name = recordStatusName(static_cast<int>(status));
  // The result goes to a %s in explain(), which must not be given a null pointer.
  return name != nullptr ? name : "unknown status";
}

}  // namespace

// Returns null for a value outside the enumerators, so a caller must check before printing the
// name.
const char* findingKindName(FindingKind kind) {
  switch (kind) {
    case FindingKind::kHeader672:
      return "header-672";
    case FindingKind::kUnusedEntry:
      return "unused-entry";
    case FindingKind::kTrailingPadding:
      return "trailing-padding";
    case FindingKind::kTrailingData:
      return "trailing-data";
    case FindingKind::kSizeMismatch:
      return "size-mismatch";
    case FindingKind::kSwappedCount:
      return "swapped-count";
    case FindingKind::kCountMismatch:
      return "count-mismatch";
    case FindingKind::kDuplicateId:
      return "duplicate-id";
    case FindingKind::kDataSizeMismatch:
      return "data-size-mismatch";
    case FindingKind::kRecordOverlap:
      return "record-overlap";
    case FindingKind::kCrcError:
      return "crc-error";
    case FindingKind::kDeletedData:
      return "deleted-data";
    case FindingKind::kNoData:
      return "no-data";
    case FindingKind::kMixedDensity:
      return "mixed-density";
    case FindingKind::kNameUnterminated:
      return "name-unterminated";
    case FindingKind::kImplausibleHeader:
      return "implausible-header";
  }
  return nullptr;
}

// Words a finding in three parts: what it means, what the strict reading does, and what this
// reading does instead. The same three numbers serve all kinds, so each case must match the place
// that filled them in.
Explanation explain(const Finding& f) {
  Explanation e;
  e.meaning[0] = e.strict[0] = e.repair[0] = '\0';
  const unsigned long long v = f.value;
  const unsigned long long x = f.expected;
  const long long s = f.strictValue;
// sizeof works because each field is an array inside e; a text that is too long is cut off and
// still ends in a zero byte.
#define D88_PUT(field, ...) std::snprintf(e.field, sizeof(e.field), __VA_ARGS__)
  switch (f.kind) {
    case FindingKind::kHeader672:
      D88_PUT(meaning,
              "the smallest track offset is 0x2A0: a table of 160 entries");
      D88_PUT(strict, "reads entries 160-163 from the first record's bytes");
      D88_PUT(repair, "reads 160 entries and a 672-byte header");
      break;
    case FindingKind::kUnusedEntry:
      if (v == x) {
        D88_PUT(meaning, "the entry 0x%llX equals the disk size", v);
      } else {
        D88_PUT(meaning, "the entry 0x%llX points at or past the image's end",
                v);
      }
      D88_PUT(strict, "%s",
              s == 0   ? "reads a track there"
              : s == 2 ? "takes the track as unreachable"
                       : "takes the track as absent");
      D88_PUT(repair, "takes the track as absent");
      break;
    case FindingKind::kTrailingPadding:
    case FindingKind::kTrailingData:
      if (f.kind == FindingKind::kTrailingPadding) {
        D88_PUT(meaning, "%llu bytes of 0x%02llX after the last disk", v, x);
      } else {
        D88_PUT(meaning,
                "%llu bytes after the last disk form no plausible disk", v);
      }
      if (s >= 0) {
        D88_PUT(strict, "reads them as disk %lld", s);
      } else {
        D88_PUT(strict, "reads no disk from them");
      }
      D88_PUT(repair, "ignores them");
      break;
    case FindingKind::kSizeMismatch:
      // A size of 0 leaves the strict reading at the same offset, so it meets the same disk again
      // and again.
      if (v == 0) {
        D88_PUT(meaning,
                "the disk-size field is 0; the disk ends after %llu "
                "bytes",
                x);
        D88_PUT(strict, "reads the same disk again, up to 64 times");
      } else if (v > x) {
        D88_PUT(meaning,
                "the disk-size field %llu runs past the disk's end "
                "after %llu bytes",
                v, x);
        D88_PUT(strict, "looks for the next disk %llu bytes on", v);
      } else {
        D88_PUT(meaning,
                "the disk-size field %llu is short of the disk's "
                "tracks, which end after %llu bytes",
                v, x);
        D88_PUT(strict, "looks for the next disk %llu bytes on", v);
      }
      D88_PUT(repair, "takes the disk to end after %llu bytes", x);
      break;
    case FindingKind::kSwappedCount:
      D88_PUT(meaning,
              "the sector count 0x%04llX is stored byte-swapped: the "
              "track holds %llu records",
              v, x);
      if (s >= 0) {
        D88_PUT(strict, "walks %lld records, into what follows the track", s);
      } else {
        D88_PUT(strict, "walks by the count as stored");
      }
      D88_PUT(repair, "reads the count as %llu", x);
      break;
    case FindingKind::kCountMismatch:
      // A record number marks a disagreement found during the walk; without one, the finding
      // compares the common count with the records found on the whole track.
      if (f.record >= 0) {
        D88_PUT(meaning,
                "this record's count %llu disagrees with the first "
                "record's %llu",
                v, x);
      } else {
        D88_PUT(meaning,
                "the count %llu disagrees with the %llu records "
                "before the track's end",
                v, x);
      }
      if (s >= 0) {
        D88_PUT(strict, "walks %lld records", s);
      } else {
        D88_PUT(strict, "walks by each record's count");
      }
      D88_PUT(repair, "keeps every record before the track's end");
      break;
    case FindingKind::kDuplicateId:
      D88_PUT(meaning,
              "C %llu H %llu R %llu N %llu again (first at record "
              "%llu)",
              (v >> 24) & 0xFF, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF, x);
      D88_PUT(strict, "finds only the first by its ID");
      D88_PUT(repair, "keeps both; a search by ID finds the first");
      break;
    case FindingKind::kDataSizeMismatch:
      if (x == 0) {
        D88_PUT(meaning, "%llu data bytes; N %lld gives no sector size", v, s);
      } else {
        D88_PUT(meaning, "%llu data bytes, not %llu (N %lld)", v, x, s);
      }
      D88_PUT(strict, "reads the %llu bytes stored", v);
      D88_PUT(repair, "keeps the record with its %llu bytes", v);
      break;
    case FindingKind::kRecordOverlap:
      D88_PUT(meaning, "its %llu data bytes run %s after %llu bytes", x,
              s == 1 ? "into the next track" : "past the disk's end", v);
      D88_PUT(strict, "reads the %llu bytes, whatever they belong to", x);
      D88_PUT(repair, "keeps the record with the %llu bytes before the %s", v,
              s == 1 ? "next track" : "disk's end");
      break;
    case FindingKind::kCrcError:
      D88_PUT(meaning, "status 0x%02llX: %s", v, statusName(v));
      D88_PUT(strict, "reads the data as if sound");
      D88_PUT(repair, "keeps the record, marked");
      break;
    case FindingKind::kDeletedData:
      D88_PUT(meaning, "marked as deleted data (0x10)");
      D88_PUT(strict, "reads it as a normal sector");
      D88_PUT(repair, "keeps the record, marked");
      break;
    case FindingKind::kNoData:
      if (x == 0) {
        D88_PUT(meaning, "no data bytes (status 0x%02llX)", v);
      } else {
        D88_PUT(meaning, "status 0x%02llX: %s", v, statusName(v));
      }
      D88_PUT(strict, "reads the %llu bytes stored", x);
      D88_PUT(repair, "keeps the record, marked");
      break;
    case FindingKind::kMixedDensity:
      D88_PUT(meaning, "%llu single-density and %llu double-density records", v,
              x);
      D88_PUT(strict, "reads them alike");
      D88_PUT(repair, "keeps them all, each with its density");
      break;
    case FindingKind::kNameUnterminated:
      D88_PUT(meaning, "the 16 name bytes hold no zero byte");
      D88_PUT(strict, "takes the name as the 16 bytes, with no end of its own");
      D88_PUT(repair, "takes the 16 bytes as the name");
      break;
    case FindingKind::kImplausibleHeader:
      D88_PUT(meaning,
              "the first 688 bytes cannot be a disk header: "
              "probably not a D88 image");
      D88_PUT(strict, "reads %lld disk%s", s, s == 1 ? "" : "s");
      D88_PUT(repair, "reads no disk");
      break;
  }
#undef D88_PUT
  return e;
}

// The only way into the Walker. Disks finished before a failure stay in the result, so a caller
// should look at the outcome before taking them for the whole image.
Reading read(Reader& reader) noexcept {
  Reading out;
  try {
    Walker walker(reader, out);
    walker.run();
  } catch (const ReadFailed&) {
    out.outcome = Outcome::kReadError;
    out.readError = reader.readError();
  } catch (const std::bad_alloc&) {
    out.outcome = Outcome::kOutOfMemory;
  } catch (...) {
    // Anything else the containers throw is reported as lack of memory too; letting it out of a
    // noexcept function would end the program.
    out.outcome = Outcome::kOutOfMemory;
  }
  // byteAt() takes a failed read for the end of the image and throws nothing, so the size may have
  // been measured too small. The error kept by the reader reveals this.
  if (out.outcome == Outcome::kOk && reader.readError() != 0) {
    out.outcome = Outcome::kReadError;
    out.readError = reader.readError();
  }
  return out;
}

}  // namespace forgiving
}  // namespace d88
