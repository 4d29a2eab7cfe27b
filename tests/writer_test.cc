// The writer: images laid out as the image builder lays them out, read back
// by the strict reading with every record as written; its bounds; loadDisk
// and its refusals; an allocation failure reported, not thrown.

#include "d88/writer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "d88/reader.h"
#include "d88/source.h"
#include "testing/support/fault_source.h"
#include "testing/support/image_builder.h"

// Allocations of kHugeAllocation bytes or more fail while gFailHuge is set,
// as they would on a machine without the memory. Not under the sanitizers,
// which bring their own operator new.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define D88_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define D88_TEST_SANITIZED 1
#endif

namespace {
bool gFailHuge = false;
}  // namespace

#ifndef D88_TEST_SANITIZED
constexpr size_t kHugeAllocation = size_t{1} << 20;
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(size_t size) {
  if (gFailHuge && size >= kHugeAllocation) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#endif

namespace {

using d88test::Bytes;

// A disk of everything a record can carry, in both shapes: as the builder
// writes it (the oracle) and as values for the writer.
struct Fixture {
  d88test::Disk built;
  d88::WriteDisk disk;
};

void add(Fixture* f, int track, uint8_t c, uint8_t h, uint8_t r, uint8_t n,
         Bytes data, uint8_t density = 0, uint8_t deleted = 0,
         uint8_t status = 0) {
  d88test::Record b;
  b.c = c;
  b.h = h;
  b.r = r;
  b.n = n;
  b.density = density;
  b.deleted = deleted;
  b.status = status;
  b.data = data;
  f->built.tracks[track].push_back(b);
  d88::WriteRecord w;
  w.id = d88::SectorId{c, h, r, n};
  w.density = density;
  w.deleted = deleted;
  w.status = status;
  w.data = data;
  f->disk.tracks[track].push_back(w);
}

// The builder writes each record's count as given: set it to the track's
// record count, as the writer must.
void settleCounts(Fixture* f) {
  for (auto& [track, records] : f->built.tracks) {
    for (auto& rec : records) rec.count = static_cast<uint16_t>(records.size());
  }
}

Fixture varied(int tag) {
  Fixture f;
  f.built.name = "VARIED" + std::to_string(tag);
  f.disk.setName(f.built.name.data(), f.built.name.size());
  f.built.writeProtect = f.disk.writeProtect = d88::kWriteProtectOn;
  f.built.media = f.disk.media = 0x30;
  // Track 0: standard; track 3: flagged records, single density, a short
  // record, one with no data, IDs out of order and one that stands twice;
  // track 7: 1024-byte sectors; the others absent.
  for (uint8_t r = 1; r <= 16; ++r) {
    add(&f, 0, 0, 0, r, 1, d88test::patternData(tag, 0, 0, r, 256));
  }
  add(&f, 3, 1, 1, 5, 1, d88test::patternData(tag, 1, 1, 5, 256), 0x40, 0x10,
      0xB0);
  add(&f, 3, 1, 1, 2, 1, d88test::patternData(tag, 1, 1, 2, 200), 0, 0, 0xA0);
  add(&f, 3, 1, 1, 9, 2, {}, 0, 0, 0xE0);
  add(&f, 3, 1, 1, 5, 1, d88test::patternData(tag, 1, 1, 6, 256), 0x40);
  add(&f, 3, 9, 9, 1, 0, d88test::patternData(tag, 9, 9, 1, 128), 0, 0x10,
      0xF0);
  for (uint8_t r = 1; r <= 8; ++r) {
    add(&f, 7, 3, 1, r, 3, d88test::patternData(tag, 3, 1, r, 1024));
  }
  settleCounts(&f);
  return f;
}

Bytes write(const std::vector<d88::WriteDisk>& disks) {
  Bytes out;
  const d88::WriteResult r = d88::writeImage(disks, &out);
  EXPECT_TRUE(r.ok()) << d88::statusText(r.status);
  return out;
}

TEST(Writer, LaysOutAsTheBuilderDoes) {
  // One disk and three: the disk-size fields chain the disks, the track
  // entries and counts are exact, absent entries 0.
  for (int disks : {1, 3}) {
    std::vector<d88test::Disk> built;
    std::vector<d88::WriteDisk> values;
    for (int i = 0; i < disks; ++i) {
      Fixture f = varied(i);
      built.push_back(f.built);
      values.push_back(f.disk);
    }
    const Bytes expected = d88test::buildImage(built);
    const Bytes actual = write(values);
    EXPECT_EQ(d88test::describeMismatch(expected, actual), "") << disks;
    uint64_t size = 0;
    ASSERT_TRUE(d88::imageSize(values, &size).ok());
    EXPECT_EQ(size, expected.size());
  }
}

TEST(Writer, ReadsBackStrictlyWithEveryRecord) {
  const Fixture f = varied(5);
  const Bytes image = write({f.disk, f.disk});
  d88::MemorySource source(image.data(), image.size());
  d88::Reader reader(source);
  ASSERT_EQ(reader.diskCount(), 2);
  for (int d = 0; d < 2; ++d) {
    d88::DiskHeader header;
    ASSERT_EQ(reader.readDisk(d, &header), d88::Status::kOk);
    EXPECT_EQ(header.sizeField, image.size() / 2);
    EXPECT_EQ(header.writeProtect, 0x10);
    EXPECT_EQ(header.media, 0x30);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(header.name), 7),
              "VARIED5");
    for (int t = 0; t < d88::kTrackCount; ++t) {
      const auto& want = f.disk.tracks[t];
      EXPECT_EQ(header.trackTable[t] == 0, want.empty()) << t;
      d88::RecordCursor cursor = reader.records(header, t);
      d88::Record rec;
      size_t i = 0;
      d88::Status s;
      while ((s = cursor.next(&rec)) == d88::Status::kOk) {
        ASSERT_LT(i, want.size()) << "track " << t;
        EXPECT_EQ(rec.id, want[i].id);
        EXPECT_EQ(rec.count, want.size());
        EXPECT_EQ(rec.density, want[i].density);
        EXPECT_EQ(rec.deleted, want[i].deleted);
        EXPECT_EQ(rec.status, want[i].status);
        Bytes data(rec.dataSize);
        size_t got = 0;
        if (!data.empty()) {
          ASSERT_EQ(reader.readData(rec, data.data(), data.size(), &got),
                    d88::Status::kOk);
        }
        EXPECT_EQ(data, want[i].data) << "track " << t << " record " << i;
        ++i;
      }
      EXPECT_EQ(i, want.size()) << "track " << t;
      EXPECT_EQ(s, want.empty() ? d88::Status::kTrackAbsent : d88::Status::kEnd);
    }
  }
}

