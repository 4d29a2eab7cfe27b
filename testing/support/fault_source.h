// A ByteSource that fails where a test says: for injecting read errors (EIO
// and the like) into the reader and the programs without root-only tricks.

#ifndef D88MUS_TESTING_SUPPORT_FAULT_SOURCE_H_
#define D88MUS_TESTING_SUPPORT_FAULT_SOURCE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "d88/source.h"

namespace d88test {

// Reads bytes held in memory (a copy of the caller's), or passes reads on to
// another source, and fails every read that touches one of its fault ranges.
// A failing read delivers the bytes that lie before the first faulty byte it
// touches, then reports the range's error number, as a disk that fails in
// the middle of a transfer does. Reads that touch no fault behave exactly as
// the bytes or the inner source give them.
class FaultSource final : public d88::ByteSource {
 public:
  explicit FaultSource(std::vector<uint8_t> bytes);
  // inner must outlive this source.
  explicit FaultSource(d88::ByteSource& inner);

  // Makes the bytes [begin, end) fail with error (a system error number,
  // such as EIO). Ranges may overlap; the one reached first wins.
  FaultSource& fail(uint64_t begin, uint64_t end, int error);
  void clearFaults() { faults_.clear(); }

  // Reads asked for, and those of them that failed.
  int reads() const { return reads_; }
  int failedReads() const { return failedReads_; }

  d88::ReadResult read(uint64_t offset, uint8_t* dest, size_t n) override;
  // As the bytes or the inner source say: faults change no size and no
  // extent.
  bool knownSize(uint64_t* size) override { return inner_->knownSize(size); }
  uint64_t dataFrom(uint64_t offset) override {
    return inner_->dataFrom(offset);
  }

 private:
  struct Fault {
    uint64_t begin;
    uint64_t end;
    int error;
  };
  std::vector<uint8_t> bytes_;
  d88::MemorySource memory_;
  d88::ByteSource* inner_;
  std::vector<Fault> faults_;
  int reads_ = 0;
  int failedReads_ = 0;
};

}  // namespace d88test

#endif  // D88MUS_TESTING_SUPPORT_FAULT_SOURCE_H_
