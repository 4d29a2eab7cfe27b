/*
 * Lays out disk images in memory: a zeroed header first, then each track's records appended while
 * the track table is filled in from the growing size. Forced fields are written after the computed
 * ones, so a test can spoil a single field and leave the rest consistent. Ready-made disks combine
 * standard tracks of pattern data with signatures patched into the first sector. The remaining
 * helpers move images to and from files and show where two byte strings part.
 */
#include "testing/support/image_builder.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "tools/imagekit/imagekit.h"

namespace d88test {
namespace {

constexpr size_t kHeaderSize = 0x2B0;
constexpr size_t kRecordHeaderSize = 16;

// Overwrites in place and never grows out, so the caller must leave room for all of bytes after
// at.
void put(Bytes& out, size_t at, const Bytes& bytes) {
  std::copy(bytes.begin(), bytes.end(), out.begin() + static_cast<long>(at));
}

}  // namespace

// The pattern and the signatures are those of the image kit of the
// programs, so that the sample, the benchmark images and the tests' images
// agree byte for byte.
const Bytes kDiskASignature = d88kit::diskASignature();
const Bytes kDiskBSignature = d88kit::diskBSignature();

// Bounds-checked little-endian fields: the image kit's.
void setLE16(Bytes& image, size_t at, uint16_t value) { d88kit::putLE16(image, at, value); }
void setLE32(Bytes& image, size_t at, uint32_t value) { d88kit::putLE32(image, at, value); }
uint32_t getLE32(const Bytes& image, size_t at) { return d88kit::getLE32(image, at); }

size_t diskSizeFieldAt(size_t diskStart) { return diskStart + 0x1C; }
size_t trackEntryAt(size_t diskStart, int track) {
  return diskStart + 0x20 + 4 * static_cast<size_t>(track);
}

Bytes buildDisk(const Disk& disk) {
  Bytes out(kHeaderSize, 0);
  for (size_t i = 0; i < disk.name.size() && i < 16; ++i) {
    out[i] = static_cast<uint8_t>(disk.name[i]);
  }
  out[0x1A] = disk.writeProtect;
  out[0x1B] = disk.media;
  // An entry is the size so far, taken before the track's records are appended. The first track
  // starts at 0x2B0; 16 records of 16 + 256 bytes take 0x1100, so a second one starts at 0x13B0. A
  // track with no records still gets an entry, equal to the next track's.
  for (const auto& [track, records] : disk.tracks) {
    setLE32(out, trackEntryAt(0, track), static_cast<uint32_t>(out.size()));
    for (const Record& rec : records) {
      Bytes header(kRecordHeaderSize, 0);
      header[0] = rec.c;
      header[1] = rec.h;
      header[2] = rec.r;
      header[3] = rec.n;
      setLE16(header, 4, rec.count);
      header[6] = rec.density;
      header[7] = rec.deleted;
      header[8] = rec.status;
      // A forced size changes only this field; all of rec.data still follows the header. Without
      // one, only the low 16 bits of the size are kept, so 65536 bytes of data are written as 0.
      setLE16(
          header, 14,
          rec.dataSizeField.value_or(static_cast<uint16_t>(rec.data.size())));
      out.insert(out.end(), header.begin(), header.end());
      out.insert(out.end(), rec.data.begin(), rec.data.end());
    }
  }
  // Applied after the tracks are laid out, so a forced entry replaces a computed one and may also
  // name a track that has no records.
  for (const auto& [track, entry] : disk.trackEntries) {
    setLE32(out, trackEntryAt(0, track), entry);
  }
  setLE32(out, diskSizeFieldAt(0),
          disk.sizeField.value_or(static_cast<uint32_t>(out.size())));
  return out;
}

Bytes buildImage(const std::vector<Disk>& disks) {
  Bytes out;
  for (const Disk& disk : disks) {
    const Bytes bytes = buildDisk(disk);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

uint8_t patternByte(int tag, int c, int h, int r, size_t i) {
  return d88kit::patternByte(tag, c, h, r, i);
}

Bytes patternData(int tag, int c, int h, int r, size_t size) {
  Bytes out(size);
  for (size_t i = 0; i < size; ++i) out[i] = patternByte(tag, c, h, r, i);
  return out;
}

// Track 5, for example, gets C = 2 and H = 1; size code 1 gives 128 << 1 = 256 data bytes.
std::vector<Record> standardTrack(int track, int tag, int sectors, int n) {
  std::vector<Record> records;
  const int c = track / 2;
  const int h = track % 2;
  for (int r = 1; r <= sectors; ++r) {
    Record rec;
    rec.c = static_cast<uint8_t>(c);
    rec.h = static_cast<uint8_t>(h);
    rec.r = static_cast<uint8_t>(r);
    rec.n = static_cast<uint8_t>(n);
    rec.count = static_cast<uint16_t>(sectors);
    rec.data = patternData(tag, c, h, r, size_t{128} << n);
    records.push_back(rec);
  }
  return records;
}

Disk musicDisk(int tag, bool diskA, bool diskB) {
  Disk disk;
  disk.name = "DISK" + std::to_string(tag);
  for (int t = 0; t <= 4; ++t) disk.tracks[t] = standardTrack(t, tag);
  Bytes& first = disk.tracks[0][0].data;
  // The signatures replace pattern bytes that are already there. They cover bytes 203-235 and
  // 98-124 of a 256-byte sector, so both fit on one disk without touching each other.
  if (diskA) put(first, kDiskASignatureAt, kDiskASignature);
  if (diskB) put(first, kDiskBSignatureAt, kDiskBSignature);
  return disk;
}

// With a data size of 0, each header is followed directly by the next, 16 bytes on. The count
// equals the chain's length, so a walk ends by count on the last record, and walking all 164
// tracks visits 10,747,740 records in an image of 1,049,248 bytes.
Bytes recordBomb() {
  Bytes image(kHeaderSize + kRecordHeaderSize * kRecordBombChain, 0);
  setLE32(image, diskSizeFieldAt(0), static_cast<uint32_t>(image.size()));
  for (int t = 0; t < 164; ++t) {
    setLE32(image, trackEntryAt(0, t), static_cast<uint32_t>(kHeaderSize));
  }
  for (uint32_t i = 0; i < kRecordBombChain; ++i) {
    const size_t at = kHeaderSize + kRecordHeaderSize * i;
    image[at + 2] = 1;
    image[at + 3] = 1;
    setLE16(image, at + 4, 0xFFFF);
  }
  return image;
}

Bytes patternRun(int tag, int c, int h, int first, int count,
                 size_t sectorSize) {
  Bytes out;
  for (int r = first; r < first + count; ++r) {
    const Bytes d = patternData(tag, c, h, r, sectorSize);
    out.insert(out.end(), d.begin(), d.end());
  }
  return out;
}

void writeFile(const std::string& path, const Bytes& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  // An empty vector may have a null data pointer, so the write is skipped; the file is still
  // created, empty.
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

std::optional<Bytes> readFile(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return std::nullopt;
  Bytes out;
  uint8_t buf[4096];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof(buf), f)) > 0) {
    out.insert(out.end(), buf, buf + got);
  }
  std::fclose(f);
  return out;
}

std::string hexdump(const Bytes& bytes, size_t from, size_t to) {
  std::ostringstream out;
  to = std::min(to, bytes.size());
  char line[32];
  // Rows start at multiples of 16, and cells outside the range are left blank to keep the columns
  // aligned: bytes 20 to 40 print as rows 16 and 32, the first with four blank cells.
  for (size_t row = from - from % 16; row < to; row += 16) {
    std::snprintf(line, sizeof(line), "%08zx:", row);
    out << line;
    for (size_t i = row; i < row + 16; ++i) {
      if (i < from || i >= to) {
        out << "   ";
      } else {
        std::snprintf(line, sizeof(line), " %02x", bytes[i]);
        out << line;
      }
    }
    out << '\n';
  }
  return out.str();
}

std::string describeMismatch(const Bytes& expected, const Bytes& actual) {
  if (expected == actual) return "";
  size_t at = 0;
  // When one side is a prefix of the other, this stops at the shorter length, which is then
  // reported as the first difference.
  while (at < expected.size() && at < actual.size() &&
         expected[at] == actual[at]) {
    ++at;
  }
  const size_t from = at < 32 ? 0 : at - 32;
  std::ostringstream out;
  out << "sizes " << expected.size() << " (expected) and " << actual.size()
      << " (actual); first difference at byte " << at << "\nexpected:\n"
      << hexdump(expected, from, at + 32) << "actual:\n"
      << hexdump(actual, from, at + 32);
  return out.str();
}

}  // namespace d88test
