// The report layer: what a person is shown of a reading.

#include "report/report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <set>
#include <string>

namespace {

namespace fg = d88::forgiving;
using K = fg::FindingKind;

// The fields of a finding that its words use.
struct Fields {
  // Rows fill this struct by position, so moving a member changes what the numbers in each row
  // mean, and most such mix-ups still compile because the members after the kind are all integers.
  K kind;
  // Counted from 0. The line says "disk N" only for an index below the disk count handed to
  // findingLine; an index at or past that count, or -1, is shown as "image".
  int disk;
  // -1 leaves the track out of the line's place, as for findings about a whole disk or the image.
  int track;
  // -1 leaves the record out of the place; 0 is a real record and is printed, as in the
  // swapped-count row.
  int64_t record;
  // -1 leaves the offset out, while 0 is printed: name-unterminated reads "offset 0".
  int64_t offset;
  // What this number means depends on the kind. It is the byte count 0x12C = 300 for
  // trailing-padding, the stored sector count 0x1000 for swapped-count, and a packed sector ID for
  // duplicate-id.
  uint64_t value;
  // The second number of the words, again read by kind: the true count 16 for swapped-count, the
  // filler byte 26 (0x1A) for trailing-padding, the record of the first copy for duplicate-id.
  uint64_t expected;
  // Often what the strict reading arrives at, such as 4096 records for swapped-count or disk 2 for
  // trailing-data. Some kinds use it otherwise: duplicate-id holds the record of the sound copy,
  // records-omitted the limit a disk keeps. Rows with -1 show no such number in their texts.
  int64_t strictValue;
};

// Copies by member name, so the rows depend on the order of Fields and not on the order in which
// fg::Finding declares its members. Anything else a Finding holds keeps its default.
fg::Finding findingOf(const Fields& in) {
  fg::Finding f;
  f.kind = in.kind;
  f.disk = in.disk;
  f.track = in.track;
  f.record = in.record;
  f.offset = in.offset;
  f.value = in.value;
  f.expected = in.expected;
  f.strictValue = in.strictValue;
  return f;
}

// Each kind once, in a reading of two disks (so disk 2 and after are the
// image's): its technical line, and its plain sentence for count findings
// of the kind with this one first.
struct KindCase {
  Fields fields;
  // Goes to plainFinding only; the technical line describes one finding and ignores it. In the
  // crc-error row 1234 becomes "1,234 sectors", while the trailing-padding sentence takes its 300
  // from the finding's value.
  uint64_t count;
  // The whole expected result of findingLine, in the order kind name, place, meaning, strict
  // reading, forgiving reading and, for some kinds, what a command or the repair does. It is
  // compared in full, so a change of wording in the report layer must be made here too.
  const char* line;
  // The whole expected result of plainFinding. Kinds with no sentence of their own show their
  // technical meaning here, with a capital and a full stop.
  const char* plain;
};

// Decides which rows name a disk: the padding-between row with disk 1 says "disk 1", while
// trailing-data with disk 2 and past-64-disks with disk 64 say "image".
constexpr size_t kDisks = 2;

// Several texts hold numbers worked out from the fields. In header-672, 0x2A0 is 672, and (672 -
// 32) / 4 gives 160 table entries; in short-table, 100 entries give a header of 32 + 4 * 100 = 432
// bytes. The duplicate-id value 0x10501 unpacks from the top byte down as C 0, H 1, R 5, N 1. In
// id-mismatch, 0x301 is C 3 H 1, which makes track 2 * 3 + 1 = 7 and not 13. A new row must keep
// such numbers consistent with its fields.
const KindCase kKindCases[] = {
    {{K::kHeader672, 0, -1, -1, 32, 0x2A0, 0, -1}, 1,
     "header-672 at disk 0 offset 32: the smallest track offset is 0x2A0: a table of 160 entries; the strict reading reads entries 160-163 from the first record's bytes; the forgiving reading reads 160 entries and a 672-byte header",
     "The disk header is 672 bytes long instead of 688, as some converters write it. The page reads it anyway; other programs may not."},
    {{K::kUnusedEntry, 0, 9, -1, 68, 0x1000, 4096, 0}, 2,
     "unused-entry at disk 0 track 9 offset 68: the entry 0x1000 equals the disk size; the strict reading reads a track there; the forgiving reading takes the track as absent",
     "The track table lists 2 tracks that are not there; they are taken as empty. Nothing to do unless music is missing."},
    {{K::kTrailingPadding, 2, -1, -1, 61608, 0x12C, 26, -1}, 1,
     "trailing-padding at image offset 61608: 300 bytes of 0x1A after the last disk; the strict reading reads no disk from them; the forgiving reading ignores them",
     "The file ends with 300 bytes of filler after the last disk. Harmless."},
    {{K::kTrailingData, 2, -1, -1, 70000, 0x12D687, 0, 2}, 1,
     "trailing-data at image offset 70000: 1234567 bytes after the last disk form no plausible disk; the strict reading reads them as disk 2; the forgiving reading ignores them",
     "The file ends with 1,234,567 bytes that form no disk. If a disk seems missing, the image may be damaged or cut short."},
    {{K::kSizeMismatch, 1, -1, -1, 716, 0x0, 61440, -1}, 1,
     "size-mismatch at disk 1 offset 716: the disk-size field is 0; the disk ends after 61440 bytes; the strict reading reads the same disk again, up to 64 times; the forgiving reading takes the disk to end after 61440 bytes",
     "The size the disk header gives is wrong. The page finds the disk's real end; programs that trust the header may read the disks after it wrongly."},
    {{K::kSwappedCount, 0, 3, 0, 4096, 0x1000, 16, 4096}, 3,
     "swapped-count at disk 0 track 3 record 0 offset 4096: the sector count 0x1000 is stored byte-swapped: the track holds 16 records; the strict reading walks 4096 records, into what follows the track; the forgiving reading reads the count as 16",
     "The sector counts of 3 tracks are stored back to front. The page reads them the right way."},
    {{K::kCountMismatch, 0, 4, 2, 5000, 0xF, 16, 15}, 1,
     "count-mismatch at disk 0 track 4 record 2 offset 5000: this record's count 15 disagrees with the first record's 16; the strict reading walks 15 records; the forgiving reading keeps every record before the track's end",
     "The sector counts of one track do not match the sectors there. Some programs may miss sectors; the page reads every one."},
    {{K::kDuplicateId, 0, 2, 7, 6000, 0x10501, 2, 7}, 2,
     "duplicate-id at disk 0 track 2 record 7 offset 6000: C 0 H 1 R 5 N 1 again (first at record 2, flagged; record 7 is a sound copy); the strict reading finds only the flagged first copy by its ID; the forgiving reading keeps every copy in order; 'fix --dedupe' puts record 7 first",
     "2 sectors appear twice on the same track; programs read the first copy."},
    {{K::kDataSizeMismatch, 0, 5, 1, 7000, 0xC8, 256, 1}, 1,
     "data-size-mismatch at disk 0 track 5 record 1 offset 7000: 200 data bytes, not 256 (N 1); the strict reading reads the 200 bytes stored; the forgiving reading keeps the record with its 200 bytes",
     "One sector holds a different amount of data than its size says. A file cut from it may be short."},
    {{K::kRecordOverlap, 0, 6, 15, 8000, 0x64, 256, 1}, 1,
     "record-overlap at disk 0 track 6 record 15 offset 8000: its 256 data bytes run into the next track after 100 bytes; the strict reading reads the 256 bytes, whatever they belong to; the forgiving reading keeps the record with the 100 bytes before the next track",
     "One sector runs past the end of its track. The image is probably damaged there."},
    {{K::kCrcError, 0, 7, 3, 9000, 0xB0, 0, -1}, 1234,
     "crc-error at disk 0 track 7 record 3 offset 9000: status 0xB0: data CRC error; the strict reading reads the data as if sound; the forgiving reading keeps the record, marked",
     "1,234 sectors could not be read cleanly when the disk was copied (CRC error): a file holding them may have wrong bytes. If the music sounds wrong, copy the original floppy again."},
    {{K::kDeletedData, 0, 8, 0, 9100, 0x10, 7, -1}, 2,
     "deleted-data at disk 0 track 8 record 0 offset 9100: marked as deleted data (deleted-data byte 0x10); the strict reading reads it as a normal sector; the forgiving reading keeps the record, marked",
     "2 sectors carry the \"deleted\" mark. Usually harmless."},
    {{K::kNoData, 0, 9, 4, 9200, 0xF0, 256, -1}, 1,
     "no-data at disk 0 track 9 record 4 offset 9200: status 0xF0: no data mark; the strict reading reads the 256 bytes stored; the forgiving reading keeps the record, marked",
     "One sector holds no data: the original could not be read there."},
    {{K::kMixedDensity, 0, 10, -1, -1, 0x3, 13, -1}, 1,
     "mixed-density at disk 0 track 10: 3 single-density and 13 double-density records; the strict reading reads them alike; the forgiving reading keeps them all, each with its density",
     "The disk mixes single- and double-density sectors, as copy protection does. Usually harmless."},
    {{K::kNameUnterminated, 0, -1, -1, 0, 0x10, 0, -1}, 1,
     "name-unterminated at disk 0 offset 0: the 16 name bytes hold no zero byte; the strict reading takes the name as the 16 bytes, with no end of its own; the forgiving reading takes the 16 bytes as the name",
     "The disk name fills all 16 bytes with no end mark; the page shows all 16."},
    {{K::kImplausibleHeader, 0, -1, -1, 0, 0x0, 0, 1}, 1,
     "implausible-header at disk 0 offset 0: the first 688 bytes cannot be a disk header: probably not a D88 image; the strict reading reads 1 disk; the forgiving reading reads no disk",
     "The file does not start with a D88 disk header."},
    {{K::kShortTable, 0, -1, -1, 32, 0x64, 164, -1}, 1,
     "short-table at disk 0 offset 32: the smallest track offset leaves room for 100 table entries, not 164; the strict reading reads entries 100-163 from the first record's bytes; the forgiving reading reads 100 entries and a 432-byte header",
     "The smallest track offset leaves room for 100 table entries, not 164."},
    {{K::kOddHeaderByte, 0, -1, -1, 27, 0x55, 27, -1}, 1,
     "odd-header-byte at disk 0 offset 27: the media byte 0x55 is none of the known values; the strict reading reads the disk all the same; the forgiving reading keeps the byte as stored",
     "The media byte 0x55 is none of the known values."},
    {{K::kPaddingBetween, 1, -1, -1, 61440, 0x10, 26, -1}, 1,
     "padding-between at disk 1 offset 61440: 16 bytes of padding (0x1A first) before this disk; the strict reading reads the next disk from where the padding starts; the forgiving reading skips the padding and reads the disk after it",
     "16 bytes of padding (0x1A first) before this disk."},
    {{K::kStrayEntry, 0, 11, -1, 76, 0x5000, 10, 2}, 1,
     "stray-entry at disk 0 track 11 offset 76: 2 entries (the first 0x5000) point inside the records of track 10; the strict reading reads a track at each, and track 10 ends at the first; the forgiving reading keeps the records with track 10; those tracks are absent",
     "2 entries (the first 0x5000) point inside the records of track 10."},
    {{K::kSharedTrack, 0, 12, -1, 80, 0x6000, 11, 1}, 1,
     "shared-track at disk 0 track 12 offset 80: 1 entry repeats the start 0x6000 of track 11; the strict reading reads the same records for each of them; the forgiving reading keeps the records with track 11, written once",
     "1 entry repeats the start 0x6000 of track 11."},
    {{K::kIdMismatch, 0, 13, -1, -1, 0x301, 13, -1}, 1,
     "id-mismatch at disk 0 track 13: most records carry C 3 H 1, which is not track 13 (2C + H); the strict reading reads them as this track; the forgiving reading keeps them as this track, with their IDs",
     "Most records carry C 3 H 1, which is not track 13 (2C + H)."},
    {{K::kCylinderIndexed, 0, -1, -1, -1, 0x0, 0, -1}, 1,
     "cylinder-indexed at disk 0: every track i holds cylinder i, head 0: a single-sided table indexed by cylinder; the strict reading takes track i as cylinder i / 2, head i % 2; the forgiving reading takes track i as cylinder i, head 0 (track 2i)",
     "Every track i holds cylinder i, head 0: a single-sided table indexed by cylinder."},
    {{K::kUnknownStatus, 0, 14, 2, 9300, 0x5, 0, -1}, 2,
     "unknown-status at disk 0 track 14 record 2 offset 9300: status 0x05 is none of the documented values; the strict reading reads the data as if sound; the forgiving reading keeps the record and its status as stored",
     "Status 0x05 is none of the documented values (2 times)."},
    {{K::kPast64Disks, 64, -1, -1, 4000000, 0x40, 64, 64}, 1,
     "past-64-disks at image offset 4000000: disk 64 and those after it are past the first 64: readers limited to 64 disks, d88mus among them, do not see them; the strict reading reads the first 64 disks only; the forgiving reading keeps every disk; 'd88edit split' writes each as an image of its own",
     "The image holds more than 64 disks. d88mus run on the whole image reads only the first 64; the page shows them all."},
    {{K::kJunkBetween, 1, -1, -1, 22448, 300, 0xFF, -1}, 1,
     "junk-between at disk 1 offset 22448: 300 bytes (0xFF first) that form no disk before this disk; the strict reading reads the next disk from where those bytes start; the forgiving reading skips them and reads the disk after them",
     "Between two disks stand 300 bytes that belong to no disk; the page skips them and reads the disk after them."},
    {{K::kRecordsOmitted, 0, 163, -1, 5000, 65536, 1024, 10747740}, 1,
     "records-omitted at disk 0 track 163 offset 5000: 65536 records found, 1024 kept: the disk holds more than the 10747740 a disk keeps; the strict reading walks them all; the forgiving reading lists the 1024 kept; the repair refuses the disk",
     "The disk holds more sectors than the page keeps; one track is shown in part."},
    {{K::kEmptyTrack, 0, 5, -1, 22448, 0, 0, -1}, 1,
     "empty-track at disk 0 track 5 offset 22448: no record stands where the track starts (a placeholder); the strict reading reads a track of no sectors there; the forgiving reading takes the track as absent; the repair writes none",
     "The track table lists one track that holds no sectors (a placeholder). Harmless; a repaired image leaves it out."},
    {{K::kManyRecords, 0, 2, -1, 9392, 300, 255, -1}, 1,
     "many-records at disk 0 track 2 offset 9392: 300 records, more than the 255 a controller formats on a track; the strict reading reads them all; the forgiving reading keeps them all",
     "A track holds more sectors than a floppy controller can format (300). The image was probably not copied from a real disk there."},
    {{K::kPastMedia, 0, 84, -1, 30000, 84, 84, 2}, 1,
     "past-media at disk 0 track 84 offset 30000: 2 tracks from track 84 hold records; a 2D disk holds tracks 0-83; the strict reading reads them; the forgiving reading keeps them; readers of 2D disks may not see them",
     "The disk, marked 2D, holds tracks past the 84 a 2D disk has; some programs and emulators do not read them."},
    {{K::kMissingSectors, 0, 3, -1, 13744, 4, 16, 2}, 1,
     "missing-sectors at disk 0 track 3 offset 13744: 2 of R 1-16 missing, the first R 4; the strict reading finds no sector there; the forgiving reading finds none either: the sectors are not in the image",
     "Sectors are missing from one track; a file that uses them cannot be read whole. If the music is incomplete, copy the original floppy again."},
    {{K::kHiddenRecords, 0, 2, -1, 9392, 8, 15312, -1}, 1,
     "hidden-records at disk 0 track 2 offset 9392: 8 sectors of this track (the first at offset 15312) stand inside the data of a record whose fields are broken; the strict reading walks to them by the broken record's data size; the forgiving reading keeps them as records of the track, after the others",
     "On one track, sectors stand inside a damaged sector's data; the page finds them there as d88mus does, and a repaired image keeps them as sectors."},
};

// Runs each row through both forms of the report, then checks that the rows between them cover the
// library's whole set of kinds.
TEST(ReportTest, EachKindAsALineAndASentence) {
  // A set, so two rows of one kind count once and cannot hide a kind that has no row.
  std::set<int> kinds;
  for (const KindCase& c : kKindCases) {
    const fg::Finding f = findingOf(c.fields);
    // Used only to label a failure, since the loop gives no other hint of which row it was on.
    const char* name = fg::findingKindName(f.kind);
    kinds.insert(static_cast<int>(f.kind));
    EXPECT_EQ(report::findingLine(f, kDisks), c.line) << name;
    // The finding is passed along with the kind because some sentences quote its fields; without
    // it the trailing-padding row could not say 300 bytes.
    EXPECT_EQ(report::plainFinding(f.kind, c.count, &f), c.plain) << name;
  }
  // Adding a kind to the library without adding a row above fails here, even though every existing
  // row still matches.
  EXPECT_EQ(kinds.size(), static_cast<size_t>(fg::kFindingKinds)) << "a kind has no case";
}

// Every kind of the library's table, whatever its fields: a unique stable
// name, and words for each part of its explanation and its sentence.
TEST(ReportTest, EveryKindHasANameAndWords) {
  std::set<std::string> names;
  // Counts through the enum by number, so it relies on the kinds running from 0 to kFindingKinds -
  // 1 without gaps.
  for (int k = 0; k < fg::kFindingKinds; ++k) {
    const fg::FindingKindInfo* info = fg::findingKindInfo(static_cast<K>(k));
    // ASSERT rather than EXPECT, because the lines below read through this pointer and must not
    // run when it is null.
    ASSERT_NE(info, nullptr) << k;
    // The entry found must describe the kind asked for; a table out of step with the enum would
    // give one kind another's name and level.
    EXPECT_EQ(static_cast<int>(info->kind), k);
    const std::string name = info->name;
    // insert reports false in second when the name is already in the set, which is how a repeated
    // name is caught.
    EXPECT_TRUE(names.insert(name).second) << name << " twice";
    // npos means that no character falls outside the list, so a capital, a space or an underscore
    // fails. The names stand as a single word at the head of each technical line.
    EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-"),
              std::string::npos)
        << name;
    EXPECT_NE(fg::findingLevelName(info->level), nullptr) << name;
    // Only the kind is set. The words must come out non-empty with default fields too, not just
    // with the sensible values of the table above.
    fg::Finding f;
    f.kind = info->kind;
    const report::Explanation e = report::explain(f);
    // Any one empty part fails the check; the message names the kind but not which part it was.
    EXPECT_FALSE(e.meaning.empty() || e.strict.empty() || e.repair.empty()) << name;
    EXPECT_FALSE(report::plainFinding(f.kind, 1, &f).empty()) << name;
    // The other way of calling it: a count above one and no finding at hand. Kinds whose sentence
    // needs a finding's values must still give some text and must not read through the null
    // pointer.
    EXPECT_FALSE(report::plainFinding(f.kind, 2, nullptr).empty()) << name;
  }
  // The first number past the last kind. The lookup has to answer null for it instead of reading
  // beyond its table.
  EXPECT_EQ(fg::findingKindInfo(static_cast<K>(fg::kFindingKinds)), nullptr);
  // The same number again: a kind the table does not know counts as not framing.
  EXPECT_FALSE(fg::isFraming(static_cast<K>(fg::kFindingKinds)));
}

