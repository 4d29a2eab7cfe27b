/*
 * Maps numeric codes from a disk image, and the library's own Status values, to short English
 * texts, and measures a header's name field. The lookups that take a plain int return a null
 * pointer for an unknown code, so callers must test the result before printing it; statusText
 * returns a text for any value. The texts are string literals, never to be freed, and no state is
 * kept between calls.
 */
#include "d88/disk.h"

#include <cstring>

namespace d88 {

const char* mediaName(int media) {
  // The range is tested before the cast, so that an int such as 0x110 or -1 cannot be narrowed to
  // a byte and pass for a known media type.
  if (media < 0 || media > 0xFF) return nullptr;
  switch (static_cast<Media>(media)) {
    case Media::k2D:
      return "2D";
    case Media::k2DD:
      return "2DD";
    case Media::k2HD:
      return "2HD";
    case Media::k1D:
      return "1D";
    case Media::k1DD:
      return "1DD";
  }
  return nullptr;
}

const char* writeProtectName(int flag) {
  switch (flag) {
    case kWriteProtectOff:
      return "off";
    case kWriteProtectOn:
      return "on";
    default:
      return nullptr;
  }
}

const char* recordStatusName(int status) {
  switch (status) {
    case kStatusNormal:
      return "normal";
    case kStatusIdCrcError:
      return "ID CRC error";
    case kStatusDataCrcError:
      return "data CRC error";
    case kStatusNoAddressMark:
      return "no address mark";
    case kStatusNoDataMark:
      return "no data mark";
    default:
      return nullptr;
  }
}

const char* statusText(Status status) {
  switch (status) {
    case Status::kOk:
      return "ok";
    case Status::kNoSuchDisk:
      return "no such disk";
    case Status::kTrackAbsent:
      return "track absent";
    case Status::kUnreachable:
      return "track unreachable";
    case Status::kNotFound:
      return "not found";
    case Status::kCutShort:
      return "cut short by the end of the image";
    case Status::kReadError:
      return "read error";
    case Status::kEnd:
      return "end of the track";
    case Status::kShortData:
      return "fewer data bytes than asked";
    case Status::kCannotOpen:
      return "cannot open";
    case Status::kNotRegular:
      return "not a regular file";
    case Status::kTooManyDisks:
      return "more than 64 disks";
    case Status::kTooManyRecords:
      return "more than 65535 records on a track";
    case Status::kDataTooLong:
      return "a record of more than 65535 data bytes";
    case Status::kImageTooLarge:
      return "the image would exceed 2 GB";
    case Status::kOverlapping:
      return "its records come to more than its disk size";
    case Status::kEntryPastSize:
      return "a track entry points past the disk size";
    case Status::kOutOfMemory:
      return "out of memory";
    case Status::kNotAnImage:
      return "probably not a D88 image";
    case Status::kNoDisks:
      return "it holds no disk";
    case Status::kNoStandardPlace:
      return "no place for it in the standard indexing";
    case Status::kRecordsNotKept:
      return "more records than the reading keeps";
  }
  // Reached only by a value that matches no case; with no default above, compilers can warn when a
  // new enumerator lacks its text.
  return "unknown";
}

// The search is bounded by the field, so the name needs no terminator: 'A', 'B', 0 gives 2, and a
// field without a zero gives kDiskNameSize, which readDisk reports as kNameUnterminated.
size_t DiskHeader::nameLength() const {
  const void* zero = std::memchr(name, 0, kDiskNameSize);
  return zero != nullptr
             ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - name)
             : kDiskNameSize;
}

}  // namespace d88