TEST(Writer, NoDisksIsAnEmptyImage) {
  Bytes out{1, 2, 3};
  EXPECT_TRUE(d88::writeImage({}, &out).ok());
  EXPECT_TRUE(out.empty());
}

TEST(Writer, RefusesWhatTheFormatCannotHold) {
  struct Case {
    const char* what;
    std::vector<d88::WriteDisk> disks;
    d88::Status status;
    int disk, track;
    long record;
  };
  std::vector<Case> cases;
  cases.push_back({"65 disks", std::vector<d88::WriteDisk>(65),
                   d88::Status::kTooManyDisks, -1, -1, -1});
  {
    std::vector<d88::WriteDisk> disks(2);
    disks[1].tracks[9].resize(65536);
    cases.push_back({"65536 records on a track", disks,
                     d88::Status::kTooManyRecords, 1, 9, -1});
  }
  {
    std::vector<d88::WriteDisk> disks(1);
    disks[0].tracks[4].resize(3);
    disks[0].tracks[4][2].data.resize(65536);
    cases.push_back({"65536 data bytes", disks, d88::Status::kDataTooLong,
                     0, 4, 2});
  }
  for (const Case& c : cases) {
    Bytes out{1};
    const d88::WriteResult r = d88::writeImage(c.disks, &out);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.disk, c.disk) << c.what;
    EXPECT_EQ(r.track, c.track) << c.what;
    EXPECT_EQ(r.record, c.record) << c.what;
    EXPECT_TRUE(out.empty()) << c.what;
  }
  // The limits themselves are written.
  std::vector<d88::WriteDisk> edge(64);
  edge[63].tracks[0].resize(65535);
  edge[63].tracks[1].resize(1);
  edge[63].tracks[1][0].data.resize(65535);
  Bytes out;
  EXPECT_TRUE(d88::writeImage(edge, &out).ok());
  EXPECT_EQ(out.size(), 64u * 688 + 65535u * 16 + 16 + 65535);
}

