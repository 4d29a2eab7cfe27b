// What a music disk is: recognition by the first sector's delivered bytes,
// and one disk's blocks as bytes with their shortfalls.

#include "d88/music.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "d88/reader.h"
#include "d88/source.h"
#include "testing/support/image_builder.h"

namespace {

using d88test::Bytes;
using d88test::Disk;
using d88::music::DiskKind;

// The signatures sit apart: Disk A's takes bytes 203 to 235 and Disk B's bytes 98 to 124, so one
// sector can hold both. The lengths tried fall on either side of each end: 236 and 235, then 125
// and 124.
TEST(RecognitionTest, OnlyDeliveredBytesCount) {
  Bytes both(256, 0);
  std::copy(d88test::kDiskASignature.begin(), d88test::kDiskASignature.end(),
            both.begin() + 203);
  std::copy(d88test::kDiskBSignature.begin(), d88test::kDiskBSignature.end(),
            both.begin() + 98);
  Bytes onlyB = both;
  // Byte 210 lies inside the Disk A signature, so this spoils that one and leaves the Disk B
  // signature whole.
  onlyB[210] = 'x';
  struct {
    const Bytes* sector;
    int length;
    DiskKind want;
  } const cases[] = {
      {&both, 256, DiskKind::kDiskA},
      {&both, 236, DiskKind::kDiskA},  // ends exactly with the signature
      {&both, 235, DiskKind::kDiskB},  // one byte short of it
      {&onlyB, 256, DiskKind::kDiskB},
      {&onlyB, 125, DiskKind::kDiskB},
      {&onlyB, 124, DiskKind::kNone},
      {&both, 0, DiskKind::kNone},
      {&both, -1, DiskKind::kNone},
  };
  // The pointer leads to all 256 bytes whatever the length says. A recogniser that looked past the
  // length would still find a signature and fail the rows for 235, 124, 0 and -1.
  for (const auto& c : cases) {
    EXPECT_EQ(d88::music::recognize(c.sector->data(), c.length), c.want)
        << c.length;
  }
}

// The blocks of each kind: their files' names and where their runs start.
TEST(BlockListTest, NamesAndPlacesOfEachKind) {
  // The track is the index in the disk's table and c, h, r the ID of the first sector; in these
  // rows the track equals 2 * c + h, as in track 3 for c 1, h 1.
  struct Want {
    const char* name;
    int track, c, h, r;
  };
  // A block of 2048 bytes is eight sectors of 256, so runs start at R 1 or R 9, the two halves of
  // a 16-sector track.
  const Want diskA[] = {{"MUS00", 1, 0, 1, 9}, {"MUS01", 2, 1, 0, 1},
                        {"MUS02", 2, 1, 0, 9}, {"MUS03", 3, 1, 1, 1},
                        {"MUS04", 3, 1, 1, 9}, {"MUS05", 4, 2, 0, 1},
                        {"MUS06", 4, 2, 0, 9}};
  const Want diskB[] = {{"MUS07", 0, 0, 0, 9}};
  struct {
    DiskKind kind;
    const Want* want;
    int count;
  } const kinds[] = {{DiskKind::kDiskA, diskA, 7},
                     {DiskKind::kDiskB, diskB, 1},
                     {DiskKind::kNone, nullptr, 0}};
  for (const auto& k : kinds) {
    const d88::music::BlockList list = d88::music::blocksOf(k.kind);
    // Must stop the test on a mismatch: the loop below indexes the wanted rows by position, and
    // for kNone there is no array at all.
    ASSERT_EQ(list.count, k.count);
    int i = 0;
    for (const d88::music::BlockPlace& place : list) {
      const Want& w = k.want[i++];
      EXPECT_STREQ(place.name, w.name);
      EXPECT_EQ(place.start.track, w.track) << w.name;
      EXPECT_EQ(place.start.c, w.c) << w.name;
      EXPECT_EQ(place.start.h, w.h) << w.name;
      EXPECT_EQ(place.start.r, w.r) << w.name;
      EXPECT_EQ(place.length, 2048) << w.name;
    }
  }
}

struct Opened {
  explicit Opened(Bytes b) : bytes(std::move(b)), source(bytes.data(), bytes.size()) {
    reader.open(source);
    reader.readDisk(0, &disk);
  }
  // Disk 0's blocks, taken as forced (kNone: recognised).
  d88::music::DiskBlocks extract(DiskKind forced) {
    // Each call passes the same buffer, so check the bytes of one result before extracting again.
    return d88::music::extractDisk(reader, disk, forced, buffer.data());
  }
  // Must stay declared before source, which is built from its data pointer: members are
  // initialised in the order they are declared.
  Bytes bytes;
  d88::MemorySource source;
  d88::Reader reader;
  d88::DiskHeader disk;
  Bytes buffer = Bytes(d88::music::kBufferSize);
};

TEST(FirstSectorTest, IsReadAndRecognised) {
  // Carries both signatures in one sector: both flags must be set, while the kind still comes out
  // as Disk A.
  Disk both = d88test::diskA(3);
  std::copy(d88test::kDiskBSignature.begin(), d88test::kDiskBSignature.end(),
            both.tracks[0][0].data.begin() + 98);
  Disk cut = d88test::diskA(3);
  cut.tracks[0][0].data.resize(130);  // the Disk B place only
  std::copy(d88test::kDiskBSignature.begin(), d88test::kDiskBSignature.end(),
            cut.tracks[0][0].data.begin() + 98);
  Disk none = d88test::diskA(3);
  // Only the first record goes and the rest of track 0 stays, so the length of 0 wanted below
  // shows that no other sector is taken in its place.
  none.tracks[0].erase(none.tracks[0].begin());
  struct {
    const char* name;
    Disk disk;
    int length;
    bool diskA, diskB;
    DiskKind kind;
  } const cases[] = {
      {"DiskA", d88test::diskA(3), 256, true, false, DiskKind::kDiskA},
      {"Both", both, 256, true, true, DiskKind::kDiskA},
      {"Short", cut, 130, false, true, DiskKind::kDiskB},
      {"Absent", none, 0, false, false, DiskKind::kNone},
  };
  for (const auto& c : cases) {
    Opened o(d88test::buildDisk(c.disk));
    // Left uninitialised, so only the first c.length bytes may be compared.
    uint8_t sector[d88::music::kFirstSectorSize];
    const d88::music::FirstSector first =
        d88::music::readFirstSector(o.reader, o.disk, sector);
    EXPECT_EQ(first.length, c.length) << c.name;
    EXPECT_EQ(first.diskA, c.diskA) << c.name;
    EXPECT_EQ(first.diskB, c.diskB) << c.name;
    EXPECT_EQ(first.kind, c.kind) << c.name;
    if (c.length > 0) {
      EXPECT_EQ(Bytes(sector, sector + c.length),
                Bytes(c.disk.tracks.at(0)[0].data.begin(),
                      c.disk.tracks.at(0)[0].data.begin() + c.length))
          << c.name;
    }
  }
}

TEST(ExtractionTest, DiskAGivesSevenBlocksOfItsSectors) {
  Opened o(d88test::buildDisk(d88test::diskA(5)));
  const d88::music::DiskBlocks disk = o.extract(DiskKind::kNone);
  ASSERT_EQ(disk.kind, DiskKind::kDiskA);
  EXPECT_EQ(disk.firstSectorLength, 256);
  ASSERT_EQ(disk.count, 7);
  // Read down the columns for a block's start: for i = 3, c 1, h 1, r 1.
  const int c[] = {0, 1, 1, 1, 1, 2, 2}, h[] = {1, 0, 0, 1, 1, 0, 0},
            r[] = {9, 1, 9, 1, 9, 1, 9};
  for (int i = 0; i < 7; ++i) {
    const d88::music::Block& b = disk.blocks[i];
    EXPECT_EQ(std::string(b.place->name), "MUS0" + std::to_string(i));
    EXPECT_TRUE(b.written());
    EXPECT_EQ(b.stop, d88::Status::kOk);
    // Checked before the bytes are compared, so that a short block ends the test here. The 5 below
    // is the number the disk was built with, and 8 the sectors in a run.
    ASSERT_EQ(b.size, 2048);
    EXPECT_EQ(Bytes(b.data, b.data + b.size),
              d88test::patternRun(5, c[i], h[i], r[i], 8))
        << b.place->name;
  }
}

TEST(ExtractionTest, ShortAndMissingRunsAreTold) {
  Disk d = d88test::diskB(2);
  // MUS07 needs R 9 to 16; with four of its eight sectors left, 4 * 256 = 1024 bytes arrive.
  d.tracks[0].resize(12);  // R 9 ... 12 only: 1,024 bytes
  // Every record header carries the track's record count, so all are changed to agree with the
  // twelve left.
  for (auto& rec : d.tracks[0]) rec.count = 12;
  // MUS07 lies on track 0 and is not touched by this; it matters for the forced Disk A below,
  // whose blocks all start on tracks 1 to 4.
  for (int t = 1; t <= 4; ++t) d.tracks.erase(t);
  Opened o(d88test::buildDisk(d));
  d88::music::DiskBlocks disk = o.extract(DiskKind::kNone);
  ASSERT_EQ(disk.kind, DiskKind::kDiskB);
  ASSERT_EQ(disk.count, 1);
  // Refers into disk, which is assigned again further down, so the checks on this block have to
  // come before that.
  const d88::music::Block& b = disk.blocks[0];
  EXPECT_STREQ(b.place->name, "MUS07");
  EXPECT_TRUE(b.written());
  EXPECT_EQ(b.size, 1024);
  // The run ends at R 13, the first sector missing; what came before it is kept and the block
  // still counts as written.
  EXPECT_EQ(b.stop, d88::Status::kNotFound);
  EXPECT_EQ(Bytes(b.data, b.data + b.size), d88test::patternRun(2, 0, 0, 9, 4));
  char note[64];
  EXPECT_TRUE(d88::music::shortfallNote(b, note, sizeof note));
  EXPECT_STREQ(note, "only 1024 of 2048 bytes could be read");

  // Forced to a Disk A, the same disk has no tracks 1-4: nothing written.
  disk = o.extract(DiskKind::kDiskA);
  ASSERT_EQ(disk.count, 7);
  for (int i = 0; i < 7; ++i) {
    EXPECT_FALSE(disk.blocks[i].written()) << i;
    // A block with no bytes gets no note. The buffer still holds the message from above on the
    // first pass, so the empty string shows that the call clears it.
    EXPECT_FALSE(d88::music::shortfallNote(disk.blocks[i], note, sizeof note));
    EXPECT_STREQ(note, "");
  }
}

TEST(ExtractionTest, NeitherKindYieldsNothing) {
  Opened o(d88test::buildDisk(d88test::plainDisk(1)));
  const d88::music::DiskBlocks disk = o.extract(DiskKind::kNone);
  EXPECT_EQ(disk.kind, DiskKind::kNone);
  EXPECT_EQ(disk.count, 0);
}

// A disk whose header could not be read is handled as one with no tracks:
// forced, it still has its kind's blocks, and none yields a byte.
TEST(ExtractionTest, ADiskWithNoHeaderYieldsNoBytes) {
  // The image itself is a sound Disk A; only the default header passed below stands for the failed
  // read, so bytes yielded here would have come from ignoring that header.
  Opened o(d88test::buildDisk(d88test::diskA(1)));
  for (DiskKind kind : {DiskKind::kNone, DiskKind::kDiskA, DiskKind::kDiskB}) {
    const d88::music::DiskBlocks disk =
        d88::music::extractDisk(o.reader, d88::DiskHeader{}, kind, o.buffer.data());
    // With no first sector to recognise, kNone stays kNone and has 0 blocks; the forced kinds keep
    // their 7 and 1.
    EXPECT_EQ(disk.kind, kind);
    EXPECT_EQ(disk.firstSectorLength, 0);
    EXPECT_EQ(disk.count, d88::music::blocksOf(kind).count);
    for (int i = 0; i < disk.count; ++i) EXPECT_FALSE(disk.blocks[i].written());
  }
}

}  // namespace
