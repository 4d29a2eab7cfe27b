// The value calls of the reader (d88/reader.h) and the byte sources
// (d88/source.h): what a caller sees of records, their flags and the
// statuses, read from memory; and the file source's refusals and reads.

#include "d88/reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "d88/d88.h"  // the umbrella: it is all the value calls
#include "d88/d88_image.h"
#include "d88/source.h"
#include "testing/support/fault_source.h"
#include "testing/support/image_builder.h"
#include "testing/support/scratch_dir.h"

namespace {

using d88::Status;
using d88test::Bytes;
using d88test::Disk;

// Checks the reader, the sector object, the run functions and the byte sources against disk images
// built in memory, most of them changed in one place to provoke one result. A typical test
// describes a disk, lets the builder turn it into bytes, opens a source over them and compares
// what a cursor, a search or a data read returns with offsets worked out by hand. MemoryImage
// bundles bytes, source and reader for the tests that need no faults; a fault source stands in
// where a read has to fail at a chosen byte. The file source tests work on real files in scratch
// directories and use the memory source as the yardstick for reads.
constexpr size_t kHeader = 688;
// A record with 256 data bytes takes 16 + 256 = 272 bytes, the step that recurs in the offsets
// below. Track 0 starts at 688 in a built image, so its third such record starts at 688 + 2 * 272
// = 1232.
constexpr size_t kRecordHeader = 16;

// The count defaults to 3 because the walk over a track ends by the count in its records. A track
// of another length needs its own count, or the walk stops at a different place than the test
// means.
d88test::Record rec(int r, Bytes data, uint16_t count = 3) {
  d88test::Record x;
  x.r = static_cast<uint8_t>(r);
  x.count = count;
  x.data = std::move(data);
  return x;
}

// Reads an image from memory through a Reader, with disk 0 read.
struct MemoryImage {
  // The results of open and readDisk are dropped here, so a test that depends on them finds out
  // through its own checks on the disk header or on later calls.
  explicit MemoryImage(Bytes image)
      : bytes(std::move(image)), source(bytes.data(), bytes.size()) {
    reader.open(source);
    reader.readDisk(0, &disk);
  }
  // The order of these members matters: they are initialised in the order declared, and the source
  // takes a pointer into the storage of bytes. Moving bytes below source would hand out a pointer
  // from a vector not yet constructed.
  Bytes bytes;
  d88::MemorySource source;
  d88::Reader reader;
  d88::DiskHeader disk;
};

// Three records that differ in size, density, deleted mark and status must each come back with
// their own values, so a flag that leaked from one record to the next would show.
TEST(RecordValuesTest, CarryTheirFlagsAndWhereTheyStand) {
  Disk d;
  auto a = rec(1, Bytes(256, 0x11));
  // The short second record makes the offsets uneven: the records start at 688, 688 + 16 + 256 =
  // 960 and 960 + 16 + 128 = 1104. A walk that stepped by a fixed 272 bytes would miss the third.
  auto b = rec(2, Bytes(128, 0x22));
  b.n = 0;
  b.density = d88::kSingleDensity;
  b.deleted = d88::kDeletedData;
  auto c = rec(3, Bytes(256, 0x33));
  c.status = d88::kStatusDataCrcError;
  d.tracks[0] = {a, b, c};
  d.media = 0x20;
  d.writeProtect = 0x10;
  d.name = "FLAGS";
  MemoryImage m(d88test::buildDisk(d));

  EXPECT_EQ(m.disk.media, 0x20);
  EXPECT_EQ(m.disk.writeProtect, 0x10);
  EXPECT_EQ(m.disk.nameLength(), 5u);
  // A lone disk fills the whole image, so its size field must equal the number of bytes built.
  EXPECT_EQ(m.disk.sizeField, m.bytes.size());
  EXPECT_EQ(m.disk.trackTable[0], kHeader);

  struct Want {
    int r, n, density, deleted, status, dataSize;
    uint64_t offset;
  } const want[] = {
      {1, 1, 0x00, 0x00, 0x00, 256, kHeader},
      {2, 0, 0x40, 0x10, 0x00, 128, kHeader + 272},
      {3, 1, 0x00, 0x00, 0xB0, 256, kHeader + 272 + 144},
  };
  d88::RecordCursor cursor = m.reader.records(m.disk, 0);
  d88::Record r;
  for (uint32_t i = 0; i < 3; ++i) {
    ASSERT_EQ(cursor.next(&r), Status::kOk) << i;
    EXPECT_EQ(r.position, i);
    EXPECT_EQ(r.id.r, want[i].r);
    EXPECT_EQ(r.id.n, want[i].n);
    EXPECT_EQ(r.count, 3);
    EXPECT_EQ(r.density, want[i].density);
    EXPECT_EQ(r.deleted, want[i].deleted);
    EXPECT_EQ(r.status, want[i].status);
    EXPECT_EQ(r.dataSize, want[i].dataSize);
    EXPECT_EQ(r.offset, want[i].offset);
    EXPECT_EQ(r.dataOffset(), want[i].offset + kRecordHeader);
  }
  EXPECT_EQ(cursor.next(&r), Status::kEnd);
  // Asking again after the end must give the same answer and not restart or run on.
  EXPECT_EQ(cursor.next(&r), Status::kEnd);
  EXPECT_STREQ(d88::recordStatusName(0xB0), "data CRC error");
  // A status byte without a name gives a null pointer, so callers have to test the result before
  // printing it.
  EXPECT_EQ(d88::recordStatusName(0x55), nullptr);
}

// Every status has a phrase of its own: the programs print them.
TEST(StatusTextTest, EachStatusHasItsOwnPhrase) {
  std::set<std::string> seen;
  // The loop takes kOutOfMemory as the highest value and needs the values to run without gaps from
  // 0. A status added after it would not be checked until this bound is moved.
  for (int s = 0; s <= static_cast<int>(Status::kOutOfMemory); ++s) {
    const std::string text = d88::statusText(static_cast<Status>(s));
    EXPECT_NE(text, "unknown") << s;
    // insert reports false in second when the phrase is already in the set, which is how two
    // statuses sharing one text are caught.
    EXPECT_TRUE(seen.insert(text).second) << s << ": " << text;
  }
  EXPECT_STREQ(d88::statusText(Status::kTooManyDisks), "more than 64 disks");
  EXPECT_STREQ(d88::statusText(Status::kImageTooLarge),
               "the image would exceed 2 GB");
  EXPECT_STREQ(d88::statusText(Status::kOutOfMemory), "out of memory");
}

// The media-type byte: each Media value by its name, any other byte none.
TEST(HeaderByteNamesTest, MediaTypes) {
  struct {
    // An int and not a byte, so that values outside 0 to 255 can reach mediaName and be seen to be
    // refused instead of cut down to their low byte.
    int byte;
    const char* name;
  } const cases[] = {
      {static_cast<int>(d88::Media::k2D), "2D"},
      {static_cast<int>(d88::Media::k2DD), "2DD"},
      {static_cast<int>(d88::Media::k2HD), "2HD"},
      {static_cast<int>(d88::Media::k1D), "1D"},
      {static_cast<int>(d88::Media::k1DD), "1DD"},
      {0x20, "2HD"},  // the byte as stored
      {0x50, nullptr},
      {0xFF, nullptr},
      {0x110, nullptr},  // not a byte, though its low byte is 2DD's
      {-1, nullptr},
  };
  for (const auto& c : cases) {
    const char* got = d88::mediaName(c.byte);
    if (c.name == nullptr) {
      EXPECT_EQ(got, nullptr) << c.byte;
    } else {
      EXPECT_STREQ(got, c.name) << c.byte;
    }
  }
}

// A search by ID stops at the first match, so the second of two records with equal IDs can be
// reached through its position alone. The different fill bytes prove which of the two was read.
TEST(RecordValuesTest, ADuplicateIdPastTheFirstIsReadByPosition) {
  Disk d;
  d.tracks[0] = {rec(5, Bytes(256, 0xAA)), rec(5, Bytes(256, 0xBB)),
                 rec(6, Bytes(256, 0xCC))};
  MemoryImage m(d88test::buildDisk(d));

  d88::Record found;
  ASSERT_EQ(m.reader.findRecord(m.disk, 0, d88::SectorId{0, 0, 5, 1}, &found),
            Status::kOk);
  EXPECT_EQ(found.position, 0u);
  d88::Record second;
  ASSERT_EQ(m.reader.recordAt(m.disk, 0, 1, &second), Status::kOk);
  // Equal IDs confirm that the two records differ in place and not in name.
  EXPECT_EQ(second.id, found.id);
  Bytes data(256);
  size_t got = 0;
  ASSERT_EQ(m.reader.readData(second, data.data(), data.size(), &got),
            Status::kOk);
  EXPECT_EQ(got, 256u);
  EXPECT_EQ(data, Bytes(256, 0xBB));
  // Asking for fewer bytes than the record holds is no error: the status is kOk and got is the 100
  // asked for. The buffer still holds 0xBB from the read before, so finding 0xAA shows that it was
  // written anew.
  ASSERT_EQ(m.reader.readData(found, data.data(), 100, &got), Status::kOk);
  EXPECT_EQ(got, 100u);
  EXPECT_EQ(Bytes(data.begin(), data.begin() + 100), Bytes(100, 0xAA));
  // The track has positions 0 to 2, so 3 is the first one past its end.
  EXPECT_EQ(m.reader.recordAt(m.disk, 0, 3, &second), Status::kNotFound);
}

// Each call tells what happened.
struct StatusCase {
  const char* name;
  // A function and not the bytes themselves, so that the image is built when the test runs and not
  // when the cases are registered.
  std::function<Bytes()> image;
  std::function<Status(MemoryImage&)> call;
  Status want;
};
// GoogleTest finds this overload by the type of its argument and prints the case by name; without
// it a failure would show the raw bytes of the struct.
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class StatusTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusTest, SaysWhatHappened) {
  MemoryImage m(GetParam().image());
  // The streamed text is evaluated when the comparison fails, so in a passing test the call is
  // made once. Some cases depend on what earlier searches left in the reader, which is why they
  // make those searches inside call.
  EXPECT_EQ(GetParam().call(m), GetParam().want)
      << d88::statusText(GetParam().call(m));
}

