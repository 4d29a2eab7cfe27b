// d88/forgiving.h: the forgiving reading of a D88 image, and what it found.
//
// The strict reading (reader.h) takes every field as stored; read() here
// works out how the disks most plausibly are, from the evidence of their
// records, and names each quirk it met as a Finding: its kind, its place,
// what the strict reading makes of it and what this reading does instead.
// The rules of evidence and the table of cases are in
// docs/forgiving-reading.md; the repair that writes the disks as read here
// is d88/repair.h.
//
// Contract: read() never throws and prints nothing; every input gives a
// Reading. A failed read stops it (kReadError: only disks whose every byte
// arrived are kept), a failed allocation too (kOutOfMemory, in every build:
// its lists allocate with malloc, d88/list.h). The Reading owns everything
// it points at.
//
// Bounds, whatever the input: at most kMaxKeptRecords records kept per disk
// (past that, tracks count their records but keep none: records-omitted),
// 24 bytes each, at most 1.5 times the image bytes they stand in; at most
// kMaxFindingsPerTrack findings of a kind per disk and track and
// kMaxFindings over the image (the rest counted in Reading::omitted), at
// most kMaxStrictSteps strict records walked over the image; each walk of
// a track reads at most kMaxRecordsPerWalk records. Memory stays under
// about 17 MB plus 14 KB per disk beside the records; the work is a few
// walks over each disk's bytes and one linear search of what follows it
// when that is no disk.

#ifndef D88_FORGIVING_H_
#define D88_FORGIVING_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "d88/disk.h"
#include "d88/list.h"
#include "d88/reader.h"

