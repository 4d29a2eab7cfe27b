// Judging a disk header: its table length, which entries are tracks, and
// whether it can be a disk at all.

#include "image/forgiving/walker.h"

#include <algorithm>

#include "image/layout.h"

namespace d88 {
namespace forgiving {
namespace detail {

HeaderView examine(const uint8_t* bytes, uint64_t offset, uint64_t size) {
  HeaderView v;
  v.header = layout::decodeDisk(bytes, offset);
  const uint64_t remaining = size - offset;
  // Entries 160-163 of a 672-byte header are record bytes: the test looks
  // at the first 160 only.
  uint32_t smallest = 0;
  for (int t = 0; t < kShortTrackEntries; ++t) {
    const uint32_t e = v.header.trackTable[t];
    if (e != 0 && (smallest == 0 || e < smallest)) smallest = e;
  }
  if (smallest == kShortHeaderSize) {
    v.headerSize = kShortHeaderSize;
    v.entries = kShortTrackEntries;
  }
  bool inside = false;
  bool past = false;
  for (int t = 0; t < v.entries; ++t) {
    const uint32_t e = v.header.trackTable[t];
    if (e == 0) continue;
    if (e == v.header.sizeField) {
      v.use[t] = EntryUse::kUnusedSize;
    } else if (e >= remaining) {
      v.use[t] = EntryUse::kUnusedPast;
      past = true;
    } else if (e < v.headerSize) {
      inside = true;
    } else {
      v.use[t] = EntryUse::kUsed;
      v.anyUsed = true;
      v.maxUsed = std::max(v.maxUsed, e);
    }
  }
  const uint32_t sizeField = v.header.sizeField;
  v.plausible = !inside && !(past && !v.anyUsed) &&
                !(sizeField != 0 && sizeField < kShortHeaderSize);
  return v;
}

}  // namespace detail
}  // namespace forgiving
}  // namespace d88