// Records R 1 to R 3 stand at 688, 960 and 1232, and the image ends at 1504. Each is filled with
// its own number, which later tells whose data arrived.
Bytes oneTrack() {
  Disk d;
  d.tracks[0] = {rec(1, Bytes(256, 1)), rec(2, Bytes(256, 2)),
                 rec(3, Bytes(256, 3))};
  return d88test::buildDisk(d);
}

// Changes one entry of the track table and leaves the rest of the image as built. For example,
// 0x10000 points to 65536, far beyond the 1504 bytes of this disk.
Bytes withEntry(int track, uint32_t entry) {
  Bytes b = oneTrack();
  d88test::setLE32(b, d88test::trackEntryAt(0, track), entry);
  return b;
}

// Drops the tail but leaves the header alone, so the size field still promises 1504 bytes. That
// mismatch is what kCutShort reports.
Bytes cutAt(size_t size) {
  Bytes b = oneTrack();
  b.resize(size);
  return b;
}

// Walks to the first status that is not kOk and returns it, which tells an ordinary end (kEnd)
// from an absent track or a cut image.
Status cursorEnd(MemoryImage& m, int track) {
  d88::RecordCursor cursor = m.reader.records(m.disk, track);
  d88::Record r;
  Status s;
  while ((s = cursor.next(&r)) == Status::kOk) {
  }
  return s;
}

