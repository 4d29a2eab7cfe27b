#include "testing/forgiving_fixtures.h"

#include <utility>

#include "d88/reader.h"
#include "d88/source.h"
#include "d88/music.h"

namespace d88test {

namespace {

using Kind = d88::forgiving::FindingKind;

Bytes build(const Disk& disk) { return buildImage({disk}); }

Disk plain() { return plainDisk(1); }

// A plain disk: tracks 0-4 of 16 records each.
constexpr int kTracks = 5;
// Has to change together with kTracks: 5 tracks of 16 records make 80.
constexpr uint32_t kRecords = 5 * 16;

}  // namespace

// A table of 160 entries after the first 32 bytes gives the 672-byte header: 32 + 160 * 4.
Bytes toShortHeader(Bytes image) { return withTableOf(std::move(image), 160); }

// Shortens the first disk's track table and closes the gap, so everything behind the table moves
// down by cut bytes. Entries must not exceed 164; tracks listed only in the removed entries are no
// longer reachable. For 84 entries cut is 320 and the header shrinks from 688 to 368 bytes.
Bytes withTableOf(Bytes image, int entries) {
  const uint32_t cut = static_cast<uint32_t>(4 * (164 - entries));
  for (int t = 0; t < entries; ++t) {
    const uint32_t e = getLE32(image, trackEntryAt(0, t));
    // Offsets count from the start of the disk, so they fall by the bytes removed. A zero entry
    // means no track and must stay zero; subtracting would wrap it to a huge offset.
    if (e != 0) setLE32(image, trackEntryAt(0, t), e - cut);
  }
  // The size field has to fall as well, or the image would also show a size mismatch.
  const uint32_t size = getLE32(image, diskSizeFieldAt(0));
  setLE32(image, diskSizeFieldAt(0), size - cut);
  // Index 164 is one past the last entry, so this is the end of the full table. With 160 entries,
  // bytes 672 to 687 are erased.
  const long end = static_cast<long>(trackEntryAt(0, 164));
  image.erase(image.begin() + end - static_cast<long>(cut), image.begin() + end);
  return image;
}

// Strips an image down to its sector contents, in disk, track and record order, without disk or
// record headers. It reads with the ordinary reader and stops at the first disk that reader
// refuses.
Bytes rawSectors(const Bytes& image) {
  d88::MemorySource source(image.data(), image.size());
  d88::Reader reader(source);
  Bytes out;
  for (int d = 0; d < reader.diskCount(); ++d) {
    d88::DiskHeader header;
    if (reader.readDisk(d, &header) != d88::Status::kOk) break;
    for (int t = 0; t < d88::kTrackCount; ++t) {
      d88::RecordCursor cursor = reader.records(header, t);
      d88::Record r;
      // Any status but kOk ends the track, whether its records have run out or one could not be
      // read.
      while (cursor.next(&r) == d88::Status::kOk) {
        // The offset is used as a position in the whole image, not within the disk.
        const size_t from = static_cast<size_t>(r.dataOffset());
        out.insert(out.end(), image.begin() + static_cast<long>(from),
                   image.begin() + static_cast<long>(from + r.dataSize));
      }
    }
  }
  return out;
}

// With an empty image this gives n bytes of one value, which the cases for files that are no disk
// use.
Bytes withTrailing(Bytes image, size_t n, uint8_t byte) {
  image.insert(image.end(), n, byte);
  return image;
}

// Repeats the text and cuts it off at n bytes, in mid-word if need be. The text must not be empty,
// because its size is the divisor of the index.
Bytes withText(Bytes image, const std::string& text, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    image.push_back(static_cast<uint8_t>(text[i % text.size()]));
  }
  return image;
}

