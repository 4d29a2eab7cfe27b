// What a disk of a reading yields (d88/yield.h): each sector's state, and
// the bytes of each block equal to what d88mus, run on the same image,
// writes.

#include "d88/yield.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "d88/forgiving.h"
#include "d88/reader.h"
#include "d88/source.h"
#include "testing/support/image_builder.h"
#include "testing/support/scratch_dir.h"
#include "tool/d88mus.h"

namespace {

namespace music = d88::music;
using d88test::Bytes;
using d88test::Disk;
using music::DiskKind;
using music::SectorState;
using Files = std::map<std::string, Bytes>;

// The files d88mus writes from the image at path, run in process in a
// directory of its own; diskNo "" handles each disk as its own kind.
Files d88musFiles(const std::string& path, const std::string& diskNo) {
  d88test::ScratchDir cwd;
  std::string program = "d88mus", image = path, number = diskNo;
  char* argv[] = {program.data(), image.data(), number.data(), nullptr};
  const int argc = diskNo.empty() ? 2 : 3;
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  EXPECT_NE(out, nullptr);
  EXPECT_NE(err, nullptr);
  const std::string home = std::filesystem::current_path().string();
  EXPECT_EQ(chdir(cwd.path().c_str()), 0);
  EXPECT_EQ(d88mus::run(argc, argv, out, err), 0);
  EXPECT_EQ(chdir(home.c_str()), 0);
  std::fclose(out);
  std::fclose(err);
  Files files;
  for (const auto& entry : std::filesystem::directory_iterator(cwd.path())) {
    files[entry.path().filename().string()] =
        d88test::readFile(entry.path().string()).value_or(Bytes{});
  }
  return files;
}

// The record of sector r on track of disk.
d88test::Record& sectorOf(Disk& disk, int track, int r) {
  for (d88test::Record& record : disk.tracks.at(track)) {
    if (record.r == r) return record;
  }
  ADD_FAILURE() << "no sector " << r << " on track " << track;
  return disk.tracks.at(track).front();
}

struct Shape {
  const char* name;
  Disk disk;
  DiskKind forced;
  const char* diskNo;  // d88mus's second argument for forced
  DiskKind kind;       // as handled
  int blocks;
  // The block looked at closely, its sectors' states and its file's size.
  int block;
  std::vector<SectorState> states;
  int bytes;
};

void PrintTo(const Shape& s, std::ostream* os) { *os << s.name; }

Disk diskAWith(const std::function<void(Disk&)>& change) {
  Disk disk = d88test::diskA(5);
  change(disk);
  return disk;
}

constexpr SectorState W = SectorState::kWhole;
constexpr SectorState S = SectorState::kShort;
constexpr SectorState M = SectorState::kMissing;
constexpr SectorState F = SectorState::kFlagged;

// MUS01 is track 2, R1-8; MUS07 track 0, R9-16. Built when the tests are
// registered, after the builder's signatures are.
std::vector<Shape> shapes() {
  return {
      {"Whole",
       d88test::diskA(5),
       DiskKind::kNone,
       "",
       DiskKind::kDiskA,
       7,
       1,
       {W, W, W, W, W, W, W, W},
       2048},
      {"ShortLastSector",
       diskAWith([](Disk& d) { sectorOf(d, 2, 8).data.resize(100); }),
       DiskKind::kNone,
       "",
       DiskKind::kDiskA,
       7,
       1,
       {W, W, W, W, W, W, W, S},
       7 * 256},
      {"MissingInTheMiddle",
       diskAWith([](Disk& d) {
         auto& t = d.tracks.at(2);
         t.erase(t.begin() + 3);  // R4
       }),
       DiskKind::kNone,
       "",
       DiskKind::kDiskA,
       7,
       1,
       {W, W, W, M, W, W, W, W},
       3 * 256},
      {"MissingFirst",
       diskAWith([](Disk& d) {
         auto& t = d.tracks.at(2);
         t.erase(t.begin());  // R1: no file
       }),
       DiskKind::kNone,
       "",
       DiskKind::kDiskA,
       7,
       1,
       {M, W, W, W, W, W, W, W},
       0},
      {"FlaggedStayInTheFile",
       diskAWith([](Disk& d) {
         sectorOf(d, 2, 2).status = 0xB0;   // a data CRC error
         sectorOf(d, 2, 6).deleted = 0x10;  // deleted data
       }),
       DiskKind::kNone,
       "",
       DiskKind::kDiskA,
       7,
       1,
       {W, F, W, W, W, F, W, W},
       2048},
      {"FlaggedThenShort",
       diskAWith([](Disk& d) {
         sectorOf(d, 2, 3).status = 0xB0;
         sectorOf(d, 2, 5).data.resize(255);
       }),
       DiskKind::kNone,
       "",
       DiskKind::kDiskA,
       7,
       1,
       {W, W, F, W, S, W, W, W},
       4 * 256},
      {"DiskBForcedAsDiskA",
       d88test::diskB(6),
       DiskKind::kDiskA,
       "1",
       DiskKind::kDiskA,
       7,
       0,
       {W, W, W, W, W, W, W, W},
       2048},
      {"PlainForcedAsDiskB",
       [] {
         Disk d = d88test::plainDisk(7);
         sectorOf(d, 0, 16).data.resize(10);
         return d;
       }(),
       DiskKind::kDiskB,
       "2",
       DiskKind::kDiskB,
       1,
       0,
       {W, W, W, W, W, W, W, S},
       7 * 256},
      {"PlainIsNone",
       d88test::plainDisk(7),
       DiskKind::kNone,
       "",
       DiskKind::kNone,
       0,
       -1,
       {},
       0},
  };
}

class YieldShapeTest : public ::testing::TestWithParam<Shape> {};

TEST_P(YieldShapeTest, SectorStatesAndTheBytesD88musWrites) {
  const Shape& c = GetParam();
  d88test::ScratchDir dir;
  const std::string path = dir.file("disk.d88");
  const Bytes image = d88test::buildImage({c.disk});
  d88test::writeFile(path, image);

  d88::MemorySource source(image.data(), image.size());
  d88::Reader reader(source);
  const d88::forgiving::Reading reading = d88::forgiving::read(reader, source);
  ASSERT_EQ(reading.status, d88::Status::kOk);
  std::vector<uint8_t> buffer(music::kBufferSize);
  music::DiskYield y;
  ASSERT_EQ(music::diskYield(reader, reading, 0, c.forced, buffer.data(), &y),
            d88::Status::kOk);
  EXPECT_EQ(y.kind, c.kind);
  ASSERT_EQ(y.blockCount, c.blocks);
  if (c.block >= 0) {
    const music::BlockYield& b = y.blocks[c.block];
    ASSERT_EQ(b.sectorCount, 8);
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(b.sectors[i].state, c.states[static_cast<size_t>(i)])
          << "sector " << i;
      EXPECT_EQ(b.sectors[i].got == 256,
                c.states[static_cast<size_t>(i)] == W ||
                    c.states[static_cast<size_t>(i)] == F)
          << "sector " << i;
    }
    EXPECT_EQ(b.block.size, c.bytes);
  }