// Covers how the place is put together when parts are missing, the summary line for findings left
// out, and the plain sentences at their edge counts. The comparisons cut with substr look only at
// the place, so the wording after it can change freely.
TEST(ReportTest, PlacesAndCounts) {
  // Record and offset are -1, so the place ends after the track.
  fg::Finding f = findingOf({K::kCrcError, 1, 7, -1, -1, 0xA0, 0, -1});
  // Only the parts a finding has; a disk past the reading's is the image's.
  EXPECT_EQ(report::findingLine(f, 2).substr(0, 29), "crc-error at disk 1 track 7: ");
  // The same finding in a reading of one disk: index 1 is no longer below the count, so "disk 1"
  // turns into "image".
  EXPECT_EQ(report::findingLine(f, 1).substr(0, 27), "crc-error at image track 7:");
  // A finding tied to no disk reads the same way as one whose index is past the count.
  f.disk = -1;
  EXPECT_EQ(report::findingLine(f, 2).substr(0, 26), "crc-error at image track 7");
  // The initializer holds kind, disk, track and the number left out. This is technical text, so
  // 65525 is printed without a thousands comma, unlike in the plain sentences.
  EXPECT_EQ(report::moreLine({K::kNoData, 0, 3, 65525}, 1),
            "... and 65525 more no-data at disk 0 track 3");
  // Disk 1 is past a reading of one disk and the track is -1, so the place shrinks to "image"
  // alone.
  EXPECT_EQ(report::moreLine({K::kTrailingData, 1, -1, 2}, 1),
            "... and 2 more trailing-data at image");
  // Plain sentences: one and many, thousands grouped, and a kind of no
  // sentence of its own whose findings were all only counted.
  EXPECT_EQ(report::plainFinding(K::kNoData, 1, &f),
            "One sector holds no data: the original could not be read there.");
  // The plural changes the verb as well as the noun, "hold" for "holds", and the sentence needs no
  // finding because it quotes nothing but the count.
  EXPECT_EQ(report::plainFinding(K::kNoData, 1234567, nullptr),
            "1,234,567 sectors hold no data: the original could not be read there.");
  // The byte count comes from the finding's value, 300 in the table above; with no finding it
  // reads 0.
  EXPECT_EQ(report::plainFinding(K::kTrailingPadding, 1, nullptr),
            "The file ends with 0 bytes of filler after the last disk. Harmless.");
  // With a finding this kind shows its technical meaning, which is built from the fields. Without
  // one there are no fields to quote, so the text falls back to the kind's name and the count.
  EXPECT_EQ(report::plainFinding(K::kShortTable, 1000, nullptr),
            "Something unusual (short-table) (1,000 times).");
  // The same fallback for a single finding, where the "times" part is dropped.
  EXPECT_EQ(report::plainFinding(K::kIdMismatch, 1, nullptr), "Something unusual (id-mismatch).");
}

