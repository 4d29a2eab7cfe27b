// Walking a track: its records one after another, the findings about them,
// and the strict reading's view of the same track.

#include <algorithm>
#include <new>

#include "image/forgiving/walker.h"
#include "image/layout.h"

namespace d88 {
namespace forgiving {
namespace detail {

namespace {

// The bound on N is tested first, so the shift is done only for size codes up to kMaxSizeCode; N =
// 2 asks for 128 << 2 = 512 bytes.
bool isNominal(const Record& r) {
  return r.id.n <= kMaxSizeCode && r.dataSize == (uint64_t{128} << r.id.n);
}

// The status bytes D88 images are documented to carry.
constexpr uint8_t kStatusDeletedData = 0x10;
bool knownStatus(uint8_t status) {
  return status == kStatusNormal || status == kStatusDeletedData ||
         status == kStatusIdCrcError || status == kStatusDataCrcError ||
         status == kStatusNoAddressMark || status == kStatusNoDataMark;
}

// Packs the ID into one number, so two keys are equal exactly when C, H, R and N all are: C = 1, H
// = 0, R = 5, N = 2 gives 0x01000502. walkTrack sorts by it to find repeated IDs.
uint32_t idKey(const SectorId& id) {
  return (uint32_t{id.c} << 24) | (uint32_t{id.h} << 16) |
         (uint32_t{id.r} << 8) | id.n;
}

}  // namespace

// Follows the record headers from start, with no regard to other tracks' starts, until the count
// or its byte-swapped form is reached or no further header can be read. The result is relative to
// the disk, like start, and equals start when not one record is read.
uint64_t Walker::countWalkEnd(uint64_t diskOffset, uint32_t start) {
  uint64_t at = diskOffset + start;
  uint64_t end = at;
  for (uint32_t position = 0; position < kMaxRecordsPerWalk; ++position) {
    uint8_t h[kRecordHeaderSize];
    if (at > size_ || size_ - at < kRecordHeaderSize) break;
    if (readBytes(at, h, kRecordHeaderSize) < kRecordHeaderSize) break;
    const Record r = layout::decodeRecord(h, at, position);
    if (r.count == 0) break;
    end = std::min<uint64_t>(r.end(), size_);
    at = r.end();
    if (position + 1 == r.count || position + 1 == swapBytes16(r.count)) break;
  }
  return end - diskOffset;
}

// Returns the absolute offset where the run of sound records from at ends, or 0 when the first one
// is not sound. id is written from the first header even if that record is unsound, but not when
// no header could be read, so it counts only with a non-zero result. skipped is how many of the
// track's records the caller has already passed: with skipped = 2 and a count of 16, 14 more
// records make the track whole.
uint64_t Walker::trackExtent(uint64_t at, uint64_t limit, SectorId* id,
                             bool* whole, uint32_t skipped,
                             bool anyCount) {
  Record first;
  *whole = false;
  const uint64_t start = at;
  for (uint32_t position = skipped; position < kMaxSoundRecords; ++position) {
    if (at >= limit || limit - at < kRecordHeaderSize) break;
    uint8_t h[kRecordHeaderSize];
    if (readBytes(at, h, kRecordHeaderSize) < kRecordHeaderSize) break;
    const Record r = layout::decodeRecord(h, at, position);
    if (position == skipped) {
      first = r;
      *id = r.id;
    }
    if (r.id.n > kMaxSoundSizeCode || r.count == 0 ||
        (r.count != first.count && !anyCount) || r.id.c != first.id.c ||
        r.id.h != first.id.h || limit - r.dataOffset() < r.dataSize) {
      break;
    }
    at = r.end();
    if (position + 1 == first.count) {
      *whole = true;
      break;
    }
  }
  return at == start ? 0 : at;
}

void Walker::judgeIds(Disk& disk) {
  // Per track that keeps its records: how many carry the standard index
  // (2C + H) and how many C = index, H = 0.
  bool cylinderIndexed = true;
  bool anyOff = false;
  int mismatched[kTrackCount];
  int mismatchCount = 0;
  for (const Track& t : disk.tracks) {
    // An empty track would clear cylinderIndexed, as 2 * 0 <= 0 holds, and a sharing track would
    // judge the same records again under another index.
    if (t.sharesWith != t.index || t.records->empty()) continue;
    size_t standard = 0, cylinder = 0;
    for (const Record& r : *t.records) {
      if (2 * int{r.id.c} + int{r.id.h} == t.index) ++standard;
      if (int{r.id.c} == t.index && r.id.h == 0) ++cylinder;
    }
    const size_t n = t.records->size();
    // The two tests treat a tie differently: of 16 records, 9 must have C = index and H = 0 for
    // the cylinder layout to stay possible, while 8 with 2C + H = index are enough to avoid a
    // mismatch.
    if (2 * cylinder <= n) cylinderIndexed = false;
    if (2 * standard < n) {
      mismatched[mismatchCount++] = t.index;
      if (t.index > 0) anyOff = true;
    }
  }
  // cylinderIndexed starts true and stays so on a disk with no kept records, and track 0 reads the
  // same in both layouts (C = 0, H = 0), so a mismatch on a later track is needed as proof. The
  // single finding then stands for all the mismatches.
  if (cylinderIndexed && anyOff) {
    disk.cylinderIndexed = true;
    Finding f;
    f.kind = FindingKind::kCylinderIndexed;
    f.disk = disk.index;
    f.offset = static_cast<int64_t>(disk.header.offset);
    f.value = static_cast<uint64_t>(mismatchCount);
    add(f);
    return;
  }
  for (int k = 0; k < mismatchCount; ++k) {
    const int index = mismatched[k];
    for (const Track& t : disk.tracks) {
      if (t.index != index) continue;
      const Record& r = (*t.records)[0];
      Finding f;
      f.kind = FindingKind::kIdMismatch;
      f.disk = disk.index;
      f.track = index;
      f.offset = static_cast<int64_t>(t.offset);
      f.value = (uint64_t{r.id.c} << 8) | r.id.h;
      f.expected = static_cast<uint64_t>(index);
      add(f);
    }
  }
}

// Counts the records the strict cursor yields for a track, once per distinct start: another entry
// with the same start gets the stored view. When the entry gives no place, only the status is
// filled in.
StrictTrack Walker::strictView(const DiskHeader& header, int track) {
  StrictTrack s;
  const TrackPlace place = locateTrack(header, track);
  s.status = place.status;
  if (place.status != Status::kOk) return s;
  s.start = place.start;
  for (int i = 0; i < strictKnown_; ++i) {
    if (strictByStart_[i].start == place.start) return strictByStart_[i].view;
  }
  // walkTrack's search for hidden records spends strictSteps_ too. Once the budget is used up,
  // known = false says that the record count is not complete; the lookup above comes first, so
  // views already stored cost no steps.
  if (strictSteps_ >= kMaxStrictSteps) {
    s.known = false;
    return s;
  }
  RecordCursor cursor = reader_.records(header, track);
  Record r;
  uint64_t next = place.start;  // the header the cursor reads next
  for (;;) {
    const Status st = cursor.next(&r);
    if (st == Status::kReadError) {
      fail(next);
      return s;
    }
    if (st != Status::kOk) {
      s.cutShort = st == Status::kCutShort;
      break;
    }
    next = r.end();
    ++s.records;
    if (++strictSteps_ >= kMaxStrictSteps) {
      s.known = false;
      break;
    }
  }
  // One entry per track of the disk at most, so the table never fills.
  if (strictKnown_ < kTrackCount) {
    strictByStart_[strictKnown_++] = StrictByStart{place.start, s};
  }
  return s;
}

// out_ owns the list and the tracks hold plain pointers to it. Growing recordLists moves only the
// unique_ptrs, so pointers handed out earlier stay good. Null means memory ran out.
List<Record>* Walker::newRecordList() {
  if (!out_.recordLists.reserve(out_.recordLists.size() + 1)) return nullptr;
  std::unique_ptr<List<Record>> list(new (std::nothrow) List<Record>());
  if (list == nullptr) return nullptr;
  List<Record>* raw = list.get();
  out_.recordLists.push(std::move(list));  // room reserved above
  return raw;
}

// Expects track.index, offset and strict to be set, and boundary as an absolute offset. Headers
// are read in order into walked_, hidden records are appended, repeated IDs are worked out and
// findings added, and only then are the records copied to the track's list. Running out of memory
// on the way leaves that list empty.
void Walker::walkTrack(Disk& disk, Track& track, uint64_t boundary,
                       bool nextTrack) {
  List<Record>* records = newRecordList();
  if (records == nullptr) {
    outOfMemory_ = true;
    return;
  }
  track.records = records;

  // The walk: the records until the boundary, filler, the image's end, or
  // slack after the count is reached.
  walked_.clear();
  uint64_t at = track.offset;
  uint16_t firstCount = 0;
  bool countsDisagree = false;
  bool countEnded = false;
  while (walked_.size() < kMaxRecordsPerWalk && !stopped()) {
    if (at >= boundary || boundary - at < kRecordHeaderSize) break;
    uint8_t h[kRecordHeaderSize];
    if (readBytes(at, h, kRecordHeaderSize) < kRecordHeaderSize) break;
    bool zero = true;
    for (uint8_t b : h) zero = zero && b == 0;
    if (zero) break;  // filler between tracks
    const uint32_t position = static_cast<uint32_t>(walked_.size());
    const Record r = layout::decodeRecord(h, at, position);
    // Past the record at which the count ends the track, a record of the
    // same count, or a sound record of the track's own cylinder and head
    // (the first record's, or the index's when the first one's ID is
    // damaged; kept, with count-mismatch), goes on with it; other bytes
    // are slack.
    const bool ownTrack =
        countEnded &&
        ((r.id.c == walked_[0].id.c && r.id.h == walked_[0].id.h) ||
         2 * int{r.id.c} + int{r.id.h} == track.index);
    // With a first count of 16, a 17th header that also says 16 is kept, but one that says 5 only
    // if it is sound and of this track. The tests on N, count and data size keep slack bytes from
    // passing by C and H alone.
    if (countEnded && r.count != firstCount &&
        !(ownTrack && r.id.n <= kMaxSoundSizeCode && r.count != 0 &&
          boundary - r.dataOffset() >= r.dataSize)) {
      break;
    }
    if (position == 0) {
      firstCount = r.count;
    } else if (r.count != firstCount) {
      // From here on the count no longer sets countEnded, and the whole-track count finding gives
      // way to the one on the first record that disagrees.
      countsDisagree = true;
    }
    if (!walked_.push(r)) {
      outOfMemory_ = true;
      return;
    }
    if (boundary - r.dataOffset() < r.dataSize) break;  // record-overlap
    at = r.end();
    const uint32_t found = position + 1;
    // A count stored as 0x1000 also ends the track after 16 records, its bytes being swapped. A
    // count of 0 matches nothing, as found starts at 1, so such a track runs on to another stop.
    if (!countsDisagree &&
        (found == firstCount || found == swapBytes16(firstCount))) {
      countEnded = true;
    }
  }
  // Sectors the strict walk reaches that this walk took for the data of a
  // record whose fields are broken (its data running past the track, or of
  // no nominal size): those of the track's own cylinder and head and of a
  // nominal size are kept too, after the others (hidden-records).
  const size_t walkedInOrder = walked_.size();
  uint32_t hidden = 0;
  int64_t firstHidden = -1;
  bool broken = false;
  for (const Record& r : walked_) {
    broken = broken || !isNominal(r) || boundary - r.dataOffset() < r.dataSize;
  }
  if (broken && track.strict.status == Status::kOk && track.strict.known &&
      !stopped()) {
    RecordCursor cursor = reader_.records(disk.header, track.index);
    Record r;
    uint64_t next = track.offset;
    const int c = track.index / 2, h = track.index % 2;
    for (;;) {
      const Status st = cursor.next(&r);
      if (st == Status::kReadError) {
        fail(next);
        return;
      }
      if (st != Status::kOk || walked_.size() >= kMaxRecordsPerWalk ||
          hiddenOnDisk_ >= kMaxHiddenRecords || ++strictSteps_ >= kMaxStrictSteps) {
        break;
      }
      next = r.end();
      // C and H are held against the track's index here, not against the first record's ID, which
      // may itself be damaged: index 5 wants C = 2, H = 1.
      if (r.id.c != c || r.id.h != h || !isNominal(r) || r.end() > size_) continue;
      // Not a header this walk read (those stand in increasing offsets).
      const Record* inOrder = walked_.begin();
      // The search covers only the first walkedInOrder entries: the hidden ones appended after
      // them would break the order lower_bound needs. inOrder is fetched in each turn because push
      // may move the elements.
      const Record* same = std::lower_bound(
          inOrder, inOrder + walkedInOrder, r.offset,
          [](const Record& w, uint64_t offset) { return w.offset < offset; });
      if (same != inOrder + walkedInOrder && same->offset == r.offset) continue;
      r.position = static_cast<uint32_t>(walked_.size());
      if (!walked_.push(r)) {
        outOfMemory_ = true;
        return;
      }
      ++hiddenOnDisk_;
      if (hidden++ == 0) firstHidden = static_cast<int64_t>(r.offset);
    }
  }
  // Hidden records count too, so a track that says 16, with 15 found in order and one hidden,
  // agrees with its count below.
  const uint32_t found = static_cast<uint32_t>(walked_.size());
  track.recordCount = found;

  // Which records repeat an earlier ID: keys sorted with their positions,
  // so the work stays n log n whatever the IDs.
  keys_.clear();
  firstOf_.clear();
  if (!keys_.reserve(found) || !firstOf_.reserve(found)) {
    outOfMemory_ = true;
    return;
  }
  for (uint32_t i = 0; i < found; ++i) {
    // The ID fills the high half and the position the low half, so after sorting, equal IDs stand
    // together with the earliest position first.
    keys_.push((uint64_t{idKey(walked_[i].id)} << 32) | i);
    firstOf_.push(UINT32_MAX);
  }
  std::sort(keys_.begin(), keys_.end());
  // Per run of one key: the first copy, and the first sound copy when the
  // first is flagged (its status not normal).
  if (!soundOf_.reserve(found)) {
    outOfMemory_ = true;
    return;
  }
  soundOf_.clear();
  for (uint32_t i = 0; i < found; ++i) soundOf_.push(UINT32_MAX);
  for (size_t group = 0; group < keys_.size();) {
    size_t next = group + 1;
    while (next < keys_.size() && (keys_[next] >> 32) == (keys_[group] >> 32)) {
      ++next;
    }
    const uint32_t first = static_cast<uint32_t>(keys_[group] & 0xFFFFFFFFu);
    uint32_t sound = UINT32_MAX;
    // A sound copy is looked for only when the first copy is flagged. With copies at 2, 5 and 9,
    // of which only 9 has normal status, 5 and 9 both get firstOf_ = 2 and soundOf_ = 9.
    if (walked_[first].status != kStatusNormal) {
      for (size_t i = group + 1; i < next && sound == UINT32_MAX; ++i) {
        const uint32_t copy = static_cast<uint32_t>(keys_[i] & 0xFFFFFFFFu);
        if (walked_[copy].status == kStatusNormal) sound = copy;
      }
    }
    for (size_t i = group + 1; i < next; ++i) {
      const uint32_t copy = static_cast<uint32_t>(keys_[i] & 0xFFFFFFFFu);
      firstOf_[copy] = first;
      soundOf_[copy] = sound;
    }
    group = next;
  }

  // The findings about each record, in order.
  const int d = disk.index;
  const int t = track.index;
  uint32_t singles = 0, doubles = 0;
  int64_t firstOtherDensity = -1;
  bool firstSingle = false;
  bool disagreementSeen = false;
  for (uint32_t position = 0; position < found; ++position) {
    const Record& r = walked_[position];
    Finding f;
    f.disk = d;
    f.track = t;
    f.record = position;
    f.offset = static_cast<int64_t>(r.offset);
    if (position > 0 && r.count != firstCount && !disagreementSeen) {
      disagreementSeen = true;
      Finding c = f;
      c.kind = FindingKind::kCountMismatch;
      c.value = r.count;
      c.expected = firstCount;
      add(c);
    }
    if (firstOf_[position] != UINT32_MAX) {
      Finding c = f;
      c.kind = FindingKind::kDuplicateId;
      c.value = idKey(r.id);
      c.expected = firstOf_[position];
      if (soundOf_[position] != UINT32_MAX) c.strictValue = soundOf_[position];
      add(c);
    }
    if (!isNominal(r)) {
      Finding c = f;
      c.kind = FindingKind::kDataSizeMismatch;
      c.value = r.dataSize;
      c.expected = r.id.n <= kMaxSizeCode ? uint64_t{128} << r.id.n : 0;
      c.strictValue = r.id.n;
      if (boundary - r.dataOffset() < r.dataSize) {
        c.keptBytes = static_cast<int64_t>(boundary - r.dataOffset());
      }
      add(c);
    }
    if (r.status == kStatusIdCrcError || r.status == kStatusDataCrcError) {
      Finding c = f;
      c.kind = FindingKind::kCrcError;
      c.value = r.status;
      add(c);
    }
    if (r.deleted == kDeletedData || r.status == kStatusDeletedData) {
      Finding c = f;
      c.kind = FindingKind::kDeletedData;
      c.value = kDeletedData;
      // expected tells which header byte marked the data as deleted; when both do, the deleted
      // byte is named.
      c.expected = r.deleted == kDeletedData ? layout::kRecordDeletedOffset
                                             : layout::kRecordStatusOffset;
      add(c);
    }
    if (r.deleted != 0x00 && r.deleted != kDeletedData) {
      Finding c = f;
      c.kind = FindingKind::kOddHeaderByte;
      c.value = r.deleted;
      c.expected = layout::kRecordDeletedOffset;
      add(c);
    }
    if (!knownStatus(r.status)) {
      Finding c = f;
      c.kind = FindingKind::kUnknownStatus;
      c.value = r.status;
      add(c);
    }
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
      firstSingle = r.density == kSingleDensity;
    } else if (firstOtherDensity < 0 &&
               (r.density == kSingleDensity) != firstSingle) {
      firstOtherDensity = position;
    }
    if (boundary - r.dataOffset() < r.dataSize) {
      Finding c = f;
      c.kind = FindingKind::kRecordOverlap;
      c.value = boundary - r.dataOffset();
      c.expected = r.dataSize;
      c.strictValue = nextTrack ? 1 : 0;
      add(c);
    }
  }

