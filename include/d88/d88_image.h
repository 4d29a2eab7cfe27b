// d88/d88_image.h: the D88 reader as one object with a selected disk.
//
// The older interface, kept for the callers who use it: new code uses the
// value calls of d88/reader.h and d88/run.h, which this object is a thin
// layer over.
//
// D88Image opens an image (a path, or any ByteSource), keeps the directory
// of its disks and the header of one selected disk, and reads sectors of
// that disk by their IDs, singly or in runs across tracks. It reads through
// a Reader (d88/reader.h) and follows its strict reading; it adds the
// selection and the sector-number range of a run (d88/run.h, whose RunStep
// and nextInRun it makes available as before).
//
// It prints nothing and throws nothing: every operation reports by a bool
// or by a count of bytes; readError() tells a failed read apart from data
// that is simply not there.

#ifndef D88_D88_IMAGE_H_
#define D88_D88_IMAGE_H_

#include <cstdint>

#include "d88/disk.h"
#include "d88/reader.h"
#include "d88/run.h"
#include "d88/source.h"

namespace d88 {

// Calling order: open; diskCount; for each disk selectDisk, setSectorRange
// where the defaults 1 and 16 do not suit, then the sector operations; close
// or destroy. Not copyable.
class D88_EXPORT D88Image {
 public:
  D88Image() = default;
  ~D88Image() { close(); }
  D88Image(const D88Image&) = delete;
  D88Image& operator=(const D88Image&) = delete;

  // Opens the regular file at path (see FileSource::open) and builds the
  // directory of up to 64 disks. Returns true also when no disk is found,
  // and also when a read error ended the directory early (readError() then
  // says so). Any earlier image is closed first and the selection cleared;
  // the sector range is kept. False, leaving the object closed, when the
  // file cannot be opened or is not a regular file. A null path only
  // closes, and returns true.
  bool open(const char* path);
  // The same over source, which must outlive the image's use of it.
  bool open(ByteSource& source);

  // Closes the image; the directory is emptied and mediaType becomes -1.
  // The name, size and track table of the last selection are kept, but with
  // no image every sector operation yields 0. Always true.
  bool close();

  int diskCount() const { return reader_.diskCount(); }

  // Loads the header of disk index: its track table, size, media type and
  // name. With no image, false and nothing changes. Otherwise the selection
  // is cleared first (the track table excepted), so a failed selection
  // leaves no disk selected and every sector operation yields 0.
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
  int32_t diskSize() const { return size_; }
  // File offset of the selected disk; -1 after a failed selection.
  int32_t diskBase() const { return diskBase_; }
  // File offset of disk index of the directory; -1 for an index out of range.
  int32_t diskOffset(int index) const {
    uint64_t offset = 0;
    return reader_.diskOffset(index, &offset) == Status::kOk
               ? static_cast<int32_t>(offset)
               : -1;
  }
  // Entry track of the selected disk's track table, signed (0 when track is
  // out of range).
  int32_t trackOffset(int track) const;
  // The selected disk's header as stored (the last successful selection's
  // track table after a failed one).
  const DiskHeader& header() const { return header_; }
  // The reader underneath, for the value calls of d88/reader.h.
  Reader& reader() { return reader_; }

  // Finds the first record of track whose C, H, R, N equal c, h, r, n and
  // copies up to max bytes of its data into dest. Returns the number of
  // bytes delivered: the smaller of the data size and max, or fewer when the
  // image ends inside the data; 0 when the sector is not found. Arguments
  // outside 0-255 match no record.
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
  // The listing follows the strict walk, so every listed record is one
  // readSector can reach. Returns the bytes written, a multiple of 4.
  int listSectorIds(int track, uint8_t* dest, int len);

  // The same walk, giving at most max whole records into dest. Returns the
  // number listed.
  int listRecords(int track, Record* dest, int max);

  // The first read error since open (the system's error number), 0 if none:
  // a sector that could not be read for it counts as not found above.
  int readError() const { return reader_.readError(); }

 private:
  D88_NO_EXPORT void clearSelection();
  bool selected() const { return diskBase_ >= 0 && reader_.isOpen(); }

  FileSource file_;
  Reader reader_;
  DiskHeader header_;
  int32_t size_ = 0;
  int32_t diskBase_ = 0;
  int media_ = -1;
  int writeProtect_ = -1;
  int firstSector_ = 1;
  int lastSector_ = 16;
  char name_[kDiskNameSize + 1] = {};
};

}  // namespace d88

#endif  // D88_D88_IMAGE_H_
