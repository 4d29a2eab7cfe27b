// Writes the images the whole-run benchmarks use.
//
//   d88mus_benchimages KIND OUT
//
// KIND is one of
//   chain1    one 64 MB disk whose tracks all lead into one chain of 4 million
//             empty records that no search can stop in (the worst case for
//             the record walk)
//   chain64   the same chain shared by 64 disks
//   diskA64   64 Disk A disks of 2HD size: tracks 0-4 as a Disk A has them,
//             tracks 5-153 of 8 sectors of 1,024 bytes (about 86 MB)
//   plain64   64 disks of the same size that carry neither signature
//   diskA1    one such Disk A alone
//   sparse64  a 1 GiB image whose 64 disks share one chain of 65,535
//             records of 16,368 data bytes each that no search can stop in;
//             written sparse (headers only, the data left as holes), so it
//             takes about 256 MB of disk
//   zero164   a 1 MB image whose 164 tracks all lead to one chain of 65,535
//             records of the count 0xFFFF and no data, each with the ID of
//             the first sector (C 0, H 0, R 1, N 1): the worst case for a
//             program that lists or checks every record

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tools/imagekit/imagekit.h"

namespace {

using d88kit::Bytes;

constexpr size_t kHeader = 0x2B0;
constexpr size_t kChainImageSize = size_t{64} << 20;

void putRecord(Bytes& out, size_t at, uint8_t c, uint16_t count) {
  out[at] = c;  // C 0xFF matches no search the tool makes
  out[at + 1] = 0;
  out[at + 2] = 1;
  out[at + 3] = 1;
  d88kit::putLE16(out, at + d88kit::kRecordCountField, count);
  d88kit::putLE16(out, at + d88kit::kRecordDataSizeField, 0);
}

// The chain: record 0 carries the count 2, every later one the count 1, so
// the test "position == count - 1" never holds. Disks 1 ... disks-1 are
// 688-byte headers at the end of the file whose track entries reach back to
// the chain modulo 2^32.
Bytes chainImage(int disks) {
  Bytes out(kChainImageSize, 0);
  const size_t tail = kHeader * static_cast<size_t>(disks - 1);
  const size_t chainEnd = kChainImageSize - tail;
  for (size_t at = kHeader; at + 16 <= chainEnd; at += 16) {
    putRecord(out, at, 0xFF, at == kHeader ? 2 : 1);
  }
  for (int k = 0; k < disks; ++k) {
    const size_t base =
        k == 0 ? 0 : chainEnd + kHeader * static_cast<size_t>(k - 1);
    const uint32_t size = k == 0 ? static_cast<uint32_t>(chainEnd) : kHeader;
    d88kit::putLE32(out, d88kit::diskSizeFieldAt(base), size);
    const uint32_t entry = static_cast<uint32_t>(kHeader - base);  // wraps
    for (int t = 0; t < 164; ++t) {
      d88kit::putLE32(out, d88kit::trackEntryAt(base, t), entry);
    }
  }
  return out;
}

d88::WriteDisk twoHD(int tag, bool diskA) {
  d88::WriteDisk disk = d88kit::musicDisk(tag, diskA, false);
  disk.media = 0x20;
  for (int t = 5; t < 154; ++t) disk.tracks[t] = d88kit::standardTrack(t, tag, 8, 3);
  return disk;
}

Bytes twoHDImage(int disks, bool diskA) {
  std::vector<d88::WriteDisk> all;
  for (int k = 0; k < disks; ++k) all.push_back(twoHD(k, diskA));
  return d88kit::image(all);
}

// One chain of kSparseRecords records of kSparseData bytes each after disk
// 0's header, then the headers of disks 1 ... 63, laid out as in chainImage.
constexpr uint32_t kSparseRecords = 65535;
constexpr uint32_t kSparseData = 16368;
constexpr int kSparseDisks = 64;

// Writes the image with the data never written, so the file system keeps
// it as holes. Returns false when a write fails.
bool writeSparse(const char* path) {
  constexpr uint64_t stride = 16 + kSparseData;
  const uint64_t chainEnd = kHeader + stride * kSparseRecords;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(path, "wb"),
                                                      std::fclose);
  if (!out) return false;
  auto putAt = [&](uint64_t at, const Bytes& bytes) {
    return std::fseek(out.get(), static_cast<long>(at), SEEK_SET) == 0 &&
           std::fwrite(bytes.data(), 1, bytes.size(), out.get()) ==
               bytes.size();
  };
  for (int k = 0; k < kSparseDisks; ++k) {
    const uint64_t base =
        k == 0 ? 0 : chainEnd + kHeader * static_cast<uint64_t>(k - 1);
    Bytes header(kHeader, 0);
    const uint32_t size = k == 0 ? static_cast<uint32_t>(chainEnd)
                                 : static_cast<uint32_t>(kHeader);
    d88kit::putLE32(header, d88kit::diskSizeFieldAt(0), size);
    const uint32_t entry = static_cast<uint32_t>(kHeader - base);  // wraps
    for (int t = 0; t < 164; ++t) {
      d88kit::putLE32(header, d88kit::trackEntryAt(0, t), entry);
    }
    if (!putAt(base, header)) return false;
  }
  Bytes record(16, 0);
  for (uint32_t i = 0; i < kSparseRecords; ++i) {
    record[0] = 0xFF;  // matches no search the tool makes
    record[1] = 0;
    record[2] = 1;
    record[3] = 7;
    d88kit::putLE16(record, d88kit::kRecordCountField, i == 0 ? 2 : 1);  // never position == count-1
    d88kit::putLE16(record, d88kit::kRecordDataSizeField, static_cast<uint16_t>(kSparseData));
    if (!putAt(kHeader + stride * i, record)) return false;
  }
  return std::fclose(out.release()) == 0;
}

