#include "forgiving_fixtures.h"

namespace d88test {

namespace {

using Kind = d88::forgiving::FindingKind;

Bytes build(const Disk& disk) { return buildImage({disk}); }

Disk plain() { return plainDisk(1); }

// A plain disk: tracks 0-4 of 16 records each.
constexpr int kTracks = 5;
constexpr uint32_t kRecords = 5 * 16;

}  // namespace

Bytes toShortHeader(Bytes image) {
  for (int t = 0; t < 160; ++t) {
    const uint32_t e = getLE32(image, trackEntryAt(0, t));
    if (e != 0) setLE32(image, trackEntryAt(0, t), e - 16);
  }
  const uint32_t size = getLE32(image, diskSizeFieldAt(0));
  setLE32(image, diskSizeFieldAt(0), size - 16);
  image.erase(image.begin() + 0x2A0, image.begin() + 0x2B0);
  return image;
}

Bytes withTrailing(Bytes image, size_t n, uint8_t byte) {
  image.insert(image.end(), n, byte);
  return image;
}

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
       {{Kind::kDuplicateId, 3, 7}},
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
      {"ImplausibleEntryInsideTheHeader",
       [] {
         Disk d = plain();
         d.trackEntries[6] = 0x100;
         return build(d);
       },
       {{Kind::kImplausibleHeader, -1, -1}},
       0,
       0,
       0,
       0},
  };
  return cases;
}

}  // namespace d88test
