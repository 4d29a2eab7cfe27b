// music_disk.h: what d88mus knows about music disks: the two kinds, the
// signature text in the first sector by which each is recognised, and where
// the music blocks stand.

#ifndef D88MUS_TOOL_MUSIC_DISK_H_
#define D88MUS_TOOL_MUSIC_DISK_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace d88mus {

enum class DiskKind { kNone = 0, kDiskA = 1, kDiskB = 2 };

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

inline bool hasSignature(const uint8_t* sector, int length, size_t offset,
                         const char* signature, size_t signatureLength) {
  return length >= 0 &&
         static_cast<size_t>(length) >= offset + signatureLength &&
         std::memcmp(sector + offset, signature, signatureLength) == 0;
}

// The kind of disk whose first sector's delivered bytes are sector[0, length).
// Only delivered bytes count: a short or absent first sector is of neither
// kind. A sector carrying both signatures is a Disk A.
inline DiskKind recognize(const uint8_t* sector, int length) {
  if (hasSignature(sector, length, kDiskASignatureOffset, kDiskASignature,
                   kDiskASignatureLength)) {
    return DiskKind::kDiskA;
  }
  if (hasSignature(sector, length, kDiskBSignatureOffset, kDiskBSignature,
                   kDiskBSignatureLength)) {
    return DiskKind::kDiskB;
  }
  return DiskKind::kNone;
}

// A music block: the first sector of a run of 256-byte sectors (size code 1)
// on one track; cylinder track / 2, head track % 2.
struct ExtractionSlot {
  int track;
  int sector;
  int length;
};

constexpr int kSizeCode = 1;
constexpr int kBlockLength = 2048;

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

}  // namespace d88mus

#endif  // D88MUS_TOOL_MUSIC_DISK_H_
