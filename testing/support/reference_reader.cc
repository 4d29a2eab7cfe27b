#include "support/reference_reader.h"

#include <algorithm>
#include <cstring>

namespace d88test {
namespace {

constexpr int64_t kHeader = 688;
constexpr int64_t kRecord = 16;
constexpr int64_t kWalkLimit = 65536;

int64_t signed32(uint32_t v) {
  return v >= 0x80000000u ? static_cast<int64_t>(v) - (int64_t{1} << 32)
                          : static_cast<int64_t>(v);
}

// (a + b) modulo 2^32, as a signed 32-bit value.
int64_t wrap(int64_t a, int64_t b) {
  return signed32(static_cast<uint32_t>((a + b) & 0xFFFFFFFF));
}

}  // namespace

ReferenceImage::ReferenceImage(std::vector<uint8_t> bytes)
    : bytes_(std::move(bytes)), tracks_(164, 0) {
  int64_t at = 0;
  while (disks_.size() < 64 && at >= 0 && has(at, kHeader)) {
    disks_.push_back(at);
    at = wrap(at, signed32(le32(at + 0x1C)));
  }
}

bool ReferenceImage::has(int64_t at, int64_t count) const {
  return at >= 0 && at + count <= static_cast<int64_t>(bytes_.size());
}

uint32_t ReferenceImage::le16(int64_t at) const {
  const auto i = static_cast<size_t>(at);
  return bytes_[i] | (uint32_t{bytes_[i + 1]} << 8);
}

uint32_t ReferenceImage::le32(int64_t at) const {
  return le16(at) | (le16(at + 2) << 16);
}

bool ReferenceImage::selectDisk(int index) {
  selected_ = false;
  size_ = 0;
  if (index < 0 || index >= diskCount()) return false;
  base_ = disks_[static_cast<size_t>(index)];
  size_ = signed32(le32(base_ + 0x1C));
  for (int t = 0; t < 164; ++t) {
    tracks_[static_cast<size_t>(t)] = signed32(le32(base_ + 0x20 + 4 * t));
  }
  selected_ = true;
  return true;
}

int64_t ReferenceImage::trackStart(int track) const {
  if (!selected_ || track < 0 || track >= 164) return -1;
  const int64_t entry = tracks_[static_cast<size_t>(track)];
  if (entry == 0 || entry > size_) return -1;
  return wrap(base_, entry);  // negative: the seek fails
}

int ReferenceImage::readSector(int track, int c, int h, int r, int n,
                               uint8_t* dest, int max) const {
  int64_t at = trackStart(track);
  if (at < 0) return 0;
  for (int64_t i = 0; i < kWalkLimit; ++i) {
    if (!has(at, kRecord)) return 0;
    const auto* rec = &bytes_[static_cast<size_t>(at)];
    const int64_t count = le16(at + 4);
    const int64_t dataSize = le16(at + 14);
    if (count == 0) return 0;
    if (rec[0] == c && rec[1] == h && rec[2] == r && rec[3] == n) {
      const int64_t available = std::max<int64_t>(
          0, static_cast<int64_t>(bytes_.size()) - (at + kRecord));
      const int64_t k = std::min(
          {dataSize, static_cast<int64_t>(std::max(max, 0)), available});
      if (dest != nullptr && k > 0) {
        std::memcpy(dest, rec + kRecord, static_cast<size_t>(k));
      }
      return static_cast<int>(k);
    }
    at += kRecord + dataSize;
    if (i == count - 1) return 0;
  }
  return 0;
}

int ReferenceImage::readSectors(int track, int c, int h, int r, int n,
                                uint8_t* dest, int total) const {
  if (n < 0 || n > 23 || total <= 0) return 0;
  int64_t done = 0;
  int64_t piece = int64_t{128} << n;
  while (done < total) {
    piece = std::min<int64_t>(piece, total - done);
    const int got =
        readSector(track, c, h, r, n, dest != nullptr ? dest + done : nullptr,
                   static_cast<int>(piece));
    if (got < piece) break;
    done += piece;
    if (r == last_) {
      ++track;
      c += h == 0 ? 0 : 1;
      h = h == 0 ? 1 : 0;
      r = first_;
    } else {
      ++r;
    }
  }
  return static_cast<int>(done);
}

int ReferenceImage::listSectorIds(int track, uint8_t* dest, int len) const {
  int64_t at = trackStart(track);
  if (at < 0 || len <= 0) return 0;
  int64_t written = 0;
  for (int64_t i = 0; i < kWalkLimit && 4 * i < len; ++i) {
    if (!has(at, kRecord)) break;
    const int64_t count = le16(at + 4);
    if (count == 0) break;
    if (dest != nullptr) {
      std::memcpy(dest + written, &bytes_[static_cast<size_t>(at)], 4);
    }
    written += 4;
    at += kRecord + le16(at + 14);
    if (i == count - 1) break;
  }
  return static_cast<int>(written);
}

}  // namespace d88test
