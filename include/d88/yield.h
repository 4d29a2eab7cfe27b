// d88/yield.h: what one disk of a forgiving reading yields to d88mus.
//
// The contract. diskYield takes disk i of a reading made by
// forgiving::read over reader, and gives as plain values:
//  - its first sector (track 0, C 0, H 0, R 1, N 1) read both ways: through
//    the strict record walk over the disk's header, as d88mus reads it, and
//    among the records the forgiving reading keeps of track 0;
//  - its kind as handled: the forced one (d88mus's DiskNo 1 or 2), else the
//    one the forgiving reading's first sector shows;
//  - each music block of that kind, each of its sectors as the strict walk
//    finds it (whole, short, missing or flagged), and the bytes d88mus
//    writes to the block's file: music::extractDisk's, the very call d88mus
//    makes, read into the caller's buffer;
//  - where the disk's findings and omitted counts stand in the reading.
// Blocks are read at the forgiving reading's disk header. Where the strict
// directory has the disk at the same offset (Disk::strictSameOffset) and
// both first sectors show the same kind, they are what d88mus writes for
// the disk; elsewhere what it would write were it to handle this header as
// this kind (see d88edit fix).
//
// Bounds: nothing is allocated, printed or thrown; a disk costs three
// first-sector reads (the strict one again by extractDisk) and each of its
// blocks two passes over its run (the sectors one by one, then the run
// whole), the reader's searches bounded as reader.h says. A read that
// fails leaves the sectors it touched short or missing and sets
// reader.readError(); keepBefore says what such a failure leaves of the
// reading.

#ifndef D88_YIELD_H_
#define D88_YIELD_H_

#include <cstddef>
#include <cstdint>

#include "d88/disk.h"
#include "d88/export.h"
#include "d88/forgiving.h"
#include "d88/music.h"
#include "d88/reader.h"

namespace d88 {
namespace music {

// The sectors of a block.
constexpr int kBlockSectors = kBlockLength / kSectorSize;
static_assert(kBlockSectors == 8, "a block is eight 256-byte sectors");

// One sector of a block, as the strict walk finds it.
enum class SectorState : uint8_t {
  kWhole,  // found, all kSectorSize bytes of data, status normal, not deleted
  kShort,  // found with fewer data bytes (got); the block's file ends before it
  kMissing,  // not found on its track (or its track absent or unreachable);
             // the block's file ends before it
  kFlagged,  // whole, but its status is not normal or it is marked deleted;
             // its bytes are in the file as they stand
};

struct SectorYield {
  int track = 0;
  int r = 0;
  SectorState state = SectorState::kWhole;
  int got = 0;          // data bytes read: kSectorSize unless short or missing
  uint8_t status = 0;   // the record's status byte (found sectors)
  uint8_t deleted = 0;  // the record's deleted-data byte (found sectors)
};

struct BlockYield {
  // What d88mus writes: block.place (the file's name, where the run starts,
  // its length), block.data and block.size (the file's bytes, in the
  // caller's buffer; size 0: no file is written) and block.stop (why the
  // run stopped, kOk when whole).
  Block block = {};
  int sectorCount = 0;  // block.place->length / kSectorSize
  SectorYield sectors[kBlockSectors] = {};
};

// Positions [begin, end) in one of the reading's lists.
struct Span {
  size_t begin = 0;
  size_t end = 0;
};

struct DiskYield {
  FirstSector strict;               // through the strict record walk (d88mus's)
  FirstSector forgiving;            // among the forgiving reading's records
  DiskKind kind = DiskKind::kNone;  // as handled: forced, else forgiving.kind
  int blockCount = 0;               // blocks[0, blockCount): kind's blocks
  BlockYield blocks[kMaxBlocks] = {};
  Span findings;  // of reading.findings: those about this disk
  Span omitted;   // of reading.omitted: those about this disk
};

// The yield of reading.disks[disk] into *out, its blocks' bytes in buffer
// (kBufferSize bytes, which the blocks point into); forced kNone takes the
// disk's own kind. kNoSuchDisk (and *out left empty) when the reading has
// no such disk; else kOk.
D88_EXPORT Status diskYield(Reader& reader, const forgiving::Reading& reading,
                            size_t disk, DiskKind forced, uint8_t* buffer,
                            DiskYield* out) noexcept;

// What a read error leaves. When a read failed at offset (the first byte
// asked for that did not arrive), whichever reading made it, only the disks
// of reading that end at or before offset stand, with their findings and
// omitted counts; the image's own findings go too, so that nothing kept is
// built from bytes that did not arrive. Cuts reading to them and returns
// how many disks stand: yields of the disks after them go as well.
D88_EXPORT size_t keepBefore(forgiving::Reading* reading,
                             uint64_t offset) noexcept;

}  // namespace music
}  // namespace d88

#endif  // D88_YIELD_H_