// Nothing is cut at a fixed length: explanations, lines and names are as
// long as their values make them.
TEST(ReportTest, NothingIsCut) {
  // Numbers at their widest make this meaning longer than 160 bytes.
  const fg::Finding past =
      findingOf({K::kPast64Disks, 64, -1, -1, -1, UINT64_MAX, UINT64_MAX, 64});
  // UINT64_MAX has 20 digits and appears three times in this meaning, once from value and twice
  // from expected.
  const std::string meaning = report::explain(past).meaning;
  // Makes sure the example really is longer than 160 bytes; if the wording were shortened, the
  // comparison below could pass without testing a long text.
  EXPECT_GT(meaning.size(), 160u);
  EXPECT_EQ(meaning,
            "disk 18446744073709551615 and those after it are past the first "
            "18446744073709551615: readers limited to 18446744073709551615 disks, "
            "d88mus among them, do not see them");
  // With 65 disks, index 64 is inside the reading, so the place says "disk 64" where the table's
  // row says "image". The strict part takes its 64 from strictValue, apart from the huge numbers
  // in the meaning.
  const std::string line = report::findingLine(past, 65);
  EXPECT_EQ(line, "past-64-disks at disk 64: " + meaning +
                      "; the strict reading reads the first 64 disks only; the forgiving reading "
                      "keeps every disk; 'd88edit split' writes each as an image of its own");
  // A 600-byte text, and 600 bytes that each become four.
  const std::string long600(600, 'x');
  // The result is 602 characters, so format has to size its output by what the arguments produce.
  EXPECT_EQ(report::format("[%s]", long600.c_str()), "[" + long600 + "]");
  EXPECT_EQ(report::escaped(long600), long600);
  std::string four;
  // Each turn adds four characters, a backslash, x, 0 and 1, which makes 2400 for the 600 input
  // bytes.
  for (int i = 0; i < 600; ++i) four += "\\x01";
  EXPECT_EQ(report::escaped(std::string(600, '\x01')), four);
}