TEST(Writer, AnAllocationFailureIsReported) {
#ifdef D88_TEST_SANITIZED
  GTEST_SKIP() << "the sanitizers' operator new cannot be made to fail";
#endif
  // A 2HD-sized disk needs one allocation of over 1 MB for the image.
  d88::WriteDisk disk;
  for (int t = 0; t < 154; ++t) {
    disk.tracks[t].resize(8);
    for (auto& rec : disk.tracks[t]) rec.data.resize(1024);
  }
  Bytes out{1};
  gFailHuge = true;
  const d88::WriteResult r = d88::writeImage({disk}, &out);
  gFailHuge = false;
  EXPECT_EQ(r.status, d88::Status::kOutOfMemory);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(d88::writeImage({disk}, &out).ok());
}

TEST(LoadDisk, GivesBackTheSameBytes) {
  std::vector<d88test::Disk> built;
  for (int i = 0; i < 3; ++i) built.push_back(varied(i).built);
  Bytes image = d88test::buildImage(built);
  // Bytes no field names are kept too: a name that runs on past its 16
  // bytes, and a record's reserved bytes.
  const char* runOn = "LONGNAME";
  for (size_t i = 0; i < 8; ++i) image[0x10 + i] = uint8_t(runOn[i]);
  for (size_t i = 0; i < 5; ++i) image[688 + 9 + i] = uint8_t(0xC0 + i);
  d88::MemorySource source(image.data(), image.size());
  d88::Reader reader(source);
  std::vector<d88::WriteDisk> disks(3);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(d88::loadDisk(reader, i, &disks[static_cast<size_t>(i)]).ok());
  }
  EXPECT_EQ(d88test::describeMismatch(image, write(disks)), "");
}

TEST(LoadDisk, RefusesWhatItCannotTakeWhole) {
  const Bytes clean = d88test::buildImage({varied(1).built});
  struct Case {
    const char* what;
    Bytes image;
    int disk;
    d88::Status status;
    int track;
  };
  std::vector<Case> cases;
  cases.push_back({"no such disk", clean, 1, d88::Status::kNoSuchDisk, -1});
  {
    // The image ends inside the last record's data.
    Bytes cut(clean.begin(), clean.end() - 100);
    cases.push_back({"cut short", cut, 0, d88::Status::kCutShort, 7});
  }
  {
    // Tracks 20-163 all point at track 0's records: more bytes than the
    // disk holds.
    Bytes shared = clean;
    for (int t = 20; t < d88::kTrackCount; ++t) {
      d88test::setLE32(shared, d88test::trackEntryAt(0, t), 688);
    }
    cases.push_back({"shared tracks", shared, 0, d88::Status::kOverlapping,
                     20});
  }
  {
    // A disk-size field of 0: the strict reading takes every track as
    // absent, which would drop every record.
    Bytes zero = clean;
    d88test::setLE32(zero, d88test::diskSizeFieldAt(0), 0);
    cases.push_back({"size 0", zero, 0, d88::Status::kEntryPastSize, 0});
  }
  for (const Case& c : cases) {
    d88::MemorySource source(c.image.data(), c.image.size());
    d88::Reader reader(source);
    d88::WriteDisk disk;
    disk.tracks[5].resize(1);  // cleared on failure
    const d88::WriteResult r = d88::loadDisk(reader, c.disk, &disk);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.track, c.track) << c.what;
    EXPECT_TRUE(disk.tracks[5].empty()) << c.what;
  }
}