namespace d88 {
namespace forgiving {

// What a kind of finding puts at stake: kNote, a quirk of form that every
// reader reads past (padding, a name with no end, a deleted mark); kWarning,
// a field that readers which trust it read otherwise than the forgiving
// reading (sizes, counts, entries, IDs); kDamage, data that was not read
// cleanly or bytes that are no disk.
enum class FindingLevel : uint8_t { kNote, kWarning, kDamage };

// The kinds of finding, one row each: the enumerator, its stable name, its
// level, and whether it is framing (the repair changes how the image is
// framed: its headers, sizes, entries, counts, where records end, what lies
// between and after the disks; the other kinds describe records, which the
// repair keeps as they are). The enum, the table and kFindingKinds are made
// from these rows.
#define D88_FINDING_KINDS(X)                                                \
  /* a 160-entry table, a header of 672 bytes */                            \
  X(kHeader672, "header-672", kWarning, true)                               \
  /* an entry equal to the disk size, past the image or inside the header */\
  X(kUnusedEntry, "unused-entry", kNote, true)                              \
  /* 0x1A or 0x00 after the last disk */                                    \
  X(kTrailingPadding, "trailing-padding", kNote, true)                      \
  /* other bytes after the last disk, which form no disk */                 \
  X(kTrailingData, "trailing-data", kDamage, true)                          \
  /* the disk-size field against the disk's real end */                     \
  X(kSizeMismatch, "size-mismatch", kWarning, true)                         \
  /* a sector count stored byte-swapped */                                  \
  X(kSwappedCount, "swapped-count", kWarning, true)                         \
  /* sector counts that disagree with the records */                        \
  X(kCountMismatch, "count-mismatch", kWarning, true)                       \
  /* a C, H, R, N seen before on the track */                               \
  X(kDuplicateId, "duplicate-id", kWarning, false)                          \
  /* a data size that is not 128 << N */                                    \
  X(kDataSizeMismatch, "data-size-mismatch", kWarning, false)               \
  /* data that runs into the next track or past the disk's end */           \
  X(kRecordOverlap, "record-overlap", kDamage, true)                        \
  /* status 0xA0 or 0xB0 */                                                 \
  X(kCrcError, "crc-error", kDamage, false)                                 \
  /* the deleted-data byte, or the status, is 0x10 */                       \
  X(kDeletedData, "deleted-data", kNote, false)                             \
  /* status 0xE0 or 0xF0, or a data size of 0 */                            \
  X(kNoData, "no-data", kDamage, false)                                     \
  /* single and double density records on one track */                      \
  X(kMixedDensity, "mixed-density", kNote, false)                           \
  /* no zero byte in the name */                                            \
  X(kNameUnterminated, "name-unterminated", kNote, false)                   \
  /* probably not a D88 image */                                            \
  X(kImplausibleHeader, "implausible-header", kDamage, true)                \
  /* a table of fewer than 164 entries (other than 160) */                  \
  X(kShortTable, "short-table", kWarning, true)                             \
  /* a flag byte of no known value */                                       \
  X(kOddHeaderByte, "odd-header-byte", kNote, false)                        \
  /* 0x1A or 0x00 bytes between disks */                                    \
  X(kPaddingBetween, "padding-between", kNote, true)                        \
  /* an entry inside another track's records */                             \
  X(kStrayEntry, "stray-entry", kWarning, true)                             \
  /* an entry that repeats another track's start */                         \
  X(kSharedTrack, "shared-track", kNote, true)                              \
  /* most records' C/H disagree with the track's index (2C + H) */          \
  X(kIdMismatch, "id-mismatch", kWarning, false)                            \
  /* a single-sided table indexed by cylinder */                            \
  X(kCylinderIndexed, "cylinder-indexed", kWarning, true)                   \
  /* a status byte outside 0x00, 0x10, 0xA0, 0xB0, 0xE0, 0xF0 */            \
  X(kUnknownStatus, "unknown-status", kNote, false)                         \
  /* disk 64 and after, which readers limited to 64 disks do not see */     \
  X(kPast64Disks, "past-64-disks", kWarning, false)                         \
  /* bytes between disks, not only 0x1A or 0x00, skipped to the next disk */\
  X(kJunkBetween, "junk-between", kWarning, true)                           \
  /* records found on a track past the records a disk keeps */             \
  X(kRecordsOmitted, "records-omitted", kDamage, false)                     \
  /* a track entry at no record: a placeholder the repair leaves out */     \
  X(kEmptyTrack, "empty-track", kNote, true)                                \
  /* more records on a track than a controller formats (255) */            \
  X(kManyRecords, "many-records", kWarning, false)                          \
  /* tracks with records past those the media type holds (84 on 2D) */     \
  X(kPastMedia, "past-media", kWarning, false)                              \
  /* sectors missing from a track's run of R from 1 */                      \
  X(kMissingSectors, "missing-sectors", kDamage, false)                     \
  /* sectors the strict walk finds inside a broken record's data */         \
  X(kHiddenRecords, "hidden-records", kDamage, true)

#define D88_FINDING_KIND_ENUMERATOR(kind, name, level, framing) kind,
enum class FindingKind : uint8_t { D88_FINDING_KINDS(D88_FINDING_KIND_ENUMERATOR) };
#undef D88_FINDING_KIND_ENUMERATOR

struct FindingKindInfo {
  FindingKind kind;
  const char* name;  // stable: "header-672"
  FindingLevel level;
  bool framing;
};

#define D88_FINDING_KIND_ROW(kind, name, level, framing) \
  {FindingKind::kind, name, FindingLevel::level, framing},
// Row k is the kind of value k.
constexpr FindingKindInfo kFindingKindTable[] = {
    D88_FINDING_KINDS(D88_FINDING_KIND_ROW)};
#undef D88_FINDING_KIND_ROW
constexpr int kFindingKinds =
    static_cast<int>(sizeof(kFindingKindTable) / sizeof(kFindingKindTable[0]));

// The kind's row; nullptr for a value outside the enum.
D88_EXPORT const FindingKindInfo* findingKindInfo(FindingKind kind);
// The stable name, such as "header-672"; nullptr for a value outside the enum.
D88_EXPORT const char* findingKindName(FindingKind kind);
// Whether the repair changes the image's framing for it; false outside the
// enum.
D88_EXPORT bool isFraming(FindingKind kind);
// "note", "warning", "damage".
D88_EXPORT const char* findingLevelName(FindingLevel level);

constexpr int kMaxFindingsPerTrack = 64;  // of one kind, on one disk's track
constexpr size_t kMaxFindings = 65536;    // kept over the whole image
// Records kept per disk: as many as a disk the writer can write holds (164
// tracks of 65,535), so that no image the repair can write back loses one;
// past it, records-omitted.
constexpr size_t kMaxKeptRecords = size_t{kTrackCount} * 65535;
constexpr uint64_t kMaxStrictSteps = uint64_t{1} << 24;
// many-records: a floppy controller's format command counts the sectors of
// a track in one byte (the uPD765's SC), so none formats more than this.
constexpr uint32_t kMaxFormattedSectors = 255;
// past-media: the tracks a 2D disk holds (42 cylinders, two sides).
constexpr int kTracks2D = 84;

// One quirk. Disk-level kinds (header-672, name-unterminated,
// size-mismatch, the trailing kinds, implausible-header) have track -1.
// value and expected hold the numbers the kind is about, as below.
struct Finding {
  FindingKind kind = FindingKind::kImplausibleHeader;
  int disk = 0;         // for the trailing kinds, the index a disk there
                        // would have
  int track = -1;       // -1: the disk as a whole
  int64_t record = -1;  // position in the track's forgiving walk; -1: none
  int64_t offset = -1;  // file offset it is about; -1: none
  uint64_t value = 0;
  uint64_t expected = 0;
  // What the strict reading makes of it, where a number says it: a disk
  // index (trailing kinds), a record count (count kinds), a size code N
  // (data-size-mismatch), 1 for the next track and 0 for the disk's end
  // (record-overlap), the strict track status (unused-entry: 0 present,
  // 1 absent, 2 unreachable), the strict disk count (implausible-header);
  // -1 when none does.
  // For duplicate-id, strictValue is the position of the first sound copy
  // (status normal) when the first copy is flagged, else -1.
  // For deleted-data, expected is the offset in the record header of the
  // byte that says so (7 the deleted-data byte, 8 the status). For
  // short-table, value is the table's entries and expected 164; for
  // odd-header-byte, value is the byte and expected its offset in the disk
  // header (0x1B media, 0x1A write protect) or, with record >= 0, in the
  // record header (7 the deleted-data byte).
  int64_t strictValue = -1;
  // unused-entry: the entries of the disk, of one reason and one strict
  // status, the finding stands for (track is the first of them).
  uint32_t entries = 1;
  // data-size-mismatch: the data bytes kept when the record's data runs
  // past its track (record-overlap); -1 when all of them are.
  int64_t keptBytes = -1;
};

// Findings past the caps, counted: count more of kind on disk's track.
struct Omitted {
  FindingKind kind;
  int disk;
  int track;
  uint64_t count;
};

// How the strict reading (reader.h) takes a track of the same disk header.
struct StrictTrack {
  Status status = Status::kTrackAbsent;  // kOk, kTrackAbsent, kUnreachable
  uint64_t start = 0;                    // when kOk
  uint32_t records = 0;                  // records its walk reads
  bool cutShort = false;  // its walk ended at a header cut by the image end
  // False when the budget of strict steps (kMaxStrictSteps over the image)
  // ran out before this track: records and cutShort are then not known.
  bool known = true;
};

// A present track as the forgiving reading sees it.
struct Track {
  int index = 0;
  uint64_t offset = 0;  // file offset of the first record
  uint64_t end = 0;     // where its bytes end: the next track or the disk end
  uint32_t recordCount = 0;  // records found, kept or not
  // The records kept, in image order; shared with the disk's other tracks
  // that start at offset, and owned by the Reading (Reading::recordLists).
  // Never null in a Reading; may hold fewer than recordCount records once
  // kMaxKeptRecords is reached on the disk (records-omitted).
  const List<Record>* records = nullptr;
  // Index of the track of the disk, of those that start at the same
  // offset, that keeps the records (shared-track for the others): the one
  // whose first record's ID fits its index, else the first. This track's
  // own index when it keeps them.
  int sharesWith = 0;
  StrictTrack strict;
};

// A disk as the forgiving reading sees it.
struct Disk {
  int index = 0;
  DiskHeader header;          // as stored; header.offset is the disk's offset
  uint64_t size = 0;          // from its offset to where it really ends
  uint32_t headerSize = 0;    // 688, or 672 with header-672
  int trackEntries = 0;       // 164, or 160 with header-672
  List<Track> tracks;         // the present ones, in index order
  // The strict reading's directory has a disk of this index at this offset.
  bool strictSameOffset = false;
  // Track i holds cylinder i, head 0 (cylinder-indexed): written in the
  // standard indexing, it is track 2i.
  bool cylinderIndexed = false;
};

// What the reading came to, in Reading::status: kOk; kReadError when the
// source failed (readError has the number and readErrorOffset the place;
// the reading stopped there and keeps only the disks it read whole before
// it, with their findings: none built from bytes that did not arrive);
// kOutOfMemory when an allocation failed (the reading is incomplete).
struct Reading {
  Status status = Status::kOk;
  int readError = 0;
  // With kReadError, the first byte asked for that did not arrive; -1 when
  // the failed read was the Reader's own before this reading (its
  // directory) and this reading's reads all arrived.
  int64_t readErrorOffset = -1;
  uint64_t imageSize = 0;
  List<Disk> disks;
  List<Finding> findings;  // disk by disk, in image order
  List<Omitted> omitted;
  int strictDiskCount = 0;  // disks in the strict reading's directory
  // The lists Track::records point at, one per distinct track start.
  List<std::unique_ptr<List<Record>>> recordLists;
};

// Reads the image under reader (which must be open) forgivingly. The
// image's size is found by probing reads, and every byte after the last
// disk is read to judge it. Never throws.
D88_EXPORT Reading read(Reader& reader) noexcept;
// The same, with source the ByteSource reader reads: its size is taken from
// source.knownSize() when it says, and the bytes after the last disk are
// judged from its data extents only (source.dataFrom(): holes are zeros),
// so that a sparse file costs its data, not its length. A source that says
// neither is read as by read(reader).
D88_EXPORT Reading read(Reader& reader, ByteSource& source) noexcept;

}  // namespace forgiving
}  // namespace d88

#endif  // D88_FORGIVING_H_