// The two header bytes share one way of writing: hex with the name in brackets in the full form,
// the name alone in the brief form, and bare hex when the brief form has no name to give.
TEST(ReportTest, HeaderBytesKnownAndUnknown) {
  struct Case {
    // Picks the function under test. The same byte reads differently in each: 0x00 is "off" for
    // write protect and "2D" for media.
    bool media;
    int byte;
    const char* full;
    const char* brief;
  } const cases[] = {
      {false, 0x00, "0x00 (off)", "off"},   {false, 0x10, "0x10 (on)", "on"},
      {false, 0x01, "0x01 (unknown)", "0x01"}, {false, 0xFF, "0xFF (unknown)", "0xFF"},
      {true, 0x00, "0x00 (2D)", "2D"},      {true, 0x20, "0x20 (2HD)", "2HD"},
      {true, 0x40, "0x40 (1DD)", "1DD"},    {true, 0x55, "0x55 (unknown)", "0x55"},
  };
  for (const Case& c : cases) {
    // Both functions have the same signature, so the conditional yields one function pointer and a
    // single loop serves both.
    const auto text = c.media ? report::mediaText : report::writeProtectText;
    EXPECT_EQ(text(c.byte, false), c.full) << c.byte;
    EXPECT_EQ(text(c.byte, true), c.brief) << c.byte;
  }
  // The helper with a name supplied by the caller; 0x0A also shows that the hex has two digits and
  // capital letters.
  EXPECT_EQ(report::headerByteText(0x0A, "named", false), "0x0A (named)");
  // A null name in the brief form leaves just the hex, with no "unknown" beside it.
  EXPECT_EQ(report::headerByteText(0x0A, nullptr, true), "0x0A");
}

