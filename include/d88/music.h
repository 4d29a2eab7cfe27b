// d88/music.h: what a music disk is. The two kinds, the signature text in
// the first sector by which each is recognised, the blocks of each kind and
// where they stand, and the extraction of one disk's blocks as bytes, with
// what fell short: the blocks d88mus writes. It reads through a Reader
// (the strict reading) and keeps no state, prints nothing, throws nothing
// and allocates nothing: the caller decides what to do with the blocks.
// What a disk of a forgiving reading yields, sector by sector, is
// d88/yield.h.

#ifndef D88_MUSIC_H_
#define D88_MUSIC_H_

#include <cstddef>
#include <cstdint>

#include "d88/disk.h"
#include "d88/export.h"
#include "d88/reader.h"
#include "d88/run.h"

namespace d88 {
namespace music {

enum class DiskKind { kNone = 0, kDiskA = 1, kDiskB = 2 };

// "Disk A", "Disk B / User Disk"; nullptr for kNone.
D88_EXPORT const char* kindName(DiskKind kind);

// The first sector: track 0, C 0, H 0, R 1, N 1, read up to 256 bytes.
constexpr int kFirstSectorTrack = 0;
constexpr SectorId kFirstSectorId{0, 0, 1, 1};
constexpr int kFirstSectorSize = 256;

// Signatures, compared as raw bytes with no terminating zero: within a word
// one space between characters, three between words.
constexpr char kDiskASignature[] = "S E L E C T   V 2 - M O D E ! !  ";
constexpr size_t kDiskASignatureOffset = 203;
constexpr size_t kDiskASignatureLength = sizeof(kDiskASignature) - 1;
constexpr char kDiskBSignature[] = "S E T   N 8 8 - M O D E ! !";
constexpr size_t kDiskBSignatureOffset = 98;
constexpr size_t kDiskBSignatureLength = sizeof(kDiskBSignature) - 1;

static_assert(kDiskASignatureLength == 33, "Disk A signature, bytes 203-235");
static_assert(kDiskBSignatureLength == 27, "Disk B signature, bytes 98-124");
static_assert(kDiskASignatureOffset + kDiskASignatureLength <= kFirstSectorSize,
              "the Disk A signature lies in the first sector");

// Which signatures the delivered bytes sector[0, length) carry.
D88_EXPORT bool hasDiskASignature(const uint8_t* sector, int length);
D88_EXPORT bool hasDiskBSignature(const uint8_t* sector, int length);

// The kind of disk whose first sector's delivered bytes are sector[0,
// length). Only delivered bytes count: a short or absent first sector is of
// neither kind. A sector carrying both signatures is a Disk A.
D88_EXPORT DiskKind recognize(const uint8_t* sector, int length);

// What a disk's first sector holds.
struct FirstSector {
  int length = 0;  // bytes delivered, 0 when absent
  bool diskA = false;
  bool diskB = false;
  DiskKind kind = DiskKind::kNone;
};
// The signatures and kind of the delivered bytes sector[0, length).
D88_EXPORT FirstSector examineFirstSector(const uint8_t* sector, int length);
// Reads disk's first sector into sector (kFirstSectorSize bytes) and
// recognises it. An absent sector, or one that could not be read, delivers
// what arrived of it (often nothing).
D88_EXPORT FirstSector readFirstSector(Reader& reader, const DiskHeader& disk,
                                       uint8_t* sector);

// Every block is a run of 256-byte sectors (size code 1) whose tracks hold
// sectors 1-16.
constexpr int kSizeCode = 1;
constexpr int kSectorSize = 128 << kSizeCode;
constexpr RunRange kRunRange{1, 16};
constexpr int kBlockLength = 2048;

// A music block: the name of the file it is written to, where its run
// starts, and its length in bytes.
struct BlockPlace {
  const char* name;
  RunStep start;
  int length;
};

// The blocks of a kind, in the order they are extracted.
struct BlockList {
  const BlockPlace* items;
  int count;
  const BlockPlace* begin() const { return items; }
  const BlockPlace* end() const { return items + count; }
};
// Disk A: MUS00 ... MUS06; Disk B / User Disk: MUS07; none for kNone.
D88_EXPORT BlockList blocksOf(DiskKind kind);

// Most blocks one disk yields, and the buffer extractDisk needs for them.
constexpr int kMaxBlocks = 7;
constexpr size_t kBufferSize = size_t{kMaxBlocks} * kBlockLength;

// One block of a disk as its file would be written.
struct Block {
  const BlockPlace* place;  // its name, start and length
  const uint8_t* data;      // size bytes in the caller's buffer
  int size;                 // the bytes of whole sectors read: the file
  Status stop;              // why its run stopped (RunRead); kOk when
                            // whole
  // False when the run yielded nothing: then no file is written.
  bool written() const { return size > 0; }
};

struct DiskBlocks {
  DiskKind kind = DiskKind::kNone;  // as handled: recognised or forced
  int firstSectorLength = 0;        // bytes the first-sector read delivered
  int count = 0;                    // blocks[0, count) are the kind's blocks
  Block blocks[kMaxBlocks] = {};
};

// Handles disk: reads its first sector, takes its kind (forced unless
// kNone, else recognised), and reads each of the kind's blocks into buffer
// (kBufferSize bytes). A run that yields no bytes is not written; one that
// yields some but not all holds only those (a shortfall). A disk whose
// header could not be read is handled as DiskHeader{}, which has no tracks:
// of a forced kind, its blocks all yield nothing.
D88_EXPORT DiskBlocks extractDisk(Reader& reader, const DiskHeader& disk,
                                  DiskKind forced, uint8_t* buffer);

// Writes "only N of M bytes could be read" into out (size bytes, always
// zero-terminated) and returns true when the block fell short; else writes
// "" and returns false.
D88_EXPORT bool shortfallNote(const Block& block, char* out, size_t size);

}  // namespace music
}  // namespace d88

#endif  // D88_MUSIC_H_
