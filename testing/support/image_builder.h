// A small builder of D88 images for the tests and the fuzz seeds, with
// fields the writer keeps sound set at will, plus mutators and
// byte-comparison helpers.
//
// Sector data is a deterministic pattern of (tag, c, h, r, byte index), so a
// byte read from the wrong sector, disk or offset shows at once.

#ifndef D88MUS_TESTING_SUPPORT_IMAGE_BUILDER_H_
#define D88MUS_TESTING_SUPPORT_IMAGE_BUILDER_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace d88test {

using Bytes = std::vector<uint8_t>;

struct Record {
  uint8_t c = 0, h = 0, r = 1, n = 1;
  uint16_t count = 16;                    // the record's sector-count field
  uint8_t density = 0;                    // 0x00 double, 0x40 single
  uint8_t deleted = 0;                    // 0x10 deleted data
  uint8_t status = 0;                     // the controller's result byte
  Bytes data;                             // the data that follows the header
  std::optional<uint16_t> dataSizeField;  // written instead of data.size()
};

struct Disk {
  std::string name;  // written raw into the 16 name bytes (cut at 16)
  uint8_t writeProtect = 0;
  uint8_t media = 0;
  std::map<int, std::vector<Record>> tracks;  // track index -> records
  std::optional<uint32_t> sizeField;          // written instead of the size
  std::map<int, uint32_t> trackEntries;       // forced track table entries
};

// The disk's bytes: header, then the tracks in index order.
Bytes buildDisk(const Disk& disk);
// The disks laid end to end.
Bytes buildImage(const std::vector<Disk>& disks);

// The pattern byte i of sector (c, h, r) on a disk tagged tag.
uint8_t patternByte(int tag, int c, int h, int r, size_t i);
Bytes patternData(int tag, int c, int h, int r, size_t size);

// Records R = 1 ... sectors of size code n with C = track / 2,
// H = track % 2, each carrying the count sectors and pattern data.
std::vector<Record> standardTrack(int track, int tag = 0, int sectors = 16,
                                  int n = 1);

// The signatures as they stand in the first sector of each disk kind.
extern const Bytes kDiskASignature;  // at byte 203, 33 bytes
extern const Bytes kDiskBSignature;  // at byte 98, 27 bytes
constexpr size_t kDiskASignatureAt = 203;
constexpr size_t kDiskBSignatureAt = 98;

// Disks whose track 0 holds 16 standard records and whose first sector
// carries the given signatures; tracks 1-4 standard (enough for Disk A).
Disk musicDisk(int tag, bool diskA, bool diskB);
inline Disk diskA(int tag = 0) { return musicDisk(tag, true, false); }
inline Disk diskB(int tag = 0) { return musicDisk(tag, false, true); }
inline Disk plainDisk(int tag = 0) { return musicDisk(tag, false, false); }

// The bytes sectors first ... first + count - 1 of (c, h) would hold.
Bytes patternRun(int tag, int c, int h, int first, int count,
                 size_t sectorSize = 256);

// The 1 MB "record bomb": one disk whose 164 track entries all lead to one
// chain of kRecordBombChain records of ID 0/0/1/1, the count 0xFFFF and no
// data.
constexpr uint32_t kRecordBombChain = 65535;
Bytes recordBomb();

// ---- Mutators on built images ----
void setLE16(Bytes& image, size_t at, uint16_t value);
void setLE32(Bytes& image, size_t at, uint32_t value);
// Byte offset, within an image, of a disk header field.
size_t diskSizeFieldAt(size_t diskStart);
size_t trackEntryAt(size_t diskStart, int track);
uint32_t getLE32(const Bytes& image, size_t at);

// ---- Files and comparison ----
void writeFile(const std::string& path, const Bytes& bytes);
std::optional<Bytes> readFile(const std::string& path);
// A hexdump of bytes [from, to), 16 a line, with offsets.
std::string hexdump(const Bytes& bytes, size_t from, size_t to);
// Empty when equal; else where they first differ, with a hexdump of both.
std::string describeMismatch(const Bytes& expected, const Bytes& actual);

}  // namespace d88test

#endif  // D88MUS_TESTING_SUPPORT_IMAGE_BUILDER_H_
