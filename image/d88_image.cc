#include "image/d88_image.h"

#include <cstring>

namespace d88 {

D88Image::~D88Image() { close(); }

void D88Image::clearSelection() {
  diskBase_ = -1;
  diskSize_ = 0;
  media_ = -1;
  writeProtect_ = -1;
  std::memset(name_, 0, sizeof(name_));
}

// A seek to where the stream already stands is left out: glibc turns every
// fseek into a system call, even one that lands inside its buffer.
bool D88Image::seekTo(int32_t offset) {
  if (offset < 0) return false;
  // A short read may have left end-of-file or error set; neither may stick.
  std::clearerr(stream_);
  if (position_ == offset) return true;
  if (std::fseek(stream_, static_cast<long>(offset), SEEK_SET) != 0) {
    position_ = -1;
    return false;
  }
  position_ = offset;
  return true;
}

size_t D88Image::readRaw(void* dest, size_t count) {
  const size_t got = std::fread(dest, 1, count, stream_);
  if (got < count && std::ferror(stream_)) {
    position_ = -1;
  } else if (position_ >= 0) {
    position_ += static_cast<int64_t>(got);
  }
  return got;
}

// Reading through the data, rather than seeking past it, stays inside the
// stream's buffer: glibc turns every fseek into a system call. A skip cut
// short by the end of the file is as good as a seek past it, since the next
// header read then falls short either way.
bool D88Image::skip(uint32_t bytes) {
  uint8_t scratch[4096];
  while (bytes > 0) {
    const size_t want = bytes < sizeof(scratch) ? bytes : sizeof(scratch);
    const size_t got = readRaw(scratch, want);
    if (got < want) return false;
    bytes -= static_cast<uint32_t>(got);
  }
  return true;
}

int D88Image::readBytes(uint8_t* dest, int count) {
  if (count <= 0) return 0;
  return static_cast<int>(readRaw(dest, static_cast<size_t>(count)));
}

bool D88Image::open(const char* path) {
  close();
  if (path == nullptr) return true;

  clearSelection();
  std::memset(trackOffsets_, 0, sizeof(trackOffsets_));
  stream_ = std::fopen(path, "rb");
  if (stream_ == nullptr) return false;
  position_ = -1;  // the first seek is a real one: it tells a pipe apart
  std::setvbuf(stream_, streamBuffer_, _IOFBF, sizeof(streamBuffer_));

  uint8_t header[kDiskHeaderSize];
  int32_t offset = 0;
  while (numDisks_ < kMaxDisks) {
    diskOffsets_[numDisks_] = offset;
    if (offset < 0) break;  // a size field moved the offset backwards
    if (!seekTo(offset)) {
      // A seek to a valid position fails only on a stream that cannot seek.
      close();
      return false;
    }
    if (readBytes(header, kDiskHeaderSize) < kDiskHeaderSize) {
      // The end of the file ends the directory; a read error (a directory
      // given as the image, say) means the file cannot be read at all.
      if (std::ferror(stream_)) {
        close();
        return false;
      }
      break;
    }
    offset = addMod32(
        offset, toSigned32(readLE32(header + kDiskSizeOffset)));
    ++numDisks_;
  }
  return true;
}

bool D88Image::close() {
  if (stream_ != nullptr) {
    std::fclose(stream_);
    stream_ = nullptr;
  }
  position_ = -1;
  numDisks_ = 0;
  media_ = -1;
  writeProtect_ = -1;
  return true;
}

bool D88Image::selectDisk(int index) {
  if (stream_ == nullptr) return false;
  clearSelection();
  if (index < 0 || index >= numDisks_) return false;

  const int32_t base = diskOffsets_[index];
  uint8_t header[kDiskHeaderSize];
  if (!seekTo(base) ||
      readBytes(header, kDiskHeaderSize) < kDiskHeaderSize) {
    return false;
  }
  for (int t = 0; t < kTrackCount; ++t) {
    trackOffsets_[t] = toSigned32(
        readLE32(header + kTrackTableOffset + kTrackEntrySize * t));
  }
  diskBase_ = base;
  media_ = header[kMediaTypeOffset];
  writeProtect_ = header[kWriteProtectOffset];
  diskSize_ = toSigned32(readLE32(header + kDiskSizeOffset));
  std::memcpy(name_, header + kDiskNameOffset, kDiskNameSize);
  const void* end = std::memchr(name_, 0, kDiskNameSize);
  const size_t nameLength =
      end != nullptr ? static_cast<size_t>(static_cast<const char*>(end) - name_)
                     : kDiskNameSize;
  std::memset(name_ + nameLength, 0, sizeof(name_) - nameLength);
  return true;
}

int32_t D88Image::diskOffset(int index) const {
  if (index < 0 || index >= numDisks_) return -1;
  return diskOffsets_[index];
}

int32_t D88Image::trackOffset(int track) const {
  if (track < 0 || track >= kTrackCount) return 0;
  return trackOffsets_[track];
}

// Positions the stream at the first record of track of the selected disk.
// An entry of 0 is an absent track, and so is one greater than the disk
// size (compared signed, so entries of 0x80000000 and above pass and are
// added modulo 2^32).
bool D88Image::locateTrack(int track) {
  if (stream_ == nullptr || diskBase_ < 0) return false;
  if (track < 0 || track >= kTrackCount) return false;
  const int32_t entry = trackOffsets_[track];
  if (entry == 0 || entry > diskSize_) return false;
  return seekTo(addMod32(diskBase_, entry));
}

namespace {

bool idMatches(const uint8_t* record, int c, int h, int r, int n) {
  return record[kRecordCOffset] == c && record[kRecordHOffset] == h &&
         record[kRecordROffset] == r && record[kRecordNOffset] == n;
}

}  // namespace

int D88Image::readSector(int track, int c, int h, int r, int n, uint8_t* dest,
                         int max) {
  if (!locateTrack(track)) return 0;
  uint8_t record[kSectorHeaderSize];
  // The bound is re-read from every record, and only equality ends the walk.
  for (uint32_t i = 0; i < kMaxRecordsPerWalk; ++i) {
    if (readBytes(record, kSectorHeaderSize) < kSectorHeaderSize) return 0;
    const uint32_t count = readLE16(record + kRecordSectorCountOffset);
    const uint32_t dataSize = readLE16(record + kRecordDataSizeOffset);
    if (count == 0) return 0;
    if (idMatches(record, c, h, r, n)) {
      const int k = static_cast<int>(dataSize) < max
                        ? static_cast<int>(dataSize)
                        : max;
      return readBytes(dest, k);
    }
    if (!skip(dataSize)) return 0;
    if (i == count - 1) return 0;
  }
  return 0;
}

int D88Image::readSectors(int track, int c, int h, int r, int n,
                          uint8_t* dest, int total) {
  if (n < 0 || n > kMaxSizeCode || total <= 0) return 0;
  int sum = 0;
  int piece = 128 << n;
  while (sum < total) {
    if (total - sum < piece) piece = total - sum;
    if (readSector(track, c, h, r, n, dest + sum, piece) < piece) return sum;
    sum += piece;
    // A sector was found, so c, h and r are ID bytes (0-255): no overflow.
    if (r == lastSector_) {
      ++track;
      if (h == 0) {
        h = 1;
      } else {
        h = 0;
        ++c;
      }
      r = firstSector_;
    } else {
      ++r;
    }
  }
  return sum;
}

// Lists records in image order, at most max of them, handing each header to
// visit with its position; returns how many were listed.
template <typename Visit>
int D88Image::walkRecords(int track, int64_t max, Visit visit) {
  if (max <= 0 || !locateTrack(track)) return 0;
  uint8_t record[kSectorHeaderSize];
  uint32_t i = 0;
  while (i < kMaxRecordsPerWalk && i < max) {
    if (readBytes(record, kSectorHeaderSize) < kSectorHeaderSize) break;
    const uint32_t count = readLE16(record + kRecordSectorCountOffset);
    if (count == 0) break;
    visit(i, record);
    ++i;
    if (!skip(readLE16(record + kRecordDataSizeOffset))) break;
    if (i == count) break;  // this record's position equals its count - 1
  }
  return static_cast<int>(i);
}

int D88Image::listSectorIds(int track, uint8_t* dest, int len) {
  // A whole entry for every i with 4 * i < len, so len rounded up to 4.
  const int64_t entries = (int64_t{len} + 3) / 4;
  const int listed = walkRecords(
      track, entries < INT32_MAX / 4 ? entries : INT32_MAX / 4,
      [dest](uint32_t i, const uint8_t* record) {
        std::memcpy(dest + 4 * size_t{i}, record, 4);
      });
  return 4 * listed;
}

int D88Image::listSectors(int track, SectorInfo* dest, int max) {
  return walkRecords(track, max, [dest](uint32_t i, const uint8_t* record) {
    SectorInfo& info = dest[i];
    info.id = SectorId{record[kRecordCOffset], record[kRecordHOffset],
                       record[kRecordROffset], record[kRecordNOffset]};
    info.count = static_cast<uint16_t>(
        readLE16(record + kRecordSectorCountOffset));
    info.dataSize =
        static_cast<uint16_t>(readLE16(record + kRecordDataSizeOffset));
  });
}

}  // namespace d88