// The chain ends by its count at the last record: position 65,534 is the
// count 0xFFFF minus 1. The writer writes the chain as track 0 (65,535
// records, so that count); the other track entries are patched to it.
Bytes zeroChainImage() {
  d88::WriteDisk disk;
  d88::WriteRecord record;
  record.id.r = 1;
  record.id.n = 1;
  disk.tracks[0].assign(d88::kMaxRecordsPerTrack, record);
  Bytes out = d88kit::image({disk});
  if (out.empty()) return out;
  const uint32_t first = d88kit::getLE32(out, d88kit::trackEntryAt(0, 0));
  for (int t = 1; t < 164; ++t) {
    d88kit::putLE32(out, d88kit::trackEntryAt(0, t), first);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(
        stderr,
        "Usage: %s chain1|chain64|diskA64|plain64|diskA1|sparse64|zero164 "
        "OUT\n",
        argc > 0 ? argv[0] : "d88mus_benchimages");
    return 2;
  }
  const std::string kind = argv[1];
  Bytes image;
  if (kind == "chain1") {
    image = chainImage(1);
  } else if (kind == "chain64") {
    image = chainImage(64);
  } else if (kind == "diskA64") {
    image = twoHDImage(64, true);
  } else if (kind == "plain64") {
    image = twoHDImage(64, false);
  } else if (kind == "diskA1") {
    image = twoHDImage(1, true);
  } else if (kind == "sparse64") {
    if (!writeSparse(argv[2])) {
      std::perror(argv[2]);
      return 1;
    }
    return 0;
  } else if (kind == "zero164") {
    image = zeroChainImage();
  } else {
    std::fprintf(stderr, "unknown kind %s\n", argv[1]);
    return 2;
  }
  if (image.empty() || !d88kit::writeFile(argv[2], image)) {
    std::fprintf(stderr, "%s: cannot write\n", argv[2]);
    return 1;
  }
  return 0;
}