const std::vector<KindCase>& kindCases() {
  static const std::vector<KindCase> cases = {
      {"Header672",
       [] { return toShortHeader(build(plain())); },
       {{Kind::kHeader672, -1, -1}},
       1,
       672,
       kTracks,
       kRecords},
      {"UnusedEntry",
       [] {
         Bytes image = build(plain());
         const uint32_t size = getLE32(image, diskSizeFieldAt(0));
         setLE32(image, trackEntryAt(0, 7), size);
         return image;
       },
       {{Kind::kUnusedEntry, 7, -1}},
       1,
       688,
       kTracks,
       kRecords},
      {"UnusedEntryPastTheEnd",
       [] {
         Disk d = plain();
         d.trackEntries[9] = 0x00100000;  // 1 MB on: past the image
         return build(d);
       },
       {{Kind::kUnusedEntry, 9, -1}},
       1,
       688,
       kTracks,
       kRecords},
      {"TrailingPadding1A",
       [] { return withTrailing(build(plain()), 1000, 0x1A); },
       {{Kind::kTrailingPadding, -1, -1}},
       1,
       688,
       kTracks,
       kRecords},
      {"TrailingPaddingZero",
       [] { return withTrailing(build(plain()), 40, 0x00); },
       {{Kind::kTrailingPadding, -1, -1}},
       1,
       688,
       kTracks,
       kRecords},
      {"TrailingData",
       [] { return withText(build(plain()), "not a disk header. ", 700); },
       {{Kind::kTrailingData, -1, -1}},
       1,
       688,
       kTracks,
       kRecords},
      {"SizeZero",
       [] {
         Disk d = plain();
         d.sizeField = 0;
         return buildImage({d, diskA(2)});
       },
       {{Kind::kSizeMismatch, -1, -1}},
       2,
       688,
       kTracks,
       kRecords},
      {"SizePastTheEnd",
       [] {
         Disk d = plain();
         d.sizeField = 0x7FFF0000;
         return build(d);
       },
       {{Kind::kSizeMismatch, -1, -1}},
       1,
       688,
       kTracks,
       kRecords},
      {"SizeShortOfTheTracks",
       [] {
         Disk d = plain();
         // Ends inside track 4, after its first record.
         d.sizeField = 0x2B0 + 4 * 16 * 272 + 272;
         return buildImage({d, diskB(2)});
       },
       {{Kind::kSizeMismatch, -1, -1}},
       2,
       688,
       kTracks,
       kRecords},
      {"SwappedCount",
       [] {
         Disk d = plain();
         for (auto& r : d.tracks[2]) r.count = 0x1000;
         return build(d);
       },
       {{Kind::kSwappedCount, 2, -1}},
       1,
       688,
       kTracks,
       kRecords},
      {"CountTooLarge",
       [] {
         Disk d = plain();
         d.tracks[4].resize(10);  // each still says 16
         return build(d);
       },
       {{Kind::kCountMismatch, 4, -1}},
       1,
       688,
       kTracks,
       kRecords - 6},
      {"CountsDisagree",
       [] {
         Disk d = plain();
         d.tracks[1][2].count = 2;
         return build(d);
       },
       {{Kind::kCountMismatch, 1, 2}},
       1,
       688,
       kTracks,
       kRecords},
      {"DuplicateId",
       [] {
         Disk d = plain();
         d.tracks[3][7].r = 3;
         return build(d);
       },
       // R 8 is gone from the run.
       {{Kind::kDuplicateId, 3, 7}, {Kind::kMissingSectors, 3, -1}},
       1,
       688,
       kTracks,
       kRecords},
      {"DataSizeMismatch",
       [] {
         Disk d = plain();
         d.tracks[2][5].data.resize(300);
         return build(d);
       },
       {{Kind::kDataSizeMismatch, 2, 5}},
       1,
       688,
       kTracks,
       kRecords},
      {"RecordOverlapIntoTheNextTrack",
       [] {
         Disk d = plain();
         d.tracks[1][15].dataSizeField = 1000;  // 256 stored
         return build(d);
       },
       {{Kind::kRecordOverlap, 1, 15}, {Kind::kDataSizeMismatch, 1, 15}},
       1,
       688,
       kTracks,
       kRecords},
      {"RecordOverlapPastTheDiskEnd",
       [] {
         Disk d = plain();
         d.tracks[4][15].dataSizeField = 1000;
         return buildImage({d, diskB(2)});
       },
       {{Kind::kRecordOverlap, 4, 15}, {Kind::kDataSizeMismatch, 4, 15}},
       2,
       688,
       kTracks,
       kRecords},
      {"CrcError",
       [] {
         Disk d = plain();
         d.tracks[3][11].status = 0xB0;
         d.tracks[3][12].status = 0xA0;
         return build(d);
       },
       {{Kind::kCrcError, 3, 11}, {Kind::kCrcError, 3, 12}},
       1,
       688,
       kTracks,
       kRecords},
      {"DeletedData",
       [] {
         Disk d = plain();
         d.tracks[1][0].deleted = 0x10;
         return build(d);
       },
       {{Kind::kDeletedData, 1, 0}},
       1,
       688,
       kTracks,
       kRecords},
      {"NoDataMark",
       [] {
         Disk d = plain();
         d.tracks[2][3].status = 0xF0;
         return build(d);
       },
       {{Kind::kNoData, 2, 3}},
       1,
       688,
       kTracks,
       kRecords},
      {"NoDataBytes",
       [] {
         Disk d = plain();
         d.tracks[0][4].data.clear();
         return build(d);
       },
       {{Kind::kNoData, 0, 4}, {Kind::kDataSizeMismatch, 0, 4}},
       1,
       688,
       kTracks,
       kRecords},
      {"MixedDensity",
       [] {
         Disk d = plain();
         for (int i = 2; i < 5; ++i)
           d.tracks[4][static_cast<size_t>(i)].density = 0x40;
         return build(d);
       },
       {{Kind::kMixedDensity, 4, 2}},
       1,
       688,
       kTracks,
       kRecords},
      {"NameUnterminated",
       [] {
         Disk d = plain();
         d.name = "0123456789ABCDEF";
         return build(d);
       },
       {{Kind::kNameUnterminated, -1, -1}},
       1,
       688,
       kTracks,
       kRecords},
      {"ImplausibleHeaderText",
       [] { return withText({}, "Just some text, no disk at all.\n", 2000); },
       {{Kind::kImplausibleHeader, -1, -1}},
       0,
       0,
       0,
       0},
      {"ImplausibleHeaderShort",
       [] { return withText({}, "D88?", 100); },
       {{Kind::kImplausibleHeader, -1, -1}},
       0,
       0,
       0,
       0},
      {"EntryInsideTheHeader",
       // d88mus cuts every block from it: a disk, the entry unused.
       [] {
         Disk d = diskA(1);
         d.trackEntries[6] = 0x100;
         return build(d);
       },
       {{Kind::kUnusedEntry, 6, -1}},
       1,
       688,
       kTracks,
       kRecords},
      // A disk only on evidence: the header and the records must agree.
      {"BlankDisk",
       [] { return buildImage({Disk{}, diskA(2)}); },
       {},
       2,
       688,
       0,
       0},
      {"BlankDisk672",
       [] {
         Bytes image = build(Disk{});
         image.resize(672);
         setLE32(image, diskSizeFieldAt(0), 672);
         Bytes next = build(plain());
         image.insert(image.end(), next.begin(), next.end());
         return image;
       },
       {{Kind::kHeader672, -1, -1}},
       2,
       672,
       0,
       0},
      {"OddMediaSoundTracks",
       [] {
         Disk d = plain();
         d.media = 0x21;
         return build(d);
       },
       {{Kind::kOddHeaderByte, -1, -1}},
       1,
       688,
       kTracks,
       kRecords},
      {"ZeroBytesAreNoDisk",
       [] { return withTrailing({}, 2000, 0x00); },
       {{Kind::kImplausibleHeader, -1, -1}},
       0,
       0,
       0,
       0},
      {"BlankRawDumpIsNoDisk",
       [] { return withTrailing({}, 327680, 0xE5); },
       {{Kind::kImplausibleHeader, -1, -1}},
       0,
       0,
       0,
       0},
      {"FFBytesAreNoDisk",
       [] { return withTrailing({}, 5000, 0xFF); },
       {{Kind::kImplausibleHeader, -1, -1}},
       0,
       0,
       0,
       0},
      {"RawSectorDumpIsNoDisk",
       [] { return rawSectors(build(diskA(3))); },
       {{Kind::kImplausibleHeader, -1, -1}},
       0,
       0,
       0,
       0},
      {"RepeatedByteAfterADisk",
       // Media 0xED, a size field of 0xEDEDEDED that every entry equals.
       [] { return withTrailing(build(plain()), 1000, 0xED); },
       {{Kind::kTrailingData, -1, -1}},
       1,
       688,
       kTracks,
       kRecords},
      {"ConverterTrailer",
       [] {
         return withText(build(plain()),
                         "Converted by a disk tool, version 1.0\r\n", 700);
       },
       {{Kind::kTrailingData, -1, -1}},
       1,
       688,
       kTracks,
       kRecords},
      {"SizeFarPastNoSoundTrack",
       // A known media byte, but a size field far past the image and a
       // "track" of records no controller writes (N 0xFF).
       [] {
         Bytes junk = build(Disk{});
         setLE32(junk, diskSizeFieldAt(0), 0x7FFF0000);
         setLE32(junk, trackEntryAt(0, 0), 0x2B0);
         junk.insert(junk.end(), 600, 0xFF);
         Bytes image = build(plain());
         image.insert(image.end(), junk.begin(), junk.end());
         return image;
       },
       {{Kind::kTrailingData, -1, -1}},
       1,
       688,
       kTracks,
       kRecords},
      // Any table length.
      {"ShortTable84",
       [] { return withTableOf(build(diskA(4)), 84); },
       {{Kind::kShortTable, -1, -1}},
       1,
       0x20 + 84 * 4,
       kTracks,
       kRecords},
      {"ShortTable156",
       [] { return withTableOf(build(diskA(5)), 156); },
       {{Kind::kShortTable, -1, -1}},
       1,
       0x20 + 156 * 4,
       kTracks,
       kRecords},
      // Disk boundaries from the records.
      {"SizeSwallowsTheNextDisk",
       [] {
         Disk d = plain();
         d.sizeField = static_cast<uint32_t>(buildDisk(plain()).size() + 688);
         return buildImage({d, diskB(2)});
       },
       {{Kind::kSizeMismatch, -1, -1}},
       2,
       688,
       kTracks,
       kRecords},
      {"SizeSwallowsABlankDisk",
       [] {
         Disk d = plain();
         d.sizeField = static_cast<uint32_t>(buildDisk(plain()).size() + 688);
         return buildImage({d, Disk{}});
       },
       {{Kind::kSizeMismatch, -1, -1}},
       2,
       688,
       kTracks,
       kRecords},
      {"PaddingBetween",
       [] {
         Bytes image = withTrailing(build(plain()), 1, 0x1A);
         const Bytes next = build(diskA(2));
         image.insert(image.end(), next.begin(), next.end());
         return image;
       },
       {{Kind::kPaddingBetween, -1, -1}},
       2,
       688,
       kTracks,
       kRecords},
      // A record past the count.
      {"RecordPastTheCount",
       [] {
         Disk d = plain();
         for (size_t i = 0; i < 15; ++i) d.tracks[2][i].count = 15;
         return build(d);
       },
       {{Kind::kCountMismatch, 2, 15}},
       1,
       688,
       kTracks,
       kRecords},
      // A track's extent from its records.
      {"StrayEntries",
       // Entries 84-163 left over, pointing at records 4-15 of track 3.
       [] {
         Bytes image = build(diskA(4));
         const uint32_t track3 = getLE32(image, trackEntryAt(0, 3));
         for (int t = 84; t < 164; ++t) {
           const uint32_t record = static_cast<uint32_t>(4 + t % 12);
           setLE32(image, trackEntryAt(0, t), track3 + record * (16 + 256));
         }
         return image;
       },
       {{Kind::kStrayEntry, 84, -1}},
       1,
       688,
       kTracks,
       kRecords},
      {"SharedTrack",
       [] {
         Bytes image = build(diskA(4));
         const uint32_t track0 = getLE32(image, trackEntryAt(0, 0));
         for (int t = 84; t < 164; ++t) {
           setLE32(image, trackEntryAt(0, t), track0);
         }
         return image;
       },
       {{Kind::kSharedTrack, 84, -1}},
       1,
       688,
       kTracks + 80,
       kRecords + 80 * 16},
      // Record IDs against the track.
      {"IdMismatch",
       [] {
         Disk d = plain();
         for (auto& r : d.tracks[3]) r.c = 7;
         return build(d);
       },
       {{Kind::kIdMismatch, 3, -1}},
       1,
       688,
       kTracks,
       kRecords},
      {"CylinderIndexed",
       // A 1DD disk whose track i holds cylinder i, head 0.
       [] {
         Disk d = diskA(6);
         d.media = 0x40;
         for (int i = 1; i < kTracks; ++i) d.tracks[i] = standardTrack(2 * i, 6);
         return build(d);
       },
       {{Kind::kCylinderIndexed, -1, -1}},
       1,
       688,
       kTracks,
       kRecords},
      // Every flag byte judged.
      {"StatusDeletedData",
       [] {
         Disk d = plain();
         d.tracks[2][6].status = 0x10;
         return build(d);
       },
       {{Kind::kDeletedData, 2, 6}},
       1,
       688,
       kTracks,
       kRecords},
      {"UnknownStatus",
       [] {
         Disk d = plain();
         d.tracks[1][3].status = 0x30;
         return build(d);
       },
       {{Kind::kUnknownStatus, 1, 3}},
       1,
       688,
       kTracks,
       kRecords},
      {"OddDeletedByte",
       [] {
         Disk d = plain();
         d.tracks[4][1].deleted = 0x01;
         return build(d);
       },
       {{Kind::kOddHeaderByte, 4, 1}},
       1,
       688,
       kTracks,
       kRecords},
      {"OddWriteProtect",
       [] {
         Disk d = plain();
         d.writeProtect = 0xFF;
         return build(d);
       },
       {{Kind::kOddHeaderByte, -1, -1}},
       1,
       688,
       kTracks,
       kRecords},
      {"DuplicateIdFlaggedFirst",
       // R3's first copy has a data CRC error; a sound copy follows.
       [] {
         Disk d = plain();
         d.tracks[3][2].status = 0xB0;
         d.tracks[3][7].r = 3;
         return build(d);
       },
       {{Kind::kCrcError, 3, 2}, {Kind::kDuplicateId, 3, 7}, {Kind::kMissingSectors, 3, -1}},
       1,
       688,
       kTracks,
       kRecords},
      // A placeholder track: its entry at one header of 16 zero bytes.
      {"EmptyTrack",
       [] {
         Bytes image = build(plain());
         const uint32_t at = static_cast<uint32_t>(image.size());
         image.insert(image.end(), 16, 0);
         setLE32(image, trackEntryAt(0, 5), at);
         setLE32(image, diskSizeFieldAt(0), static_cast<uint32_t>(image.size()));
         return image;
       },
       {{Kind::kEmptyTrack, 5, -1}},
       1,
       688,
       kTracks + 1,
       kRecords},
      // 300 distinct sectors on track 5: R 1-150 of N 0 and of N 1.
      {"ManyRecords",
       [] {
         Disk d = plain();
         for (int i = 0; i < 300; ++i) {
           Record r;
           r.c = 2;
           r.h = 1;
           r.r = static_cast<uint8_t>(1 + i % 150);
           r.n = static_cast<uint8_t>(i / 150);
           r.count = 300;
           r.data = patternData(1, 2, 1, r.r, size_t{128} << r.n);
           d.tracks[5].push_back(r);
         }
         return build(d);
       },
       {{Kind::kManyRecords, 5, -1}},
       1,
       688,
       kTracks + 1,
       kRecords + 300},
      // A 2D disk with a track at entry 84.
      {"PastMedia",
       [] {
         Disk d = plain();
         d.tracks[84] = standardTrack(84, 1);
         return build(d);
       },
       {{Kind::kPastMedia, 84, -1}},
       1,
       688,
       kTracks + 1,
       kRecords + 16},
      // R 4 and R 5 gone from track 3, the count saying 14.
      {"MissingSectors",
       [] {
         Disk d = plain();
         auto& t = d.tracks[3];
         t.erase(t.begin() + 3, t.begin() + 5);
         for (Record& r : t) r.count = 14;
         return build(d);
       },
       {{Kind::kMissingSectors, 3, -1}},
       1,
       688,
       kTracks,
       kRecords - 2},
      // Track 2 holds R1 only, its data size running past the track to R2-16
      // of track 2, which stand after filler at the disk's end: the strict
      // walk reaches them, and so they are kept.
      {"HiddenRecords",
       [] {
         Disk d = plain();
         std::vector<Record> rest(d.tracks[2].begin() + 1, d.tracks[2].end());
         d.tracks[2].resize(1);
         Bytes image = build(d);
         const uint32_t entry = getLE32(image, trackEntryAt(0, 2));
         image.insert(image.end(), 16, 0);  // filler: track 4 ends here
         const size_t block = image.size();
         for (const Record& r : rest) {
           Bytes h(16, 0);
           h[0] = r.c;
           h[1] = r.h;
           h[2] = r.r;
           h[3] = r.n;
           setLE16(h, 4, r.count);
           setLE16(h, 14, static_cast<uint16_t>(r.data.size()));
           image.insert(image.end(), h.begin(), h.end());
           image.insert(image.end(), r.data.begin(), r.data.end());
         }
         setLE16(image, entry + 14, static_cast<uint16_t>(block - (entry + 16)));
         setLE32(image, diskSizeFieldAt(0), static_cast<uint32_t>(image.size()));
         return image;
       },
       {{Kind::kDataSizeMismatch, 2, 0}, {Kind::kRecordOverlap, 2, 0},
        {Kind::kHiddenRecords, 2, -1}},
       1,
       688,
       kTracks,
       kRecords},
      // Text between two disks.
      {"JunkBetween",
       [] {
         Bytes image = withText(build(plain()), "no disk here ", 300);
         const Bytes second = build(plainDisk(2));
         image.insert(image.end(), second.begin(), second.end());
         return image;
       },
       {{Kind::kJunkBetween, -1, -1}},
       2,
       688,
       kTracks,
       kRecords},
  };
  return cases;
}

}  // namespace d88test