// Searches for cylinder 0, head 0, size code 1, the ID that the records from oneTrack carry, so r
// alone decides whether there is a match.
Status findR(MemoryImage& m, int track, int r) {
  d88::Record out;
  return m.reader.findRecord(
      m.disk, track, d88::SectorId{0, 0, static_cast<uint8_t>(r), 1}, &out);
}

Status readLastData(MemoryImage& m) {
  d88::Record r;
  // kEnd serves as a marker here: neither case using this function expects it, so a failure to
  // find the record cannot pass for the result of the data read.
  if (m.reader.recordAt(m.disk, 0, 2, &r) != Status::kOk) return Status::kEnd;
  Bytes data(256);
  size_t got = 0;
  return m.reader.readData(r, data.data(), data.size(), &got);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StatusTest,
    ::testing::Values(
        StatusCase{"NoSuchDisk", oneTrack,
                   [](MemoryImage& m) {
                     // A header of its own keeps the one in MemoryImage untouched. The image holds
                     // one disk, so index 1 is the first that does not exist.
                     d88::DiskHeader d;
                     return m.reader.readDisk(1, &d);
                   },
                   Status::kNoSuchDisk},
        StatusCase{"TrackAbsent", oneTrack,
                   [](MemoryImage& m) { return findR(m, 1, 1); },
                   Status::kTrackAbsent},
        StatusCase{"TrackBeyondTheDiskSize",
                   [] { return withEntry(1, 0x10000); },
                   [](MemoryImage& m) { return cursorEnd(m, 1); },
                   Status::kTrackAbsent},
        StatusCase{"TrackAtANegativeOffset",
                   [] { return withEntry(1, 0xFFFFFF00u); },
                   [](MemoryImage& m) { return findR(m, 1, 1); },
                   Status::kUnreachable},
        StatusCase{"SectorNotFound", oneTrack,
                   [](MemoryImage& m) { return findR(m, 0, 9); },
                   Status::kNotFound},
        StatusCase{"WalkEndsByItsCount", oneTrack,
                   [](MemoryImage& m) { return cursorEnd(m, 0); },
                   Status::kEnd},
        StatusCase{"HeaderCutByTheEnd",
                   [] { return cutAt(kHeader + 2 * 272 + 8); },
                   [](MemoryImage& m) { return cursorEnd(m, 0); },
                   Status::kCutShort},
        StatusCase{"SectorInACutHeaderIsCutShort",
                   [] { return cutAt(kHeader + 2 * 272 + 8); },
                   [](MemoryImage& m) { return findR(m, 0, 3); },
                   Status::kCutShort},
        StatusCase{"LaterSearchesPastACutHeaderAreCutShort",
                   [] { return cutAt(kHeader + 2 * 272 + 8); },
                   [](MemoryImage& m) {
                     findR(m, 0, 3);  // the index now holds the whole walk
                     return findR(m, 0, 9);
                   },
                   Status::kCutShort},
        StatusCase{"SectorBeforeACutHeaderIsFound",
                   [] { return cutAt(kHeader + 2 * 272 + 8); },
                   [](MemoryImage& m) {
                     // This first search runs into the cut at byte 688 + 544 + 8 = 1240, inside
                     // the third header. The next one shows that the failure does not spoil the
                     // records found before it.
                     findR(m, 0, 3);
                     return findR(m, 0, 2);
                   },
                   Status::kOk},
        StatusCase{"PositionInACutHeaderIsCutShort",
                   [] { return cutAt(kHeader + 2 * 272 + 8); },
                   [](MemoryImage& m) {
                     // Position 2 is the record whose header is cut after 8 of its 16 bytes. It
                     // may well exist, so the answer is kCutShort, unlike position 3 of a whole
                     // track, which is kNotFound.
                     d88::Record r;
                     return m.reader.recordAt(m.disk, 0, 2, &r);
                   },
                   Status::kCutShort},
        StatusCase{"PositionPastTheWalkIsNotFound", oneTrack,
                   [](MemoryImage& m) {
                     // The walk ended properly by its count of 3, so position 3 is known to be
                     // missing.
                     d88::Record r;
                     return m.reader.recordAt(m.disk, 0, 3, &r);
                   },
                   Status::kNotFound},
        StatusCase{"DataCutByTheEnd",
                   [] { return cutAt(kHeader + 2 * 272 + 16 + 100); },
                   readLastData, Status::kCutShort},
        StatusCase{"WholeData", oneTrack, readLastData, Status::kOk}),
    [](const auto& p) { return std::string(p.param.name); });

// The image ends 100 bytes into the data of R 3. Its header is whole, so the record can be found,
// and it is the data read that comes up short.
TEST(RecordValuesTest, DataCutShortCountsWhatArrived) {
  MemoryImage m(cutAt(kHeader + 2 * 272 + 16 + 100));
  d88::Record r;
  ASSERT_EQ(m.reader.recordAt(m.disk, 0, 2, &r), Status::kOk);
  Bytes data(256, 0xEE);
  size_t got = 0;
  EXPECT_EQ(m.reader.readData(r, data.data(), data.size(), &got),
            Status::kCutShort);
  EXPECT_EQ(got, 100u);
  // The part that arrived is real data, so a caller may use the first got bytes even though the
  // status is not kOk.
  EXPECT_EQ(Bytes(data.begin(), data.begin() + 100), Bytes(100, 3));
}

