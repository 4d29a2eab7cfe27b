// layout.h: the byte layout of a D88 image and its little-endian decoding,
// private to the library.

#ifndef D88_IMAGE_LAYOUT_H_
#define D88_IMAGE_LAYOUT_H_

#include <cstddef>
#include <cstdint>

#include "d88/disk.h"

namespace d88 {
namespace layout {

// The disk header, offsets from the start of the disk.
constexpr size_t kDiskNameOffset = 0x00;
constexpr size_t kWriteProtectOffset = 0x1A;
constexpr size_t kMediaTypeOffset = 0x1B;
constexpr size_t kDiskSizeOffset = 0x1C;
constexpr size_t kTrackTableOffset = 0x20;
constexpr size_t kTrackEntrySize = 4;

static_assert(kDiskNameOffset + kDiskNameSize <= kWriteProtectOffset,
              "the name precedes the flag bytes");
static_assert(kWriteProtectOffset + 1 == kMediaTypeOffset &&
                  kMediaTypeOffset + 1 == kDiskSizeOffset,
              "write protect, media type and disk size stand together");
static_assert(kDiskSizeOffset + 4 == kTrackTableOffset,
              "the disk size is the last field before the track table");
static_assert(kTrackTableOffset + kTrackCount * kTrackEntrySize ==
                  kDiskHeaderSize,
              "the track table ends the 688-byte disk header");

// The sector record header, offsets from the start of the record.
constexpr size_t kRecordCOffset = 0;
constexpr size_t kRecordHOffset = 1;
constexpr size_t kRecordROffset = 2;
constexpr size_t kRecordNOffset = 3;
constexpr size_t kRecordSectorCountOffset = 4;
constexpr size_t kRecordDensityOffset = 6;
constexpr size_t kRecordDeletedOffset = 7;
constexpr size_t kRecordStatusOffset = 8;
constexpr size_t kRecordReservedOffset = 9;  // five bytes, not interpreted
constexpr size_t kRecordDataSizeOffset = 14;

static_assert(kRecordReservedOffset + 5 == kRecordDataSizeOffset,
              "five reserved bytes stand before the data size");
static_assert(kRecordDataSizeOffset + 2 == kRecordHeaderSize,
              "the data size is the last field of the record header");
static_assert((int64_t{128} << kMaxSizeCode) <= INT32_MAX &&
                  (int64_t{128} << (kMaxSizeCode + 1)) > INT32_MAX,
              "kMaxSizeCode is the largest size code that fits");

// Decoded byte by byte, least significant first, whatever the host order.
inline uint32_t readLE16(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8);
}

inline uint32_t readLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

inline void writeLE16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}

inline void writeLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>((v >> (8 * i)) & 0xFF);
}

// The 32-bit value as a signed 32-bit integer by two's complement, so that
// 0x80000000 and above become negative. Well defined for every input.
inline int32_t toSigned32(uint32_t v) {
  return v <= static_cast<uint32_t>(INT32_MAX)
             ? static_cast<int32_t>(v)
             : static_cast<int32_t>(v - 0x80000000u) + INT32_MIN;
}

// a + b modulo 2^32, read as a signed value; never a signed overflow.
inline int32_t addMod32(int32_t a, int32_t b) {
  return toSigned32(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Decodes a 16-byte record header that stands at offset, position-th in its
// track.
Record decodeRecord(const uint8_t* header, uint64_t offset, uint32_t position);

// Decodes a 688-byte disk header that stands at offset.
DiskHeader decodeDisk(const uint8_t* header, uint64_t offset);

}  // namespace layout
}  // namespace d88

#endif  // D88_IMAGE_LAYOUT_H_
