// Fuzz target: arbitrary bytes as an image, read every way the reader can,
// each result checked against its bounds and against the in-memory model.

#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/check.h"
#include "d88/d88_image.h"
#include "d88/reader.h"
#include "tests/support/reference_reader.h"

namespace {

struct Range {
  int first, last;
};
constexpr Range kRanges[] = {{1, 16}, {1, 26}, {0, 255}};
constexpr int kListLen = 4 * 40 + 2;  // not a multiple of 4 on purpose
constexpr int kReadMax = 70000;       // more than any data size
constexpr int kRunTotals[] = {2048, 300, 5000};

void checkTrack(d88::D88Image& reader, d88test::ReferenceImage& model,
                int track) {
  std::vector<uint8_t> ids(kListLen + 3), want(kListLen + 3);
  const int listed = reader.listSectorIds(track, ids.data(), kListLen);
  CHECK(listed >= 0 && listed % 4 == 0 && listed <= kListLen + 3);
  CHECK(listed == model.listSectorIds(track, want.data(), kListLen));
  CHECK(std::memcmp(ids.data(), want.data(), static_cast<size_t>(listed)) == 0);

  static std::vector<uint8_t> got(kReadMax), expected(kReadMax);
  for (int i = 0; i < listed; i += 4) {
    const uint8_t* id = &ids[static_cast<size_t>(i)];
    const int n = reader.readSector(track, id[0], id[1], id[2], id[3],
                                    got.data(), kReadMax);
    CHECK(n >= 0 && n <= 65535);
    CHECK(n == model.readSector(track, id[0], id[1], id[2], id[3],
                                expected.data(), kReadMax));
    CHECK(std::memcmp(got.data(), expected.data(), static_cast<size_t>(n)) ==
          0);
    // A small max clips.
    CHECK(reader.readSector(track, id[0], id[1], id[2], id[3], got.data(), 7) ==
          (n < 7 ? n : 7));
  }
  // Searches that the listing does not lead to: the IDs the tool asks for,
  // and some that may not be there, so that walks also run to their end.
  for (const int r : {1, 9, 16, 26, 0x90}) {
    for (const int n : {0, 1, 2, 3}) {
      const int c = track / 2, h = track % 2;
      const int delivered =
          reader.readSector(track, c, h, r, n, got.data(), kReadMax);
      CHECK(delivered ==
            model.readSector(track, c, h, r, n, expected.data(), kReadMax));
      CHECK(std::memcmp(got.data(), expected.data(),
                        static_cast<size_t>(delivered)) == 0);
    }
  }
  // The value calls walk the same records: the cursor, by position, and
  // the data of each, also past a first duplicate ID.
  d88::Reader& values = reader.reader();
  d88::RecordCursor cursor = values.records(reader.header(), track);
  d88::Record record;
  uint32_t position = 0;
  while (cursor.next(&record) == d88::Status::kOk) {
    CHECK(record.position == position);
    if (4 * position < static_cast<uint32_t>(listed)) {
      CHECK(std::memcmp(&ids[4 * position], &record.id, 4) == 0);
    }
    if (position < 64) {  // each of these walks the track again
      d88::Record again;
      CHECK(values.recordAt(reader.header(), track, position, &again) ==
            d88::Status::kOk);
      CHECK(again.offset == record.offset);
    }
    size_t n = 0;
    const d88::Status s = values.readData(record, got.data(), kReadMax, &n);
    CHECK(n <= record.dataSize);
    CHECK(s == (n == record.dataSize ? d88::Status::kOk : d88::Status::kCutShort));
    ++position;
  }
  if (listed == 0) return;
  for (const Range& range : kRanges) {
    reader.setSectorRange(range.first, range.last);
    for (const int total : kRunTotals) {
      model.setSectorRange(range.first, range.last);
      const int n = reader.readSectors(track, ids[0], ids[1], ids[2], ids[3],
                                       got.data(), total);
      CHECK(n >= 0 && n <= total);
      CHECK(n == model.readSectors(track, ids[0], ids[1], ids[2], ids[3],
                                   expected.data(), total));
      CHECK(std::memcmp(got.data(), expected.data(), static_cast<size_t>(n)) ==
            0);
    }
  }
  reader.setSectorRange(1, 16);
  model.setSectorRange(1, 16);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  d88test::ReferenceImage model(bytes);

  d88::MemorySource source(data, size);
  d88::D88Image reader;
  CHECK(reader.open(source));
  const int disks = reader.diskCount();
  CHECK(disks >= 0 && disks <= d88::kMaxDisks);
  CHECK(disks == model.diskCount());
  for (int k = 0; k < disks; ++k) {
    CHECK(reader.diskOffset(k) == model.diskOffset(k));
    CHECK(reader.selectDisk(k));
    CHECK(model.selectDisk(k));
    CHECK(reader.mediaType() >= 0 && reader.mediaType() <= 255);
    CHECK(std::strlen(reader.diskName()) <= 16);
    for (int t = 0; t < d88::kTrackCount; ++t) checkTrack(reader, model, t);
  }
  CHECK(!reader.selectDisk(disks));
  CHECK(reader.mediaType() == -1);
  uint8_t buf[256];
  CHECK(reader.readSector(0, 0, 0, 1, 1, buf, 256) == 0);
  return 0;
}
