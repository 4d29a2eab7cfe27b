// What a music disk is: recognition by the first sector's delivered bytes,
// and one disk's blocks as bytes with their shortfalls.

#include "musicdisk/music_disk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "d88/d88_image.h"
#include "tests/support/image_builder.h"

namespace {

using d88test::Bytes;
using d88test::Disk;
using musicdisk::DiskKind;

TEST(RecognitionTest, OnlyDeliveredBytesCount) {
  Bytes both(256, 0);
  std::copy(d88test::kDiskASignature.begin(), d88test::kDiskASignature.end(),
            both.begin() + 203);
  std::copy(d88test::kDiskBSignature.begin(), d88test::kDiskBSignature.end(),
            both.begin() + 98);
  Bytes onlyB = both;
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
  for (const auto& c : cases) {
    EXPECT_EQ(musicdisk::recognize(c.sector->data(), c.length), c.want)
        << c.length;
  }
}

struct Opened {
  explicit Opened(Bytes b) : bytes(std::move(b)), source(bytes.data(), bytes.size()) {
    image.open(source);
    image.selectDisk(0);
  }
  // Disk 0's blocks, taken as forced (kNone: recognised).
  musicdisk::DiskBlocks extract(DiskKind forced) {
    return musicdisk::extractDisk(image, forced, buffer.data());
  }
  Bytes bytes;
  d88::MemorySource source;
  d88::D88Image image;
  Bytes buffer = Bytes(musicdisk::kBufferSize);
};

TEST(ExtractionTest, DiskAGivesSevenBlocksOfItsSectors) {
  Opened o(d88test::buildDisk(d88test::diskA(5)));
  const musicdisk::DiskBlocks disk = o.extract(DiskKind::kNone);
  ASSERT_EQ(disk.kind, DiskKind::kDiskA);
  EXPECT_EQ(disk.firstSectorLength, 256);
  ASSERT_EQ(disk.count, 7);
  const int c[] = {0, 1, 1, 1, 1, 2, 2}, h[] = {1, 0, 0, 1, 1, 0, 0},
            r[] = {9, 1, 9, 1, 9, 1, 9};
  for (int i = 0; i < 7; ++i) {
    const musicdisk::Block& b = disk.blocks[i];
    EXPECT_EQ(std::string(b.name), "MUS0" + std::to_string(i));
    EXPECT_TRUE(b.written);
    ASSERT_EQ(b.size, 2048);
    EXPECT_EQ(Bytes(b.data, b.data + b.size),
              d88test::patternRun(5, c[i], h[i], r[i], 8))
        << b.name;
  }
}

TEST(ExtractionTest, ShortAndMissingRunsAreTold) {
  Disk d = d88test::diskB(2);
  d.tracks[0].resize(12);  // R 9 ... 12 only: 1,024 bytes
  for (auto& rec : d.tracks[0]) rec.count = 12;
  for (int t = 1; t <= 4; ++t) d.tracks.erase(t);
  Opened o(d88test::buildDisk(d));
  musicdisk::DiskBlocks disk = o.extract(DiskKind::kNone);
  ASSERT_EQ(disk.kind, DiskKind::kDiskB);
  ASSERT_EQ(disk.count, 1);
  const musicdisk::Block& b = disk.blocks[0];
  EXPECT_STREQ(b.name, "MUS07");
  EXPECT_TRUE(b.written);
  EXPECT_EQ(b.size, 1024);
  EXPECT_EQ(Bytes(b.data, b.data + b.size), d88test::patternRun(2, 0, 0, 9, 4));
  char note[64];
  EXPECT_TRUE(musicdisk::shortfallNote(b, note, sizeof note));
  EXPECT_STREQ(note, "only 1024 of 2048 bytes could be read");

  // Forced to a Disk A, the same disk has no tracks 1-4: nothing written.
  disk = o.extract(DiskKind::kDiskA);
  ASSERT_EQ(disk.count, 7);
  for (int i = 0; i < 7; ++i) {
    EXPECT_FALSE(disk.blocks[i].written) << i;
    EXPECT_FALSE(musicdisk::shortfallNote(disk.blocks[i], note, sizeof note));
    EXPECT_STREQ(note, "");
  }
}

TEST(ExtractionTest, NeitherKindYieldsNothing) {
  Opened o(d88test::buildDisk(d88test::plainDisk(1)));
  const musicdisk::DiskBlocks disk = o.extract(DiskKind::kNone);
  EXPECT_EQ(disk.kind, DiskKind::kNone);
  EXPECT_EQ(disk.count, 0);
}

}  // namespace