// Keeps two steps apart: nameBytes decides where the name ends and changes nothing, and escaped
// then makes those bytes printable.
TEST(ReportTest, NamesEscapedAndRaw) {
  d88::DiskHeader header;
  // Chosen to hit each rule once or more: a quote, a backslash, control bytes, bytes above 0x7F,
  // 0x7F itself and a trailing space. The zero at index 10 ends the name, so the Z after it must
  // not appear in any result.
  const uint8_t name[] = {'A', '"', '\\', 0x1B, '[', 0x0A, 0x82, 0xA0, 0x7F, ' ', 0x00, 'Z'};
  std::copy(std::begin(name), std::end(name), header.name);
  // The raw bytes up to the first zero: no escaping, nothing after it.
  const std::string raw = report::nameBytes(header);
  // The length 10 is given so that the comparison covers exactly the bytes before the zero, with
  // the trailing space still in place.
  EXPECT_EQ(raw, std::string("A\"\\\x1B[\n\x82\xA0\x7F ", 10));
  // By default a quote and a backslash each get a backslash in front and unprintable bytes become
  // \x with two hex digits. The line feed is written \x0A, not \n, and the space is left alone.
  EXPECT_EQ(report::escaped(raw), "A\\\"\\\\\\x1B[\\x0A\\x82\\xA0\\x7F ");
  // kAsIs changes the treatment of the quote only; the backslash is still doubled, so a \x in the
  // output can be told from one that stood in the name.
  EXPECT_EQ(report::escaped(raw, report::Quotes::kAsIs),
            "A\"\\\\\\x1B[\\x0A\\x82\\xA0\\x7F ");
  // Sixteen bytes with no zero: the name is all sixteen.
  std::fill(std::begin(header.name), std::end(header.name), uint8_t{0xE5});
  // The field need not hold a terminator, so nameBytes has to stop at its 16 bytes and not run on
  // into the rest of the header.
  EXPECT_EQ(report::nameBytes(header), std::string(16, '\xE5'));
  // 16 bytes of 0xE5 at four characters each make 64.
  EXPECT_EQ(report::escaped(report::nameBytes(header)).size(), 64u);
}

}  // namespace

