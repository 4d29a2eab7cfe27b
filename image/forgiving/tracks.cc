// Placing a disk's tracks: which entries start tracks (stray and shared
// ones), where each track ends, and the walks of the tracks that keep
// records.

#include <algorithm>

#include "image/forgiving/walker.h"
#include "image/layout.h"

namespace d88 {
namespace forgiving {
namespace detail {

void Walker::placeTracks(Disk& disk, const HeaderView& view, uint64_t end) {
  const uint64_t offset = disk.header.offset;
  // The present tracks' distinct starts, sorted.
  uint32_t starts[kTrackCount];
  int startCount = 0;
  for (int t = 0; t < view.entries; ++t) {
    if (view.use[t] == EntryUse::kUsed) {
      starts[startCount++] = view.header.trackTable[t];
    }
  }
  std::sort(starts, starts + startCount);
  startCount = static_cast<int>(std::unique(starts, starts + startCount) - starts);
  const auto startIndex = [&](uint32_t entry) {
    return static_cast<int>(std::lower_bound(starts, starts + startCount, entry) -
                            starts);
  };

  // A start inside the records of an earlier one (records that agree on
  // their count, cylinder and head and reach that count) is stray, unless
  // it starts such records of another cylinder or head itself: then the
  // earlier track's last record runs into it (record-overlap). Inside
  // such records that break off before their count, only a start of
  // records of the same cylinder and head is stray.
  int coveredBy[kTrackCount];
  for (int i = 0; i < startCount; ++i) coveredBy[i] = -1;
  for (int i = 0; i < startCount && !stopped(); ++i) {
    if (coveredBy[i] >= 0) continue;
    SectorId own;
    bool whole = false;
    // (A record of another count among them, its count damaged, goes on
    // with them, as the strict walk does.)
    uint64_t extent = soundExtent(offset + starts[i], offset + end, &own, &whole);
    if (extent != 0 && !whole) {
      SectorId wideId;
      bool wideWhole = false;
      const uint64_t wide = trackExtent(offset + starts[i], offset + end, &wideId,
                                        &wideWhole, 0, true);
      if (wide > extent && wideId.c == own.c && wideId.h == own.h) {
        extent = wide;
        whole = wideWhole;
      }
    }
    for (int j = i + 1; j < startCount && offset + starts[j] < extent; ++j) {
      SectorId other;
      bool otherWhole = false;
      const bool sound =
          soundExtent(offset + starts[j], offset + end, &other, &otherWhole) != 0;
      const bool sameTrack = sound && other.c == own.c && other.h == own.h;
      // Records that reach their count keep every start inside them but
      // one of sound records of another track; records that break off
      // before it keep only starts of their own track's records.
      if (whole ? otherWhole && !sameTrack : !sameTrack) break;
      coveredBy[j] = i;
    }
  }
  // Of the tracks at one start, the one whose first record's ID fits its
  // index keeps the records; else the first.
  int owner[kTrackCount];
  for (int i = 0; i < startCount; ++i) owner[i] = -1;
  for (int t = 0; t < view.entries && !stopped(); ++t) {
    if (view.use[t] != EntryUse::kUsed) continue;
    const int i = startIndex(view.header.trackTable[t]);
    if (owner[i] < 0) {
      owner[i] = t;
      continue;
    }
    uint8_t h[kRecordHeaderSize];
    if (readBytes(offset + starts[i], h, kRecordHeaderSize) < kRecordHeaderSize) {
      continue;
    }
    const Record first = layout::decodeRecord(h, offset + starts[i], 0);
    const int standard = 2 * int{first.id.c} + int{first.id.h};
    if (standard == t && standard != owner[i]) owner[i] = t;
  }

  // The owners' walks, each to the next track's start or the disk's end.
  Track walked[kTrackCount];
  for (int t = 0; t < view.entries && !stopped(); ++t) {
    if (view.use[t] != EntryUse::kUsed) continue;
    const uint32_t entry = view.header.trackTable[t];
    const int i = startIndex(entry);
    if (coveredBy[i] >= 0 || owner[i] != t) continue;
    Track& track = walked[i];
    track.index = t;
    track.offset = offset + entry;
    int next = i + 1;
    while (next < startCount && coveredBy[next] >= 0) ++next;
    const bool nextTrack = next < startCount && starts[next] < end;
    track.end =
        offset + (nextTrack ? starts[next] : std::max<uint64_t>(end, entry));
    track.strict = strictView(view.header, t);
    track.sharesWith = t;
    walkTrack(disk, track, track.end, nextTrack);
  }

  // Every present track in index order; stray entries are absent. One
  // stray-entry finding per track whose records hold stray entries, one
  // shared-track finding per repeated start: each names the first such
  // entry, the track that keeps the records and how many entries there are.
  // Per start: the first stray track inside its records, the first track
  // that repeats it, and how many of each.
  int strayFirst[kTrackCount];
  int strayCount[kTrackCount] = {};
  int sharedFirst[kTrackCount];
  int sharedCount[kTrackCount] = {};
  if (!disk.tracks.reserve(static_cast<size_t>(view.entries))) {
    outOfMemory_ = true;
  }
  for (int t = 0; t < view.entries && !stopped(); ++t) {
    if (view.use[t] != EntryUse::kUsed) continue;
    const uint32_t entry = view.header.trackTable[t];
    const int i = startIndex(entry);
    if (coveredBy[i] >= 0) {
      if (strayCount[coveredBy[i]]++ == 0) strayFirst[coveredBy[i]] = t;
      continue;
    }
    if (owner[i] != t && sharedCount[i]++ == 0) sharedFirst[i] = t;
    if (walked[i].records == nullptr) break;  // memory ran out
    Track track = walked[i];
    if (owner[i] != t) {
      track.index = t;
      track.strict = strictView(view.header, t);
    }
    disk.tracks.push(track);  // room reserved above
  }
  for (int i = 0; i < startCount; ++i) {
    for (const bool stray : {true, false}) {
      const int count = stray ? strayCount[i] : sharedCount[i];
      if (count == 0) continue;
      const int t = stray ? strayFirst[i] : sharedFirst[i];
      const uint32_t entry = view.header.trackTable[t];
      Finding f;
      f.kind = stray ? FindingKind::kStrayEntry : FindingKind::kSharedTrack;
      f.disk = disk.index;
      f.track = t;
      f.offset = static_cast<int64_t>(offset + entry);
      f.value = entry;
      f.expected = static_cast<uint64_t>(owner[i]);
      f.strictValue = count;
      add(f);
    }
  }
  judgeIds(disk);
  // Tracks past what a 2D disk holds, with records: one finding.
  if (disk.header.media == static_cast<uint8_t>(Media::k2D)) {
    int past = 0;
    Finding f;
    for (const Track& t : disk.tracks) {
      // A track that shares another's records adds none of its own.
      if (t.index < kTracks2D || t.recordCount == 0 || t.sharesWith != t.index) {
        continue;
      }
      if (past++ == 0) {
        f.kind = FindingKind::kPastMedia;
        f.disk = disk.index;
        f.track = t.index;
        f.offset = static_cast<int64_t>(t.offset);
        f.value = static_cast<uint64_t>(t.index);
        f.expected = kTracks2D;
      }
    }
    if (past > 0) {
      f.strictValue = past;
      add(f);
    }
  }
}

}  // namespace detail
}  // namespace forgiving
}  // namespace d88
