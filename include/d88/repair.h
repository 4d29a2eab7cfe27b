// d88/repair.h: the forgiving reading of an image (forgiving.h) as disks to
// write (writer.h), clean: what `d88edit fix` writes.
//
// Each disk keeps its name, reserved bytes, write protect and media as
// stored; each present track its records, in order, with their IDs, flags,
// reserved bytes and data (the data of a record that runs past its track's
// end cut at that end, and cut where the image ends). Tracks that share
// their records are written once, as the track that keeps them; stray
// entries are absent; a cylinder-indexed disk's track i is written as track
// 2i. A media byte of no known value, which readers take for no D88 disk,
// is written as the one the tracks suggest (2HD for tracks past 83 of 26
// 256-byte or 8 1024-byte sectors, 2DD for other tracks past 83, else 2D).
// What the repair changed is given as lines of data (RepairLine): the
// reading's framing findings (FindingKindInfo::framing), the media bytes
// it set and what dedupe did.
//
// Contract: repair() throws nothing and prints nothing; a refusal or a
// failure is a Status (an allocation failure is kOutOfMemory). Every size
// is counted before anything is copied, so memory stays within the image
// size bound (kMaxImageSize) beside the reading.

#ifndef D88_REPAIR_H_
#define D88_REPAIR_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "d88/disk.h"
#include "d88/export.h"
#include "d88/forgiving.h"
#include "d88/music.h"
#include "d88/reader.h"
#include "d88/writer.h"

namespace d88 {

struct RepairOptions {
  // On each track, removes records that repeat an earlier one exactly (ID,
  // flags, reserved bytes, data), and puts the first sound copy (status
  // normal) of an ID before its flagged first copy.
  bool dedupe = false;
  // The disks [firstDisk, endDisk) of the reading (endDisk past the last
  // disk: up to the last). The whole image, the default, must be a D88
  // image of 1 to kMaxDisks disks; a part of it may be any of its disks
  // (d88edit split writes those past the 64th one by one).
  size_t firstDisk = 0;
  size_t endDisk = SIZE_MAX;
};

// One line of what the repair did.
struct RepairLine {
  enum class Kind : uint8_t {
    kFinding,  // finding: a framing finding, repaired as it says
    kOmitted,  // omitted: framing findings past the reading's caps
    kDeduped,  // disk, track, removed, promoted: what dedupe did there
    kMedia,    // disk, media, storedMedia: a media byte of no known value
               // written as the one its tracks suggest
    kKept,     // disk, fromDisk, musicKind, blocks: whole music blocks
               // d88mus cuts from the image's disk fromDisk that the
               // framing does not keep, written as disk `disk` of their
               // own (see repair())
  };
  Kind kind = Kind::kFinding;
  forgiving::Finding finding;
  forgiving::Omitted omitted = {};
  int disk = -1;        // kDeduped: the index in Repair::disks
  int track = -1;       // kDeduped
  size_t removed = 0;   // kDeduped: exact duplicates removed
  size_t promoted = 0;  // kDeduped: sound copies put before flagged ones
  uint8_t media = 0;        // kMedia: as written
  uint8_t storedMedia = 0;  // kMedia: as read
  int fromDisk = -1;        // kKept: the disk of the strict reading
  music::DiskKind musicKind = music::DiskKind::kNone;  // kKept
  uint8_t blocks = 0;  // kKept: bit i for block i of blocksOf(musicKind)
};

// What repair() came to. status: kOk; a refusal: kNotAnImage (the reading
// has an implausible-header finding), kNoDisks, kTooManyDisks (more than
// kMaxDisks: write them a part at a time), kNoStandardPlace and
// kRecordsNotKept and kTooManyRecords (at disk, track), kImageTooLarge; a
// failure: kReadError (readError has the number), kOutOfMemory. On anything
// but kOk, disks and lines are empty.
struct Repair {
  Status status = Status::kOk;
  int disk = -1;  // the disk and track a refusal is about; -1: none
  int track = -1;
  int readError = 0;
  std::vector<WriteDisk> disks;  // the disks asked for, in order
  // The framing findings of those disks (and, for the whole image, of the
  // bytes around them) in the reading's order, then the omitted ones, then
  // the media bytes set, then dedupe's tracks in order.
  std::vector<RepairLine> lines;
  bool ok() const { return status == Status::kOk; }
};

// The disks of reading, which was read from reader, repaired. A repair
// never writes less music than the image holds: for the whole image, when
// the reading has framing findings, every whole block d88mus cuts from a
// disk of reader (its strict reading) is looked for among the blocks the
// repaired disks yield; one that is not there is written on a disk of its
// own after them (the strict disk's name, flags and media, its first sector
// and the block's sectors as d88mus reads them), with a kKept line. Past
// kMaxDisks disks that way the repair is refused (kTooManyDisks).
D88_EXPORT Repair repair(const forgiving::Reading& reading, Reader& reader,
                         const RepairOptions& options = RepairOptions()) noexcept;

// Whether repair() of the whole of reading gives at least one disk: the one
// rule of every hint that points a user at `d88edit fix`. Repairs to find
// out, and lets the disks go.
D88_EXPORT bool repairWrites(const forgiving::Reading& reading, Reader& reader) noexcept;

}  // namespace d88

#endif  // D88_REPAIR_H_
