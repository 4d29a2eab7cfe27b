// Findings under their caps: at most kMaxFindingsPerTrack of a kind on one
// disk's track and kMaxFindings over the image; the rest are counted.

#include <algorithm>

#include "image/forgiving/walker.h"

namespace d88 {
namespace forgiving {
namespace detail {

// Only the counters a disk touched are cleared and listed, so that a disk
// costs its own findings, not the size of the table: an image of many
// small disks stays quick.
void Walker::beginDisk() {
  for (const uint16_t at : touched_) {
    total_[at / kFindingKinds][at % kFindingKinds] = 0;
    kept_[at / kFindingKinds][at % kFindingKinds] = 0;
  }
  touched_.clear();
}

void Walker::add(const Finding& f) {
  const int slot = f.track < 0 ? kDiskSlot : f.track;
  const int kind = static_cast<int>(f.kind);
  if (total_[slot][kind]++ == 0 &&
      !touched_.push(static_cast<uint16_t>(slot * kFindingKinds + kind))) {
    outOfMemory_ = true;
    return;
  }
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
  std::sort(touched_.begin(), touched_.end());
  for (const uint16_t at : touched_) {
    const int slot = at / kFindingKinds;
    const int kind = at % kFindingKinds;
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

}  // namespace detail
}  // namespace forgiving
}  // namespace d88
