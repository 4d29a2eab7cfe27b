// music_disk.h: what a music disk is. The two kinds, the signature text in
// the first sector by which each is recognised, where the music blocks
// stand, and the extraction of one disk's blocks as bytes, with what fell
// short. No file system, no printing, no state of its own: the programs and
// the page decide what to do with the blocks.

#ifndef D88MUS_MUSICDISK_MUSIC_DISK_H_
#define D88MUS_MUSICDISK_MUSIC_DISK_H_

#include <cstddef>
#include <cstdint>

#include "d88/d88_image.h"

namespace musicdisk {

enum class DiskKind { kNone = 0, kDiskA = 1, kDiskB = 2 };

// "Disk A", "Disk B / User Disk"; nullptr for kNone.
const char* kindName(DiskKind kind);

// The first sector: track 0, C 0, H 0, R 1, N 1, read up to 256 bytes.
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
bool hasDiskASignature(const uint8_t* sector, int length);
bool hasDiskBSignature(const uint8_t* sector, int length);

// The kind of disk whose first sector's delivered bytes are sector[0,
// length). Only delivered bytes count: a short or absent first sector is of
// neither kind. A sector carrying both signatures is a Disk A.
DiskKind recognize(const uint8_t* sector, int length);

// Reads the selected disk's first sector into sector (kFirstSectorSize
// bytes) and returns the bytes delivered, 0 when it is absent.
int readFirstSector(d88::D88Image& image, uint8_t* sector);

// A music block: the first sector of a run of 256-byte sectors (size code
// 1) on one track; cylinder track / 2, head track % 2.
struct ExtractionSlot {
  int track;
  int sector;
  int length;
};

constexpr int kSizeCode = 1;
constexpr int kBlockLength = 2048;
constexpr int kSectorsPerTrack = 16;  // the run's sector range is 1-16

// Disk A: MUS00 ... MUS06, in this order, ended by a slot whose sector is 0.
constexpr ExtractionSlot kDiskATable[] = {
    {1, 9, kBlockLength}, {2, 1, kBlockLength},
    {2, 9, kBlockLength}, {3, 1, kBlockLength},
    {3, 9, kBlockLength}, {4, 1, kBlockLength},
    {4, 9, kBlockLength}, {0, 0, 0},
};
// Disk B / User Disk: MUS07.
constexpr ExtractionSlot kDiskBSlot = {0, 9, kBlockLength};
constexpr char kDiskBFileName[] = "MUS07";

// Most blocks one disk yields, and the buffer extractDisk needs for them.
constexpr int kMaxBlocks = 7;
constexpr size_t kBufferSize = size_t{kMaxBlocks} * kBlockLength;

// One block of a disk as its file would be written.
struct Block {
  char name[8];         // "MUS00" ... "MUS07"
  ExtractionSlot slot;  // where it stands on the disk
  const uint8_t* data;  // size bytes in the caller's buffer
  int size;             // the bytes read: what the file holds
  int expected;         // the block's length
  bool written;         // false when the run yielded nothing: no file
};

struct DiskBlocks {
  DiskKind kind = DiskKind::kNone;  // as handled: recognised or forced
  int firstSectorLength = 0;        // bytes the first-sector read delivered
  int count = 0;                    // blocks[0, count) are the kind's blocks
  Block blocks[kMaxBlocks] = {};
};

// Handles the selected disk of image: reads its first sector, takes its kind
// (forced unless kNone, else recognised), and reads each of the kind's
// blocks into buffer (kBufferSize bytes) with the run range 1-16. A run
// that yields no bytes is not written; one that yields some but not all
// holds only those (a shortfall).
DiskBlocks extractDisk(d88::D88Image& image, DiskKind forced, uint8_t* buffer);

// Writes "only N of M bytes could be read" into out (size bytes, always
// zero-terminated) and returns true when the block fell short; else writes
// "" and returns false.
bool shortfallNote(const Block& block, char* out, size_t size);

}  // namespace musicdisk

#endif  // D88MUS_MUSICDISK_MUSIC_DISK_H_
