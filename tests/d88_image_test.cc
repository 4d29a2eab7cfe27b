/*
 * Checks the disk image reader from raw byte decoding up to runs of sectors. Images are built as
 * bytes, sometimes damaged at a chosen field, then opened through a MemorySource or a scratch
 * file; a disk must be selected before sectors or IDs can be read. The parameterised suites share
 * the ReaderTest fixture, which keeps the bytes, the source and the reader together for the length
 * of a test. Expected data comes from fill bytes or from a pattern computed from the disk number
 * and sector ID, so a read from the wrong place shows.
 */
#include "d88/d88_image.h"
#include "image/layout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "testing/support/image_builder.h"
#include "testing/support/scratch_dir.h"

namespace {

using d88::D88Image;
using d88test::Bytes;
using d88test::Disk;
using d88test::Record;

// 688 in decimal, the size of a disk with no tracks, hence the offsets 0, 688 and 1376 in the
// directory cases.
constexpr size_t kHeader = 0x2B0;
// A record's data starts this many bytes after the record does.
constexpr size_t kRecordHeader = 16;

// Opens an image held in memory.
class ReaderTest : public ::testing::Test {
 protected:
  // The bytes and the source are kept in members so that both last as long as reader_ may use
  // them, past the end of this call. A failed ASSERT_TRUE leaves only this function; the calling
  // test goes on.
  void openImage(const Bytes& image) {
    bytes_ = image;
    source_.emplace(bytes_.data(), bytes_.size());
    ASSERT_TRUE(reader_.open(*source_));
  }

  // Returns just the bytes the reader says it delivered, so an empty result means that nothing was
  // read. A max of 0 or less gets an empty buffer but is passed on unchanged. The checks are
  // EXPECT because a fatal assertion cannot be used in a function that returns a value.
  Bytes readSector(int track, int c, int h, int r, int n, int max = 256) {
    Bytes out(static_cast<size_t>(max > 0 ? max : 0), 0xEE);
    const int got = reader_.readSector(track, c, h, r, n, out.data(), max);
    EXPECT_GE(got, 0);
    EXPECT_LE(got, max > 0 ? max : 0);
    out.resize(static_cast<size_t>(got));
    return out;
  }

