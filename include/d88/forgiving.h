// d88/forgiving.h: the forgiving reading of a D88 image, and what it
// repaired.
//
// The strict reading (reader.h) takes every field as stored. Images in the
// wild carry quirks that mislead it: a 672-byte header, unused track
// entries set to the disk size, padding after the last disk, byte-swapped
// sector counts, a disk-size field of 0. The forgiving reading
// works out how the disks most plausibly are, and lists each quirk it met
// as a Finding: its kind, where it is, what the strict reading does with it
// and what the forgiving reading does instead.
//
// How it reads:
//  - Disks stand end to end from offset 0. A disk's table ends where its
//    first track starts: its entries are read in order while they stand
//    before the smallest non-zero entry e seen so far, so it holds
//    (e - 0x20) / 4 entries, at most 164: 0x2A0 gives the 160 entries of a
//    672-byte header (header-672), other lengths such as 84 or 156 entries
//    are short-table (taken only where a record header stands at e). An
//    entry is unused when it equals the disk-size field or points at or
//    past the end of the image, or inside the header where no record
//    stands. The disk ends at offset + size field when
//    that field covers every used track, fits in the image, and is not
//    short of the last track's records (a field that ends inside them,
//    where no plausible disk starts, is short), and does not swallow the
//    next disk (one that stands where the last track's records end, or
//    after padding there, while the field points past it); otherwise
//    (size-mismatch) where its last track's records end, walked by their
//    count (read either way round). Where no disk stands at the next
//    disk's place but one does after at most kMaxPaddingBetween (4096)
//    bytes of 0x1A or 0x00, those are padding-between and skipped. After
//    the last disk,
//    bytes all 0x1A or all 0x00 are padding; other bytes are the next disk
//    when they start with a plausible header, else trailing data. The
//    image's size is the source's own (a file's, from fstat) where it
//    says, else found by probing reads (about 2 log2(size) of them); of
//    the trailing bytes only the data extents are read where the source
//    tells them (a sparse file's holes are zeros).
//  - A read that fails stops the reading, and Reading says where: a disk
//    is kept only when every byte its judgement asked for arrived (so the
//    disk before bytes that failed goes too when its end was judged from
//    them); the disk the failure fell in, and what follows, are left out
//    with their findings. A probe of the size that fails leaves no disk.
//  - A track's extent comes from its records. Records from a start that
//    agree on their count, cylinder and head, form a sound walk and reach
//    that count belong to that track even when another entry points inside
//    them: such an entry is stray (stray-entry, one finding per track that
//    holds stray entries, strictValue their number) and its track absent,
//    unless it starts sound records of another cylinder or head itself (the
//    earlier track's last record then runs into it: record-overlap).
//    Entries that repeat another track's start are shared-track (one
//    finding per repeated start, strictValue the entries): the track whose
//    first record's ID fits its index keeps the records (Track::sharesWith),
//    else the first, so that an image written from the reading holds them
//    once.
//  - A track runs from its entry to the next track's start (the smallest
//    greater start among the disk's used tracks that is not stray) or to
//    the disk's end. Its
//    records are read one after another with the strict reading's record
//    decoding until that
//    boundary, a header of 16 zero bytes (filler), the end of the image, or
//    kMaxRecordsPerWalk records. The counts do not end it, but once the
//    records found reach the track's count (read either way round), a
//    header of another count is slack after the track and ends it too,
//    unless it is a sound record of the track's own cylinder and head: that
//    is kept (count-mismatch). A record
//    whose data runs past the boundary is kept, its dataSize as stored
//    (record-overlap says how many bytes were there), and ends the walk.
//  - A track whose records all carry one count that matches the records
//    found only with its bytes swapped has its count read swapped
//    (swapped-count, one finding per track; Record::count holds the swapped
//    value).
//  - A disk is a disk only on evidence. A header is first judged by its
//    fields (no size field below 672, not only entries past the image),
//    then by its records:
//
//      header                                     reading
//      all entries 0 (or unused), a known media   a disk with no tracks
//        byte, size field 688 or 672 (a blank
//        unformatted disk)
//      688 bytes of one repeated value (0x00,     not a disk
//        0xE5, 0xFF, ...), text, or a raw
//        sector dump
//      entries pointing at the disk's end or      unused-entry
//        past the image's end
//      an unknown media byte, and every present   a disk, with odd-header-byte
//        track reads as sound records
//      an unknown media byte, a size field of 0   not a disk
//        or past the image, and no track that
//        reads as sound records
//
//    Sound records: a walk (at most kMaxSoundRecords looked at, up to the
//    count) of records whose N is at most 7, whose data fit before the next
//    track's start, whose count is not 0, and whose H is 0 or 1 and C fits
//    the table (2C + H, or C alone, below its length). A header with tracks,
//    a known media byte and a size field from 672 to the image's end is a
//    disk as before; one whose media byte or size field is doubtful, or
//    with an entry inside the header where no table ends (unused-entry), is
//    a disk when at least half of its distinct track starts (and at least
//    one) begin sound records. Not a disk is implausible-header for the
//    whole file (no disks) when it is the first header, trailing-data after
//    the last real disk otherwise.
//
//  - Record IDs against the track: a track most of whose records carry a
//    C/H that is not its index (2C + H) is id-mismatch. When every track
//    that keeps records holds mostly C = its index, H = 0, and some track
//    past 0 so disagrees with 2C + H, the table is indexed by cylinder: one
//    cylinder-indexed finding for the disk (Disk::cylinderIndexed) and no
//    id-mismatch; the strict reading still reads it as stored, and an image
//    written from the reading in the standard indexing has track i as
//    track 2i.
//
// Bounds, whatever the input:
//  - Tracks of one disk that start at one offset share one list of records
//    (Track::records points at it); tracks at different starts cover
//    disjoint bytes. At most kMaxKeptRecords records are kept over the whole
//    image (24 bytes each in memory, so about 25 MB); past that, tracks keep
//    none but still count them (Track::recordCount). Each walk reads at most
//    kMaxRecordsPerWalk records.
//  - Findings are capped per disk, track and kind at kMaxFindingsPerTrack
//    and kMaxFindings over the image; the rest are counted in
//    Reading::omitted, one entry per disk, track and kind.
//  - The strict view of each track (Track::strict) is walked once per
//    distinct start, and at most kMaxStrictSteps strict records are read
//    over the image; tracks past that budget say so (StrictTrack::known).
//  - Findings about records are made once per distinct start: a track that
//    shares its records with an earlier one (Track::sharesWith) has none of
//    its own.
//  - Every disk is kept, past the 64 of the strict reading too (a D88 file
//    has no disk count of its own; past-64-disks says where the 64 end).
//    Each disk costs its Disk (about 0.8 KB) and 80 bytes per present
//    track, and its findings' counters are cleared by what it touched, so
//    the work per disk is its own.
// In all, memory stays under about 41 MB plus about 14 KB per disk at most
// (a disk of 164 tracks; a blank disk about 0.8 KB): the records kept
// (24 MB at most), the findings (kMaxFindings of 56 bytes, 4 MB), the
// omitted counts (one per disk, track and kind, 4 MB at most up to 64
// disks, 24 bytes each past that) and one walk's scratch (its records and
// their sorted IDs, about 2.6 MB, reused by every walk). A disk holds at
// least 672 bytes, so an image of n bytes has at most n / 672 disks. The work is one forgiving walk
// over each disk's bytes, one count walk per disk, the strict steps' budget
// and one read of the trailing bytes' data. So the 1 MB "record bomb" (164 tracks
// pointing at one chain of 65,535 records) keeps one list of 65,535
// records and walks it twice.
//
// It prints nothing and throws nothing, and is built without exceptions:
// its containers (List) allocate with malloc, so an allocation failure ends
// the reading with Status::kOutOfMemory in every build, one without
// exceptions too.

