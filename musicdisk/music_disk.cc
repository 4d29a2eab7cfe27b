#include "musicdisk/music_disk.h"

#include <cstdio>
#include <cstring>

namespace musicdisk {
namespace {

bool hasSignature(const uint8_t* sector, int length, size_t offset,
                  const char* signature, size_t signatureLength) {
  return length >= 0 &&
         static_cast<size_t>(length) >= offset + signatureLength &&
         std::memcmp(sector + offset, signature, signatureLength) == 0;
}

Block extractBlock(d88::D88Image& image, const char* name,
                   const ExtractionSlot& slot, uint8_t* dest) {
  Block block{};
  std::snprintf(block.name, sizeof(block.name), "%s", name);
  block.slot = slot;
  block.data = dest;
  block.expected = slot.length;
  const int got = image.readSectors(slot.track, slot.track / 2, slot.track % 2,
                                    slot.sector, kSizeCode, dest, slot.length);
  block.written = got > 0;
  block.size = got;
  return block;
}

}  // namespace

const char* kindName(DiskKind kind) {
  switch (kind) {
    case DiskKind::kDiskA:
      return "Disk A";
    case DiskKind::kDiskB:
      return "Disk B / User Disk";
    case DiskKind::kNone:
      break;
  }
  return nullptr;
}

bool hasDiskASignature(const uint8_t* sector, int length) {
  return hasSignature(sector, length, kDiskASignatureOffset, kDiskASignature,
                      kDiskASignatureLength);
}

bool hasDiskBSignature(const uint8_t* sector, int length) {
  return hasSignature(sector, length, kDiskBSignatureOffset, kDiskBSignature,
                      kDiskBSignatureLength);
}

DiskKind recognize(const uint8_t* sector, int length) {
  if (hasDiskASignature(sector, length)) return DiskKind::kDiskA;
  if (hasDiskBSignature(sector, length)) return DiskKind::kDiskB;
  return DiskKind::kNone;
}

int readFirstSector(d88::D88Image& image, uint8_t* sector) {
  return image.readSector(0, 0, 0, 1, 1, sector, kFirstSectorSize);
}

DiskBlocks extractDisk(d88::D88Image& image, DiskKind forced,
                       uint8_t* buffer) {
  DiskBlocks result;
  // The first sector is read into the buffer too; the blocks overwrite it.
  result.firstSectorLength = readFirstSector(image, buffer);
  result.kind = forced != DiskKind::kNone
                    ? forced
                    : recognize(buffer, result.firstSectorLength);
  image.setSectorRange(1, kSectorsPerTrack);
  switch (result.kind) {
    case DiskKind::kDiskA: {
      char name[8];
      for (int row = 0; kDiskATable[row].sector != 0; ++row) {
        std::snprintf(name, sizeof(name), "MUS%02d", row);
        result.blocks[result.count] =
            extractBlock(image, name, kDiskATable[row],
                         buffer + size_t{kBlockLength} * static_cast<size_t>(row));
        ++result.count;
      }
      break;
    }
    case DiskKind::kDiskB:
      result.blocks[0] = extractBlock(image, kDiskBFileName, kDiskBSlot, buffer);
      result.count = 1;
      break;
    case DiskKind::kNone:
      break;
  }
  return result;
}

bool shortfallNote(const Block& block, char* out, size_t size) {
  if (size == 0) return block.written && block.size < block.expected;
  out[0] = '\0';
  if (!block.written || block.size >= block.expected) return false;
  std::snprintf(out, size, "only %d of %d bytes could be read", block.size,
                block.expected);
  return true;
}

}  // namespace musicdisk
