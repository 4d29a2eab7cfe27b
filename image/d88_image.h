// d88_image.h: a reader for D88 floppy-disk images.
//
// A D88 image holds one or more whole disks laid end to end. Each disk is a
// fixed 688-byte header (name, media type, disk size and a table of 164 track
// offsets) followed by its tracks; a track is a run of sector records, each a
// 16-byte header followed at once by the sector's data.
//
// The reader knows nothing about what the sectors hold. It prints nothing and
// throws nothing: every operation reports by a bool or by a count of bytes.

#ifndef D88MUS_IMAGE_D88_IMAGE_H_
#define D88MUS_IMAGE_D88_IMAGE_H_

#include <cstdint>
#include <cstdio>

namespace d88 {

// ---- Layout of the image ------------------------------------------------

constexpr int kMaxDisks = 64;     // disks recognised in one image
constexpr int kTrackCount = 164;  // entries of a disk's track offset table

// The disk header, offsets from the start of the disk.
constexpr int kDiskNameOffset = 0x00;
constexpr int kDiskNameSize = 16;
constexpr int kWriteProtectOffset = 0x1A;
constexpr int kMediaTypeOffset = 0x1B;
constexpr int kDiskSizeOffset = 0x1C;
constexpr int kTrackTableOffset = 0x20;
constexpr int kTrackEntrySize = 4;
constexpr int kDiskHeaderSize = 0x2B0;

static_assert(kDiskNameOffset + kDiskNameSize <= kWriteProtectOffset,
              "the name precedes the flag bytes");
static_assert(kDiskSizeOffset + 4 == kTrackTableOffset,
              "the disk size is the last field before the track table");
static_assert(kTrackTableOffset + kTrackCount * kTrackEntrySize ==
                  kDiskHeaderSize,
              "the track table ends the 688-byte disk header");

// The sector record header, offsets from the start of the record.
constexpr int kRecordCOffset = 0;
constexpr int kRecordHOffset = 1;
constexpr int kRecordROffset = 2;
constexpr int kRecordNOffset = 3;
constexpr int kRecordSectorCountOffset = 4;
constexpr int kRecordDataSizeOffset = 14;
constexpr int kSectorHeaderSize = 16;

static_assert(kRecordDataSizeOffset + 2 == kSectorHeaderSize,
              "the data size is the last field of the record header");

// Most records one walk over a track reads. A walk ends where a record's
// position equals its sector count minus 1; the count is a 16-bit field, so
// past this many records that test can never hold, and only the end of the
// file would stop a crafted chain of records.
constexpr uint32_t kMaxRecordsPerWalk = 65536;

// How much of the file the reader reads at a time. 16384 holds more than
// three tracks of 16 256-byte sectors, so that the walks over a track after
// each seek back to its start read nothing again, while a disk whose first
// sector alone is wanted costs little more than that sector. Measured with
// bench/run.sh against 8192 and 32768.
constexpr size_t kReadWindowSize = 16384;

// Largest size code N for which 128 << N is a positive 32-bit value.
constexpr int kMaxSizeCode = 23;
static_assert((int64_t{128} << kMaxSizeCode) <= INT32_MAX &&
                  (int64_t{128} << (kMaxSizeCode + 1)) > INT32_MAX,
              "kMaxSizeCode is the largest size code that fits");

// ---- Little-endian decoding ---------------------------------------------

// Decode byte by byte, least significant first, whatever the host order.
inline uint32_t readLE16(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8);
}

inline uint32_t readLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// The 32-bit value as a signed 32-bit integer by two's complement, so that
// 0x80000000 and above become negative. Well defined for every input.
inline int32_t toSigned32(uint32_t v) {
  return v <= static_cast<uint32_t>(INT32_MAX)
             ? static_cast<int32_t>(v)
             : static_cast<int32_t>(v - 0x80000000u) + INT32_MIN;
}

