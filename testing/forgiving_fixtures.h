// Small images with one quirk each, for the forgiving reading's tests, the
// d88info tests and the fuzz seeds: the image builder plus a named mutator,
// and the findings (kind and place) and repair each must give.

#ifndef D88MUS_TESTING_FORGIVING_FIXTURES_H_
#define D88MUS_TESTING_FORGIVING_FIXTURES_H_

#include <cstdint>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "d88/forgiving.h"
#include "testing/support/image_builder.h"

namespace d88test {

struct ExpectedFinding {
  d88::forgiving::FindingKind kind;
  int track;       // -1: the disk as a whole
  int64_t record;  // -1: none
};

struct KindCase {
  const char* name;
  std::function<Bytes()> make;
  std::vector<ExpectedFinding> findings;  // exactly these, in any order
  int disks;
  uint32_t headerSize;  // of disk 0
  int tracks;           // of disk 0
  uint32_t records;     // of disk 0, over its tracks
};

inline void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

// At least one case for every kind of finding.
const std::vector<KindCase>& kindCases();

// An image that one field, or the bytes between its disks, misframes: the
// disks the forgiving reading must keep and the framing kinds it names.
struct FramingCase {
  const char* name;
  std::function<Bytes()> make;
  int disks;
  std::vector<d88::forgiving::FindingKind> framing;  // exactly these kinds
  size_t blocks;  // whole blocks d88mus cuts from the repaired image
};

inline void PrintTo(const FramingCase& c, std::ostream* os) { *os << c.name; }

const std::vector<FramingCase>& framingCases();

// The whole blocks d88mus cuts from the disks of image (the strict
// reading): each block's name and bytes.
std::set<std::pair<std::string, Bytes>> wholeBlocks(const uint8_t* data,
                                                    size_t size);
inline std::set<std::pair<std::string, Bytes>> wholeBlocks(const Bytes& image) {
  return wholeBlocks(image.data(), image.size());
}

// ---- Named mutators of built images ----

// Takes out the four entries 160-163 (zero in a built image): a 160-entry
// table, every offset 16 bytes less.
Bytes toShortHeader(Bytes image);
// The first disk's table cut to entries entries (its entries from there on
// taken out, every offset that much less).
Bytes withTableOf(Bytes image, int entries);
// The data of every record the strict reading walks, end to end, with no
// headers: a raw sector dump of the image.
Bytes rawSectors(const Bytes& image);
// n bytes of byte after the image.
Bytes withTrailing(Bytes image, size_t n, uint8_t byte);
// n bytes of text, repeated, after the image.
Bytes withText(Bytes image, const std::string& text, size_t n);

}  // namespace d88test

#endif  // D88MUS_TESTING_FORGIVING_FIXTURES_H_
