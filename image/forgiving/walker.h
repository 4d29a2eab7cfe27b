// walker.h: the forgiving reading's state while it reads one image, private
// to image/forgiving/. The parts:
//   header.cc    judging a disk header (plausible or not, its table)
//   tracks.cc    placing a disk's tracks: stray and shared entries, where
//                each track ends
//   track.cc     walking a track's records and their findings, the strict
//                view of a track, record IDs against the track
//   disk.cc      framing: where each disk starts and ends, what follows
//   findings.cc  adding findings under their caps
//   kinds.cc     the finding kinds' rows, by value
//
// Nothing here throws: a failed read sets failed() and errorOffset(), a
// failed allocation sets outOfMemory(); the walk then stops at its next
// check and read() reports it.

#ifndef D88_IMAGE_FORGIVING_WALKER_H_
#define D88_IMAGE_FORGIVING_WALKER_H_

#include <cstddef>
#include <cstdint>

#include "d88/forgiving.h"

namespace d88 {
namespace forgiving {
namespace detail {

constexpr uint32_t kShortHeaderSize = 0x2A0;  // 672: 160 entries
constexpr int kShortTrackEntries = 160;
constexpr uint8_t kPadding1A = 0x1A;
// Slot of a track in the per-disk counters; the disk as a whole is last.
constexpr int kDiskSlot = kTrackCount;
static_assert((kTrackCount + 1) * kFindingKinds <= UINT16_MAX,
              "a slot and kind fit 16 bits");

// What an entry of the track table is to the forgiving reading.
enum class EntryUse : uint8_t {
  kNone,          // 0
  kUsed,          // a track starts there
  kUnusedSize,    // equals the disk-size field
  kUnusedPast,    // at or past the end of the image
  kUnusedInside,  // inside the header, where no table ends
  kStray,         // at no records of this disk: past its tracks, into
                  // what follows them
};

// A disk header as judged.
struct HeaderView {
  DiskHeader header;
  uint32_t headerSize = kDiskHeaderSize;
  int entries = kTrackCount;
  bool plausible = false;
  EntryUse use[kTrackCount] = {};
  uint32_t maxUsed = 0;
  bool anyUsed = false;
  bool anyInside = false;  // an entry inside the header
  bool knownMedia = true;  // set by Walker::judge
};

// Padding between two disks: this many bytes are looked at for where the
// next disk starts before the bytes after a disk are searched (resync), and
// a disk's own first bytes may hold kDiskLeadingZeros zeros.
constexpr size_t kMaxPaddingBetween = 4096;
// The search for the next disk past junk reads the image in pieces of this
// many bytes (plus a header's length of overlap).
constexpr size_t kResyncPiece = size_t{1} << 16;
constexpr size_t kDiskLeadingZeros = 32;
constexpr uint64_t kNoDisk = UINT64_MAX;
// hidden-records kept per disk at most: damage leaves a few tracks' worth;
// so many strict walks over one chain of records cost no more than this.
constexpr size_t kMaxHiddenRecords = 4096;

// The records of a sound walk: at most this size code, and this many
// records looked at (a real track holds far fewer).
constexpr uint8_t kMaxSoundSizeCode = 7;
constexpr uint32_t kMaxSoundRecords = 256;

// The ID fits a disk of entries tracks: H 0 or 1, and the standard index
// 2C + H (or, single-sided, C) inside the table.
bool fitsTracks(const SectorId& id, int entries);

// Judges the 688 bytes at offset of an image of size bytes.
HeaderView examine(const uint8_t* bytes, uint64_t offset, uint64_t size);

inline uint32_t swapBytes16(uint32_t v) {
  return static_cast<uint32_t>(((v & 0xFFu) << 8) | ((v >> 8) & 0xFFu));
}

class Walker {
 public:
  // source, when not null, is the one reader reads: asked for its size
  // and its data extents.
  Walker(Reader& reader, ByteSource* source, Reading& out)
      : reader_(reader), source_(source), out_(out) {}
  ~Walker() = default;
  Walker(const Walker&) = delete;
  Walker& operator=(const Walker&) = delete;

  void run();  // disk.cc
  bool failed() const { return failed_; }
  bool outOfMemory() const { return outOfMemory_; }
  // The first byte asked for that did not arrive, when failed().
  uint64_t errorOffset() const { return errorOffset_; }