// a + b modulo 2^32, read as a signed value; never a signed overflow.
inline int32_t addMod32(int32_t a, int32_t b) {
  return toSigned32(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// The four ID bytes of a sector: cylinder, head, record (sector number) and
// size code. A sector of size code N is nominally 128 << N bytes.
struct SectorId {
  uint8_t c;
  uint8_t h;
  uint8_t r;
  uint8_t n;
};
static_assert(sizeof(SectorId) == 4, "a SectorId is the four ID bytes");

// What a record header says of its sector, for tools that show a track.
struct SectorInfo {
  SectorId id;
  uint16_t count;     // the record's sector-count field
  uint16_t dataSize;  // the data bytes that follow the header
};

// ---- The reader ---------------------------------------------------------

// One open image file, the directory of the disks in it and the header of
// one selected disk. Not copyable: it owns the stream. It reads the file
// through a window of kReadWindowSize bytes, so an image that changes while
// it is open may be read partly as it was.
//
// Calling order: open; diskCount; for each disk selectDisk, setSectorRange
// where the defaults 1 and 16 do not suit, then the sector operations; close
// or destroy.
class D88Image {
 public:
  D88Image() = default;
  ~D88Image();
  D88Image(const D88Image&) = delete;
  D88Image& operator=(const D88Image&) = delete;

  // Opens the image at path for binary reading and builds the directory of
  // up to 64 disks: disk 0 at offset 0, each next disk at the previous offset
  // plus its disk-size field (modulo 2^32). The directory ends at the first
  // header that cannot be read whole, or at a negative offset. Returns true
  // also when no disk is found.
  //
  // Any earlier stream is closed first and the selection is cleared, so a
  // second open leaves the object as a fresh one after its first open; the
  // sector range is kept. Returns false, leaving the object closed, when the
  // file cannot be opened, or when it opens but cannot be read or seeked
  // (a directory, a pipe). A null path only closes, and returns true.
  bool open(const char* path);

  // Closes the stream; the directory is emptied and mediaType becomes -1.
  // The name, size and track table of the last selection are kept, but with
  // no stream every sector operation yields 0. Always true.
  bool close();

  int diskCount() const { return numDisks_; }

  // Loads the header of disk index: its track table, size, media type and
  // name. With no stream, false and nothing changes. Otherwise the selection
  // is cleared first (the track table excepted), so a failed selection leaves
  // no disk selected and every sector operation yields 0.
  bool selectDisk(int index);

  // Sector numbers with which a track's run of sectors begins and ends, for
  // readSectors; stored without checks. Defaults 1 and 16.
  void setSectorRange(int first, int last) {
    firstSector_ = first;
    lastSector_ = last;
  }

  // The selected disk's name: at most 16 bytes, zero-terminated, empty after
  // a selection that failed while an image was open.
  const char* diskName() const { return name_; }
  // The selected disk's media-type byte, 0-255; -1 when none is selected.
  int mediaType() const { return media_; }
  // The selected disk's write-protect byte, 0-255; -1 when none is selected.
  int writeProtect() const { return writeProtect_; }
  // The selected disk's disk-size field, signed; 0 when none is selected.
  int32_t diskSize() const { return diskSize_; }
  // File offset of the selected disk; -1 after a failed selection.
  int32_t diskBase() const { return diskBase_; }
  // File offset of disk index of the directory; -1 for an index out of range.
  int32_t diskOffset(int index) const;
  // Entry track of the selected disk's track table (0 when track is out of
  // range). A track is present when its entry is non-zero and not greater
  // than the disk size.
  int32_t trackOffset(int track) const;

  // Finds the first record of track whose C, H, R, N equal c, h, r, n and
  // copies up to max bytes of its data into dest. Returns the number of
  // bytes delivered: the smaller of the data size and max, or fewer when the
  // file ends inside the data; 0 when the sector is not found. The walk over
  // the track ends at a record whose sector count is 0, at the record whose
  // position equals its own count minus 1, at a short header read, or after
  // kMaxRecordsPerWalk records.
  int readSector(int track, int c, int h, int r, int n, uint8_t* dest, int max);

  // Reads consecutive sectors of size code n (0-23) into dest, 128 << n
  // bytes each (the last piece cut to fit total), starting at c, h, r, n on
  // track. After the sector numbered lastSector comes sector firstSector of
  // the next track (head 0 -> head 1 of the same cylinder, head 1 -> head 0
  // of the next). Stops at the first piece that cannot be read whole.
  // Returns the bytes of whole pieces read, 0 ... total; 0 for n outside
  // 0-23 or total <= 0.
  int readSectors(int track, int c, int h, int r, int n, uint8_t* dest,
                  int total);

  // Writes the C, H, R, N of track's records, in image order, 4 bytes each,
  // while 4 * i < len; dest must hold len rounded up to a multiple of 4.
  // The listing ends at a short header read, after the record whose position
  // equals its own count minus 1, after kMaxRecordsPerWalk records, or
  // before a record whose count is 0 (the record that also ends readSector's
  // walk, so every listed record is one readSector can reach). Returns the
  // bytes written, a multiple of 4.
  int listSectorIds(int track, uint8_t* dest, int len);

  // The same walk as listSectorIds, giving each record's ID, count and data
  // size: at most max records into dest. Returns the number listed.
  int listSectors(int track, SectorInfo* dest, int max);

 private:
  template <typename Visit>
  int walkRecords(int track, int64_t max, Visit visit);
  void clearSelection();
  bool seekTo(int32_t offset);
  void skip(uint32_t bytes);
  int readBytes(uint8_t* dest, int count);
  size_t readRaw(uint8_t* dest, size_t count);
  bool fillWindow();
  bool locateTrack(int track);

  std::FILE* stream_ = nullptr;
  int64_t position_ = 0;         // the reader's position in the file
  int64_t streamPosition_ = -1;  // where the stream stands; -1 unknown
  int64_t windowStart_ = 0;      // window_ holds the file's bytes
  size_t windowLength_ = 0;      // [windowStart_, windowStart_ + length)
  bool readError_ = false;       // a read failed, as opposed to ending
  uint8_t window_[kReadWindowSize] = {};
  int numDisks_ = 0;
  int firstSector_ = 1;
  int lastSector_ = 16;
  int32_t diskOffsets_[kMaxDisks] = {};
  int32_t diskSize_ = 0;
  int32_t diskBase_ = 0;
  int32_t trackOffsets_[kTrackCount] = {};
  int media_ = -1;
  int writeProtect_ = -1;
  char name_[kDiskNameSize + 1] = {};
};

}  // namespace d88

#endif  // D88MUS_IMAGE_D88_IMAGE_H_
