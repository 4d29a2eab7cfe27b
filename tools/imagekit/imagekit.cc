/*
 * Builds D88 images in memory from pattern-filled sectors, then reads and patches little-endian
 * fields in the finished bytes. standardTrack makes one track's records, musicDisk gathers five
 * such tracks and lays the signatures over the first sector, and image turns the disks into bytes
 * through the writer. recordAt follows the offsets and data sizes stored in those bytes, so look a
 * record up before patching a field on the way to it.
 */
#include "tools/imagekit/imagekit.h"

#include <cstdio>
#include <stdexcept>

namespace d88kit {
namespace {

constexpr size_t kRecordHeader = 16;

// The signatures spelled as hex, not as text, so that a fault in how a
// program spells them cannot hide here.
Bytes fromHex(const char* hex) {
  Bytes out;
  unsigned value = 0;
  int digits = 0;
  for (const char* p = hex; *p != '\0'; ++p) {
    const char ch = *p;
    if (ch == ' ') continue;
    // Only digits and capital A-F decode properly: "4C" gives 4, then 4 * 16 + 12 = 76.
    value = value * 16 +
            static_cast<unsigned>(ch <= '9' ? ch - '0' : ch - 'A' + 10);
    if (++digits == 2) {
      out.push_back(static_cast<uint8_t>(value));
      value = 0;
      digits = 0;
    }
  }
  return out;
}

// Overwrites in place and never grows out; at() throws when bytes would run past its end.
void put(Bytes& out, size_t at, const Bytes& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) out.at(at + i) = bytes[i];
}

uint16_t getLE16(const Bytes& image, size_t at) {
  return static_cast<uint16_t>(image.at(at) | (image.at(at + 1) << 8));
}

}  // namespace

uint8_t patternByte(int tag, int c, int h, int r, size_t i) {
  // Unsigned sums wrap harmlessly before the cut to 8 bits. Since 7 * 256 is a multiple of 256,
  // the i >> 8 term is what keeps each 256-byte stretch of a larger sector from repeating the one
  // before.
  const unsigned v =
      static_cast<unsigned>(tag) * 89u + static_cast<unsigned>(c) * 53u +
      static_cast<unsigned>(h) * 101u + static_cast<unsigned>(r) * 31u +
      static_cast<unsigned>(i) * 7u + static_cast<unsigned>(i >> 8);
  return static_cast<uint8_t>(v);
}

const Bytes& diskASignature() {
  static const Bytes bytes = fromHex(
      "53 20 45 20 4C 20 45 20 43 20 54 20 20 20 56 20 32 20 2D 20 4D 20 4F "
      "20 44 20 45 20 21 20 21 20 20");
  return bytes;
}

const Bytes& diskBSignature() {
  static const Bytes bytes = fromHex(
      "53 20 45 20 54 20 20 20 4E 20 38 20 38 20 2D 20 4D 20 4F 20 44 20 45 "
      "20 21 20 21");
  return bytes;
}

std::vector<d88::WriteRecord> standardTrack(int track, int tag, int sectors,
                                            int n) {
  std::vector<d88::WriteRecord> records;
  const int c = track / 2;
  const int h = track % 2;
  const size_t size = size_t{128} << n;
  for (int r = 1; r <= sectors; ++r) {
    d88::WriteRecord record;
    record.id.c = static_cast<uint8_t>(c);
    record.id.h = static_cast<uint8_t>(h);
    record.id.r = static_cast<uint8_t>(r);
    record.id.n = static_cast<uint8_t>(n);
    record.data.resize(size);
    for (size_t i = 0; i < size; ++i) {
      record.data[i] = patternByte(tag, c, h, r, i);
    }
    records.push_back(std::move(record));
  }
  return records;
}

d88::WriteDisk musicDisk(int tag, bool diskA, bool diskB) {
  d88::WriteDisk disk;
  setName(disk, "DISK" + std::to_string(tag));
  for (int t = 0; t <= 4; ++t) {
    disk.tracks[t] = standardTrack(t, tag);
  }
  Bytes& first = disk.tracks[0][0].data;
  if (diskA) put(first, kDiskASignatureAt, diskASignature());
  // The two ranges, 203-235 and 98-124, do not overlap, so one sector can carry both signatures
  // whole.
  if (diskB) put(first, kDiskBSignatureAt, diskBSignature());
  return disk;
}

void setName(d88::WriteDisk& disk, const std::string& text) {
  const size_t length =
      text.size() < size_t{d88::kDiskNameSize} ? text.size()
                                               : size_t{d88::kDiskNameSize};
  disk.setName(text.data(), length);
}

Bytes image(const std::vector<d88::WriteDisk>& disks) {
  Bytes out;
  if (!d88::writeImage(disks, &out).ok()) out.clear();
  return out;
}

void putLE16(Bytes& image, size_t at, uint16_t value) {
  image.at(at) = static_cast<uint8_t>(value);
  image.at(at + 1) = static_cast<uint8_t>(value >> 8);
}

void putLE32(Bytes& image, size_t at, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) {
    image.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
  }
}

uint32_t getLE32(const Bytes& image, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) {
    v |= static_cast<uint32_t>(image.at(at + i)) << (8 * i);
  }
  return v;
}

size_t recordAt(const Bytes& image, size_t diskStart, int track,
                size_t index) {
  size_t at = diskStart + getLE32(image, trackEntryAt(diskStart, track));
  for (size_t i = 0; i < index; ++i) {
    // Each step passes a header and its data: with 256-byte sectors, index 2 lies 2 * (16 + 256) =
    // 544 bytes after the track's start.
    at += kRecordHeader + getLE16(image, at + kRecordDataSizeField);
  }
  // The walk checks only the headers it passes, so the final one, index 0 included, is checked
  // here; its data may still run past the end.
  if (at + kRecordHeader > image.size()) {
    throw std::out_of_range("record past the image");
  }
  return at;
}

bool writeFile(const std::string& path, const Bytes& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool wrote =
      bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) ==
                           bytes.size();
  // Closing comes first so that the file is closed even after a short write, and a failed final
  // flush counts as failure.
  return std::fclose(f) == 0 && wrote;
}

}  // namespace d88kit