// utf8OrEscaped returns wholly valid UTF-8 as it came, backslashes included. Once any byte has to
// be escaped, real backslashes are doubled as well, so that they cannot be mistaken for the start
// of an escape.
TEST(ReportTest, JsonTextKeepsValidUtf8AndEscapesOnlyTheRest) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string text;
  };
  // Valid pieces stay even next to bad bytes: C3 A9 80 keeps its first two bytes and escapes the
  // 80, and the 79 in the Shift_JIS row stays as y. Well-shaped sequences can still be invalid: C0
  // AF is a slash in two bytes, ED A0 80 encodes U+D800, and F4 90 80 80 encodes U+110000. The
  // literal "a\xFF" is split before "b.d88" because a hex escape would take the b as another
  // digit.
  const Case cases[] = {
      {"ASCII with a backslash", "a\\b.d88", "a\\b.d88"},
      {"two-, three- and four-byte forms", "\xC3\xA9\xE9\x9F\xB3\xF0\x9F\x8E\xB5",
       "\xC3\xA9\xE9\x9F\xB3\xF0\x9F\x8E\xB5"},
      {"a stray byte", "a\xFF" "b.d88", "a\\xFFb.d88"},
      {"a backslash beside a stray byte", "\\\xFF", "\\\\\\xFF"},
      {"Shift_JIS bytes", "\x89\xB9\x8A\x79", "\\x89\\xB9\\x8A" "y"},
      {"an overlong slash", "\xC0\xAF", "\\xC0\\xAF"},
      {"a surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
      {"a sequence cut short", "ok\xE9\x9F", "ok\\xE9\\x9F"},
      {"valid text beside a stray byte", "\xC3\xA9\x80", "\xC3\xA9\\x80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(report::utf8OrEscaped(c.bytes), c.text) << c.what;
  }
}
