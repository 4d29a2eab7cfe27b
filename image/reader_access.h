// image/reader_access.h: the library's own way to Reader's raw reads.
// Private to the library: the writer and the forgiving reading read the
// bytes no value names (reserved bytes, probes of the image's size)
// through it; callers read values through the public calls.

#ifndef D88_IMAGE_READER_ACCESS_H_
#define D88_IMAGE_READER_ACCESS_H_

#include <cstddef>
#include <cstdint>

#include "d88/reader.h"

namespace d88 {
namespace internal {

struct ReaderAccess {
  // Reader::readAt: the bytes that arrived; *failed set on a read error.
  static size_t readAt(Reader& reader, uint64_t offset, uint8_t* dest,
                       size_t n, bool* failed) {
    return reader.readAt(offset, dest, n, failed);
  }
};

}  // namespace internal
}  // namespace d88

#endif  // D88_IMAGE_READER_ACCESS_H_