// Searches through the index give what a fresh walk gives, in any order,
// on a track long enough to need several passes of the index.
TEST(RecordIndexTest, SearchesAgreeWithAFreshWalk) {
  Disk d;
  for (int i = 0; i < 300; ++i) {
    // R runs from 0 to 249 and then starts over under cylinder 1, which keeps the 300 IDs
    // distinct: i = 249 is C 0 R 249, i = 250 is C 1 R 0, and i = 299 is C 1 R 49. The count of
    // 300 lets the walk reach the last record.
    auto x = rec(i % 250, Bytes(16, static_cast<uint8_t>(i)), 300);
    x.c = static_cast<uint8_t>(i / 250);
    d.tracks[0].push_back(x);
  }
  d.tracks[2] = d.tracks[0];  // a second track with the same records
  MemoryImage m(d88test::buildDisk(d));
  // The fixed seed makes each run ask the same questions in the same order, so a failure can be
  // repeated.
  std::mt19937_64 random(7);
  for (int i = 0; i < 2000; ++i) {
    // Gives track 0 or track 2. Going back and forth between them would expose index entries of
    // one track being used for the other, since the IDs are the same but the offsets are not.
    const int track = (random() % 2) * 2;
    // The ranges are wider than what the track holds so that misses occur as well: cylinder 2 has
    // no records, cylinder 1 none from R 50 on, and cylinder 0 none from R 250 on.
    const d88::SectorId id{static_cast<uint8_t>(random() % 3),
                           0, static_cast<uint8_t>(random() % 256), 1};
    d88::Record indexed;
    const Status s = m.reader.findRecord(m.disk, track, id, &indexed);
    // The same search by a fresh walk over the cursor.
    d88::RecordCursor cursor = m.reader.records(m.disk, track);
    d88::Record r;
    bool found = false;
    while (cursor.next(&r) == Status::kOk) {
      if (r.id == id) {
        found = true;
        break;
      }
    }
    // Both ways must agree on whether the sector exists before their places can be compared; r
    // holds a match only when found is true.
    ASSERT_EQ(s == Status::kOk, found) << i;
    if (found) {
      EXPECT_EQ(indexed.offset, r.offset);
      EXPECT_EQ(indexed.position, r.position);
    } else {
      EXPECT_EQ(s, Status::kNotFound);
    }
  }
}

// A record whose count ends the walk ends it for every later search too,
// also when an earlier search stopped there by a match.
TEST(RecordIndexTest, AMatchOnTheLastRecordCountedEndsLaterSearches) {
  Disk d;
  for (int r = 1; r <= 16; ++r) d.tracks[0].push_back(rec(r, Bytes(16, 1), 16));
  d.tracks[0][7].count = 8;  // R 8: its position 7 is its count - 1
  MemoryImage m(d88test::buildDisk(d));
  d88::Record out;
  // The second round repeats the searches with the index already filled, where R 9, which is
  // present in the image after R 8, must still stay out of reach.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(m.reader.findRecord(m.disk, 0, d88::SectorId{0, 0, 8, 1}, &out),
              Status::kOk);
    EXPECT_EQ(m.reader.findRecord(m.disk, 0, d88::SectorId{0, 0, 9, 1}, &out),
              Status::kNotFound);
  }
}

// Works on a header filled in by hand, because the rule needs the disk's offset, its size field
// and its table, but no image. The start of a present track is the disk's offset plus the entry,
// for example 1000 + 688 = 1688.
TEST(TrackPlaceTest, OneRuleForPresence) {
  d88::DiskHeader disk;
  disk.offset = 1000;
  disk.sizeField = 5000;
  disk.trackTable[0] = 0;          // absent
  disk.trackTable[1] = 688;        // present
  disk.trackTable[2] = 5000;       // at the disk size: present
  disk.trackTable[3] = 5001;       // beyond the size: absent
  disk.trackTable[4] = 0xFFFFF000u;  // negative: 1000 - 4096 < 0
  // Read as unsigned, this entry would be far above the size of 5000 and count as absent. It has
  // to be taken as the signed value -256 first, which gives a valid place before the disk.
  disk.trackTable[5] = 0xFFFFFF00u;  // negative, 1000 - 256 = 744
  struct {
    int track;
    Status status;
    uint64_t start;
  } const cases[] = {{0, Status::kTrackAbsent, 0},   {1, Status::kOk, 1688},
                     {2, Status::kOk, 6000},         {3, Status::kTrackAbsent, 0},
                     {4, Status::kUnreachable, 0},   {5, Status::kOk, 744},
                     {-1, Status::kTrackAbsent, 0},  {164, Status::kTrackAbsent, 0}};
  for (const auto& c : cases) {
    const d88::TrackPlace place = d88::locateTrack(disk, c.track);
    EXPECT_EQ(place.status, c.status) << c.track;
    // The start has a meaning only together with kOk, so the zeros in the other rows are fillers
    // and are not compared.
    if (c.status == Status::kOk) {
      EXPECT_EQ(place.start, c.start) << c.track;
    }
  }
}

// ---- Read errors ----

// A read error is told apart from the end of the image and from an absent
// sector, and kept as the first error seen.
// The directory by index: each disk's offset, and kNoSuchDisk (the offset
// left alone) outside it.
TEST(DirectoryTest, GivesEachDiskOffsetAndRefusesOtherIndexes) {
  const Bytes image = d88test::buildImage({d88test::diskA(0), d88test::diskA(1)});
  d88::MemorySource source(image.data(), image.size());
  d88::Reader reader(source);
  ASSERT_EQ(reader.diskCount(), 2);
  // The 7 is a marker that no disk here starts at. It shows that the call writes offset 0 for the
  // first disk and, further down, that a refused index leaves the variable alone.
  uint64_t offset = 7;
  ASSERT_EQ(reader.diskOffset(0, &offset), Status::kOk);
  EXPECT_EQ(offset, 0u);
  ASSERT_EQ(reader.diskOffset(1, &offset), Status::kOk);
  // Both disks are built to the same length, so the second one starts at half the image.
  EXPECT_EQ(offset, image.size() / 2);
  for (int index : {-1, 2, d88::kMaxDisks}) {
    offset = 7;
    EXPECT_EQ(reader.diskOffset(index, &offset), Status::kNoSuchDisk) << index;
    EXPECT_EQ(offset, 7u) << index;
  }
}

