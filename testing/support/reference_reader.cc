/*
 * Derives every answer from a byte vector and a directory of disk offsets that the constructor
 * collects by following the size fields. All record lookups go through one template, walk, which
 * decides where a track starts and why it ends; the callers differ only in the visitor they pass.
 * The modal calls add a selected disk and a sector range on top of those lookups. Offsets are held
 * in 64 bits but wrapped to signed 32-bit values where the format adds them, so a field can also
 * lead backwards.
 */
#include "testing/support/reference_reader.h"

#include <algorithm>
#include <cstring>

namespace d88test {
namespace {

constexpr int64_t kHeader = 688;
constexpr int64_t kRecord = 16;
constexpr int64_t kWalkLimit = 65536;

// Reads the top bit as a sign: 0xFFFFFFF0 becomes -16.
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
    : bytes_(std::move(bytes)) {
  int64_t at = 0;
  // A size field of 0 leads back to the same header and a negative one to an earlier place, so the
  // chain may loop; the cap of 64 disks ends it. Only offsets with a whole header behind them are
  // entered, which lets readDisk read its fields unchecked.
  while (disks_.size() < 64 && at >= 0 && has(at, kHeader)) {
    disks_.push_back(at);
    at = wrap(at, signed32(le32(at + 0x1C)));
  }
}

bool ReferenceImage::has(int64_t at, int64_t count) const {
  return at >= 0 && at + count <= static_cast<int64_t>(bytes_.size());
}

// Does no bounds check: callers make sure with has() that the bytes exist.
uint32_t ReferenceImage::le16(int64_t at) const {
  const auto i = static_cast<size_t>(at);
  return bytes_[i] | (uint32_t{bytes_[i + 1]} << 8);
}

uint32_t ReferenceImage::le32(int64_t at) const {
  return le16(at) | (le16(at + 2) << 16);
}

d88::Status ReferenceImage::readDisk(int index, d88::DiskHeader* out) const {
  if (index < 0 || index >= diskCount()) return d88::Status::kNoSuchDisk;
  const int64_t base = disks_[static_cast<size_t>(index)];
  d88::DiskHeader disk;
  disk.offset = static_cast<uint64_t>(base);
  std::memcpy(disk.name, &bytes_[static_cast<size_t>(base)], 16);
  disk.writeProtect = bytes_[static_cast<size_t>(base + 0x1A)];
  disk.media = bytes_[static_cast<size_t>(base + 0x1B)];
  disk.sizeField = le32(base + 0x1C);
  for (int t = 0; t < 164; ++t) {
    disk.trackTable[t] = le32(base + 0x20 + 4 * t);
  }
  *out = disk;
  return d88::Status::kOk;
}

// The one walk: visit(record) for each record in order, until it returns
// true (the status is then kOk) or the walk ends (its status).
template <typename Visit>
d88::Status ReferenceImage::walk(const d88::DiskHeader& disk, int track,
                                 Visit visit) const {
  if (track < 0 || track >= 164) return d88::Status::kTrackAbsent;
  const int64_t entry = signed32(disk.trackTable[track]);
  // Both sides are signed. An entry equal to the size field is still walked, and a negative entry
  // passes under a positive size: on a disk at 1000, -16 starts the walk at 984.
  if (entry == 0 || entry > signed32(disk.sizeField)) {
    return d88::Status::kTrackAbsent;
  }
  int64_t at = wrap(static_cast<int64_t>(disk.offset), entry);
  if (at < 0) return d88::Status::kUnreachable;
  // Each record's own count is tested against its position, so records with differing counts can
  // carry the walk on. A count is at most 65535 and can end the walk no later than position 65534;
  // the limit stops what runs past that.
  for (int64_t i = 0; i < kWalkLimit; ++i) {
    if (!has(at, kRecord)) return d88::Status::kCutShort;
    const uint8_t* header = &bytes_[static_cast<size_t>(at)];
    d88::Record record;
    record.id = {header[0], header[1], header[2], header[3]};
    record.count = static_cast<uint16_t>(le16(at + 4));
    record.density = header[6];
    record.deleted = header[7];
    record.status = header[8];
    record.dataSize = static_cast<uint16_t>(le16(at + 14));
    record.position = static_cast<uint32_t>(i);
    record.offset = static_cast<uint64_t>(at);
    // A record with count 0 ends the track without being visited, so it is never listed or found.
    if (record.count == 0) return d88::Status::kEnd;
    if (visit(record)) return d88::Status::kOk;
    at += kRecord + record.dataSize;
    // Tested after the visit, so the last counted record can still be found. Its data may run past
    // the image and the end is still kEnd, since only a further header would be checked.
    if (i == record.count - 1) return d88::Status::kEnd;
  }
  return d88::Status::kEnd;
}

ReferenceWalk ReferenceImage::records(const d88::DiskHeader& disk,
                                      int track) const {
  ReferenceWalk out;
  out.end = walk(disk, track, [&](const d88::Record& record) {
    out.records.push_back(record);
    return false;
  });
  return out;
}

d88::Status ReferenceImage::recordAt(const d88::DiskHeader& disk, int track,
                                     uint32_t position,
                                     d88::Record* out) const {
  const d88::Status s = walk(disk, track, [&](const d88::Record& record) {
    if (record.position != position) return false;
    *out = record;
    return true;
  });
  // kEnd means the whole track was walked without a match. Other statuses pass through, and *out
  // is written only on a match.
  return s == d88::Status::kEnd ? d88::Status::kNotFound : s;
}

d88::Status ReferenceImage::findRecord(const d88::DiskHeader& disk, int track,
                                       d88::SectorId id,
                                       d88::Record* out) const {
  const d88::Status s = walk(disk, track, [&](const d88::Record& record) {
    if (record.id != id) return false;
    *out = record;
    return true;
  });
  return s == d88::Status::kEnd ? d88::Status::kNotFound : s;
}

d88::Status ReferenceImage::readData(const d88::Record& record, uint8_t* dest,
                                     size_t max, size_t* got) const {
  const size_t want = std::min<size_t>(record.dataSize, max);
  const uint64_t from = record.dataOffset();
  // The test for a start past the end keeps the unsigned subtraction from wrapping. If 100 of 256
  // wanted bytes are held, got is 100 with kCutShort; a max of 100 would give kOk.
  const size_t held =
      from >= bytes_.size()
          ? 0
          : std::min<size_t>(want, bytes_.size() - static_cast<size_t>(from));
  if (held > 0 && dest != nullptr) {
    std::memcpy(dest, &bytes_[static_cast<size_t>(from)], held);
  }
  *got = held;
  return held < want ? d88::Status::kCutShort : d88::Status::kOk;
}

bool ReferenceImage::selectDisk(int index) {
  // A failed selection also drops the earlier one, so later modal calls return 0.
  selected_ = readDisk(index, &disk_) == d88::Status::kOk;
  return selected_;
}

int ReferenceImage::readSector(int track, int c, int h, int r, int n,
                               uint8_t* dest, int max) const {
  // Checked before the casts to 8 bits, where 256 would turn into 0 and match a wrong sector.
  if (!selected_ || c < 0 || c > 255 || h < 0 || h > 255 || r < 0 ||
      r > 255 || n < 0 || n > 255) {
    return 0;
  }
  const d88::SectorId id = {static_cast<uint8_t>(c), static_cast<uint8_t>(h),
                            static_cast<uint8_t>(r), static_cast<uint8_t>(n)};
  d88::Record record;
  if (findRecord(disk_, track, id, &record) != d88::Status::kOk) return 0;
  size_t got = 0;
  readData(record, dest, static_cast<size_t>(std::max(max, 0)), &got);
  return static_cast<int>(got);
}

int ReferenceImage::readSectors(int track, int c, int h, int r, int n,
                                uint8_t* dest, int total) const {
  // Size code 23 gives 2^30 bytes, the largest piece that still fits an int.
  if (n < 0 || n > 23 || total <= 0) return 0;
  int64_t done = 0;
  int64_t piece = int64_t{128} << n;
  while (done < total) {
    piece = std::min<int64_t>(piece, total - done);
    const int got =
        readSector(track, c, h, r, n, dest != nullptr ? dest + done : nullptr,
                   static_cast<int>(piece));
    // A missing or short sector ends the run, and its partial bytes are not counted even though
    // they may already be in dest.
    if (got < piece) break;
    done += piece;
    if (r == last_) {
      ++track;
      // c must be stepped before h is flipped. After the last sector of track 4 (C 2, H 0) comes
      // track 5 (C 2, H 1), then track 6 (C 3, H 0).
      c += h == 0 ? 0 : 1;
      h = h == 0 ? 1 : 0;
      r = first_;
    } else {
      ++r;
    }
  }
  return static_cast<int>(done);
}

// As many IDs as 4 * i < len allows, so a len that is not a multiple of 4
// gets one ID more than fits whole.
int ReferenceImage::listSectorIds(int track, uint8_t* dest, int len) const {
  if (!selected_ || len <= 0) return 0;
  int64_t written = 0;
  walk(disk_, track, [&](const d88::Record& record) {
    // With len 6, IDs are written at 0 and 4 and the result is 8, so dest needs room for len
    // rounded up to a multiple of 4.
    if (written >= len) return true;
    if (dest != nullptr) {
      uint8_t* to = dest + written;
      to[0] = record.id.c;
      to[1] = record.id.h;
      to[2] = record.id.r;
      to[3] = record.id.n;
    }
    written += 4;
    return false;
  });
  return static_cast<int>(written);
}

}  // namespace d88test
