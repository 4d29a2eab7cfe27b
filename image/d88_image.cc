#include "image/d88_image.h"

#include <climits>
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

// Reads go through a window of the file that the reader keeps itself, one
// fread of kReadWindowSize bytes at a time, and seeks only move the reader's
// own position: glibc turns every fseek into a system call, even one that
// lands inside the stream's buffer, and every sector search seeks back to
// the start of its track. The stream itself is unbuffered, so no byte is
// copied twice. Nothing is kept but the bytes last read.
bool D88Image::seekTo(int32_t offset) {
  if (offset < 0) return false;
  position_ = offset;
  return true;
}

// Moves the window to start at the reader's position. False when nothing
// could be read there: the end of the file, or a read error (which also
// sets readError_).
bool D88Image::fillWindow() {
  windowStart_ = position_;
  windowLength_ = 0;
  if (position_ > static_cast<int64_t>(LONG_MAX)) return false;
  std::clearerr(stream_);
  if (streamPosition_ != position_) {
    if (std::fseek(stream_, static_cast<long>(position_), SEEK_SET) != 0) {
      streamPosition_ = -1;
      readError_ = true;
      return false;
    }
    streamPosition_ = position_;
  }
  const size_t got = std::fread(window_, 1, sizeof(window_), stream_);
  if (got < sizeof(window_) && std::ferror(stream_)) {
    readError_ = true;
    streamPosition_ = -1;
  } else {
    streamPosition_ += static_cast<int64_t>(got);
  }
  windowLength_ = got;
  return got > 0;
}

size_t D88Image::readRaw(uint8_t* dest, size_t count) {
  size_t copied = 0;
  while (copied < count) {
    const int64_t inWindow = position_ - windowStart_;
    if (inWindow >= 0 && static_cast<uint64_t>(inWindow) < windowLength_) {
      const size_t at = static_cast<size_t>(inWindow);
      size_t n = windowLength_ - at;
      if (n > count - copied) n = count - copied;
      std::memcpy(dest + copied, window_ + at, n);
      copied += n;
      position_ += static_cast<int64_t>(n);
    } else if (!fillWindow()) {
      break;
    }
  }
  return copied;
}

// A skip past the end of the file is no failure here: the next header read
// then falls short.
void D88Image::skip(uint32_t bytes) { position_ += bytes; }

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
  std::setvbuf(stream_, nullptr, _IONBF, 0);
  // A stream that cannot seek (a pipe) cannot be read as an image.
  if (std::fseek(stream_, 0, SEEK_SET) != 0) {
    close();
    return false;
  }
  streamPosition_ = 0;

  uint8_t header[kDiskHeaderSize];
  int32_t offset = 0;
  while (numDisks_ < kMaxDisks) {
    diskOffsets_[numDisks_] = offset;
    if (offset < 0) break;  // a size field moved the offset backwards
    seekTo(offset);
    if (readBytes(header, kDiskHeaderSize) < kDiskHeaderSize) {
      // The end of the file ends the directory; a read error (a directory
      // given as the image, say) means the file cannot be read at all.
      if (readError_) {
        close();
        return false;
      }
      break;
    }
    offset = addMod32(offset, toSigned32(readLE32(header + kDiskSizeOffset)));
    ++numDisks_;
  }
  return true;
}

bool D88Image::close() {
  if (stream_ != nullptr) {
    std::fclose(stream_);
    stream_ = nullptr;
  }
  position_ = 0;
  streamPosition_ = -1;
  windowStart_ = 0;
  windowLength_ = 0;
  readError_ = false;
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
  if (!seekTo(base) || readBytes(header, kDiskHeaderSize) < kDiskHeaderSize) {
    return false;
  }
  for (int t = 0; t < kTrackCount; ++t) {
    trackOffsets_[t] =
        toSigned32(readLE32(header + kTrackTableOffset + kTrackEntrySize * t));
  }
  diskBase_ = base;
  media_ = header[kMediaTypeOffset];
  writeProtect_ = header[kWriteProtectOffset];
  diskSize_ = toSigned32(readLE32(header + kDiskSizeOffset));
  std::memcpy(name_, header + kDiskNameOffset, kDiskNameSize);
  const void* end = std::memchr(name_, 0, kDiskNameSize);
  const size_t nameLength =
      end != nullptr
          ? static_cast<size_t>(static_cast<const char*>(end) - name_)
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

// The one walk over a track's records, in image order, that every sector
// operation makes: each header goes to visit with its position. The walk
// ends at a short header read, at a record whose count is 0 (not visited),
// after the record whose position equals its own count minus 1, after max
// or kMaxRecordsPerWalk records, or at a record for which visit returns
// true; the reader then stands at that record's data. Returns the number of
// records visited.
template <typename Visit>
int D88Image::walkRecords(int track, int64_t max, Visit visit) {
  if (max <= 0 || !locateTrack(track)) return 0;
  uint8_t record[kSectorHeaderSize];
  uint32_t i = 0;
  while (i < kMaxRecordsPerWalk && i < max) {
    if (readBytes(record, kSectorHeaderSize) < kSectorHeaderSize) break;
    const uint32_t count = readLE16(record + kRecordSectorCountOffset);
    if (count == 0) break;
    if (visit(i, record)) return static_cast<int>(i + 1);
    ++i;
    skip(readLE16(record + kRecordDataSizeOffset));
    if (i == count) break;  // this record's position equals its count - 1
  }
  return static_cast<int>(i);
}

int D88Image::readSector(int track, int c, int h, int r, int n, uint8_t* dest,
                         int max) {
  int dataSize = -1;
  walkRecords(track, kMaxRecordsPerWalk, [&](uint32_t, const uint8_t* record) {
    if (!idMatches(record, c, h, r, n)) return false;
    dataSize = static_cast<int>(readLE16(record + kRecordDataSizeOffset));
    return true;
  });
  if (dataSize < 0) return 0;
  return readBytes(dest, dataSize < max ? dataSize : max);
}

int D88Image::readSectors(int track, int c, int h, int r, int n, uint8_t* dest,
                          int total) {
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

int D88Image::listSectorIds(int track, uint8_t* dest, int len) {
  // A whole entry for every i with 4 * i < len, so len rounded up to 4.
  const int64_t entries = (int64_t{len} + 3) / 4;
  const int listed =
      walkRecords(track, entries < INT32_MAX / 4 ? entries : INT32_MAX / 4,
                  [dest](uint32_t i, const uint8_t* record) {
                    std::memcpy(dest + 4 * size_t{i}, record, 4);
                    return false;
                  });
  return 4 * listed;
}

int D88Image::listSectors(int track, SectorInfo* dest, int max) {
  return walkRecords(track, max, [dest](uint32_t i, const uint8_t* record) {
    SectorInfo& info = dest[i];
    info.id = SectorId{record[kRecordCOffset], record[kRecordHOffset],
                       record[kRecordROffset], record[kRecordNOffset]};
    info.count =
        static_cast<uint16_t>(readLE16(record + kRecordSectorCountOffset));
    info.dataSize =
        static_cast<uint16_t>(readLE16(record + kRecordDataSizeOffset));
    return false;
  });
}

}  // namespace d88