#ifndef D88_FORGIVING_H_
#define D88_FORGIVING_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "d88/disk.h"
#include "d88/reader.h"

namespace d88 {
namespace forgiving {

// A growable array that reports a failed allocation instead of throwing:
// push and reserve return false, and leave the list as it was, when memory
// runs out. Read like a std::vector (size, [], begin/end); move-only.
template <typename T>
class List {
  static_assert(std::is_nothrow_move_constructible<T>::value,
                "elements move without throwing");

 public:
  List() noexcept = default;
  List(const List&) = delete;
  List& operator=(const List&) = delete;
  List(List&& other) noexcept
      : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
    other.data_ = nullptr;
    other.size_ = other.capacity_ = 0;
  }
  List& operator=(List&& other) noexcept {
    if (this != &other) {
      release();
      data_ = other.data_;
      size_ = other.size_;
      capacity_ = other.capacity_;
      other.data_ = nullptr;
      other.size_ = other.capacity_ = 0;
    }
    return *this;
  }
  ~List() { release(); }

  size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  T* begin() noexcept { return data_; }
  T* end() noexcept { return data_ + size_; }
  const T* begin() const noexcept { return data_; }
  const T* end() const noexcept { return data_ + size_; }
  T& operator[](size_t i) noexcept { return data_[i]; }
  const T& operator[](size_t i) const noexcept { return data_[i]; }
  T& back() noexcept { return data_[size_ - 1]; }
  const T& back() const noexcept { return data_[size_ - 1]; }