namespace d88test {

namespace {

// Two Disk A disks with bytes between them.
Bytes twoWith(const Bytes& between) {
  Bytes image = buildImage({diskA(1)});
  image.insert(image.end(), between.begin(), between.end());
  const Bytes second = buildImage({diskA(2)});
  image.insert(image.end(), second.begin(), second.end());
  return image;
}

Bytes textOf(size_t n) {
  const std::string text = "A>DIR\r\nMUSIC   BAS  READ ME \r\n";
  Bytes out;
  for (size_t i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(text[i % text.size()]));
  return out;
}

// Disk 0's size field set to its entry of track.
Bytes sizeOnTrack(Bytes image, int track) {
  setLE32(image, diskSizeFieldAt(0), getLE32(image, trackEntryAt(0, track)));
  return image;
}

// The first record's ID made one no sound record carries (N 106).
void damageFirstId(std::vector<Record>& track) {
  Record& first = track.front();
  first.c = 85;
  first.h = 92;
  first.r = 99;
  first.n = 106;
}

// A Disk A disk whose track 3 holds R1-10 and track 4 R1 to track4Records,
// a blank disk's header between them; entry 4 and the size field past it.
Bytes headerBeforeTrack4(int track4Records) {
  Disk d = diskA(1);
  d.tracks[3].resize(10);
  d.tracks[4].resize(static_cast<size_t>(track4Records));
  Bytes image = buildImage({d});
  const uint32_t entry = getLE32(image, trackEntryAt(0, 4));
  const Bytes blank = buildImage({Disk{}});
  image.insert(image.begin() + entry, blank.begin(), blank.end());
  setLE32(image, trackEntryAt(0, 4), entry + static_cast<uint32_t>(blank.size()));
  setLE32(image, diskSizeFieldAt(0), static_cast<uint32_t>(image.size()));
  return image;
}

}  // namespace

const std::vector<FramingCase>& framingCases() {
  using K = d88::forgiving::FindingKind;
  static const std::vector<FramingCase> cases = {
      {"SizeFieldOnTrack3OfFour",
       [] {
         Disk d = diskA(1);
         d.tracks.erase(4);
         return sizeOnTrack(buildImage({d}), 3);
       },
       1,
       {K::kSizeMismatch},
       5},
      {"SizeFieldOnTheLastTrack",
       [] { return sizeOnTrack(buildImage({diskA(1)}), 4); },
       1,
       {K::kSizeMismatch},
       7},
      {"SizeFieldOnTrack3OfTwoDisks",
       [] { return sizeOnTrack(buildImage({diskA(1), diskA(2)}), 3); },
       2,
       {K::kSizeMismatch},
       14},
      {"StrayEntryAtTheLastByte",
       [] {
         Bytes image = buildImage({diskA(1), diskA(2)});
         setLE32(image, trackEntryAt(0, 163), static_cast<uint32_t>(image.size() - 1));
         return image;
       },
       2,
       {K::kStrayEntry},
       14},
      {"StrayEntryIntoTheNextDisk",
       [] {
         Bytes image = buildImage({diskA(1), diskA(2)});
         const uint32_t disk1 = getLE32(image, diskSizeFieldAt(0));
         setLE32(image, trackEntryAt(0, 163), disk1 + 688 + 2 * 4352 + 100);
         return image;
       },
       2,
       {K::kStrayEntry},
       14},
      {"StrayEntryAtTheNextDisksRecords",
       [] {
         Bytes image = buildImage({diskA(1), diskA(2)});
         const uint32_t disk1 = getLE32(image, diskSizeFieldAt(0));
         setLE32(image, trackEntryAt(0, 163), disk1 + 688 + 4352);
         return image;
       },
       2,
       {K::kStrayEntry},
       14},
      // Track 3's last record says it runs past the image's end, so the
      // records walked by their count break off before track 4; track 4's
      // first record has a damaged ID (no sound record's), R2-16 after it
      // are sound. Track 4 is the disk's (MUS06 is cut from it), and track
      // 3's record ends where it starts (MUS04 whole again).
      {"DamagedFirstRecordPastAGap",
       [] {
         Disk d = diskA(1);
         d.tracks[3].back().dataSizeField = 0xFFFF;
         damageFirstId(d.tracks[4]);
         return buildImage({d});
       },
       1,
       {K::kRecordOverlap},
       6},
      // Track 3's last record (its count reached) runs into the middle of
      // track 4, whose first record's ID is damaged: track 4 is still a
      // track of its own, not a stray entry inside track 3.
      {"DamagedFirstRecordInsideALongRecord",
       [] {
         Disk d = diskA(1);
         d.tracks[3].back().dataSizeField = 256 + 8 * 272;
         damageFirstId(d.tracks[4]);
         return buildImage({d});
       },
       1,
       {K::kRecordOverlap},
       6},
      // The size field on track 4, whose first record's ID is damaged.
      {"SizeFieldOnATrackWithADamagedFirstRecord",
       [] {
         Disk d = diskA(1);
         damageFirstId(d.tracks[4]);
         return sizeOnTrack(buildImage({d}), 4);
       },
       1,
       {K::kSizeMismatch},
       6},
      // Track 3's first record has a damaged head and a count of 0x0100,
      // which read byte-swapped ends the track after it: R2-16 that follow
      // (the track's own cylinder and head) are the track's, not slack.
      {"CountEndedByADamagedFirstRecord",
       [] {
         Disk d = diskA(1);
         Record& first = d.tracks[3].front();
         first.h = 0;
         first.r = 16;
         first.count = 0x0100;
         return buildImage({d});
       },
       1,
       {K::kCountMismatch},
       6},
      // A blank disk's header between track 3 (cut short) and track 4, the
      // size field and entry 4 past it: track 4 is a whole track of its
      // index that the size field holds, so disk 0's, not cut off by the
      // header before it.
      {"OwnTrackPastAHeaderInAGap",
       [] { return headerBeforeTrack4(16); },
       1,
       {K::kCountMismatch},
       6},
      // The same with track 4 cut short too (R14-16 gone): its records
      // still name its index, and MUS05 is cut from it.
      {"PartOfAnOwnTrackPastAHeaderInAGap",
       [] { return headerBeforeTrack4(13); },
       1,
       {K::kCountMismatch},
       5},
      // Track 3's R9 has a damaged count (4096), and entries 88 and 89
      // point at its R9 and R10: the strict walk reads R1-16 as track 3,
      // so they are stray entries inside track 3, which keeps R9-16.
      {"EntriesPastADamagedCount",
       [] {
         Disk d = diskA(1);
         d.tracks[3][8].count = 4096;
         Bytes image = buildImage({d});
         const uint32_t entry = getLE32(image, trackEntryAt(0, 3));
         setLE32(image, trackEntryAt(0, 88), entry + 8 * 272);
         setLE32(image, trackEntryAt(0, 89), entry + 9 * 272);
         return image;
       },
       1,
       {K::kCountMismatch, K::kStrayEntry},
       7},
      {"JunkFF", [] { return twoWith(Bytes(256, 0xFF)); }, 2, {K::kJunkBetween}, 14},
      {"JunkE5", [] { return twoWith(Bytes(256, 0xE5)); }, 2, {K::kJunkBetween}, 14},
      {"Padding1A5000", [] { return twoWith(Bytes(5000, 0x1A)); }, 2, {K::kPaddingBetween}, 14},
      {"Text16", [] { return twoWith(textOf(16)); }, 2, {K::kJunkBetween}, 14},
      {"Text256", [] { return twoWith(textOf(256)); }, 2, {K::kJunkBetween}, 14},
      {"Zeros64K", [] { return twoWith(Bytes(65536, 0)); }, 2, {K::kPaddingBetween}, 14},
      {"Zeros1M", [] { return twoWith(Bytes(size_t{1} << 20, 0)); }, 2, {K::kPaddingBetween}, 14},
      {"RandomBytes",
       [] {
         Bytes junk(100000);
         uint32_t x = 12345;
         for (uint8_t& b : junk) {
           x = x * 1103515245u + 12345u;
           b = static_cast<uint8_t>(x >> 24);
         }
         return twoWith(junk);
       },
       2,
       {K::kJunkBetween},
       14},
  };
  return cases;
}

std::set<std::pair<std::string, Bytes>> wholeBlocks(const uint8_t* data,
                                                    size_t size) {
  d88::MemorySource source(data, size);
  d88::Reader reader(source);
  std::set<std::pair<std::string, Bytes>> out;
  Bytes buffer(d88::music::kBufferSize);
  for (int i = 0; i < reader.diskCount(); ++i) {
    d88::DiskHeader header;
    if (reader.readDisk(i, &header) != d88::Status::kOk) continue;
    const d88::music::DiskBlocks blocks = d88::music::extractDisk(
        reader, header, d88::music::DiskKind::kNone, buffer.data());
    for (int b = 0; b < blocks.count; ++b) {
      const d88::music::Block& block = blocks.blocks[b];
      if (block.stop != d88::Status::kOk || block.size != block.place->length) {
        continue;
      }
      out.emplace(block.place->name, Bytes(block.data, block.data + block.size));
    }
  }
  return out;
}

}  // namespace d88test
