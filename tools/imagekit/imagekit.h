// The images the programs that make images (the demo sample, the benchmark
// images, the page's test images) write: music disks of pattern data built
// as values of the public writer (<d88/writer.h>), and, for the hostile
// shapes the writer will not make, a few patches at named places of its
// output. Internal to this repository: not installed, not test code.
//
// Sector data is a pattern of (tag, c, h, r, byte index), so a byte read
// from the wrong sector, disk or offset shows at once; the tests' image
// builder (testing/support) fills its sectors with the same pattern.

#ifndef D88MUS_TOOLS_IMAGEKIT_IMAGEKIT_H_
#define D88MUS_TOOLS_IMAGEKIT_IMAGEKIT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "d88/writer.h"

namespace d88kit {

using Bytes = std::vector<uint8_t>;

// The pattern byte i of sector (c, h, r) on a disk tagged tag.
uint8_t patternByte(int tag, int c, int h, int r, size_t i);

// The signatures as they stand in the first sector of each disk kind.
constexpr size_t kDiskASignatureAt = 203;  // 33 bytes
constexpr size_t kDiskBSignatureAt = 98;   // 27 bytes
const Bytes& diskASignature();
const Bytes& diskBSignature();

// Records R = 1 ... sectors of size code n with C = track / 2,
// H = track % 2, double density, status normal, pattern data.
std::vector<d88::WriteRecord> standardTrack(int track, int tag,
                                            int sectors = 16, int n = 1);

// A disk named "DISK<tag>" whose tracks 0-4 are standard and whose first
// sector (track 0, R 1) carries the signatures asked for.
d88::WriteDisk musicDisk(int tag, bool diskA, bool diskB);

// Stores text as the disk's name, cut at 16 bytes.
void setName(d88::WriteDisk& disk, const std::string& text);

// The image of disks as writeImage writes it; empty when the writer fails
// (these images stay far inside its bounds).
Bytes image(const std::vector<d88::WriteDisk>& disks);

// ---- Patches at named places of an image (offsets from its start) ----
// Every patch is bounds-checked and throws std::out_of_range past the end.
constexpr size_t kDiskSizeField = 0x1C;     // in a disk header, 4 bytes
constexpr size_t kTrackTable = 0x20;        // in a disk header, 4 bytes each
constexpr size_t kRecordCountField = 4;     // in a record header, 2 bytes
constexpr size_t kRecordDataSizeField = 14; // in a record header, 2 bytes

void putLE16(Bytes& image, size_t at, uint16_t value);
void putLE32(Bytes& image, size_t at, uint32_t value);
uint32_t getLE32(const Bytes& image, size_t at);
inline size_t diskSizeFieldAt(size_t diskStart) {
  return diskStart + kDiskSizeField;
}
inline size_t trackEntryAt(size_t diskStart, int track) {
  return diskStart + kTrackTable + 4 * static_cast<size_t>(track);
}
// Where record index (0 the first) of track begins, found by its entry and
// the data-size fields before it, in the disk at diskStart.
size_t recordAt(const Bytes& image, size_t diskStart, int track, size_t index);

// Writes bytes as the file path; false when it cannot be written whole.
bool writeFile(const std::string& path, const Bytes& bytes);

}  // namespace d88kit

#endif  // D88MUS_TOOLS_IMAGEKIT_IMAGEKIT_H_