  // Room for n elements; false (nothing changed) when memory ran out.
  bool reserve(size_t n) noexcept {
    if (n <= capacity_) return true;
    if (n > SIZE_MAX / sizeof(T)) return false;
    T* fresh = static_cast<T*>(std::malloc(n * sizeof(T)));
    if (fresh == nullptr) return false;
    for (size_t i = 0; i < size_; ++i) {
      new (fresh + i) T(std::move(data_[i]));
      data_[i].~T();
    }
    std::free(data_);
    data_ = fresh;
    capacity_ = n;
    return true;
  }
  // Appends value; false (nothing changed) when memory ran out.
  bool push(T value) noexcept {
    if (size_ == capacity_ && !reserve(capacity_ == 0 ? 8 : capacity_ * 2)) {
      return false;
    }
    new (data_ + size_) T(std::move(value));
    ++size_;
    return true;
  }
  // Gives back unused room when it is large; keeps it if memory ran out.
  void shrink() noexcept {
    if (capacity_ - size_ <= 64) return;
    List fitted;
    if (!fitted.reserve(size_)) return;
    for (T& v : *this) fitted.push(std::move(v));
    *this = std::move(fitted);
  }
  void clear() noexcept { truncate(0); }
  // Keeps the first n elements (all of them when n >= size()).
  void truncate(size_t n) noexcept {
    for (size_t i = n; i < size_; ++i) data_[i].~T();
    if (n < size_) size_ = n;
  }

 private:
  void release() noexcept {
    clear();
    std::free(data_);
    data_ = nullptr;
    capacity_ = 0;
  }
  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// The kinds of quirk. findingKindName gives each its stable name.
enum class FindingKind : uint8_t {
  kHeader672,          // "header-672": a 160-entry table, header 672 bytes
  kUnusedEntry,        // "unused-entry": entry = disk size, or past the image
  kTrailingPadding,    // "trailing-padding": 0x1A or 0x00 after the last disk
  kTrailingData,       // "trailing-data": other bytes that form no disk
  kSizeMismatch,       // "size-mismatch": size field vs. the disk's real end
  kSwappedCount,       // "swapped-count": a count stored byte-swapped
  kCountMismatch,      // "count-mismatch": counts disagree with the records
  kDuplicateId,        // "duplicate-id": a C, H, R, N seen before on the track
  kDataSizeMismatch,   // "data-size-mismatch": data size is not 128 << N
  kRecordOverlap,      // "record-overlap": runs into the next track or past
                       // the disk's end
  kCrcError,           // "crc-error": status 0xA0 or 0xB0
  kDeletedData,        // "deleted-data": the deleted-data byte, or the
                       // status, is 0x10
  kNoData,             // "no-data": status 0xE0 or 0xF0, or data size 0
  kMixedDensity,       // "mixed-density": single and double density records
  kNameUnterminated,   // "name-unterminated": no zero byte in the name
  kImplausibleHeader,  // "implausible-header": probably not a D88 image
  kShortTable,         // "short-table": a table of fewer than 164 entries
                       // (other than 160)
  kOddHeaderByte,      // "odd-header-byte": a flag byte of no known value
  kPaddingBetween,     // "padding-between": 0x1A or 0x00 bytes between disks
  kStrayEntry,         // "stray-entry": an entry inside another track's
                       // records
  kSharedTrack,        // "shared-track": an entry that repeats another
                       // track's start
  kIdMismatch,         // "id-mismatch": most records' C/H disagree with the
                       // track's index (2C + H)
  kCylinderIndexed,    // "cylinder-indexed": a single-sided table indexed by
                       // cylinder
  kUnknownStatus,      // "unknown-status": a status byte outside 0x00, 0x10,
                       // 0xA0, 0xB0, 0xE0, 0xF0
  kPast64Disks,        // "past-64-disks": disk 64 and after, which readers
                       // limited to 64 disks do not see
};
constexpr int kFindingKinds = 25;
// The stable name, such as "header-672"; nullptr for a value outside the enum.
D88_EXPORT const char* findingKindName(FindingKind kind);

constexpr int kMaxFindingsPerTrack = 64;  // of one kind, on one disk's track
constexpr size_t kMaxFindings = 65536;    // kept over the whole image
constexpr size_t kMaxKeptRecords = size_t{1} << 20;
constexpr uint64_t kMaxStrictSteps = uint64_t{1} << 24;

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
  // kMaxKeptRecords is reached.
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