// The pieces of loadDisk a repair calls itself: the header's unnamed bytes
// and a record with as much of its data as the caller asks, the bytes that
// arrived kept when the image ends or fails first.
TEST(LoadPieces, GiveTheUnnamedBytesAndARecordAsStored) {
  Fixture f = varied(0);
  Bytes image = d88test::buildImage({f.built});
  for (size_t i = 0; i < d88::kDiskReservedSize; ++i) {
    image[0x10 + i] = uint8_t(0xD0 + i);
  }
  const size_t recordAt = 688;  // the first record of the first track
  for (size_t i = 0; i < d88::kRecordReservedSize; ++i) {
    image[recordAt + 9 + i] = uint8_t(0xC0 + i);
  }
  d88::MemorySource source(image.data(), image.size());
  d88::Reader reader(source);
  d88::DiskHeader header;
  ASSERT_EQ(reader.readDisk(0, &header), d88::Status::kOk);
  uint8_t reserved[d88::kDiskReservedSize];
  ASSERT_EQ(d88::loadDiskReserved(reader, header, reserved), d88::Status::kOk);
  EXPECT_EQ(Bytes(reserved, reserved + d88::kDiskReservedSize),
            Bytes(image.begin() + 0x10, image.begin() + 0x1A));

  d88::Record rec;
  ASSERT_EQ(reader.records(header, 0).next(&rec), d88::Status::kOk);
  ASSERT_EQ(rec.offset, recordAt);
  ASSERT_GT(rec.dataSize, 10u);
  const Bytes stored(image.begin() + long(rec.dataOffset()),
                     image.begin() + long(rec.end()));
  struct Case {
    const char* what;
    size_t maxData;
    size_t want;
  } const cases[] = {
      {"all of it", rec.dataSize, rec.dataSize},
      {"more than it holds", size_t{rec.dataSize} + 100, rec.dataSize},
      {"the first 10 bytes", 10, 10},
      {"none", 0, 0},
  };
  for (const Case& c : cases) {
    d88::WriteRecord w;
    w.data.assign(3, 0xEE);  // replaced
    ASSERT_EQ(d88::loadRecord(reader, rec, c.maxData, &w), d88::Status::kOk)
        << c.what;
    EXPECT_EQ(w.id, rec.id) << c.what;
    EXPECT_EQ(w.density, rec.density) << c.what;
    EXPECT_EQ(w.deleted, rec.deleted) << c.what;
    EXPECT_EQ(w.status, rec.status) << c.what;
    EXPECT_EQ(Bytes(w.reserved, w.reserved + d88::kRecordReservedSize),
              Bytes(image.begin() + long(recordAt) + 9,
                    image.begin() + long(recordAt) + 14))
        << c.what;
    EXPECT_EQ(w.data, Bytes(stored.begin(), stored.begin() + long(c.want)))
        << c.what;
  }

  // The image ends 4 bytes into the data: those 4 are kept.
  Bytes cut(image.begin(), image.begin() + long(rec.dataOffset()) + 4);
  d88::MemorySource cutSource(cut.data(), cut.size());
  d88::Reader cutReader(cutSource);
  d88::WriteRecord w;
  EXPECT_EQ(d88::loadRecord(cutReader, rec, rec.dataSize, &w),
            d88::Status::kCutShort);
  EXPECT_EQ(w.data, Bytes(stored.begin(), stored.begin() + 4));
  // A header cut inside its unnamed bytes.
  Bytes tiny(image.begin(), image.begin() + 0x14);
  d88::MemorySource tinySource(tiny.data(), tiny.size());
  d88::Reader tinyReader(tinySource);
  std::memset(reserved, 0xFF, sizeof reserved);
  EXPECT_EQ(d88::loadDiskReserved(tinyReader, header, reserved),
            d88::Status::kCutShort);
  EXPECT_EQ(Bytes(reserved, reserved + d88::kDiskReservedSize),
            Bytes(d88::kDiskReservedSize, 0));

  // A source that fails inside the record's reserved bytes, and inside the
  // header's: kReadError, and the reader keeps the error number.
  d88test::FaultSource faulty(image);
  faulty.fail(recordAt + 10, recordAt + 11, EIO).fail(0x12, 0x13, EIO);
  d88::Reader faultyReader(faulty);
  EXPECT_EQ(d88::loadRecord(faultyReader, rec, rec.dataSize, &w),
            d88::Status::kReadError);
  EXPECT_EQ(faultyReader.readError(), EIO);
  EXPECT_EQ(d88::loadDiskReserved(faultyReader, header, reserved),
            d88::Status::kReadError);
}

}  // namespace