  d88test::ScratchDir dir_;
  Bytes bytes_;
  std::optional<d88::MemorySource> source_;
  // Declared last so that it is destroyed first, before the source and the bytes it may still
  // refer to.
  D88Image reader_;
};

// count is stored as given, not worked out from the track, so a case can make it disagree with the
// number of records.
Record record(int c, int h, int r, int n, uint16_t count, Bytes data) {
  Record rec;
  rec.c = static_cast<uint8_t>(c);
  rec.h = static_cast<uint8_t>(h);
  rec.r = static_cast<uint8_t>(r);
  rec.n = static_cast<uint8_t>(n);
  rec.count = count;
  rec.data = std::move(data);
  return rec;
}

Bytes filled(size_t size, uint8_t value) { return Bytes(size, value); }

// ---- Little-endian helpers ----

TEST(LittleEndianTest, DecodesByteByByte) {
  // The bytes 34 12 FF 80 read as 0x80FF1234, lowest byte first. Bytes of 0x80 and above show up a
  // decoder that extends the sign of a byte.
  const uint8_t bytes[] = {0x34, 0x12, 0xFF, 0x80, 0x00};
  EXPECT_EQ(d88::layout::readLE16(bytes), 0x1234u);
  EXPECT_EQ(d88::layout::readLE16(bytes + 2), 0x80FFu);
  EXPECT_EQ(d88::layout::readLE32(bytes), 0x80FF1234u);
  // bytes and bytes + 1 cannot both be aligned for a 32-bit load, so the decoder must not rely on
  // alignment.
  EXPECT_EQ(d88::layout::readLE32(bytes + 1), 0x0080FF12u);
}

TEST(LittleEndianTest, SignedViewAndModularSums) {
  EXPECT_EQ(d88::layout::toSigned32(0x7FFFFFFFu), INT32_MAX);
  EXPECT_EQ(d88::layout::toSigned32(0x80000000u), INT32_MIN);
  EXPECT_EQ(d88::layout::toSigned32(0xFFFFFFFFu), -1);
  // Plain int addition would overflow here, which C++ leaves undefined; the helper has to wrap as
  // 32-bit arithmetic does.
  EXPECT_EQ(d88::layout::addMod32(INT32_MAX, 1), INT32_MIN);
  EXPECT_EQ(d88::layout::addMod32(100, -101), -1);
  // Twice -2^31 is -2^32, which is 0 modulo 2^32.
  EXPECT_EQ(d88::layout::addMod32(INT32_MIN, INT32_MIN), 0);
}

// ---- The directory ----

struct DirectoryCase {
  const char* name;
  // A function, so the image is built when the test runs and not when the cases are registered.
  std::function<Bytes()> image;
  int count;
  std::vector<int32_t> offsets;  // the first offsets expected
};
void PrintTo(const DirectoryCase& c, std::ostream* os) { *os << c.name; }

// ReaderTest already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class DirectoryTest : public ReaderTest,
                      public ::testing::WithParamInterface<DirectoryCase> {};

TEST_P(DirectoryTest, ListsTheDisks) {
  const DirectoryCase& tc = GetParam();
  openImage(tc.image());
  EXPECT_EQ(reader_.diskCount(), tc.count);
  // offsets may be shorter than count: for the seventy disks, four of the 64 listed are checked.
  for (size_t i = 0; i < tc.offsets.size(); ++i) {
    EXPECT_EQ(reader_.diskOffset(static_cast<int>(i)), tc.offsets[i])
        << "disk " << i;
  }
  // Valid indexes run from 0 to count - 1; the first one past either end gives -1.
  EXPECT_EQ(reader_.diskOffset(tc.count), -1);
  EXPECT_EQ(reader_.diskOffset(-1), -1);
}

// The size field is free to disagree with the 688 bytes really there, which is what several
// directory cases vary.
Bytes headerOnly(uint32_t size) {
  Bytes b(kHeader, 0);
  d88test::setLE32(b, d88test::diskSizeFieldAt(0), size);
  return b;
}

// Default disks have no tracks, so n of them take n * 688 bytes.
Bytes repeatDisks(int n) {
  std::vector<Disk> disks(static_cast<size_t>(n));
  return d88test::buildImage(disks);
}

// A disk starts at the previous offset plus the previous size field, and the listing stops at 64
// disks or where a whole header no longer fits. A size of 0 therefore lists offset 0 sixty-four
// times. A size of 100000 puts the next disk past the end, but the disk that claims it is still
// listed, since its own header is whole.
INSTANTIATE_TEST_SUITE_P(
    Cases, DirectoryTest,
    ::testing::Values(
        DirectoryCase{"Empty", [] { return Bytes{}; }, 0, {}},
        DirectoryCase{
            "ShortOfAHeader", [] { return Bytes(kHeader - 1, 0); }, 0, {}},
        DirectoryCase{
            "ExactlyOneHeader", [] { return headerOnly(kHeader); }, 1, {0}},
        DirectoryCase{"SizeZeroRepeatsTheDisk", [] { return headerOnly(0); },
                      64, std::vector<int32_t>(64, 0)},
        DirectoryCase{
            "ThreeDisks", [] { return repeatDisks(3); }, 3, {0, 688, 1376}},
        DirectoryCase{"SeventyDisksListSixtyFour",
                      [] { return repeatDisks(70); },
                      64,
                      {0, 688, 1376, 2064}},
        DirectoryCase{
            "SizePastTheEnd", [] { return headerOnly(100000); }, 1, {0}},
        DirectoryCase{"TruncatedSecondDisk",
                      [] {
                        Bytes b = repeatDisks(2);
                        // 1375 bytes are left where two headers need 1376, so the second disk
                        // drops out of the listing.
                        b.resize(b.size() - 1);
                        return b;
                      },
                      1,
                      {0}},
        DirectoryCase{"OffsetTurnsNegative",
                      [] {
                        // The third disk's bytes are present, but the chain cannot reach them: 688
                        // - 4096 is -3408, and the listing ends after two.
                        Bytes b = repeatDisks(3);
                        // 688 + 0xFFFFF000 wraps to a negative offset.
                        d88test::setLE32(b, d88test::diskSizeFieldAt(688),
                                         0xFFFFF000u);
                        return b;
                      },
                      2,
                      {0, 688}},
        DirectoryCase{"SizeMovesBackwards",
                      [] {
                        // 688 + (-688) is 0, so the chain swings between the two offsets until the
                        // limit of 64 ends it.
                        Bytes b = repeatDisks(2);
                        // Disk 1 points back at disk 0, which repeats.
                        d88test::setLE32(b, d88test::diskSizeFieldAt(688),
                                         0xFFFFFD50u);  // -688
                        return b;
                      },
                      64,
                      {0, 688, 0, 688, 0}}),
    [](const auto& p) { return std::string(p.param.name); });

// A disk's size field places the disk after it, so damage there must not stop the disk itself from
// being selected.
TEST_F(ReaderTest, OffsetTurnsNegativeStillSelectsTheWholeDisks) {
  Bytes b = repeatDisks(2);
  d88test::setLE32(b, d88test::diskSizeFieldAt(688), 0xFFFFF000u);
  openImage(b);
  ASSERT_EQ(reader_.diskCount(), 2);
  EXPECT_TRUE(reader_.selectDisk(0));
  EXPECT_TRUE(reader_.selectDisk(1));
}

// ---- Open, close and selection state ----

TEST(ReaderStateTest, NewObjectDefaults) {
  D88Image reader;
  EXPECT_EQ(reader.diskCount(), 0);
  EXPECT_EQ(reader.mediaType(), -1);
  EXPECT_STREQ(reader.diskName(), "");
  EXPECT_FALSE(reader.selectDisk(0));
  uint8_t buf[256];
  // Without an image the reads give 0, the same answer as for a sector that is not found.
  EXPECT_EQ(reader.readSector(0, 0, 0, 1, 1, buf, 256), 0);
  EXPECT_EQ(reader.readSectors(0, 0, 0, 1, 1, buf, 256), 0);
  EXPECT_EQ(reader.listSectorIds(0, buf, 64), 0);
}

TEST(ReaderStateTest, OpenFailsOnAMissingFileAndOnADirectory) {
  d88test::ScratchDir dir;
  D88Image reader;
  EXPECT_FALSE(reader.open(dir.file("missing.d88").c_str()));
  // On POSIX a directory can often be opened for reading and fails later, at the first read, so it
  // needs a check of its own.
  EXPECT_FALSE(reader.open(dir.path().c_str()));
  EXPECT_EQ(reader.diskCount(), 0);
  EXPECT_FALSE(reader.selectDisk(0));
}

TEST(ReaderStateTest, NullPathCloses) {
  d88test::ScratchDir dir;
  d88test::writeFile(dir.file("a.d88"), repeatDisks(1));
  D88Image reader;
  ASSERT_TRUE(reader.open(dir.file("a.d88").c_str()));
  // A null path counts as a successful close, so the result is true although nothing is open
  // afterwards.
  EXPECT_TRUE(reader.open(nullptr));
  EXPECT_EQ(reader.diskCount(), 0);
  EXPECT_FALSE(reader.selectDisk(0));
}

TEST_F(ReaderTest, SelectionLoadsTheHeader) {
  Disk d0 = d88test::diskA(0);
  d0.name = "ABCDEFGHIJKLMNOPQ";  // 17 bytes: cut at 16, no zero needed
  d0.media = 0x20;
  d0.writeProtect = 0x10;
  Disk d1;
  // The explicit length keeps the zero byte and the CD after it in the field; the name must end at
  // that zero.
  d1.name = std::string("AB\0CD", 5);
  d1.media = 0xFF;
  const Bytes image = d88test::buildImage({d0, d1});
  openImage(image);
  ASSERT_EQ(reader_.diskCount(), 2);

  ASSERT_TRUE(reader_.selectDisk(0));
  EXPECT_STREQ(reader_.diskName(), "ABCDEFGHIJKLMNOP");
  // The name fills its 16 bytes with no zero of its own, so the reader must supply the end.
  EXPECT_EQ(reader_.diskName()[16], '\0');
  EXPECT_EQ(reader_.mediaType(), 0x20);
  EXPECT_EQ(reader_.writeProtect(), 0x10);
  EXPECT_EQ(reader_.diskBase(), 0);
  EXPECT_EQ(reader_.diskSize(),
            static_cast<int32_t>(d88test::getLE32(image, 0x1C)));
  EXPECT_EQ(reader_.trackOffset(0), 0x2B0);
  // An entry of 0 stands for a track that is absent.
  EXPECT_EQ(reader_.trackOffset(5), 0);

  ASSERT_TRUE(reader_.selectDisk(1));
  EXPECT_STREQ(reader_.diskName(), "AB");
  EXPECT_EQ(reader_.mediaType(), 0xFF);
  EXPECT_EQ(reader_.diskBase(), reader_.diskOffset(1));
  // d1 has no tracks, so its size is the header's 688 bytes.
  EXPECT_EQ(reader_.diskSize(), 0x2B0);
}

TEST_F(ReaderTest, FailedSelectionClearsTheSelectedDisk) {
  Disk d = d88test::diskA(0);
  d.name = "NAME";
  d.media = 0x10;
  openImage(d88test::buildImage({d}));
  // One past the last disk, a negative number, and one past the 64 the directory can hold.
  for (int bad : {1, -1, 64}) {
    // Selected anew on every turn, so the clearing is checked from a live selection and not from
    // the state the previous turn left.
    ASSERT_TRUE(reader_.selectDisk(0));
    ASSERT_EQ(readSector(0, 0, 0, 1, 1).size(), 256u);
    EXPECT_FALSE(reader_.selectDisk(bad)) << bad;
    EXPECT_EQ(reader_.mediaType(), -1);
    EXPECT_STREQ(reader_.diskName(), "");
    EXPECT_EQ(reader_.diskSize(), 0);
    EXPECT_EQ(reader_.diskBase(), -1);
    // The track table is kept, but no sector can be read through it.
    EXPECT_EQ(reader_.trackOffset(0), 0x2B0);
    EXPECT_TRUE(readSector(0, 0, 0, 1, 1).empty());
    uint8_t ids[64];
    EXPECT_EQ(reader_.listSectorIds(0, ids, 64), 0);
  }
}

TEST_F(ReaderTest, FailedSelectionWithNegativeTrackEntryReadsNothing) {
  Disk d = d88test::plainDisk(0);
  // Read as signed this is -2^31; added to a base of -1 it would wrap to 0x7FFFFFFF, so the
  // missing selection must be noticed before the sum is used.
  d.trackEntries[7] = 0x80000000u;
  openImage(d88test::buildImage({d}));
  ASSERT_TRUE(reader_.selectDisk(0));
  EXPECT_FALSE(reader_.selectDisk(5));
  // diskBase -1 plus 0x80000000 would wrap to a positive position.
  EXPECT_TRUE(readSector(7, 0, 0, 1, 1).empty());
}

TEST_F(ReaderTest, CloseEmptiesTheDirectory) {
  Disk d = d88test::diskA(0);
  d.name = "KEPT";
  d.media = 0x20;
  openImage(d88test::buildImage({d}));
  ASSERT_TRUE(reader_.selectDisk(0));
  EXPECT_TRUE(reader_.close());
  EXPECT_EQ(reader_.diskCount(), 0);
  EXPECT_EQ(reader_.mediaType(), -1);
  EXPECT_FALSE(reader_.selectDisk(0));
  // A selection that fails for want of an image leaves the name as it was.
  EXPECT_STREQ(reader_.diskName(), "KEPT");
  EXPECT_TRUE(readSector(0, 0, 0, 1, 1).empty());
  // Closing again is no error.
  EXPECT_TRUE(reader_.close());
}

TEST_F(ReaderTest, SecondOpenStartsAfresh) {
  openImage(d88test::buildImage({d88test::diskA(1), d88test::diskA(2)}));
  ASSERT_TRUE(reader_.selectDisk(1));
  // Makes sure there is an entry to lose; otherwise the check for 0 after the second open would
  // prove nothing.
  ASSERT_NE(reader_.trackOffset(0), 0);

  const std::string other = dir_.file("other.d88");
  d88test::writeFile(other, d88test::buildImage({d88test::diskB(3)}));
  ASSERT_TRUE(reader_.open(other.c_str()));
  EXPECT_EQ(reader_.diskCount(), 1);
  // The old selection does not carry over to the new file, its track
  // table included.
  EXPECT_EQ(reader_.mediaType(), -1);
  EXPECT_EQ(reader_.trackOffset(0), 0);
  // The new file does hold this sector, as the read after selectDisk shows; it must stay out of
  // reach until a disk is selected.
  EXPECT_TRUE(readSector(0, 0, 0, 2, 1).empty());
  ASSERT_TRUE(reader_.selectDisk(0));
  // Disk number 3 is part of the pattern, so data from the first image could not pass.
  EXPECT_EQ(readSector(0, 0, 0, 2, 1), d88test::patternData(3, 0, 0, 2, 256));

  // A failed second open leaves the object closed.
  EXPECT_FALSE(reader_.open(dir_.file("missing").c_str()));
  EXPECT_EQ(reader_.diskCount(), 0);
  EXPECT_FALSE(reader_.selectDisk(0));
  EXPECT_TRUE(readSector(0, 0, 0, 2, 1).empty());
}

TEST_F(ReaderTest, ShortReadLeavesTheStreamUsable) {
  Bytes image = d88test::buildImage({d88test::plainDisk(0)});
  openImage(image);
  ASSERT_TRUE(reader_.selectDisk(0));
  // A read past the end, then normal reads again.
  EXPECT_FALSE(reader_.selectDisk(3));
  ASSERT_TRUE(reader_.selectDisk(0));
  EXPECT_TRUE(readSector(4, 2, 0, 17, 1).empty());  // walks to the end
  // The failed search must not leave an end-of-file state or a position behind that spoils the
  // next read.
  EXPECT_EQ(readSector(0, 0, 0, 1, 1), d88test::patternData(0, 0, 0, 1, 256));
}

// ---- Locating a track ----

struct TrackCase {
  const char* name;
  // Edits the raw image before it is opened, so the reader meets the change when it loads the
  // header.
  std::function<void(Bytes&)> mutate;
  int track;
  bool found;
};
void PrintTo(const TrackCase& c, std::ostream* os) { *os << c.name; }

class LocateTrackTest : public ReaderTest,
                        public ::testing::WithParamInterface<TrackCase> {};

// Disk 0 has track 0 only (one record); track 1 is absent but its bytes,
// once pointed at, parse as a record.
Bytes locateFixture() {
  Disk d;
  d.tracks[0] = {record(0, 0, 1, 1, 1, filled(256, 0xA1))};
  Bytes image = d88test::buildDisk(d);
  return image;
}

TEST_P(LocateTrackTest, FindsOnlyPresentTracks) {
  const TrackCase& tc = GetParam();
  Bytes image = locateFixture();
  tc.mutate(image);
  openImage(image);
  ASSERT_TRUE(reader_.selectDisk(0));
  const Bytes got = readSector(tc.track, 0, 0, 1, 1);
  if (tc.found) {
    EXPECT_EQ(got, filled(256, 0xA1));
  } else {
    EXPECT_TRUE(got.empty());
  }
  uint8_t ids[8];
  // One record gives one 4-byte ID. Room for two is offered, so a stray second record would be
  // seen.
  EXPECT_EQ(reader_.listSectorIds(tc.track, ids, 8), tc.found ? 4 : 0);
}

// A track is to be found when its number is within 0 to 163, its entry is not 0 and the entry is
// no greater than the disk size. Two cases sit on either side of that last rule: entry 0x2B0 fails
// against a size of 0x2AF and passes against 0x2B0.
INSTANTIATE_TEST_SUITE_P(
    Cases, LocateTrackTest,
    ::testing::Values(
        TrackCase{"Present", [](Bytes&) {}, 0, true},
        TrackCase{"EntryZeroIsAbsent", [](Bytes&) {}, 1, false},
        TrackCase{"EntryZeroEvenOverRecordBytes",
                  [](Bytes& b) {
                    // Entry 0 of track 0: offset 0 would parse as a record
                    // whose ID is the header's first bytes.
                    d88test::setLE32(b, d88test::trackEntryAt(0, 0), 0);
                  },
                  0, false},
        TrackCase{"TrackOutOfRangeLow", [](Bytes&) {}, -1, false},
        TrackCase{"TrackOutOfRangeHigh", [](Bytes&) {}, 164, false},
        TrackCase{"EntryGreaterThanDiskSize",
                  [](Bytes& b) {
                    d88test::setLE32(b, d88test::diskSizeFieldAt(0), 0x2B0 - 1);
                  },
                  0, false},
        TrackCase{"EntryEqualToDiskSize",
                  [](Bytes& b) {
                    // The record then lies wholly past the declared size and must still be read:
                    // the size limits the entry, not the data.
                    d88test::setLE32(b, d88test::diskSizeFieldAt(0), 0x2B0);
                  },
                  0, true},
        TrackCase{"NegativeSumFailsTheSeek",
                  [](Bytes& b) {
                    // Entry -16 on a disk at base 0 gives position -16, before the start of the
                    // image.
                    d88test::setLE32(b, d88test::trackEntryAt(0, 2),
                                     0xFFFFFFF0u);
                  },
                  2, false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ReaderTest, NegativeEntryIsAddedModulo2To32) {
  // Disk 1's track 0 entry, taken modulo 2^32 from disk 1's base, points
  // back at the record of disk 0's track 0.
  Disk d0;
  d0.tracks[0] = {record(0, 0, 1, 1, 1, filled(256, 0x5A))};
  Disk d1;
  Bytes image = d88test::buildImage({d0, d1});
  // 688 + 16 + 256 is 960, where disk 1 starts. The entry becomes 688 - 960 = -272, and 960 - 272
  // leads back to 688.
  const size_t base1 = d88test::buildDisk(d0).size();
  d88test::setLE32(image, d88test::trackEntryAt(base1, 0),
                   static_cast<uint32_t>(0x2B0u - base1));  // negative
  openImage(image);
  ASSERT_EQ(reader_.diskCount(), 2);
  ASSERT_TRUE(reader_.selectDisk(1));
  // Confirms that the entry is kept signed; as a large unsigned number it would be greater than
  // the disk size, and the track would count as absent.
  EXPECT_LT(reader_.trackOffset(0), 0);
  EXPECT_EQ(readSector(0, 0, 0, 1, 1), filled(256, 0x5A));
}

// ---- The record walk ----

struct WalkCase {
  const char* name;
  std::vector<Record> records;
  int c, h, r, n;
  int expectedFill;  // the fill byte of the sector expected; -1: not found
};
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

class RecordWalkTest : public ReaderTest,
                       public ::testing::WithParamInterface<WalkCase> {};

TEST_P(RecordWalkTest, FindsTheRightRecord) {
  const WalkCase& tc = GetParam();
  Disk d;
  d.tracks[0] = tc.records;
  openImage(d88test::buildDisk(d));
  ASSERT_TRUE(reader_.selectDisk(0));
  // 4096 is more than a record here holds, so the record and not the buffer sets the size
  // returned.
  const Bytes got = readSector(0, tc.c, tc.h, tc.r, tc.n, 4096);
  if (tc.expectedFill < 0) {
    EXPECT_TRUE(got.empty()) << "got " << got.size() << " bytes";
  } else {
    // Checked first, because comparing two empty buffers would pass.
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got, filled(got.size(), static_cast<uint8_t>(tc.expectedFill)));
  }
}

// Records R = 1 ... counts.size(), each carrying the given count and the
// fill byte R, 256 bytes.
std::vector<Record> track(const std::vector<uint16_t>& counts) {
  std::vector<Record> out;
  for (size_t i = 0; i < counts.size(); ++i) {
    const int r = static_cast<int>(i) + 1;
    out.push_back(
        record(0, 0, r, 1, counts[i], filled(256, static_cast<uint8_t>(r))));
  }
  return out;
}

std::vector<Record> sixteen() { return track(std::vector<uint16_t>(16, 16)); }

// Inserts before index at, or appends when at equals the size. The other records keep their
// counts, so with sixteen() a record added at 16 lies past the count.
std::vector<Record> withRecord(std::vector<Record> records, size_t at,
                               Record rec) {
  records.insert(records.begin() + static_cast<long>(at), std::move(rec));
  return records;
}

// Position i, from 0, is held against the count of the record the walk stands on, and the walk
// ends there when i equals count - 1. With counts 16, 16, 2 the third record is at i = 2, not 1,
// so the walk goes on and reaches R 6. With 16, 2 the second is at i = 1 and ends it, so R 3 is
// not found. 0x90 must match 144 and not -112, its value as a signed byte. In
// DataSizeGovernsTheSkip, R 3 is reached by skipping 512 and then 128 data bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordWalkTest,
    ::testing::Values(
        WalkCase{"First", sixteen(), 0, 0, 1, 1, 1},
        WalkCase{"LastCounted", sixteen(), 0, 0, 16, 1, 16},
        WalkCase{"NotThere", sixteen(), 0, 0, 17, 1, -1},
        WalkCase{
            "PastTheCountIsNotSearched",
            withRecord(sixteen(), 16, record(0, 0, 17, 1, 16, filled(256, 17))),
            0, 0, 17, 1, -1},
        WalkCase{
            "FirstMatchWins",
            withRecord(sixteen(), 2, record(0, 0, 5, 1, 16, filled(256, 0x55))),
            0, 0, 5, 1, 0x55},
        WalkCase{
            "CountZeroEndsTheWalk",
            withRecord(sixteen(), 3, record(9, 9, 9, 9, 0, filled(256, 0x99))),
            0, 0, 8, 1, -1},
        WalkCase{"CountZeroEvenWhenItMatches",
                 {record(0, 0, 1, 1, 0, filled(256, 1))},
                 0,
                 0,
                 1,
                 1,
                 -1},
        WalkCase{"BoundReReadFromEachRecord",
                 track({16, 16, 2, 16, 16, 16, 16}), 0, 0, 6, 1, 6},
        WalkCase{"SmallCountEndsWhereItEquals", track({16, 2, 16, 16}), 0, 0, 3,
                 1, -1},
        WalkCase{"NMismatch", sixteen(), 0, 0, 1, 2, -1},
        WalkCase{"CMismatch", sixteen(), 1, 0, 1, 1, -1},
        WalkCase{"HMismatch", sixteen(), 0, 1, 1, 1, -1},
        WalkCase{"RByteIsUnsigned",
                 {record(0, 0, 0x90, 1, 1, filled(256, 0x90))},
                 0,
                 0,
                 144,
                 1,
                 0x90},
        WalkCase{"RByteNotNegative",
                 {record(0, 0, 0x90, 1, 1, filled(256, 0x90))},
                 0,
                 0,
                 -112,
                 1,
                 -1},
        WalkCase{"ArgumentsAreNotNarrowed",
                 {record(0, 0, 1, 1, 1, filled(256, 1))},
                 256,
                 0,
                 1,
                 1,
                 -1},
        WalkCase{"DataSizeGovernsTheSkip",
                 {record(0, 0, 1, 2, 3, filled(512, 1)),
                  record(0, 0, 2, 0, 3, filled(128, 2)),
                  record(0, 0, 3, 1, 3, filled(300, 3))},
                 0,
                 0,
                 3,
                 1,
                 3}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ReaderTest, ReadsAtMostMax) {
  Disk d;
  d.tracks[0] = {record(0, 0, 1, 1, 1, d88test::patternData(0, 0, 0, 1, 256))};
  openImage(d88test::buildDisk(d));
  ASSERT_TRUE(reader_.selectDisk(0));
  Bytes buf(256, 0xEE);
  EXPECT_EQ(reader_.readSector(0, 0, 0, 1, 1, buf.data(), 100), 100);
  Bytes expected = d88test::patternData(0, 0, 0, 1, 100);
  // The filler beyond 100 bytes is part of the expectation, so a write past max would fail the
  // comparison.
  expected.resize(256, 0xEE);
  EXPECT_EQ(buf, expected) << d88test::describeMismatch(expected, buf);
  EXPECT_EQ(reader_.readSector(0, 0, 0, 1, 1, buf.data(), 0), 0);
  EXPECT_EQ(reader_.readSector(0, 0, 0, 1, 1, buf.data(), -5), 0);
  // With nothing to copy, a null destination is allowed.
  EXPECT_EQ(reader_.readSector(0, 0, 0, 1, 1, nullptr, 0), 0);
  // A larger max is cut to the data size.
  Bytes big(1000, 0);
  EXPECT_EQ(reader_.readSector(0, 0, 0, 1, 1, big.data(), 1000), 256);
}

TEST_F(ReaderTest, DataCutByTheEndOfTheFileCountsOnlyWhatArrived) {
  Disk d;
  d.tracks[0] = {record(0, 0, 1, 1, 1, filled(256, 0x77))};
  Bytes image = d88test::buildDisk(d);
  // 56 of the 256 data bytes go, so 200 are left; the record header is whole and still matches.
  image.resize(image.size() - 56);
  openImage(image);
  ASSERT_TRUE(reader_.selectDisk(0));
  EXPECT_EQ(readSector(0, 0, 0, 1, 1), filled(200, 0x77));
}

// ---- Runs of sectors ----

// Tracks 0-3 standard: C = t / 2, H = t % 2, R 1-16, pattern data.
Bytes runFixture() {
  Disk d;
  // No track 4 follows, so a run that leaves track 3 has nothing to go on to.
  for (int t = 0; t < 4; ++t) d.tracks[t] = d88test::standardTrack(t, 0);
  return d88test::buildDisk(d);
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct RunCase {
  const char* name;
  int track, c, h, r, n, total;
  int first, last;  // the sector range
  // Its size is also the return value expected.
  Bytes expected;
};
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class ReadSectorsTest : public ReaderTest,
                        public ::testing::WithParamInterface<RunCase> {};

TEST_P(ReadSectorsTest, ReadsTheRun) {
  const RunCase& tc = GetParam();
  openImage(runFixture());
  ASSERT_TRUE(reader_.selectDisk(0));
  // The range tells a run where to leave one track and at which R to start on the next: with 2 to
  // 4, R 4 is followed by R 2 of the next track.
  reader_.setSectorRange(tc.first, tc.last);
  // At least one byte, so that data() points at real storage even for a total of 0 or -1.
  Bytes buf(static_cast<size_t>(tc.total > 0 ? tc.total : 1), 0xEE);
  const int got = reader_.readSectors(tc.track, tc.c, tc.h, tc.r, tc.n,
                                      buf.data(), tc.total);
  // Fatal, because the resize and comparison below rely on this size.
  ASSERT_EQ(got, static_cast<int>(tc.expected.size()));
  buf.resize(static_cast<size_t>(got));
  EXPECT_EQ(buf, tc.expected) << d88test::describeMismatch(tc.expected, buf);
}

using d88test::patternRun;

Bytes firstBytes(Bytes b, size_t n) {
  b.resize(n);
  return b;
}

// A piece is 128 << n bytes, 256 for n = 1, and total is cut into such pieces. From track 0, R 15,
// a total of 1024 takes R 15 and 16, then R 1 and 2 of track 1. A total of 300 takes 256 bytes and
// the first 44 of the next sector. From track 3, R 16, the run stops after one sector, so 256 of
// the 1024 bytes are returned. Size codes -1 and 24 give nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadSectorsTest,
    ::testing::Values(
        RunCase{"EightSectorsOfOneTrack", 1, 0, 1, 9, 1, 2048, 1, 16,
                patternRun(0, 0, 1, 9, 8)},
        RunCase{
            "Head0ToHead1", 0, 0, 0, 15, 1, 1024, 1, 16,
            concat({patternRun(0, 0, 0, 15, 2), patternRun(0, 0, 1, 1, 2)})},
        RunCase{
            "Head1ToNextCylinder", 1, 0, 1, 16, 1, 512, 1, 16,
            concat({patternRun(0, 0, 1, 16, 1), patternRun(0, 1, 0, 1, 1)})},
        RunCase{"CustomRange", 0, 0, 0, 3, 1, 768, 2, 4,
                concat({patternRun(0, 0, 0, 3, 2), patternRun(0, 0, 1, 2, 1)})},
        RunCase{"LastPieceCut", 0, 0, 0, 1, 1, 300, 1, 16,
                concat({patternRun(0, 0, 0, 1, 1),
                        firstBytes(patternRun(0, 0, 0, 2, 1), 44)})},
        RunCase{"StopsAtAMissingSector", 3, 1, 1, 16, 1, 1024, 1, 16,
                patternRun(0, 1, 1, 16, 1)},
        RunCase{"MissingFirstSector", 0, 0, 0, 17, 1, 256, 1, 16, {}},
        RunCase{"WrongSizeCodeFindsNothing", 0, 0, 0, 1, 2, 512, 1, 16, {}},
        RunCase{"TotalZero", 0, 0, 0, 1, 1, 0, 1, 16, {}},
        RunCase{"TotalNegative", 0, 0, 0, 1, 1, -1, 1, 16, {}},
        RunCase{"SizeCodeNegative", 0, 0, 0, 1, -1, 256, 1, 16, {}},
        RunCase{"SizeCodeTooLarge", 0, 0, 0, 1, 24, 256, 1, 16, {}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ReaderTest, RunCountsOnlyWholePieces) {
  // The second sector holds only 100 bytes: they land in the destination
  // but are not counted.
  Disk d;
  d.tracks[0] = {record(0, 0, 1, 1, 2, filled(256, 1)),
                 record(0, 0, 2, 1, 2, filled(100, 2))};
  openImage(d88test::buildDisk(d));
  ASSERT_TRUE(reader_.selectDisk(0));
  Bytes buf(512, 0xEE);
  EXPECT_EQ(reader_.readSectors(0, 0, 0, 1, 1, buf.data(), 512), 256);
  // The byte after the counted 256 has been written, so a caller must go by the return value and
  // not by what changed in the buffer.
  EXPECT_EQ(buf[256], 2);
}

// ---- Listing the IDs ----

TEST_F(ReaderTest, ListsIdsInImageOrder) {
  Disk d;
  // R runs 3, 1, 0x90, 2, so a listing sorted by R would fail.
  d.tracks[0] = {record(0, 0, 3, 1, 4, filled(256, 0)),
                 record(1, 2, 1, 2, 4, filled(512, 0)),
                 record(0, 0, 0x90, 0, 4, filled(128, 0)),
                 record(7, 0, 2, 1, 4, filled(10, 0)),
                 record(8, 8, 8, 8, 4, filled(10, 0))};  // past the count
  d.tracks[1] = sixteen();
  openImage(d88test::buildDisk(d));
  ASSERT_TRUE(reader_.selectDisk(0));

  // len is in bytes, and an ID once started is finished: 6 gives two whole IDs, 8 bytes, and 1
  // gives 4.
  struct {
    int track, len, result;
  } cases[] = {{0, 64, 16}, {0, 8, 8},  {0, 6, 8},   {0, 1, 4},
               {0, 0, 0},   {0, -4, 0}, {1, 64, 64}, {1, 1000, 64}};
  for (const auto& tc : cases) {
    // A len that is not a multiple of 4 can be overrun by up to 3 bytes, so the buffer is larger
    // than the largest len below.
    Bytes ids(1024, 0xEE);
    EXPECT_EQ(reader_.listSectorIds(tc.track, ids.data(), tc.len), tc.result)
        << "track " << tc.track << " len " << tc.len;
  }
  Bytes ids(16, 0);
  ASSERT_EQ(reader_.listSectorIds(0, ids.data(), 16), 16);
  EXPECT_EQ(ids, (Bytes{0, 0, 3, 1, 1, 2, 1, 2, 0, 0, 0x90, 0, 7, 0, 2, 1}));

  d88::Record info[8] = {};
  ASSERT_EQ(reader_.listRecords(0, info, 8), 4);
  // The sizes of the data really stored; the last is 10, although its n of 1 would make 256.
  const uint16_t sizes[] = {256, 512, 128, 10};
  for (int i = 0; i < 4; ++i) {
    // Byte 4 * i + 2 is the R of the i-th ID, which ties the two listings together.
    EXPECT_EQ(info[i].id.r, ids[static_cast<size_t>(4 * i + 2)]);
    EXPECT_EQ(info[i].count, 4);
    EXPECT_EQ(info[i].dataSize, sizes[i]);
  }
  // Here the limit counts records, where listSectorIds counts bytes.
  EXPECT_EQ(reader_.listRecords(0, info, 2), 2);
  EXPECT_EQ(reader_.listRecords(0, info, 0), 0);
  EXPECT_EQ(reader_.listRecords(9, info, 8), 0);
}

TEST_F(ReaderTest, ListingEndsBeforeARecordWithCountZero) {
  Disk d;
  // The record with count 0 goes in at index 2, so two IDs, 8 bytes, come before it. On track 1
  // such a record is the first, and nothing is listed.
  d.tracks[0] = withRecord(sixteen(), 2, record(9, 9, 9, 9, 0, filled(256, 0)));
  d.tracks[1] = {record(1, 1, 1, 1, 0, filled(256, 0))};
  openImage(d88test::buildDisk(d));
  ASSERT_TRUE(reader_.selectDisk(0));
  Bytes ids(64, 0);
  EXPECT_EQ(reader_.listSectorIds(0, ids.data(), 64), 8);
  EXPECT_EQ(reader_.listSectorIds(1, ids.data(), 64), 0);
}

// ---- Truncation sweep ----

// A whole image cut at every length: nothing crashes, the directory holds
// exactly the disks whose headers are whole, and every read delivers only
// bytes that are in the prefix, and the right ones.
TEST(TruncationSweepTest, EveryPrefix) {
  std::vector<Disk> disks(2);
  for (int k = 0; k < 2; ++k) {
    for (int t = 0; t < 2; ++t) {
      // Four sectors of 128 bytes per track make a disk 688 + 2 * 4 * 144 = 1840 bytes, and the
      // sweep runs over 3681 lengths.
      disks[static_cast<size_t>(k)].tracks[t] =
          d88test::standardTrack(t, k, 4, 0);
    }
  }
  const Bytes full = d88test::buildImage(disks);
  const size_t diskBytes = full.size() / 2;
  const size_t recordBytes = kRecordHeader + 128;

  for (size_t len = 0; len <= full.size(); ++len) {
    SCOPED_TRACE("prefix length " + std::to_string(len));
    // The source is told of len bytes, though the rest of the image lies behind them in memory; a
    // read past the prefix would deliver real data and be caught by the counts.
    d88::MemorySource prefix(full.data(), len);
    D88Image reader;
    ASSERT_TRUE(reader.open(prefix));
    int wholeDisks = 0;
    for (size_t k = 0; k < 2; ++k) {
      // The second disk is listed from length 1840 + 688 = 2528 on.
      if (len >= k * diskBytes + kHeader) wholeDisks = static_cast<int>(k) + 1;
    }
    ASSERT_EQ(reader.diskCount(), wholeDisks);
    for (int k = 0; k < wholeDisks; ++k) {
      ASSERT_TRUE(reader.selectDisk(k));
      for (int t = 0; t < 2; ++t) {
        // Track t follows t tracks of four 144-byte records: track 1 of disk 0 starts at 688 + 576
        // = 1264.
        const size_t trackStart = static_cast<size_t>(k) * diskBytes + kHeader +
                                  static_cast<size_t>(t) * 4 * recordBytes;
        int wholeHeaders = 0;
        for (int i = 0; i < 4; ++i) {
          const size_t recordStart =
              trackStart + static_cast<size_t>(i) * recordBytes;
          if (len >= recordStart + kRecordHeader) wholeHeaders = i + 1;
          const size_t dataStart = recordStart + kRecordHeader;
          // Compared first because the sizes are unsigned: len - dataStart would wrap to a huge
          // number when the prefix ends before the data.
          const size_t expected =
              len < dataStart ? 0 : std::min<size_t>(128, len - dataStart);
          Bytes buf(128, 0);
          const int got =
              reader.readSector(t, t / 2, t % 2, i + 1, 0, buf.data(), 128);
          ASSERT_EQ(static_cast<size_t>(got), expected)
              << "track " << t << " R " << i + 1;
          buf.resize(expected);
          Bytes want = d88test::patternData(k, t / 2, t % 2, i + 1, 128);
          want.resize(expected);
          ASSERT_EQ(buf, want);
        }
        uint8_t ids[64];
        // An ID counts as soon as its 16-byte header is whole, even when none of its data is
        // there.
        EXPECT_EQ(reader.listSectorIds(t, ids, 64), 4 * wholeHeaders);
        int wholeSectors = 0;
        for (int i = 0; i < 4; ++i) {
          // Unlike a single read, a run counts a sector only when its 128 bytes have all arrived.
          if (len >= trackStart + static_cast<size_t>(i + 1) * recordBytes) {
            wholeSectors = i + 1;
          }
        }
        Bytes run(512, 0);
        EXPECT_EQ(reader.readSectors(t, t / 2, t % 2, 1, 0, run.data(), 512),
                  128 * wholeSectors);
      }
    }
  }
}

// A chain of 65,536 empty records that no count stops (position i never
// equals count - 1), then the sought record.
TEST(RecordWalkBoundTest, AWalkReadsAtMost65536Records) {
  // Position 65535 is the 65,536th record and the last one within the bound; 65536 is one too far.
  for (const uint32_t position : {65535u, 65536u}) {
    SCOPED_TRACE(position);
    Bytes image(kHeader, 0);
    d88test::setLE32(image, d88test::trackEntryAt(0, 0), kHeader);
    for (uint32_t i = 0; i <= position; ++i) {
      Bytes rec(kRecordHeader, 0);
      // 0xFF keeps the filler from matching the C of 0 that is searched for; the other ID bytes
      // are the same in both.
      rec[0] = i == position ? 0 : 0xFF;
      rec[2] = 1;
      rec[3] = 1;
      // A count of 1 would end the walk at position 0, and a count of 2 at position 1, so the
      // first record gets 2 and the others 1.
      d88test::setLE16(rec, 4, i == 0 ? 2 : 1);
      if (i == position) {
        // Offset 14 is the data size. Left at 0 in the filler, it makes a record exactly 16 bytes
        // long, so the next one follows at once.
        d88test::setLE16(rec, 14, 4);
        rec.insert(rec.end(), {0xDE, 0xAD, 0xBE, 0xEF});
      }
      image.insert(image.end(), rec.begin(), rec.end());
    }
    // Must be no smaller than the track entry of 688, or the track would count as absent.
    d88test::setLE32(image, d88test::diskSizeFieldAt(0),
                     static_cast<uint32_t>(image.size()));
    d88::MemorySource source(image.data(), image.size());
    D88Image reader;
    ASSERT_TRUE(reader.open(source));
    ASSERT_TRUE(reader.selectDisk(0));
    uint8_t buf[16];
    EXPECT_EQ(reader.readSector(0, 0, 0, 1, 1, buf, 16),
              position < 65536 ? 4 : 0);
    // Room for one ID more than the chain has, so the buffer is not what ends the listing.
    std::vector<uint8_t> ids(4u * (position + 2));
    const int listed =
        reader.listSectorIds(0, ids.data(), static_cast<int>(ids.size()));
    // The chain has 65,536 records, then 65,537, and the listing must give 4 * 65536 bytes both
    // times.
    EXPECT_EQ(listed, 4 * static_cast<int>(std::min(position + 1, 65536u)));
  }
}

// Records larger than the reader's read window, read out of order, so that
// every read starts somewhere else and some straddle the window's end.
TEST(ReadWindowTest, LargeRecordsReadInAnyOrder) {
  Disk d;
  for (int r = 1; r <= 3; ++r) {
    // An n of 8 would stand for 32768 bytes; the 30000 stored must decide what is read and
    // skipped.
    d.tracks[0].push_back(
        record(0, 0, r, 8, 3, d88test::patternData(0, 0, 0, r, 30000)));
  }
  d.tracks[1] = d88test::standardTrack(1, 0);
  d88test::ScratchDir dir;
  d88test::writeFile(dir.file("big.d88"), d88test::buildDisk(d));
  D88Image reader;
  ASSERT_TRUE(reader.open(dir.file("big.d88").c_str()));
  ASSERT_TRUE(reader.selectDisk(0));
  Bytes buf(65535);
  // 3 first skips two records, 1 goes back to the start, and 2 and 3 then run forward, with a read
  // on track 1 after each of them.
  for (int r : {3, 1, 2, 3}) {
    SCOPED_TRACE(r);
    ASSERT_EQ(reader.readSector(0, 0, 0, r, 8, buf.data(), 65535), 30000);
    const Bytes got(buf.begin(), buf.begin() + 30000);
    const Bytes want = d88test::patternData(0, 0, 0, r, 30000);
    ASSERT_EQ(got, want) << d88test::describeMismatch(want, got);
    // A short read from a window that starts mid-record.
    ASSERT_EQ(reader.readSector(1, 0, 1, 16, 1, buf.data(), 256), 256);
    ASSERT_EQ(Bytes(buf.begin(), buf.begin() + 256),
              d88test::patternData(0, 0, 1, 16, 256));
  }
}

}  // namespace