// Each case puts a fault one byte wide in a different layer: the directory, a record header or
// sector data. The layers before the fault must still work, and the one hit must say kReadError,
// or leave the disk out of the directory, instead of reporting a sector as missing.
TEST(ReadErrorTest, IsToldApartFromMissingData) {
  const Bytes image = d88test::buildImage({d88test::diskA(0), d88test::diskA(1)});
  const size_t disk1 = image.size() / 2;
  const size_t track0 = kHeader;  // of disk 0
  struct Case {
    const char* name;
    uint64_t begin, end;
    int disks;              // the directory, as far as it could be read
    Status header1;         // readDisk(1)
    Status first;           // findRecord of disk 0's first sector
    Status firstData;       // readData of it, when found
  } const cases[] = {
      {"SecondDiskHeader", disk1 + 100, disk1 + 101, 1, Status::kNoSuchDisk,
       Status::kOk, Status::kOk},
      {"FirstRecordHeader", track0 + 3, track0 + 4, 2, Status::kOk,
       Status::kReadError, Status::kOk},
      {"FirstSectorData", track0 + 16 + 200, track0 + 16 + 201, 2, Status::kOk,
       Status::kOk, Status::kReadError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    d88test::FaultSource faulty(image);
    faulty.fail(c.begin, c.end, EIO);
    d88::Reader reader;
    // open returns false when the directory could not be read to its end, yet the disks found
    // before the fault stay usable: in the first case disk 0 is read normally although the second
    // header fails.
    EXPECT_EQ(reader.open(faulty), c.disks == 2);
    EXPECT_EQ(reader.diskCount(), c.disks);
    d88::DiskHeader disk0, disk1Header;
    ASSERT_EQ(reader.readDisk(0, &disk0), Status::kOk);
    EXPECT_EQ(reader.readDisk(1, &disk1Header), c.header1);
    d88::Record first;
    const Status found =
        reader.findRecord(disk0, 0, d88::SectorId{0, 0, 1, 1}, &first);
    EXPECT_EQ(found, c.first);
    if (found == Status::kOk) {
      Bytes data(256);
      size_t got = 0;
      EXPECT_EQ(reader.readData(first, data.data(), data.size(), &got),
                c.firstData);
      if (c.firstData == Status::kReadError) {
        // The fault lies at byte 200 of the data, so exactly the 200 bytes before it are counted.
        EXPECT_EQ(got, 200u);  // what arrived before the failure
      }
    }
    // The error number is kept wherever the fault was met, also when it was met during open, as in
    // the first case.
    const bool failed = c.disks == 1 || c.first != Status::kOk ||
                        c.firstData != Status::kOk;
    EXPECT_EQ(reader.readError(), failed ? EIO : 0);
  }
}

// The object d88mus uses keeps its counts, and says why through
// readError(); a failed search is searched again, not remembered.
TEST(ReadErrorTest, TheSectorObjectCountsAndTells) {
  const Bytes image = d88test::buildImage({d88test::plainDisk(0)});
  d88test::FaultSource faulty(image);
  // The byte is 688 + 5 * 272 + 2 = 2050, within the header of the sixth record. Five sectors come
  // before it, hence the count of 5 * 256 = 1280 below. ENXIO shows that the source's own error
  // number is handed on.
  faulty.fail(kHeader + 5 * 272 + 2, kHeader + 5 * 272 + 3, ENXIO);  // R 6
  d88::D88Image reader;
  ASSERT_TRUE(reader.open(faulty));
  ASSERT_TRUE(reader.selectDisk(0));
  EXPECT_EQ(reader.readError(), 0);
  Bytes run(2048);
  EXPECT_EQ(reader.readSectors(0, 0, 0, 1, 1, run.data(), 2048), 5 * 256);
  EXPECT_EQ(reader.readError(), ENXIO);
  faulty.clearFaults();
  // With the fault gone the same request finds all 8 sectors, 8 * 256 = 2048 bytes. Had the failed
  // search been stored as a miss, the run would stop after R 5 again.
  EXPECT_EQ(reader.readSectors(0, 0, 0, 1, 1, run.data(), 2048), 2048);
  EXPECT_EQ(run, d88test::patternRun(0, 0, 0, 1, 8));
  EXPECT_EQ(reader.readError(), ENXIO);  // the first error stays known
  ASSERT_TRUE(reader.open(faulty));
  EXPECT_EQ(reader.readError(), 0);      // until the next open
}

// ---- Runs of sectors ----

TEST(RunTest, StepsSectorAfterSectorThenToTheNextTrack) {
  struct {
    d88::RunStep from;
    d88::RunRange range;
    d88::RunStep want;
  } const cases[] = {
      {{0, 0, 0, 9}, {1, 16}, {0, 0, 0, 10}},
      {{0, 0, 0, 16}, {1, 16}, {1, 0, 1, 1}},    // head 0 -> head 1
      {{1, 0, 1, 16}, {1, 16}, {2, 1, 0, 1}},    // head 1 -> next cylinder
      {{3, 1, 1, 4}, {1, 4}, {4, 2, 0, 1}},      // the range's own last
      {{9, 255, 1, 16}, {1, 16}, {10, 256, 0, 1}},  // past an ID byte
  };
  for (const auto& c : cases) {
    // The cylinder in a step may pass 255: from 255 it goes to 256 and does not wrap to 0, so a
    // run that is too long cannot start matching cylinder 0 again.
    const d88::RunStep got = d88::nextInRun(c.from, c.range);
    EXPECT_EQ(got.track, c.want.track);
    EXPECT_EQ(got.c, c.want.c);
    EXPECT_EQ(got.h, c.want.h);
    EXPECT_EQ(got.r, c.want.r);
  }
  // Track 5 is split into cylinder 5 / 2 = 2 and head 5 % 2 = 1.
  const d88::RunStep start = d88::runStart(5, 9);
  EXPECT_EQ(start.c, 2);
  EXPECT_EQ(start.h, 1);

  // Cylinder 256 names no sector, though cylinder 0 (its low byte) has one.
  Disk d;
  d.tracks[0] = d88test::standardTrack(0);
  MemoryImage m(d88test::buildDisk(d));
  d88::Record r;
  EXPECT_EQ(d88::findRunSector(m.reader, m.disk, {0, 0, 0, 1}, 1, &r),
            Status::kOk);
  EXPECT_EQ(d88::findRunSector(m.reader, m.disk, {0, 256, 0, 1}, 1, &r),
            Status::kNotFound);
  // The same holds for the size code: 257 has the low byte 1, which the records here carry, and
  // must still not match them.
  EXPECT_EQ(d88::findRunSector(m.reader, m.disk, {0, 0, 0, 1}, 256 + 1, &r),
            Status::kNotFound);
}

// A run is read piece by piece; it stops at the first piece that cannot be
// read whole, with the reason, and keeps the whole pieces before it.
TEST(RunTest, ReadsWholePiecesAndSaysWhyItStopped) {
  // Four tracks are cylinders 0 and 1 with two heads each, so track 4 is the first one absent. The
  // 7 goes into the pattern of the data and has to match the first argument of patternRun in the
  // expected bytes.
  const auto tracks = [] {
    Disk d;
    for (int t = 0; t < 4; ++t) d.tracks[t] = d88test::standardTrack(t, 7);
    return d;
  };
  // Where track 0's record R r begins in the built image.
  const auto recordAt = [](int r) {
    return kHeader + static_cast<size_t>(r - 1) * (kRecordHeader + 256);
  };
  struct Case {
    const char* name;
    std::function<Bytes()> image;
    size_t faultAt;  // a read error at this byte; 0 for none
    d88::RunStep start;
    int n;
    d88::RunRange range;
    size_t length;
    Status why;
    Bytes want;  // the bytes read
    // The step of the first piece not read, also after a run that succeeded, so a caller can go on
    // from there.
    d88::RunStep stop;
  } const cases[] = {
      {"AcrossTracks", [&] { return d88test::buildDisk(tracks()); }, 0,
       d88::runStart(1, 13), 1, {1, 16}, 2048, Status::kOk,
       [] {
         // R 13 to 16 of head 1 are four pieces; the other four of the 2048 bytes come from R 1 to
         // 4 of the next cylinder, so the run stops before R 5 there.
         Bytes b = d88test::patternRun(7, 0, 1, 13, 4);
         const Bytes more = d88test::patternRun(7, 1, 0, 1, 4);
         b.insert(b.end(), more.begin(), more.end());
         return b;
       }(),
       {2, 1, 0, 5}},
      {"OwnRange", [&] { return d88test::buildDisk(tracks()); }, 0,
       d88::runStart(0, 3), 1, {1, 4}, 1024, Status::kOk,
       [] {
         // The range ends at R 4 although the track goes on, so after R 3 and R 4 the run moves to
         // head 1 and takes R 1 and R 2.
         Bytes b = d88test::patternRun(7, 0, 0, 3, 2);
         const Bytes more = d88test::patternRun(7, 0, 1, 1, 2);
         b.insert(b.end(), more.begin(), more.end());
         return b;
       }(),
       {1, 0, 1, 3}},
      {"LastPieceCutToFit", [&] { return d88test::buildDisk(tracks()); }, 0,
       d88::runStart(0, 1), 1, {1, 16}, 300, Status::kOk,
       [] {
         // 300 bytes are R 1 whole and the first 44 of R 2. The last piece is cut because the
         // caller wanted no more, so this is kOk and the run stops at R 3.
         Bytes b = d88test::patternRun(7, 0, 0, 1, 2);
         b.resize(300);
         return b;
       }(),
       {0, 0, 0, 3}},
      {"MissingSector",
       [&] {
         Disk d = tracks();
         // Four sectors are read and R 5 is reported. The run does not skip the gap, since the
         // data after it would then land at the wrong place in the buffer.
         d.tracks[0].erase(d.tracks[0].begin() + 4);  // R 5
         return d88test::buildDisk(d);
       },
       0, d88::runStart(0, 1), 1, {1, 16}, 2048, Status::kNotFound,
       d88test::patternRun(7, 0, 0, 1, 4), {0, 0, 0, 5}},
      {"AbsentTrack", [&] { return d88test::buildDisk(tracks()); }, 0,
       d88::runStart(3, 15), 1, {1, 16}, 1024, Status::kNotFound,
       d88test::patternRun(7, 1, 1, 15, 2), {4, 2, 0, 1}},
      {"ShortRecord",
       [&] {
         Disk d = tracks();
         // R 3 keeps its size code but has 100 bytes instead of 256. Reading stops with kShortData
         // before it, and its 100 bytes are not counted.
         d.tracks[0][2].data.resize(100);  // R 3
         return d88test::buildDisk(d);
       },
       0, d88::runStart(0, 1), 1, {1, 16}, 2048, Status::kShortData,
       d88test::patternRun(7, 0, 0, 1, 2), {0, 0, 0, 3}},
      {"ImageEndsInside",
       [&] {
         Bytes b = d88test::buildDisk(tracks());
         // The image ends after 200 of the 256 data bytes of R 3. Those 200 are left out of the
         // result, because a run counts whole pieces.
         b.resize(recordAt(3) + kRecordHeader + 200);
         return b;
       },
       0, d88::runStart(0, 1), 1, {1, 16}, 2048, Status::kCutShort,
       d88test::patternRun(7, 0, 0, 1, 2), {0, 0, 0, 3}},
      {"ReadError", [&] { return d88test::buildDisk(tracks()); },
       recordAt(3) + kRecordHeader + 10, d88::runStart(0, 1), 1, {1, 16}, 2048,
       Status::kReadError, d88test::patternRun(7, 0, 0, 1, 2), {0, 0, 0, 3}},
      {"SizeCodeBeyond23", [&] { return d88test::buildDisk(tracks()); }, 0,
       d88::runStart(0, 1), 24, {1, 16}, 2048, Status::kNotFound, Bytes(),
       {0, 0, 0, 1}},
  };
  // In the last case nothing is read: a size of 128 << 24 would be 2^31, one more than a signed
  // 32-bit number can hold, and the code is answered with kNotFound.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same kind of source serves the cases without a fault, where it simply reads from the
    // built image.
    d88test::FaultSource source(c.image());
    if (c.faultAt != 0) source.fail(c.faultAt, c.faultAt + 1, EIO);
    d88::Reader reader(source);
    d88::DiskHeader disk;
    ASSERT_EQ(reader.readDisk(0, &disk), Status::kOk);
    Bytes dest(c.length, 0xEE);
    const d88::RunRead run = d88::readRun(reader, disk, c.start, c.n, c.range,
                                          dest.data(), dest.size());
    EXPECT_EQ(run.why, c.why);
    // This has to stop the test on a mismatch, because the next check slices dest by run.got. What
    // lies in dest after that point is not part of the result and is not compared.
    ASSERT_EQ(run.got, c.want.size());
    EXPECT_EQ(Bytes(dest.begin(), dest.begin() + static_cast<long>(run.got)),
              c.want);
    EXPECT_EQ(run.stop.track, c.stop.track);
    EXPECT_EQ(run.stop.c, c.stop.c);
    EXPECT_EQ(run.stop.h, c.stop.h);
    EXPECT_EQ(run.stop.r, c.stop.r);
    // An image that ends early or lacks a sector is not a read error, so the number stays 0 unless
    // the source itself failed.
    EXPECT_EQ(reader.readError(), c.faultAt != 0 ? EIO : 0);
  }
}

