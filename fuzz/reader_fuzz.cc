// Fuzz target: arbitrary bytes as an image, read every way the reader can,
// each result checked against its bounds and against the in-memory model.

#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/check.h"
#include "d88/d88_image.h"
#include "d88/reader.h"
#include "testing/support/reference_reader.h"

namespace {

struct Range {
  int first, last;
};
constexpr Range kRanges[] = {{1, 16}, {1, 26}, {0, 255}};
constexpr int kListLen = 4 * 40 + 2;  // not a multiple of 4 on purpose
constexpr int kReadMax = 70000;       // more than any data size
constexpr int kRunTotals[] = {2048, 300, 5000};

bool sameRecord(const d88::Record& a, const d88::Record& b) {
  return a.id == b.id && a.count == b.count && a.density == b.density &&
         a.deleted == b.deleted && a.status == b.status &&
         a.dataSize == b.dataSize && a.position == b.position &&
         a.offset == b.offset;
}

// The reader's status for a record not given, against the model's: equal,
// or kNotFound where the model has the walk cut short.
bool sameMiss(d88::Status reader, d88::Status model) {
  return reader == model || (reader == d88::Status::kNotFound &&
                             model == d88::Status::kCutShort);
}

void checkTrack(d88::D88Image& reader, d88test::ReferenceImage& model,
                int diskIndex, int track) {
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
  // The value calls walk the same records as the model's walk: the cursor,
  // by position, and the data of each, also past a first duplicate ID.
  d88::Reader& values = reader.reader();
  d88::DiskHeader disk;
  CHECK(model.readDisk(diskIndex, &disk) == d88::Status::kOk);
  const d88test::ReferenceWalk walk = model.records(disk, track);
  d88::RecordCursor cursor = values.records(reader.header(), track);
  d88::Record record;
  uint32_t position = 0;
  d88::Status end;
  while ((end = cursor.next(&record)) == d88::Status::kOk) {
    CHECK(record.position == position);
    CHECK(position < walk.records.size());
    CHECK(sameRecord(record, walk.records[position]));
    if (position < 64) {  // the model walks the track again for each
      d88::Record found, expect;
      const d88::Status s = values.findRecord(reader.header(), track, record.id, &found);
      CHECK(s == model.findRecord(disk, track, record.id, &expect));
      CHECK(s != d88::Status::kOk || sameRecord(found, expect));
    }
    if (4 * position < static_cast<uint32_t>(listed)) {
      CHECK(std::memcmp(&ids[4 * position], &record.id, 4) == 0);
    }
    if (position < 64) {  // each of these walks the track again
      d88::Record again;
      CHECK(values.recordAt(reader.header(), track, position, &again) ==
            d88::Status::kOk);
      CHECK(again.offset == record.offset);
    }
    size_t n = 0, m = 0;
    const d88::Status s = values.readData(record, got.data(), kReadMax, &n);
    CHECK(n <= record.dataSize);
    CHECK(s == (n == record.dataSize ? d88::Status::kOk : d88::Status::kCutShort));
    CHECK(s == model.readData(record, expected.data(), kReadMax, &m) && n == m);
    CHECK(std::memcmp(got.data(), expected.data(), n) == 0);
    ++position;
  }
  CHECK(position == walk.records.size());
  CHECK(end == walk.end);
  // Past the walk's end, and IDs it may not hold: the reader's recordAt and
  // findRecord say kNotFound also where the model says the walk was cut
  // short (kCutShort).
  for (const uint32_t at : {position, position + 1}) {
    d88::Record found, expect;
    const d88::Status s = values.recordAt(reader.header(), track, at, &found);
    CHECK(sameMiss(s, model.recordAt(disk, track, at, &expect)));
  }
  for (const int r : {1, 16, 0x90}) {
    const d88::SectorId id = {static_cast<uint8_t>(track / 2),
                              static_cast<uint8_t>(track % 2),
                              static_cast<uint8_t>(r), 1};
    d88::Record found, expect;
    const d88::Status s = values.findRecord(reader.header(), track, id, &found);
    const d88::Status w = model.findRecord(disk, track, id, &expect);
    CHECK(sameMiss(s, w));
    CHECK(s != d88::Status::kOk || sameRecord(found, expect));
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
    d88::DiskHeader header;
    CHECK(model.readDisk(k, &header) == d88::Status::kOk);
    const d88::DiskHeader& read = reader.header();
    CHECK(read.offset == header.offset && read.sizeField == header.sizeField &&
          read.writeProtect == header.writeProtect && read.media == header.media);
    CHECK(std::memcmp(read.name, header.name, sizeof(header.name)) == 0);
    CHECK(std::memcmp(read.trackTable, header.trackTable, sizeof(header.trackTable)) == 0);
    for (int t = 0; t < d88::kTrackCount; ++t) checkTrack(reader, model, k, t);
  }
  CHECK(!reader.selectDisk(disks));
  d88::DiskHeader none;
  CHECK(model.readDisk(disks, &none) == d88::Status::kNoSuchDisk);
  CHECK(reader.mediaType() == -1);
  uint8_t buf[256];
  CHECK(reader.readSector(0, 0, 0, 1, 1, buf, 256) == 0);
  return 0;
}
