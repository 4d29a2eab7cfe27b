// The forgiving reading: one small fixture per kind of finding, with the
// finding it must give (kind and place) and the repair (disks, header size,
// tracks, records); clean images of each media type; the caps; read errors.

#include "d88/forgiving.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "d88/reader.h"
#include "d88/repair.h"
#include "d88/source.h"
#include "d88/writer.h"
#include "report/report.h"
#include "testing/forgiving_fixtures.h"
#include "testing/support/fault_source.h"
#include "testing/support/image_builder.h"

namespace {

using d88test::Bytes;
using d88test::Disk;
namespace fg = d88::forgiving;
using Kind = fg::FindingKind;

fg::Reading readBytes(const Bytes& bytes) {
  d88::MemorySource source(bytes.data(), bytes.size());
  d88::Reader reader(source);
  return fg::read(reader);
}

using d88test::KindCase;
using d88test::withTrailing;

Bytes build(const Disk& disk) { return d88test::buildImage({disk}); }
Disk plain() { return d88test::plainDisk(1); }

class ForgivingKindTest : public ::testing::TestWithParam<KindCase> {};

TEST_P(ForgivingKindTest, FindsAndRepairs) {
  const KindCase& c = GetParam();
  const fg::Reading reading = readBytes(c.make());
  EXPECT_EQ(reading.status, d88::Status::kOk);

  std::vector<std::tuple<int, int, int64_t>> got, want;
  for (const fg::Finding& f : reading.findings) {
    got.emplace_back(static_cast<int>(f.kind), f.track, f.record);
    EXPECT_NE(report::explain(f).meaning, "");
    EXPECT_NE(report::explain(f).strict, "");
    EXPECT_NE(report::explain(f).repair, "");
  }
  for (const d88test::ExpectedFinding& e : c.findings) {
    want.emplace_back(static_cast<int>(e.kind), e.track, e.record);
  }
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  EXPECT_TRUE(reading.omitted.empty());

  ASSERT_EQ(static_cast<int>(reading.disks.size()), c.disks);
  if (c.disks == 0) return;
  const fg::Disk& d = reading.disks[0];
  EXPECT_EQ(d.headerSize, c.headerSize);
  EXPECT_EQ(static_cast<int>(d.tracks.size()), c.tracks);
  uint32_t records = 0;
  for (const fg::Track& t : d.tracks) {
    records += t.recordCount;
    EXPECT_EQ(t.records->size(), t.recordCount);
  }
  EXPECT_EQ(records, c.records);
  // The disks cover the image up to any trailing bytes, end to end but for
  // padding or junk between them.
  uint64_t at = 0;
  for (const fg::Disk& disk : reading.disks) {
    for (const fg::Finding& f : reading.findings) {
      if ((f.kind == Kind::kPaddingBetween || f.kind == Kind::kJunkBetween) &&
          f.disk == disk.index) {
        at += f.value;
      }
    }
    EXPECT_EQ(disk.header.offset, at);
    at += disk.size;
  }
  EXPECT_LE(at, reading.imageSize);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ForgivingKindTest,
                         ::testing::ValuesIn(d88test::kindCases()),
                         [](const auto& p) {
                           return std::string(p.param.name);
                         });

// The repair of an image as d88edit fix writes it; empty when refused.
Bytes repaired(const Bytes& image, std::vector<d88::RepairLine>* lines = nullptr) {
  d88::MemorySource source(image.data(), image.size());
  d88::Reader reader(source);
  const fg::Reading reading = fg::read(reader, source);
  d88::Repair r = d88::repair(reading, reader);
  if (lines != nullptr) *lines = r.lines;
  Bytes out;
  if (r.ok()) {
    EXPECT_TRUE(d88::writeImage(r.disks, &out).ok());
  }
  return out;
}

std::vector<Kind> framingKinds(const fg::Reading& reading) {
  std::vector<Kind> out;
  for (const fg::Finding& f : reading.findings) {
    if (fg::isFraming(f.kind)) out.push_back(f.kind);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

class FramingTest : public ::testing::TestWithParam<d88test::FramingCase> {};

// Each misframing: the disks kept and what is named; the repair keeps every
// block d88mus cut from the original, and a second repair changes nothing.
TEST_P(FramingTest, KeepsEveryDiskAndBlock) {
  const d88test::FramingCase& c = GetParam();
  const Bytes image = c.make();
  const fg::Reading reading = readBytes(image);
  EXPECT_EQ(reading.status, d88::Status::kOk);
  EXPECT_EQ(static_cast<int>(reading.disks.size()), c.disks);
  std::vector<Kind> want = c.framing;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(framingKinds(reading), want);

  const Bytes fixed = repaired(image);
  ASSERT_FALSE(fixed.empty());
  const auto before = d88test::wholeBlocks(image);
  const auto after = d88test::wholeBlocks(fixed);
  EXPECT_FALSE(before.empty());
  for (const auto& block : before) {
    EXPECT_EQ(after.count(block), 1u) << block.first << " lost";
  }
  EXPECT_EQ(after.size(), c.blocks);
  const fg::Reading again = readBytes(fixed);
  EXPECT_EQ(static_cast<int>(again.disks.size()), c.disks);
  EXPECT_TRUE(framingKinds(again).empty());
  EXPECT_EQ(repaired(fixed), fixed);
}

INSTANTIATE_TEST_SUITE_P(Cases, FramingTest,
                         ::testing::ValuesIn(d88test::framingCases()),
                         [](const auto& p) { return std::string(p.param.name); });

// A clean image of 64 disks and over a million records in all (no cap
// over the image): the reading keeps every record and the repair writes
// the image back byte for byte; its findings (empty sectors) are no
// framing.
TEST(ForgivingTest, AMillionRecordsAreWrittenBackByteForByte) {
  std::vector<Disk> disks(64);
  for (Disk& d : disks) {
    for (int t = 0; t < 164; ++t) {
      std::vector<d88test::Record>& records = d.tracks[t];
      for (int r = 1; r <= 100; ++r) {
        d88test::Record rec;
        rec.c = static_cast<uint8_t>(t / 2);
        rec.h = static_cast<uint8_t>(t % 2);
        rec.r = static_cast<uint8_t>(r);
        rec.n = 0;
        rec.count = 100;
        records.push_back(rec);
      }
    }
  }
  const Bytes image = d88test::buildImage(disks);
  const fg::Reading reading = readBytes(image);
  ASSERT_EQ(reading.status, d88::Status::kOk);
  ASSERT_EQ(reading.disks.size(), 64u);
  size_t kept = 0;
  for (const fg::Disk& d : reading.disks) {
    for (const fg::Track& t : d.tracks) kept += t.records->size();
  }
  EXPECT_EQ(kept, size_t{64} * 164 * 100);
  EXPECT_TRUE(framingKinds(reading).empty());
  std::vector<d88::RepairLine> lines;
  const Bytes fixed = repaired(image, &lines);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(d88test::describeMismatch(image, fixed), "");
}

TEST(ForgivingTest, FindingsSayWhere) {
  // The exact places of a few findings: file offsets and disk indexes.
  Disk d = plain();
  d.tracks[3][11].status = 0xB0;
  const Bytes one = build(d);
  const Bytes image = withTrailing(one, 1000, 0x1A);
  const fg::Reading reading = readBytes(image);
  ASSERT_EQ(reading.findings.size(), 2u);
  const fg::Finding& crc = reading.findings[0];
  EXPECT_EQ(crc.kind, Kind::kCrcError);
  EXPECT_EQ(crc.disk, 0);
  EXPECT_EQ(crc.offset, 0x2B0 + (3 * 16 + 11) * 272);
  EXPECT_EQ(crc.value, 0xB0u);
  EXPECT_EQ(report::explain(crc).meaning, "status 0xB0: data CRC error");
  const fg::Finding& pad = reading.findings[1];
  EXPECT_EQ(pad.kind, Kind::kTrailingPadding);
  EXPECT_EQ(pad.disk, 1);
  EXPECT_EQ(pad.track, -1);
  EXPECT_EQ(pad.offset, static_cast<int64_t>(one.size()));
  EXPECT_EQ(pad.value, 1000u);
  // The strict reading takes the padding as a disk of its own.
  EXPECT_EQ(pad.strictValue, 1);
  EXPECT_EQ(reading.strictDiskCount, 2);
  EXPECT_EQ(report::explain(pad).strict, "reads them as disk 1");
}

TEST(ForgivingTest, RepairsShowWhereTheStrictReadingDiffers) {
  // A size field of 0: the strict reading sees every track as absent and the
  // same disk over and over.
  Disk d = plain();
  d.sizeField = 0;
  fg::Reading reading = readBytes(build(d));
  ASSERT_EQ(reading.disks.size(), 1u);
  EXPECT_EQ(reading.strictDiskCount, 64);
  EXPECT_EQ(reading.disks[0].size, build(plain()).size());
  for (const fg::Track& t : reading.disks[0].tracks) {
    EXPECT_EQ(t.strict.status, d88::Status::kTrackAbsent) << t.index;
  }
  // A swapped count: read swapped here, walked as stored by the strict
  // reading, into the tracks after it.
  d = plain();
  for (auto& r : d.tracks[2]) r.count = 0x1000;
  reading = readBytes(build(d));
  const fg::Track& t2 = reading.disks[0].tracks[2];
  EXPECT_EQ(t2.recordCount, 16u);
  EXPECT_EQ((*t2.records)[0].count, 16);
  EXPECT_EQ(t2.strict.status, d88::Status::kOk);
  EXPECT_EQ(t2.strict.records, 48u);  // tracks 2, 3 and 4
  ASSERT_FALSE(reading.findings.empty());
  EXPECT_EQ(reading.findings[0].strictValue, 48);
}

TEST(ForgivingTest, CleanImagesOfEachMediaHaveNoFindings) {
  struct Media {
    uint8_t media;
    int sectors, n;
    uint8_t density;
  };
  for (const Media& m : {Media{0x00, 16, 1, 0x00}, Media{0x10, 16, 1, 0x00},
                         Media{0x20, 8, 3, 0x00}, Media{0x30, 16, 0, 0x40},
                         Media{0x40, 16, 1, 0x00}}) {
    Disk d;
    d.name = "CLEAN";
    d.media = m.media;
    d.writeProtect = 0x10;
    for (int t = 0; t < 6; ++t) {
      d.tracks[t] = d88test::standardTrack(t, 3, m.sectors, m.n);
      for (auto& r : d.tracks[t]) r.density = m.density;
    }
    const fg::Reading reading = readBytes(d88test::buildImage({d, d}));
    EXPECT_EQ(reading.findings.size(), 0u) << int{m.media};
    ASSERT_EQ(reading.disks.size(), 2u);
    for (const fg::Disk& disk : reading.disks) {
      EXPECT_TRUE(disk.strictSameOffset);
      EXPECT_EQ(disk.tracks.size(), 6u);
      for (const fg::Track& t : disk.tracks) {
        EXPECT_EQ(t.recordCount, static_cast<uint32_t>(m.sectors));
        EXPECT_EQ(t.strict.records, t.recordCount);
      }
    }
  }
}

// Bytes after a track's last record, before the next track or the disk's
// end, that are no record of the track: slack, not records.
TEST(ForgivingTest, SlackAfterATrackIsNoRecord) {
  Disk d = plain();
  d.tracks[2].back().data.resize(256 + 300, 0xE5);
  d.tracks[2].back().dataSizeField = 256;  // 300 bytes of slack follow
  Bytes image = build(d);
  image.insert(image.end(), 500, 0xE5);  // slack at the disk's end
  d88test::setLE32(image, d88test::diskSizeFieldAt(0),
                   static_cast<uint32_t>(image.size()));
  const fg::Reading reading = readBytes(image);
  EXPECT_EQ(reading.findings.size(), 0u);
  ASSERT_EQ(reading.disks.size(), 1u);
  for (const fg::Track& t : reading.disks[0].tracks) {
    EXPECT_EQ(t.recordCount, 16u) << t.index;
  }
}

TEST(ForgivingTest, FindingsAreCappedPerTrackAndKind) {
  Disk d;
  d.tracks[0] = d88test::standardTrack(0, 1, 100, 0);
  for (auto& r : d.tracks[0]) r.status = 0xB0;
  d.tracks[1] = d88test::standardTrack(1, 1, 3, 0);
  d.tracks[1][1].status = 0xA0;
  const fg::Reading reading = readBytes(build(d));
  int crcOnTrack0 = 0, crcOnTrack1 = 0;
  for (const fg::Finding& f : reading.findings) {
    if (f.kind != Kind::kCrcError) continue;
    (f.track == 0 ? crcOnTrack0 : crcOnTrack1) += 1;
  }
  EXPECT_EQ(crcOnTrack0, fg::kMaxFindingsPerTrack);
  EXPECT_EQ(crcOnTrack1, 1);
  ASSERT_EQ(reading.omitted.size(), 1u);
  EXPECT_EQ(reading.omitted[0].kind, Kind::kCrcError);
  EXPECT_EQ(reading.omitted[0].disk, 0);
  EXPECT_EQ(reading.omitted[0].track, 0);
  EXPECT_EQ(reading.omitted[0].count, 100u - fg::kMaxFindingsPerTrack);
}

// The 1 MB record bomb: 164 tracks leading to one chain of 65,535 records
// of the count 0xFFFF and no data. The tracks share one list of records, and
// the findings stay within their caps.
TEST(ForgivingTest, TracksOfOneStartShareTheirRecords) {
  constexpr uint32_t kChain = d88test::kRecordBombChain;
  const Bytes image = d88test::recordBomb();
  const fg::Reading reading = readBytes(image);
  ASSERT_EQ(reading.status, d88::Status::kOk);
  ASSERT_EQ(reading.disks.size(), 1u);
  const auto& tracks = reading.disks[0].tracks;
  ASSERT_EQ(tracks.size(), 164u);
  for (const fg::Track& t : tracks) {
    EXPECT_EQ(t.recordCount, kChain);
    EXPECT_EQ(t.records, tracks[0].records);
    EXPECT_EQ(t.sharesWith, 0);
    EXPECT_EQ(t.strict.records, kChain);
  }
  EXPECT_EQ(tracks[0].records->size(), kChain);
  EXPECT_LE(reading.findings.size(),
            size_t{fg::kFindingKinds} * fg::kMaxFindingsPerTrack);
  uint64_t noData = 0;
  int shared = 0;
  for (const fg::Finding& f : reading.findings) {
    if (f.kind == Kind::kSharedTrack) {
      // Tracks 1-163 repeat track 0's start, whose IDs fit track 0.
      ++shared;
      EXPECT_EQ(f.track, 1);
      EXPECT_EQ(f.expected, 0u);
      EXPECT_EQ(f.strictValue, 163);
      continue;
    }
    EXPECT_EQ(f.track, f.kind == Kind::kSizeMismatch ? -1 : 0);
    if (f.kind == Kind::kNoData) ++noData;
  }
  for (const fg::Omitted& o : reading.omitted) {
    if (o.kind == Kind::kNoData) noData += o.count;
  }
  EXPECT_EQ(noData, kChain);
  EXPECT_EQ(shared, 1);
}

// A source that fails every read that reaches past a given offset.
class FailingSource final : public d88::ByteSource {
 public:
  FailingSource(const Bytes& bytes, uint64_t failFrom)
      : memory_(bytes.data(), bytes.size()), failFrom_(failFrom) {}
  d88::ReadResult read(uint64_t offset, uint8_t* dest, size_t n) override {
    if (offset + n > failFrom_ && offset < memory_.size()) {
      return d88::ReadResult{0, EIO};
    }
    return memory_.read(offset, dest, n);
  }
  // As a file says its size, without reading.
  bool knownSize(uint64_t* size) override { return memory_.knownSize(size); }

 private:
  d88::MemorySource memory_;
  uint64_t failFrom_;
};

TEST(ForgivingTest, ReadErrorsAreNotMissingData) {
  const Bytes one = build(plain());
  const Bytes image = d88test::buildImage({plain(), d88test::diskB(2)});
  FailingSource source(image, one.size() + 0x2B0 + 100);
  d88::Reader reader(source);
  const fg::Reading reading = fg::read(reader, source);
  EXPECT_EQ(reading.status, d88::Status::kReadError);
  EXPECT_EQ(reading.readError, EIO);
  EXPECT_EQ(reading.imageSize, image.size());
  // The disk before the failure is kept whole, the one it fell in is not.
  ASSERT_EQ(reading.disks.size(), 1u);
  EXPECT_EQ(reading.disks[0].tracks.size(), 5u);
  EXPECT_TRUE(reading.findings.empty());
  EXPECT_GE(reading.readErrorOffset, static_cast<int64_t>(one.size()));
  EXPECT_LT(reading.readErrorOffset,
            static_cast<int64_t>(one.size() + 0x2B0 + 100));

  // A source that cannot say its size is probed; a probe that fails leaves
  // the size unknown, so no disk is judged against it.
  d88::Reader probed(source);
  const fg::Reading unknown = fg::read(probed);
  EXPECT_EQ(unknown.status, d88::Status::kReadError);
  EXPECT_EQ(unknown.readError, EIO);
  EXPECT_TRUE(unknown.disks.empty());
  EXPECT_TRUE(unknown.findings.empty());
  EXPECT_GE(unknown.readErrorOffset, 0);
}

// A read that fails stops the reading where it failed: the disks read whole
// before it stay, with their findings; nothing is judged from the bytes that
// did not arrive, and the reading says where it stopped.
TEST(ForgivingTest, ReadErrorStopsTheReadingWhereItFailed) {
  // Two disks, the first with a quirk of its own (an unused entry at the
  // disk size), then 4 KB of zero padding. The reading reads record
  // headers, not their data.
  Disk first = plain();
  const Bytes firstBytes = build(first);
  const Bytes clean = d88test::buildImage({first, d88test::diskB(2)});
  Bytes image = clean;
  // Track 10's entry of disk 0 = its size: one unused-entry.
  const uint32_t size0 = static_cast<uint32_t>(firstBytes.size());
  for (int i = 0; i < 4; ++i) {
    image[0x20 + 4 * 10 + size_t(i)] = uint8_t(size0 >> (8 * i));
  }
  image.resize(image.size() + 4096, 0x00);
  const uint64_t disk1 = firstBytes.size();
  struct Case {
    const char* name;
    uint64_t begin, end;   // the bytes that fail
    size_t disks;          // disks kept
    size_t findings;       // findings kept
  };
  const Case cases[] = {
      {"disk 0 header", 0x1B, 0x1C, 0, 0},
      {"disk 0 record header", 0x2B0 + 5, 0x2B0 + 6, 0, 0},
      {"disk 1 header", disk1 + 0x10, disk1 + 0x11, 0, 0},
      {"disk 1 record header", disk1 + 0x2B0 + 5, disk1 + 0x2B0 + 6, 1, 1},
      {"trailing padding", clean.size() + 2000, clean.size() + 2001, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    d88test::FaultSource faulty(image);
    faulty.fail(c.begin, c.end, EIO);
    d88::Reader reader(faulty);
    const fg::Reading reading = fg::read(reader, faulty);
    EXPECT_GT(faulty.failedReads(), 0);
    EXPECT_EQ(reading.status, d88::Status::kReadError);
    EXPECT_EQ(reading.readError, EIO);
    EXPECT_EQ(reading.imageSize, image.size());
    EXPECT_EQ(reading.disks.size(), c.disks);
    EXPECT_EQ(reading.findings.size(), c.findings);
    for (const fg::Finding& f : reading.findings) {
      EXPECT_EQ(f.kind, Kind::kUnusedEntry);
      EXPECT_EQ(f.disk, 0);
    }
    EXPECT_TRUE(reading.omitted.empty());
    // Where it failed: the first faulty byte a read asked for, or, for a
    // strict walk, the record header it could not read.
    EXPECT_LE(reading.readErrorOffset, static_cast<int64_t>(c.begin));
    EXPECT_GT(reading.readErrorOffset + int64_t{d88::kRecordHeaderSize},
              static_cast<int64_t>(c.begin));
  }
  // Without the fault, the same image reads whole.
  d88test::FaultSource sound(image);
  d88::Reader reader(sound);
  const fg::Reading whole = fg::read(reader, sound);
  EXPECT_EQ(whole.status, d88::Status::kOk);
  EXPECT_EQ(whole.readErrorOffset, -1);
  EXPECT_EQ(whole.disks.size(), 2u);
  ASSERT_EQ(whole.findings.size(), 2u);
  EXPECT_EQ(whole.findings[1].kind, Kind::kTrailingPadding);
}

// A sparse source: bytes at a few places, holes (zeros) elsewhere, and a
// size of its own; it tells its data extents as SEEK_DATA does, and counts
// the bytes read.
class SparseSource final : public d88::ByteSource {
 public:
  explicit SparseSource(uint64_t size) : size_(size) {}
  void put(uint64_t offset, Bytes bytes) {
    extents_.push_back({offset, std::move(bytes)});
  }
  d88::ReadResult read(uint64_t offset, uint8_t* dest, size_t n) override {
    if (offset >= size_) return {};
    // A reading that reads the holes fails here, rather than taking hours.
    if (bytesRead > kBudget) return {0, EIO};
    const size_t got = static_cast<size_t>(std::min<uint64_t>(n, size_ - offset));
    std::fill(dest, dest + got, uint8_t{0});
    for (const auto& [at, bytes] : extents_) {
      for (size_t i = 0; i < bytes.size(); ++i) {
        if (at + i >= offset && at + i < offset + got) {
          dest[at + i - offset] = bytes[i];
        }
      }
    }
    bytesRead += got;
    return {got, 0};
  }
  bool knownSize(uint64_t* size) override {
    *size = size_;
    return true;
  }
  uint64_t dataFrom(uint64_t offset) override {
    uint64_t next = size_ > offset ? size_ : offset;
    for (const auto& [at, bytes] : extents_) {
      if (offset >= at && offset < at + bytes.size()) return offset;
      if (at > offset) next = std::min(next, at);
    }
    return next;
  }
  uint64_t bytesRead = 0;

 private:
  static constexpr uint64_t kBudget = uint64_t{64} << 20;
  uint64_t size_;
  std::vector<std::pair<uint64_t, Bytes>> extents_;
};

// The bytes after the last disk of a sparse file cost their data extents,
// not the file's length; a byte other than zero in an extent far off is
// found all the same, so nothing is called padding that is not.
TEST(ForgivingTest, SparseTrailingBytesAreJudgedFromTheirData) {
  const Bytes disks = d88test::buildImage({plain(), d88test::diskB(2)});
  constexpr uint64_t kTiB = uint64_t{1} << 40;
  struct Case {
    const char* name;
    uint64_t at;  // where an extent of trailing bytes stands; 0: none
    Bytes bytes;
    Kind kind;
  };
  const Case cases[] = {
      {"holes only", 0, {}, Kind::kTrailingPadding},
      {"zeros stored far off", kTiB / 2, Bytes(8192, 0x00),
       Kind::kTrailingPadding},
      {"a byte far off", kTiB / 2, Bytes{0x00, 0x00, 0x41},
       Kind::kTrailingData},
      {"0x1A then holes", disks.size(), Bytes(100, 0x1A), Kind::kTrailingData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SparseSource source(kTiB);
    source.put(0, disks);
    if (!c.bytes.empty()) source.put(c.at, c.bytes);
    d88::Reader reader(source);
    const fg::Reading reading = fg::read(reader, source);
    EXPECT_EQ(reading.status, d88::Status::kOk);
    EXPECT_EQ(reading.imageSize, kTiB);
    EXPECT_EQ(reading.disks.size(), 2u);
    ASSERT_EQ(reading.findings.size(), 1u);
    EXPECT_EQ(reading.findings[0].kind, c.kind);
    EXPECT_EQ(reading.findings[0].offset, static_cast<int64_t>(disks.size()));
    EXPECT_EQ(reading.findings[0].value, kTiB - disks.size());
    // The disks and the extents, read a few times over: megabytes, not the
    // terabyte.
    EXPECT_LT(source.bytesRead, 16 * (disks.size() + c.bytes.size()));
  }
}

// The strict reading stops at 64 disks; the forgiving reading keeps every
// disk and says where the 64 end.
// A hole of a sparse file between two disks: skipped unread, the disk
// after it found and the hole named with its length.
TEST(ForgivingTest, AHoleBetweenDisksIsSkippedUnread) {
  const Bytes first = d88test::buildImage({d88test::diskA(1)});
  const Bytes second = d88test::buildImage({d88test::diskA(2)});
  for (const uint64_t hole : {uint64_t{1} << 20, uint64_t{1} << 30, uint64_t{1} << 40}) {
    SCOPED_TRACE(hole);
    SparseSource source(first.size() + hole + second.size());
    source.put(0, first);
    source.put(first.size() + hole, second);
    d88::Reader reader(source);
    const fg::Reading reading = fg::read(reader, source);
    EXPECT_EQ(reading.status, d88::Status::kOk);
    ASSERT_EQ(reading.disks.size(), 2u);
    EXPECT_EQ(reading.disks[1].header.offset, first.size() + hole);
    ASSERT_EQ(reading.findings.size(), 1u);
    EXPECT_EQ(reading.findings[0].kind, Kind::kPaddingBetween);
    EXPECT_EQ(reading.findings[0].value, hole);
    EXPECT_LT(source.bytesRead, 64 * (first.size() + second.size()));
  }
}

TEST(ForgivingTest, KeepsEveryDiskPastSixtyFour) {
  for (int count : {64, 65, 70}) {
    std::vector<Disk> disks;
    for (int i = 0; i < count; ++i) {
      Disk d;
      d.tracks[0] = d88test::standardTrack(0, i, 2);
      disks.push_back(d);
    }
    const fg::Reading reading = readBytes(d88test::buildImage(disks));
    ASSERT_EQ(reading.disks.size(), size_t(count));
    EXPECT_EQ(reading.strictDiskCount, 64);
    EXPECT_EQ(reading.disks[size_t(count - 1)].tracks.size(), 1u);
    if (count == 64) {
      EXPECT_TRUE(reading.findings.empty());
      continue;
    }
    ASSERT_EQ(reading.findings.size(), 1u) << count;
    EXPECT_EQ(reading.findings[0].kind, Kind::kPast64Disks);
    EXPECT_EQ(reading.findings[0].disk, 64);
    EXPECT_EQ(uint64_t(reading.findings[0].offset),
              reading.disks[64].header.offset);
  }
}

// A duplicate ID names the sound copy when the first copy is flagged.
TEST(ForgivingTest, DuplicateIdNamesTheSoundCopy) {
  for (const KindCase& c : d88test::kindCases()) {
    const std::string name = c.name;
    if (name != "DuplicateIdFlaggedFirst" && name != "DuplicateId") continue;
    const fg::Reading reading = readBytes(c.make());
    for (const fg::Finding& f : reading.findings) {
      if (f.kind != Kind::kDuplicateId) continue;
      EXPECT_EQ(f.strictValue, name == "DuplicateId" ? -1 : 7) << name;
      EXPECT_EQ(f.expected, 2u) << name;
      EXPECT_EQ(report::explain(f).meaning.find("sound copy") !=
                    std::string::npos,
                name != "DuplicateId")
          << report::explain(f).meaning;
    }
  }
}

TEST(ForgivingTest, EmptyImageHasNoDisksAndNoFindings) {
  const fg::Reading reading = readBytes({});
  EXPECT_EQ(reading.status, d88::Status::kOk);
  EXPECT_TRUE(reading.disks.empty());
  EXPECT_TRUE(reading.findings.empty());
  EXPECT_EQ(reading.imageSize, 0u);
}

TEST(ForgivingTest, KindNamesAreStable) {
  const char* names[] = {
      "header-672",        "unused-entry",  "trailing-padding",
      "trailing-data",     "size-mismatch", "swapped-count",
      "count-mismatch",    "duplicate-id",  "data-size-mismatch",
      "record-overlap",    "crc-error",     "deleted-data",
      "no-data",           "mixed-density", "name-unterminated",
      "implausible-header", "short-table",  "odd-header-byte",
      "padding-between",   "stray-entry",   "shared-track",
      "id-mismatch",       "cylinder-indexed", "unknown-status",
      "past-64-disks",     "junk-between",  "records-omitted",
      "empty-track",       "many-records",  "past-media",
      "missing-sectors",   "hidden-records"};
  static_assert(sizeof(names) / sizeof(names[0]) == fg::kFindingKinds, "");
  for (int k = 0; k < fg::kFindingKinds; ++k) {
    EXPECT_STREQ(fg::findingKindName(static_cast<Kind>(k)), names[k]);
  }
  EXPECT_EQ(fg::findingKindName(static_cast<Kind>(fg::kFindingKinds)), nullptr);
}

}  // namespace
