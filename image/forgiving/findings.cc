// Findings under their caps: at most kMaxFindingsPerTrack of a kind on one
// disk's track and kMaxFindings over the image; the rest are counted.

#include <cstring>

#include "image/forgiving/walker.h"

namespace d88 {
namespace forgiving {
namespace detail {

void Walker::beginDisk() {
  std::memset(total_, 0, sizeof(total_));
  std::memset(kept_, 0, sizeof(kept_));
}

void Walker::add(const Finding& f) {
  const int slot = f.track < 0 ? kDiskSlot : f.track;
  const int kind = static_cast<int>(f.kind);
  ++total_[slot][kind];
  if (kept_[slot][kind] >= kMaxFindingsPerTrack ||
      out_.findings.size() >= kMaxFindings) {
    return;
  }
  if (!out_.findings.push(f)) {
    outOfMemory_ = true;
    return;
  }
  ++kept_[slot][kind];
}

void Walker::endDisk(int disk) {
  for (int slot = 0; slot <= kTrackCount; ++slot) {
    for (int kind = 0; kind < kFindingKinds; ++kind) {
      if (total_[slot][kind] <= kept_[slot][kind]) continue;
      const Omitted o{static_cast<FindingKind>(kind), disk,
                      slot == kDiskSlot ? -1 : slot,
                      total_[slot][kind] - kept_[slot][kind]};
      if (!out_.omitted.push(o)) {
        outOfMemory_ = true;
        return;
      }
    }
  }
}

}  // namespace detail
}  // namespace forgiving
}  // namespace d88
