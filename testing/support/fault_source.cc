/*
 * Serves reads from an owned copy of the bytes or from a given source, both through inner_, and
 * cuts a read off at the first faulty byte it touches.
 */
#include "testing/support/fault_source.h"

#include <utility>

namespace d88test {

FaultSource::FaultSource(std::vector<uint8_t> bytes)
    : bytes_(std::move(bytes)),
      memory_(bytes_.data(), bytes_.size()),
      inner_(&memory_) {}

FaultSource::FaultSource(d88::ByteSource& inner)
    : memory_(nullptr, 0), inner_(&inner) {}

FaultSource& FaultSource::fail(uint64_t begin, uint64_t end, int error) {
  if (begin < end) faults_.push_back({begin, end, error});
  return *this;
}

d88::ReadResult FaultSource::read(uint64_t offset, uint8_t* dest, size_t n) {
  ++reads_;
  // The first faulty byte this read touches, if any. The read's end is
  // computed without overflow: offset + n may pass 2^64.
  uint64_t stop = 0;
  int error = 0;
  for (const Fault& f : faults_) {
    const bool touches =
        n > 0 && f.end > offset && (f.begin <= offset || f.begin - offset < n);
    if (!touches) continue;
    const uint64_t first = f.begin > offset ? f.begin : offset;
    // An error of 0 doubles as "no fault found yet", so a range needs a nonzero error number to
    // take effect.
    if (error == 0 || first < stop) {
      stop = first;
      error = f.error;
    }
  }
  if (error == 0) return inner_->read(offset, dest, n);
  ++failedReads_;
  // With a fault over [100, 200), a read of 20 bytes at 90 asks the source for 10 bytes, then adds
  // the fault's error.
  const size_t before = static_cast<size_t>(stop - offset);
  d88::ReadResult result;
  if (before > 0) result = inner_->read(offset, dest, before);
  if (result.error == 0) result.error = error;
  return result;
}

}  // namespace d88test