  // Every block's bytes are the file d88mus writes; no file where none.
  const Files files = d88musFiles(path, c.diskNo);
  size_t written = 0;
  for (int k = 0; k < y.blockCount; ++k) {
    const music::Block& b = y.blocks[k].block;
    const auto file = files.find(b.place->name);
    if (b.size == 0) {
      EXPECT_EQ(file, files.end()) << b.place->name;
      continue;
    }
    ++written;
    ASSERT_NE(file, files.end()) << b.place->name;
    EXPECT_EQ(file->second, Bytes(b.data, b.data + b.size)) << b.place->name;
  }
  EXPECT_EQ(files.size(), written);
}

INSTANTIATE_TEST_SUITE_P(Shapes, YieldShapeTest, ::testing::ValuesIn(shapes()),
                         [](const auto& p) {
                           return std::string(p.param.name);
                         });

// The strict and the forgiving first sector part where the strict walk
// misses what the forgiving reading finds (a disk-size field of 0): the
// blocks are those of the kind the forgiving reading sees. A disk's
// findings are its own.
TEST(YieldTest, FirstSectorBothWaysAndTheDisksOwnFindings) {
  Disk flagged = d88test::diskB(2);
  sectorOf(flagged, 0, 10).status = 0xB0;
  Disk sizeless = d88test::diskA(1);
  sizeless.sizeField = 0;
  const Bytes image = d88test::buildImage({flagged, sizeless});
  d88::MemorySource source(image.data(), image.size());
  d88::Reader reader(source);
  const d88::forgiving::Reading reading = d88::forgiving::read(reader, source);
  ASSERT_EQ(reading.disks.size(), 2u);
  std::vector<uint8_t> buffer(music::kBufferSize);

  music::DiskYield b;
  ASSERT_EQ(
      music::diskYield(reader, reading, 0, DiskKind::kNone, buffer.data(), &b),
      d88::Status::kOk);
  EXPECT_EQ(b.strict.kind, DiskKind::kDiskB);
  EXPECT_EQ(b.forgiving.kind, DiskKind::kDiskB);
  ASSERT_EQ(b.blockCount, 1);
  EXPECT_EQ(b.blocks[0].sectors[1].state, SectorState::kFlagged);
  EXPECT_EQ(b.blocks[0].sectors[1].status, 0xB0);
  music::DiskYield a;
  ASSERT_EQ(
      music::diskYield(reader, reading, 1, DiskKind::kNone, buffer.data(), &a),
      d88::Status::kOk);
  EXPECT_EQ(a.strict.length, 0);
  EXPECT_EQ(a.strict.kind, DiskKind::kNone);
  EXPECT_EQ(a.forgiving.length, 256);
  EXPECT_EQ(a.forgiving.kind, DiskKind::kDiskA);
  EXPECT_EQ(a.kind, DiskKind::kDiskA);
  EXPECT_EQ(a.blockCount, 7);

  for (const auto& [y, disk] : {std::pair{&b, 0}, std::pair{&a, 1}}) {
    size_t own = 0;
    for (const d88::forgiving::Finding& f : reading.findings) {
      own += f.disk == disk ? 1 : 0;
    }
    EXPECT_GT(own, 0u) << disk;  // the CRC error; the size field
    EXPECT_EQ(y->findings.end - y->findings.begin, own) << disk;
    for (size_t i = y->findings.begin; i < y->findings.end; ++i) {
      EXPECT_EQ(reading.findings[i].disk, disk);
    }
  }

  music::DiskYield none;
  EXPECT_EQ(music::diskYield(reader, reading, 2, DiskKind::kNone, buffer.data(),
                             &none),
            d88::Status::kNoSuchDisk);
  EXPECT_EQ(none.blockCount, 0);
}