// ---- Byte sources ----

TEST(MemorySourceTest, ReadsInPlaceAndEndsAtItsSize) {
  const uint8_t bytes[] = {1, 2, 3, 4, 5};
  d88::MemorySource source(bytes, sizeof bytes);
  uint8_t out[8] = {};
  // Eight bytes are asked for at offset 3 of 5, so the two that are left arrive; a short read at
  // the end is no failure.
  EXPECT_EQ(source.read(3, out, 8).got, 2u);
  EXPECT_EQ(out[0], 4);
  EXPECT_EQ(out[1], 5);
  EXPECT_EQ(source.read(5, out, 1).got, 0u);
  // Adding the length to this offset would wrap round to 0 and look like a valid range, so the
  // bounds check must hold without that sum.
  EXPECT_EQ(source.read(UINT64_MAX, out, 1).got, 0u);
}

struct OpenCase {
  const char* name;
  // Creates the object to be opened inside the scratch directory, if it needs one, and returns the
  // path to open.
  std::function<std::string(const d88test::ScratchDir&)> make;
  d88::Status want;
};

TEST(FileSourceTest, OpensOnlyRegularFilesAndNeverBlocks) {
  const OpenCase cases[] = {
      {"Regular",
       [](const d88test::ScratchDir& dir) {
         d88test::writeFile(dir.file("a.d88"), Bytes(10, 1));
         return dir.file("a.d88");
       },
       d88::Status::kOk},
      {"Missing",
       [](const d88test::ScratchDir& dir) { return dir.file("none.d88"); },
       d88::Status::kCannotOpen},
      {"Directory",
       [](const d88test::ScratchDir& dir) { return dir.path(); },
       d88::Status::kNotRegular},
      {"FifoWithNoWriter",
       [](const d88test::ScratchDir& dir) {
         const std::string p = dir.file("fifo");
         // Opening a FIFO for reading in the ordinary blocking way waits for a writer. None ever
         // comes here, so a blocking open would hang the test instead of failing it.
         EXPECT_EQ(mkfifo(p.c_str(), 0600), 0);
         return p;
       },
       d88::Status::kNotRegular},
      {"CharacterDevice",
       [](const d88test::ScratchDir&) { return std::string("/dev/null"); },
       d88::Status::kNotRegular},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.name);
    d88test::ScratchDir dir;
    d88::FileSource file;
    EXPECT_EQ(file.open(c.make(dir).c_str()), c.want);
    EXPECT_EQ(file.isOpen(), c.want == d88::Status::kOk);
    if (c.want == d88::Status::kCannotOpen) {
      // A missing file keeps its errno, so the caller can say why it could not be opened.
      EXPECT_EQ(file.error(), ENOENT);
    }
  }
}