  // The track's findings as a whole.
  Finding f;
  f.disk = d;
  f.track = t;
  f.offset = static_cast<int64_t>(track.offset);
  f.strictValue = track.strict.known && track.strict.status == Status::kOk
                      ? static_cast<int64_t>(track.strict.records)
                      : -1;
  bool swapped = false;
  if (found > 0 && !countsDisagree && firstCount != found) {
    f.value = firstCount;
    if (swapBytes16(firstCount) == found) {
      f.kind = FindingKind::kSwappedCount;
      f.expected = found;
      swapped = true;
    } else {
      f.kind = FindingKind::kCountMismatch;
      f.expected = found;
    }
    add(f);
  }
  if (hidden > 0) {
    f.kind = FindingKind::kHiddenRecords;
    f.value = hidden;
    f.expected = static_cast<uint64_t>(firstHidden);
    add(f);
  }
  if (found == 0) {
    f.kind = FindingKind::kEmptyTrack;
    f.value = 0;
    f.expected = 0;
    add(f);
  }
  if (found > kMaxFormattedSectors) {
    f.kind = FindingKind::kManyRecords;
    f.value = found;
    f.expected = kMaxFormattedSectors;
    add(f);
  }
  // Sectors missing from a run R = 1 ... the highest R (of the track's
  // own cylinder and head, its first record's).
  if (found > 0 && found <= kMaxFormattedSectors) {
    bool seen[256] = {};
    int high = 0;
    for (uint32_t i = 0; i < found; ++i) {
      const Record& r = walked_[i];
      if (r.id.c != walked_[0].id.c || r.id.h != walked_[0].id.h) continue;
      seen[r.id.r] = true;
      high = std::max(high, int{r.id.r});
    }
    int missing = 0, first = 0;
    // The run must start at R = 1, so a track numbered from a higher value reports nothing
    // missing. R = 1, 2, 4, 5 gives first = 3, missing = 1 and high = 5.
    for (int r = 1; r <= high && seen[1]; ++r) {
      if (seen[r]) continue;
      if (missing++ == 0) first = r;
    }
    if (missing > 0) {
      f.kind = FindingKind::kMissingSectors;
      f.value = static_cast<uint64_t>(first);
      f.expected = static_cast<uint64_t>(high);
      f.strictValue = missing;
      add(f);
      f.strictValue = track.strict.known && track.strict.status == Status::kOk
                          ? static_cast<int64_t>(track.strict.records)
                          : -1;
    }
  }
  if (singles > 0 && doubles > 0) {
    f.kind = FindingKind::kMixedDensity;
    f.record = firstOtherDensity;
    f.value = singles;
    f.expected = doubles;
    f.strictValue = -1;
    add(f);
  }

  // The records kept, up to kMaxKeptRecords on the disk.
  const size_t keep = std::min<size_t>(found, kMaxKeptRecords - keptRecords_);
  // keep does not exceed the room left, so adding it below cannot take keptRecords_ past
  // kMaxKeptRecords, and the subtraction above does not wrap. With 10 places left and 16 records
  // found, 10 are kept, while the findings and recordCount still cover all 16.
  if (keep < found) {
    f.kind = FindingKind::kRecordsOmitted;
    // The mixed-density block may have left a record number in f; this finding is about the whole
    // track.
    f.record = -1;
    f.value = found;
    f.expected = keep;
    f.strictValue = static_cast<int64_t>(kMaxKeptRecords);
    add(f);
  }
  if (!records->reserve(keep)) {
    outOfMemory_ = true;
    return;
  }
  for (size_t i = 0; i < keep; ++i) {
    Record r = walked_[i];
    // Only the kept copy is corrected, from 0x1000 to 16 for example; found equals the swapped
    // 16-bit count here, so the cast loses nothing.
    if (swapped) r.count = static_cast<uint16_t>(found);
    records->push(r);
  }
  keptRecords_ += keep;
}

}  // namespace detail
}  // namespace forgiving
}  // namespace d88