// What a read error leaves: the disks that end at or before the first byte
// that did not arrive, with their findings; the image's own go too.
TEST(YieldTest, KeepBeforeLeavesTheDisksWholeBeforeTheFailure) {
  Disk first = d88test::diskA(1);
  sectorOf(first, 1, 3).status = 0xB0;
  Disk second = d88test::diskB(2);
  sectorOf(second, 0, 3).status = 0xB0;
  Bytes image = d88test::buildImage({first, second});
  const size_t firstSize = d88test::buildDisk(first).size();
  image.insert(image.end(), 100, 'x');  // trailing data: the image's own
  struct {
    uint64_t offset;
    size_t disks;
  } const cases[] = {
      {0, 0},
      {firstSize - 1, 0},
      {firstSize, 1},
      {image.size() - 100, 2},
      {image.size(), 2},
  };
  for (const auto& c : cases) {
    d88::MemorySource source(image.data(), image.size());
    d88::Reader reader(source);
    d88::forgiving::Reading reading = d88::forgiving::read(reader, source);
    ASSERT_EQ(reading.disks.size(), 2u);
    EXPECT_EQ(music::keepBefore(&reading, c.offset), c.disks) << c.offset;
    EXPECT_EQ(reading.disks.size(), c.disks) << c.offset;
    for (const d88::forgiving::Finding& f : reading.findings) {
      EXPECT_TRUE(f.disk >= 0 && static_cast<size_t>(f.disk) < c.disks)
          << c.offset;
    }
    for (const d88::forgiving::Omitted& o : reading.omitted) {
      EXPECT_TRUE(o.disk >= 0 && static_cast<size_t>(o.disk) < c.disks);
    }
    EXPECT_EQ(reading.findings.empty(), c.disks == 0) << c.offset;
  }
}

}  // namespace