// Identity is a matter of the file and not of its path or content: a hard link and a symbolic link
// lead to the same file, while "other" holds the same ten bytes and is still a different one. A
// path that does not exist is never the same file.
TEST(FileSourceTest, KnowsItsOwnFileThroughLinks) {
  d88test::ScratchDir dir;
  d88test::writeFile(dir.file("image"), Bytes(10, 1));
  d88test::writeFile(dir.file("other"), Bytes(10, 1));
  ASSERT_EQ(link(dir.file("image").c_str(), dir.file("hard").c_str()), 0);
  ASSERT_EQ(symlink(dir.file("image").c_str(), dir.file("soft").c_str()), 0);
  d88::FileSource file;
  ASSERT_EQ(file.open(dir.file("image").c_str()), d88::Status::kOk);
  EXPECT_TRUE(file.isSameFile(dir.file("image").c_str()));
  EXPECT_TRUE(file.isSameFile(dir.file("hard").c_str()));
  EXPECT_TRUE(file.isSameFile(dir.file("soft").c_str()));
  EXPECT_FALSE(file.isSameFile(dir.file("other").c_str()));
  EXPECT_FALSE(file.isSameFile(dir.file("missing").c_str()));
}

// The size comes from fstat, afresh; the data extents from SEEK_DATA: every
// byte skipped is a zero, no byte of data is skipped, and only holes after
// the last data give the size.
TEST(FileSourceTest, KnowsItsSizeAndWhereItsDataIs) {
  d88test::ScratchDir dir;
  const std::string p = dir.file("sparse");
  // The file gets 4096 bytes of data at 0, four bytes at 1 GiB and a length of 2 GiB, with holes
  // between, so it takes up little room where holes are supported.
  const uint64_t far = uint64_t{1} << 30;
  {
    d88test::writeFile(p, Bytes(4096, 7));
    FILE* f = std::fopen(p.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fseeko(f, off_t(far), SEEK_SET), 0);
    ASSERT_EQ(std::fwrite("data", 1, 4, f), 4u);
    // Closing writes out the buffered four bytes before the file is lengthened and opened again
    // below.
    std::fclose(f);
    ASSERT_EQ(truncate(p.c_str(), off_t(2 * far)), 0);
  }
  d88::FileSource file;
  ASSERT_EQ(file.open(p.c_str()), d88::Status::kOk);
  uint64_t size = 0;
  ASSERT_TRUE(file.knownSize(&size));
  EXPECT_EQ(size, 2 * far);
  EXPECT_EQ(file.dataFrom(0), 0u);
  EXPECT_EQ(file.dataFrom(100), 100u);
  // One start in each hole. A system that cannot tell holes may answer with the start itself, so
  // the checks allow a range: up to 1 GiB from the first hole, and up to the file size from the
  // second, which has no data after it.
  for (const uint64_t from : {uint64_t{8192}, far + 8192}) {
    const uint64_t next = file.dataFrom(from);
    EXPECT_GE(next, from);
    EXPECT_LE(next, from < far ? far : 2 * far) << from;
    uint8_t byte = 1;
    if (next > from) {
      // Reads the last byte that would be skipped. If it were not zero, data would have been
      // jumped over.
      ASSERT_EQ(file.read(next - 1, &byte, 1).got, 1u);
      EXPECT_EQ(byte, 0) << from;
    }
  }
  // Where the system tells holes (ext4, tmpfs, ...), it tells them exactly
  // here: block-aligned data.
  if (file.dataFrom(8192) > 8192) {
    EXPECT_EQ(file.dataFrom(8192), far);
    EXPECT_EQ(file.dataFrom(far + 8192), 2 * far);
  }
  // The file grows: asked afresh.
  ASSERT_EQ(truncate(p.c_str(), off_t(3 * far)), 0);
  ASSERT_TRUE(file.knownSize(&size));
  EXPECT_EQ(size, 3 * far);
  d88::MemorySource memory(nullptr, 0);
  ASSERT_TRUE(memory.knownSize(&size));
  EXPECT_EQ(size, 0u);
  // A start beyond the end comes back unchanged; the result never lies before the place asked
  // about.
  EXPECT_EQ(memory.dataFrom(5), 5u);
}

