/*
 * Tells which kind of music disk an image's disk is by signatures in its first sector, then reads
 * that kind's blocks from fixed runs of sectors. extractDisk drives this: it reads and judges the
 * first sector, lets a forced kind override the verdict, and fills the caller's buffer block by
 * block. No state is kept between calls; the block tables are constant.
 */
#include "d88/music.h"

#include <cstdio>
#include <cstring>

namespace d88 {
namespace music {
namespace {

bool hasSignature(const uint8_t* sector, int length, size_t offset,
                  const char* signature, size_t signatureLength) {
  // The sign test comes first because a negative length cast to size_t would pass as a huge one;
  // memcmp runs only once the whole signature is known to fit.
  return length >= 0 &&
         static_cast<size_t>(length) >= offset + signatureLength &&
         std::memcmp(sector + offset, signature, signatureLength) == 0;
}

constexpr BlockPlace kDiskABlocks[] = {
    {"MUS00", runStart(1, 9), kBlockLength},
    {"MUS01", runStart(2, 1), kBlockLength},
    {"MUS02", runStart(2, 9), kBlockLength},
    {"MUS03", runStart(3, 1), kBlockLength},
    {"MUS04", runStart(3, 9), kBlockLength},
    {"MUS05", runStart(4, 1), kBlockLength},
    {"MUS06", runStart(4, 9), kBlockLength},
};
constexpr BlockPlace kDiskBBlocks[] = {
    {"MUS07", runStart(0, 9), kBlockLength},
};
constexpr int kDiskACount = static_cast<int>(sizeof(kDiskABlocks) / sizeof(kDiskABlocks[0]));
// extractDisk appends blocks without a bounds check, so a longer table must stop here.
static_assert(kDiskACount <= kMaxBlocks, "a Disk A's blocks fit the buffer");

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
  // kNone has no name, so callers must test for null before printing.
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

// Disk A is tested first, so a sector bearing both signatures counts as Disk A.
DiskKind recognize(const uint8_t* sector, int length) {
  if (hasDiskASignature(sector, length)) return DiskKind::kDiskA;
  if (hasDiskBSignature(sector, length)) return DiskKind::kDiskB;
  return DiskKind::kNone;
}

FirstSector examineFirstSector(const uint8_t* sector, int length) {
  FirstSector first;
  first.length = length;
  first.diskA = hasDiskASignature(sector, length);
  first.diskB = hasDiskBSignature(sector, length);
  first.kind = recognize(sector, length);
  return first;
}

FirstSector readFirstSector(Reader& reader, const DiskHeader& disk,
                            uint8_t* sector) {
  Record record;
  size_t got = 0;
  // When the record is not found, got stays 0 and the sector is judged as holding no bytes.
  if (reader.findRecord(disk, kFirstSectorTrack, kFirstSectorId, &record) ==
      Status::kOk) {
    reader.readData(record, sector, kFirstSectorSize, &got);
  }
  return examineFirstSector(sector, static_cast<int>(got));
}

BlockList blocksOf(DiskKind kind) {
  switch (kind) {
    case DiskKind::kDiskA:
      return BlockList{kDiskABlocks, kDiskACount};
    case DiskKind::kDiskB:
      return BlockList{kDiskBBlocks, 1};
    case DiskKind::kNone:
      break;
  }
  return BlockList{nullptr, 0};
}

// The blocks point into buffer, so they hold only until the caller reuses it, for the next disk
// say.
DiskBlocks extractDisk(Reader& reader, const DiskHeader& disk,
                       DiskKind forced, uint8_t* buffer) {
  DiskBlocks result;
  // The first sector is read into the buffer too; the blocks overwrite it.
  const FirstSector first = readFirstSector(reader, disk, buffer);
  result.firstSectorLength = first.length;
  result.kind = forced != DiskKind::kNone ? forced : first.kind;
  uint8_t* dest = buffer;
  for (const BlockPlace& place : blocksOf(result.kind)) {
    const RunRead run =
        readRun(reader, disk, place.start, kSizeCode, kRunRange, dest,
                     static_cast<size_t>(place.length));
    result.blocks[result.count++] =
        Block{&place, dest, static_cast<int>(run.got), run.why};
    // Steps by the full length, not by what was read: after a short first block, the second still
    // starts at kBlockLength.
    dest += place.length;
  }
  return result;
}

bool shortfallNote(const Block& block, char* out, size_t size) {
  const bool shortfall = block.written() && block.size < block.place->length;
  // With size 0, out is not touched and only the verdict is returned.
  if (size == 0) return shortfall;
  out[0] = '\0';
  if (!shortfall) return false;
  std::snprintf(out, size, "only %d of %d bytes could be read", block.size,
                block.place->length);
  return true;
}

}  // namespace music
}  // namespace d88