 private:
  bool stopped() const { return failed_ || outOfMemory_; }
  // Bytes at offset; a failed source sets failed_ and gives 0.
  size_t readBytes(uint64_t offset, uint8_t* dest, size_t n);
  // Notes a failed read at offset (the first one is kept).
  void fail(uint64_t offset);
  bool byteAt(uint64_t offset);
  uint64_t probeSize();
  // 0x1A or 0x00 when every byte of [from, to) is that byte; -1 otherwise.
  int paddingByte(uint64_t from, uint64_t to);
  // header.cc. Whether a plausible header is a disk on the evidence (the
  // rule in d88/forgiving.h); a blank 672-byte disk gets its header size.
  // With evidence, a header whose fields alone would do must show it too:
  // the next disk found past junk (resync).
  bool judge(HeaderView& view, bool evidence = false);
  // The header's fields frame its records exactly, as a writer lays them
  // out (the evidence of a disk whatever its media byte or size field).
  bool wellFramed(const HeaderView& view);
  // Where the records walked by their count from at end, the walk stopping
  // once it reaches limit.
  uint64_t chainEnd(uint64_t at, uint64_t limit);
  // trackExtent of the records a walk from an entry reaches: sound records
  // that start at at, or that follow records there whose IDs are damaged
  // but which frame like them (the same count, their data before limit).
  // *id is the first sound record's ID; *whole counts the damaged ones.
  uint64_t soundExtent(uint64_t at, uint64_t limit, SectorId* id, bool* whole);
  // Which entries are tracks of this disk on the evidence of their records:
  // an entry equal to the size field where sound records (not a disk)
  // start is a track; one that points past the disk's tracks at no sound
  // records, or into or past the next disk, is stray (EntryUse::kStray).
  void frameEntries(HeaderView& view);
  // Sound records start at start (before limit) whose ID names an entry
  // there, and the size field holds them: the disk's own track (the strict
  // reading's too), which a header standing before it does not cut off.
  bool ownTrackAt(const HeaderView& view, uint32_t start, uint64_t limit);
  // The offset of the next disk, judged on evidence, after from (junk
  // there); kNoDisk when none follows.
  uint64_t resync(uint64_t from);
  // The records from at, before boundary, form a sound walk.
  // toCount: only a walk that reaches its count (or kMaxSoundRecords).
  bool soundTrack(uint64_t at, uint64_t boundary, int entries,
                  bool toCount = false);
  bool plausibleAt(uint64_t offset);
  // How many padding bytes (0x1A or 0x00) stand before the disk that
  // starts at or after at: 0 when one starts at at, kNoDisk when none
  // starts within kMaxPaddingBetween bytes.
  uint64_t nextDiskFrom(uint64_t at);
  // Reads what stands at *at, disk *diskIndex's place: a disk, padding
  // between disks, or what follows the last one. True when more may
  // follow; *at and *diskIndex then name the next place.
  bool step(uint64_t* at, int* diskIndex);
  void readDisk(int index, uint64_t offset, const HeaderView& judged);
  // tracks.cc. The disk's tracks, its disk end (relative) being end.
  void placeTracks(Disk& disk, const HeaderView& view, uint64_t end);

  // track.cc. End (relative to the disk) of the records from start walked
  // by their count, read either way round, within the image.
  uint64_t countWalkEnd(uint64_t diskOffset, uint32_t start);
  void walkTrack(Disk& disk, Track& track, uint64_t boundary, bool nextTrack);
  StrictTrack strictView(const DiskHeader& header, int track);
  // Where the records from at stop agreeing on their count, cylinder and
  // head or forming a sound walk before limit (0: the first does not); *whole
  // when they reach that count first. *id is the first record's ID.
  // skipped: records before at that count towards the count. anyCount:
  // records of another count (a damaged count) go on with the first's.
  uint64_t trackExtent(uint64_t at, uint64_t limit, SectorId* id, bool* whole,
                       uint32_t skipped = 0, bool anyCount = false);
  // id-mismatch for tracks whose records mostly carry another index, or
  // one cylinder-indexed finding for a table indexed by cylinder.
  void judgeIds(Disk& disk);
  // A new list of records owned by the reading; nullptr when memory ran out.
  List<Record>* newRecordList();

  // findings.cc
  void add(const Finding& f);
  void beginDisk();
  void endDisk(int disk);

  Reader& reader_;
  ByteSource* source_;
  Reading& out_;
  bool failed_ = false;
  uint64_t errorOffset_ = 0;
  bool outOfMemory_ = false;
  uint64_t size_ = 0;
  size_t keptRecords_ = 0;    // on this disk
  size_t hiddenOnDisk_ = 0;   // hidden-records kept on this disk
  uint64_t strictSteps_ = 0;
  // The strict views walked on this disk, by start.
  struct StrictByStart {
    uint64_t start;
    StrictTrack view;
  };
  StrictByStart strictByStart_[kTrackCount] = {};
  int strictKnown_ = 0;
  // One walk's scratch, reused: the records found and their ID keys.
  List<Record> walked_;
  List<uint64_t> keys_;
  List<uint32_t> firstOf_;
  List<uint32_t> soundOf_;
  List<uint8_t> piece_;     // resync's window on the image
  List<uint16_t> touched_;  // slot * kFindingKinds + kind, this disk's
  uint64_t total_[kTrackCount + 1][kFindingKinds] = {};
  uint32_t kept_[kTrackCount + 1][kFindingKinds] = {};
};

}  // namespace detail
}  // namespace forgiving
}  // namespace d88

#endif  // D88_IMAGE_FORGIVING_WALKER_H_