// Reads of every size at every kind of place, near and far, give what the
// same bytes give from memory.
TEST(FileSourceTest, ReadsWhatMemoryReads) {
  Bytes bytes(100000);
  for (size_t i = 0; i < bytes.size(); ++i) {
    // i * 7 alone repeats after 256 bytes; adding i / 256 shifts each block by one, so byte 0 is 0
    // and byte 256 is 1. A read that is off by a whole block then shows.
    bytes[i] = static_cast<uint8_t>(i * 7 + i / 256);
  }
  d88test::ScratchDir dir;
  d88test::writeFile(dir.file("f"), bytes);
  d88::FileSource file;
  ASSERT_EQ(file.open(dir.file("f").c_str()), d88::Status::kOk);
  d88::MemorySource memory(bytes.data(), bytes.size());
  std::mt19937_64 random(3);
  uint64_t at = 0;
  for (int i = 0; i < 5000; ++i) {
    // Mostly reads that go on from the last one, some jumps, some past
    // the end, some larger than the window.
    const uint64_t kind = random() % 10;
    // Two of the ten kinds jump to a random place, at most 199 bytes past the end. The others
    // carry on from at, so reads in sequence and reads from afar are mixed.
    if (kind < 2) at = random() % (bytes.size() + 200);
    // One kind in ten reads 20000 to 49999 bytes at once, the rest 0 to 699, so empty reads are
    // covered as well.
    const size_t n = kind == 9 ? 20000 + random() % 30000 : random() % 700;
    // Both buffers start with the same filler and are compared in full, so a byte written after
    // the part that arrived would be noticed.
    Bytes a(n, 0xEE), b(n, 0xEE);
    const d88::ReadResult fa = file.read(at, a.data(), n);
    const d88::ReadResult fb = memory.read(at, b.data(), n);
    ASSERT_EQ(fa.got, fb.got) << "at " << at << " n " << n;
    ASSERT_EQ(fa.error, 0);
    ASSERT_EQ(a, b) << "at " << at << " n " << n;
    // Moves on by the length asked for and not by what arrived, so reads near the end carry on
    // past it until the next jump. Kind 8 leaves a gap of 300 bytes, a small skip forward instead
    // of a far jump.
    at += n + (kind == 8 ? 300 : 0);
  }
}

}  // namespace
