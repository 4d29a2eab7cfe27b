// d88info as a process: its layout, its findings in text and JSON, the
// music blocks, its options and its exit statuses, and how it holds up on
// hostile input and failing streams.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "d88/forgiving.h"
#include "testing/forgiving_fixtures.h"
#include "testing/support/image_builder.h"
#include "testing/support/run_process.h"
#include "testing/support/scratch_dir.h"

#ifndef D88INFO_PATH
#error "D88INFO_PATH names the program under test"
#endif

namespace {

using d88test::Bytes;
using d88test::Disk;
using nlohmann::json;

// The same string serves as the file to execute and as argv[0], and shell() passes it on as $0, so
// a different path from the build reaches every way of starting the program.
const std::string kProgram = D88INFO_PATH;
// The whole text that follows an option error on standard error. The --help output opens with a
// different usage line, so a change to the program's short usage has to be copied here, where the
// error table appends it to its messages.
const std::string kUsage =
    "Usage: d88info [-s | --json] [-a] [-d N] [--kind 1|2] [--] IMAGE\n";

// Each test has its own scratch directory and the program runs inside it. That is why tests pass
// bare names such as disk.d88 and can compare messages exactly, with no temporary path in them.
class D88infoTest : public ::testing::Test {
 protected:
  // Puts an image into the scratch directory. Tests that loop over several inputs call it again
  // under the same name and count on the new bytes replacing the old ones.
  std::string image(const Bytes& bytes, const std::string& name = "disk.d88") {
    const std::string path = dir_.file(name);
    d88test::writeFile(path, bytes);
    return path;
  }
  // The arguments are taken by value so that argv[0] can be put in front of them; callers list
  // just the words a user would type after the program name.
  d88test::ProcessResult run(std::vector<std::string> args) {
    args.insert(args.begin(), kProgram);
    return d88test::runProcess(kProgram, args, dir_.path());
  }
  // Through the shell, for redirections and limits: d88info is $0's
  // program, the words follow.
  d88test::ProcessResult shell(const std::string& script) {
    // With sh -c, the word after the script becomes $0, which is why scripts write "$0" for the
    // program. Scripts that start it with exec replace the shell, so the status that comes back is
    // the program's own and not one the shell made from it.
    return d88test::runProcess("/bin/sh", {"/bin/sh", "-c", script, kProgram},
                               dir_.path());
  }
  // Declared in the fixture, so it exists before a test body starts and goes away after it; tests
  // that need directories, FIFOs or oddly named files reach it through dir_.file().
  d88test::ScratchDir dir_;
};

// A final newline adds no empty line at the end, and text without one still yields its last line.
// Empty text gives an empty vector, so callers that use back() check for that first.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Two small disks: a Disk A of two tracks and a 2HD disk carrying neither
// signature, named with bytes that must be escaped.
Bytes twoDisks() {
  // Removing tracks 2 to 4 and cutting track 1 to R1-4 leaves none of the sectors that the seven
  // music blocks are made of, since the first block starts at track 1 R9. The damage is all in the
  // blocks: the disk itself stays well formed, with no findings.
  Disk a = d88test::diskA(0);
  a.tracks.erase(2);
  a.tracks.erase(3);
  a.tracks.erase(4);
  a.tracks[1].resize(4);
  // The count in each record is brought down to the four sectors left, so that the track agrees
  // with itself and the expected output can say "findings none".
  for (auto& rec : a.tracks[1]) rec.count = 4;
  a.name = "MUSIC";
  Disk b;
  b.name = "A\"B\\\x82\xA0";
  b.media = 0x20;
  b.writeProtect = 0x10;
  b.tracks[0] = d88test::standardTrack(0, 1, 2, 3);
  // Swapped so that the image order is R2, R1. A listing sorted by sector number would print "1 2"
  // and fail the tests that expect "2 1".
  std::swap(b.tracks[0][0], b.tracks[0][1]);
  return d88test::buildImage({a, b});
}

TEST_F(D88infoTest, ShowsEveryDiskAndTrack) {
  image(twoDisks());
  const auto r = run({"disk.d88"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Disk 0: 688 + 16 * 272 + 4 * 272 = 6128 bytes.
  std::string blocks;
  // The seven blocks in order, index 0 to 6, each half a track. Track 1 R1-8 belongs to none of
  // them, so the four sectors left on track 1 do not make any block less empty.
  const char* ranges[] = {"track 1 R9-16", "track 2 R1-8",  "track 2 R9-16",
                          "track 3 R1-8",  "track 3 R9-16", "track 4 R1-8",
                          "track 4 R9-16"};
  // The index gives both the name and the range: i = 4 is MUS04 with track 3 R9-16. A block with
  // all eight sectors gone gets one line for the whole range instead of eight lines for the
  // sectors.
  for (int i = 0; i < 7; ++i) {
    const std::string name = "MUS0" + std::to_string(i);
    blocks += "    " + name + "  " + ranges[i] +
              "  8 of 8 sectors missing, short or flagged; d88mus writes no "
              "file\n    " +
              name + ": " + ranges[i] + " missing\n";
  }
  // The complete output is compared, so spacing, order and wording are all fixed here. Disk 1
  // starts where disk 0 ends, at 6128, and its size is 688 + 2 * (16 + 1024) = 2768. It carries no
  // signature, hence no music block lines.
  EXPECT_EQ(
      r.out,
      "disk.d88: 2 disks\n"
      "disk 0\n"
      "  offset         0 (0x00000000)\n"
      "  name           \"MUSIC\"\n"
      "  write protect  0x00 (off)\n"
      "  media          0x00 (2D)\n"
      "  size           6128 (0x000017F0)\n"
      "  header         688 bytes, 164 track entries\n"
      "  first sector   Disk A signature\n"
      "  tracks         2 present\n"
      "  track    C   H  recs  N      R in image order\n"
      "      0    0   0    16  1      1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n"
      "      1    0   1     4  1      1 2 3 4\n"
      "  music blocks   Disk A (as d88mus reads them)\n" +
          blocks +
          "  findings       none\n"
          "disk 1\n"
          "  offset         6128 (0x000017F0)\n"
          "  name           \"A\\\"B\\\\\\x82\\xA0\"\n"
          "  write protect  0x10 (on)\n"
          "  media          0x20 (2HD)\n"
          "  size           2768 (0x00000AD0)\n"
          "  header         688 bytes, 164 track entries\n"
          "  first sector   absent\n"
          "  tracks         1 present\n"
          "  track    C   H  recs  N      R in image order\n"
          "      0    0   0     2  3      2 1\n"
          "  findings       none\n");
}

TEST_F(D88infoTest, Summary) {
  image(twoDisks());
  auto r = run({"-s", "disk.d88"});
  EXPECT_EQ(r.status, 0);
  std::string blocks;
  // The same ranges as in the full view, but the summary has no "8 of 8 sectors" line for a block
  // that is wholly missing, just the line that says which range is gone.
  const char* ranges[] = {"track 1 R9-16", "track 2 R1-8",  "track 2 R9-16",
                          "track 3 R1-8",  "track 3 R9-16", "track 4 R1-8",
                          "track 4 R9-16"};
  for (int i = 0; i < 7; ++i) {
    blocks += "  MUS0" + std::to_string(i) + ": " + ranges[i] + " missing\n";
  }
  // One line for each disk, with its block lines directly below it. Disk 1 has none, so its line
  // ends the output; the name is escaped exactly as in the full view.
  EXPECT_EQ(r.out,
            "disk 0  offset 0  size 6128  2D  wp off  2 tracks  0 findings  "
            "Disk A signature  \"MUSIC\"\n" +
                blocks +
                "disk 1  offset 6128  size 2768  2HD  wp on  1 tracks  0 "
                "findings  absent  \"A\\\"B\\\\\\x82\\xA0\"\n");
}

// The write-protect and media bytes through one formatter each: the summary
// and the full view agree on a byte that is neither on nor off.
TEST_F(D88infoTest, OddHeaderBytesShownAlikeInBothViews) {
  // Neither byte has a name the views know, so each must come out as its number.
  Disk d = d88test::plainDisk(0);
  d.writeProtect = 0x01;
  d.media = 0x55;
  image(d88test::buildImage({d}));
  const auto full = run({"disk.d88"});
  EXPECT_NE(full.out.find("  write protect  0x01 (unknown)\n"),
            std::string::npos);
  EXPECT_NE(full.out.find("  media          0x55 (unknown)\n"),
            std::string::npos);
  // The summary drops the word "unknown" and prints the number in the place where a known byte
  // would give 2D or off. The two spaces on either side in the pattern make sure it stands there
  // alone.
  const auto summary = run({"-s", "disk.d88"});
  EXPECT_NE(summary.out.find("  0x55  wp 0x01  "), std::string::npos)
      << summary.out;
}

// A music disk with a flagged, a short and a missing sector: each shown
// under the block d88mus cuts it into, with what d88mus would write.
TEST_F(D88infoTest, MusicBlocksShowDamagedSectors) {
  // The damage below is spread so that each block has at most one problem. Records sit in the
  // vector from index 0, so R12 is index 11, and R12 on track 3 lies in MUS04.
  Disk m = d88test::diskA(3);
  m.tracks[3][11].status = 0xB0;
  // Index 2 is R3. The next line lowers the count in the remaining records to 15, so that the
  // track agrees with what it holds and the gap is seen through the block alone.
  m.tracks[4].erase(m.tracks[4].begin() + 2);
  for (auto& rec : m.tracks[4]) rec.count = 15;
  // R13 keeps 100 of its 256 bytes. The block is written up to the first sector that is not whole:
  // R9 to R12 give 4 * 256 = 1024, and the 100 bytes are not added. In the same way the missing R3
  // on track 4 leaves R1 and R2, 2 * 256 = 512.
  m.tracks[1][12].data.resize(100);
  // A flag on a sector that has all its data is reported but cuts nothing, so the expected line
  // for MUS01 has no "d88mus writes" part.
  m.tracks[2][1].deleted = 0x10;
  image(d88test::buildImage({m}));
  const auto r = run({"disk.d88"});
  EXPECT_EQ(r.status, 0);
  // Each line is looked for on its own, so this fixes the wording and indentation but not the
  // order of the blocks. MUS02 is included to show what a block without damage looks like.
  for (const std::string line : {
           "  music blocks   Disk A (as d88mus reads them)\n",
           "    MUS00  track 1 R9-16  1 of 8 sectors missing, short or "
           "flagged; d88mus writes 1024 of 2048 bytes\n",
           "    MUS00: track 1 R13 short (100 of 256 bytes)\n",
           "    MUS01  track 2 R1-8  1 of 8 sectors missing, short or "
           "flagged\n",
           "    MUS01: track 2 R2 deleted data\n",
           "    MUS02  track 2 R9-16  all sectors sound\n",
           "    MUS04: track 3 R12 data CRC error (status 0xB0)\n",
           "    MUS05  track 4 R1-8  1 of 8 sectors missing, short or flagged; "
           "d88mus writes 512 of 2048 bytes\n",
           "    MUS05: track 4 R3 missing\n",
       }) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "in:\n" << r.out;
  }
  const auto s = run({"-s", "disk.d88"});
  // The leading newline and two spaces pin the summary's indentation; the full view puts four
  // spaces before the same words.
  EXPECT_NE(s.out.find("\n  MUS04: track 3 R12 data CRC error (status 0xB0)\n"),
            std::string::npos)
      << s.out;
  const json doc = json::parse(run({"--json", "disk.d88"}).out);
  const json& blocks = doc["disks"][0]["music_blocks"];
  ASSERT_EQ(blocks.size(), 7u);
  EXPECT_EQ(blocks[4]["name"], "MUS04");
  // The flagged sector counts as whole, so the block keeps its full length of 8 * 256 = 2048 bytes
  // although it has one problem.
  EXPECT_EQ(blocks[4]["bytes"], 2048);
  ASSERT_EQ(blocks[4]["problems"].size(), 1u);
  EXPECT_EQ(blocks[4]["problems"][0]["r"], 12);
  EXPECT_EQ(blocks[4]["problems"][0]["problem"],
            "data CRC error (status 0xB0)");
  EXPECT_EQ(doc["disks"][0]["kind"], "disk-a");
}

// Every flag byte of a music-block sector is named, whatever its value, in
// the text and in JSON; a flagged sector is still whole to d88mus.
TEST_F(D88infoTest, EveryFlagByteOfABlockSectorIsNamed) {
  // One sector with the status byte and the deleted-data byte to put into it, and the words
  // expected for that pair. The field r is the sector number as shown, so it is one more than the
  // index in the track.
  struct FlagCase {
    int track, r;
    uint8_t status, deleted;
    const char* problem;
  };
  // Sorted by track and then by R, because the list is compared at the end with the problems in
  // the order the JSON gives them. Each sector must lie inside a block, so on track 1 the numbers
  // start from 9. Once the status says deleted data, the other byte is shown by its value, even
  // when that is 0x10.
  const FlagCase cases[] = {
      {1, 10, 0x10, 0x00, "deleted data (status 0x10)"},
      {1, 12, 0x05, 0x00, "unknown status 0x05"},
      {1, 14, 0xFF, 0x00, "unknown status 0xFF"},
      {2, 2, 0xA0, 0x00, "ID CRC error (status 0xA0)"},
      {2, 4, 0xE0, 0x00, "no address mark (status 0xE0)"},
      {2, 6, 0xF0, 0x00, "no data mark (status 0xF0)"},
      {2, 10, 0x00, 0x10, "deleted data"},
      {2, 12, 0x00, 0x01, "deleted-data byte 0x01"},
      {3, 2, 0xB0, 0x10, "data CRC error (status 0xB0), deleted data"},
      {3, 4, 0x10, 0x10, "deleted data (status 0x10), deleted-data byte 0x10"},
      {3, 6, 0x10, 0x80, "deleted data (status 0x10), deleted-data byte 0x80"},
  };
  Disk m = d88test::diskA(5);
  for (const FlagCase& c : cases) {
    m.tracks[c.track][static_cast<size_t>(c.r - 1)].status = c.status;
    m.tracks[c.track][static_cast<size_t>(c.r - 1)].deleted = c.deleted;
  }
  image(d88test::buildImage({m}));
  const auto full = run({"disk.d88"});
  EXPECT_EQ(full.status, 0);
  std::vector<std::string> problems;
  for (const FlagCase& c : cases) {
    const std::string line = ": track " + std::to_string(c.track) + " R" +
                             std::to_string(c.r) + " " + c.problem + "\n";
    EXPECT_NE(full.out.find(line), std::string::npos) << line << full.out;
    problems.push_back(c.problem);
  }
  // The descriptions already contain the word status; this catches a message put together twice,
  // as in "status (status 0x05)".
  EXPECT_EQ(full.out.find("status (status"), std::string::npos) << full.out;
  const json doc = json::parse(run({"--json", "disk.d88"}).out);
  std::vector<std::string> shown;
  for (const json& b : doc["disks"][0]["music_blocks"]) {
    // None of these flags shortens a block, so the bytes d88mus would write equal the block's
    // length in every one of them.
    EXPECT_EQ(b["bytes"], b["length"]) << b.dump();
    for (const json& p : b["problems"]) shown.push_back(p["problem"]);
  }
  // Comparing the whole lists also fails on a problem reported for a sector that was left alone,
  // which the searches in the text above would not notice.
  EXPECT_EQ(shown, problems);
}

// Where the strict reading misses the first sector (a size field of 0
// makes every track absent to it), both views are named.
TEST_F(D88infoTest, FirstSectorOfBothReadings) {
  Disk d = d88test::diskA(4);
  d.sizeField = 0;
  image(d88test::buildImage({d}));
  const auto r = run({"disk.d88"});
  EXPECT_NE(r.out.find("  first sector   Disk A signature  [the strict "
                       "reading: absent]\n"),
            std::string::npos)
      << r.out;
  // The block lines follow the strict reading, which is how d88mus sees the disk: its tracks are
  // absent there, so the whole range is missing even though the signature was found by the other
  // reading.
  EXPECT_NE(r.out.find("    MUS00: track 1 R9-16 missing\n"),
            std::string::npos);
  const json doc = json::parse(run({"--json", "disk.d88"}).out);
  EXPECT_EQ(doc["disks"][0]["kind"], "disk-a");
  EXPECT_TRUE(doc["disks"][0]["strict_kind"].is_null());
  // With a size of 0 the strict reading does not move forward and meets the same disk again until
  // it stops at 64, while the image holds one.
  EXPECT_EQ(doc["strict_disk_count"], 64);
}

// Each kind of finding, from its fixture: one line in the full view and in
// the summary, naming the kind and the place, and the same in JSON.
class D88infoKindTest
    : public D88infoTest,
      public ::testing::WithParamInterface<d88test::KindCase> {};

// Rebuilds from a JSON finding the words the text views use for its place. Members that are null
// are left out: disk 0, track 3, no record and offset 688 give "disk 0 track 3 offset 688", and a
// finding without a disk starts with "image".
std::string placeText(const json& f) {
  std::string text = f["disk"].is_null()
                         ? std::string("image")
                         : "disk " + std::to_string(f["disk"].get<int>());
  if (!f["track"].is_null()) text += " track " + f["track"].dump();
  if (!f["record"].is_null()) text += " record " + f["record"].dump();
  if (!f["offset"].is_null()) text += " offset " + f["offset"].dump();
  return text;
}

// The JSON is the middle term: the expected findings are looked up in it, and each text view is
// then searched for the line made from the JSON finding. A wording change that reaches one view
// and not another fails here.
TEST_P(D88infoKindTest, ShownInTextAndJson) {
  const d88test::KindCase& c = GetParam();
  image(c.make());
  const auto full = run({"disk.d88"});
  const auto summary = run({"-s", "disk.d88"});
  const auto js = run({"--json", "disk.d88"});
  // Of all the kinds, just an implausible header makes the image no D88 image and gives exit
  // status 1. Other findings are news about a readable image and leave the status at 0.
  const bool implausible =
      !c.findings.empty() &&
      c.findings[0].kind == d88::forgiving::FindingKind::kImplausibleHeader;
  // The three views must agree on status and standard error, whatever they print on standard
  // output.
  for (const auto* r : {&full, &summary, &js}) {
    EXPECT_EQ(r->status, implausible ? 1 : 0);
    EXPECT_EQ(r->err,
              implausible ? "d88info: disk.d88: not a D88 image\n" : "");
  }
  const json doc = json::parse(js.out);
  EXPECT_EQ(doc["image"], "disk.d88");
  ASSERT_EQ(doc["disks"].size(), static_cast<size_t>(c.disks));
  // The number is compared as well as the content, so a fixture that sets off an extra finding
  // fails even when every expected one is there.
  ASSERT_EQ(doc["findings"].size(), c.findings.size());
  EXPECT_TRUE(doc["findings_omitted"].empty());
  for (const d88test::ExpectedFinding& want : c.findings) {
    const std::string kind = d88::forgiving::findingKindName(want.kind);
    bool found = false;
    for (const json& f : doc["findings"]) {
      if (f["kind"] != kind) continue;
      // A negative track or record in the expectation means that the finding has none, which the
      // JSON shows as null. The search goes on after a match, so every finding that fits is
      // checked.
      if (want.track < 0 ? !f["track"].is_null() : f["track"] != want.track) {
        continue;
      }
      if (want.record < 0 ? !f["record"].is_null()
                          : f["record"] != want.record) {
        continue;
      }
      found = true;
      // An image-level finding (no disk of that index) has no disk.
      EXPECT_EQ(f["disk"].is_null(),
                c.disks == 0 ||
                    want.kind == d88::forgiving::FindingKind::kTrailingData ||
                    want.kind == d88::forgiving::FindingKind::kTrailingPadding)
          << f.dump();
      // Both numbers must be there and not negative for every kind, so that a consumer can read
      // them without knowing the kind first.
      EXPECT_TRUE(f["value"].is_number_unsigned()) << f.dump();
      EXPECT_TRUE(f["expected"].is_number_unsigned()) << f.dump();
      // The same finding as one line of each text view.
      const std::string line =
          kind + " at " + placeText(f) + ": " +
          f["message"].get<std::string>() + "; the strict reading " +
          f["strict"].get<std::string>() + "; the forgiving reading " +
          f["repair"].get<std::string>() + "\n";
      // The newline and four spaces in front, with the newline that ends the line, make this a
      // whole line of the full view. The summary uses two spaces.
      EXPECT_NE(full.out.find("\n    " + line), std::string::npos)
          << line << "in:\n"
          << full.out;
      EXPECT_NE(summary.out.find("\n  " + line), std::string::npos)
          << line << "in:\n"
          << summary.out;
    }
    EXPECT_TRUE(found) << kind << " track " << want.track << " record "
                       << want.record << " in\n"
                       << js.out;
  }
  // The disks and their tracks agree with the full view.
  for (const json& d : doc["disks"]) {
    // The searches below start from this heading, so the lines of an earlier disk cannot stand in
    // for this one's.
    const std::string head = "disk " + d["index"].dump() + "\n";
    const size_t at = full.out.find(head);
    ASSERT_NE(at, std::string::npos) << full.out;
    const std::string tracks =
        "  tracks         " + std::to_string(d["tracks"].size()) + " present\n";
    EXPECT_NE(full.out.find(tracks, at), std::string::npos);
    EXPECT_NE(full.out.find("  size           " + d["size"].dump() + " ", at),
              std::string::npos);
  }
  if (c.disks > 0) {
    EXPECT_EQ(doc["disks"][0]["header_size"], c.headerSize);
    // The total takes the record count of every track, those that share records included, since
    // the fixture's expected number counts them too.
    uint64_t records = 0;
    for (const json& t : doc["disks"][0]["tracks"]) {
      records += t["record_count"].get<uint64_t>();
      // A track that shares another's records lists none of its own.
      if (t.contains("shares_records_with") &&
          !t["shares_records_with"].is_null() &&
          t["shares_records_with"] != t["index"]) {
        continue;
      }
      // What is listed and what is left out must add up to the count. This holds whether or not
      // the list was cut: 64 listed and 65471 omitted make 65535.
      EXPECT_EQ(t["records"].size() + t["records_omitted"].get<size_t>(),
                t["record_count"].get<size_t>());
    }
    EXPECT_EQ(records, c.records);
  }
}

// The lambda gives each case its own test name. GoogleTest wants these unique and made of letters,
// digits and underscores, which a new fixture's name has to respect.
INSTANTIATE_TEST_SUITE_P(Kinds, D88infoKindTest,
                         ::testing::ValuesIn(d88test::kindCases()),
                         [](const auto& p) {
                           return std::string(p.param.name);
                         });

TEST_F(D88infoTest, JsonHoldsEveryField) {
  image(twoDisks());
  const json doc = json::parse(run({"--json", "disk.d88"}).out);
  ASSERT_EQ(doc["disks"].size(), 2u);
  const json& b = doc["disks"][1];
  EXPECT_EQ(b["index"], 1);
  EXPECT_EQ(b["offset"], 6128);
  // Only the backslash and the bytes that are no text are escaped.
  EXPECT_EQ(b["name"], "A\"B\\\\\\x82\\xA0");
  EXPECT_EQ(b["write_protect"], 0x10);
  EXPECT_EQ(b["media"], 0x20);
  EXPECT_EQ(b["media_name"], "2HD");
  EXPECT_EQ(b["size_field"], 2768);
  EXPECT_EQ(b["size"], 2768);
  EXPECT_EQ(b["header_size"], 688);
  EXPECT_TRUE(b["kind"].is_null());
  ASSERT_EQ(b["tracks"].size(), 1u);
  const json& t = b["tracks"][0];
  EXPECT_EQ(t["index"], 0);
  // Offsets in the JSON count from the start of the image, not of the disk: disk 1 starts at 6128
  // and its first track follows the 688 header bytes, at 6816.
  EXPECT_EQ(t["offset"], 6128 + 688);
  ASSERT_EQ(t["records"].size(), 2u);
  const json& r = t["records"][0];
  // The first record in the image is R2 because of the swap in twoDisks(). Comparing the whole
  // object also fails on a member added to the records later.
  EXPECT_EQ(r, json::parse(R"({"c":0,"h":0,"r":2,"n":3,"count":2,
      "density":0,"deleted":0,"status":0,"data_size":1024,"offset":6816})"));
  EXPECT_EQ(doc["disks"][0]["kind"], "disk-a");
  EXPECT_TRUE(doc["findings"].empty());
  // -d picks one disk.
  const json one = json::parse(run({"--json", "-d1", "disk.d88"}).out);
  // The array shrinks to one entry but the disk keeps its own number, so consumers must read
  // "index" and not rely on the position in the array.
  ASSERT_EQ(one["disks"].size(), 1u);
  EXPECT_EQ(one["disks"][0]["index"], 1);
}

// The 1 MB record bomb (see the image builder): every view lists a bounded
// part of it and counts the rest.
using d88test::recordBomb;

TEST_F(D88infoTest, RecordBombIsListedInPart) {
  image(recordBomb());
  const auto full = run({"disk.d88"});
  EXPECT_EQ(full.status, 0);
  // The chain has 65535 records. The full view lists 64 of them and then gives the number left,
  // 65535 - 64 = 65471.
  EXPECT_NE(full.out.find("      0    0   0  65535  1      1 1 1"),
            std::string::npos);
  EXPECT_NE(full.out.find(" 1 ... and 65471 more\n"), std::string::npos);
  // The last of the 164 entries is track 163, cylinder 81 and head 1, as 2 * 81 + 1 = 163. Its
  // records are those of track 0, so it points there instead of listing them again.
  EXPECT_NE(full.out.find("    163   81   1  65535  1      (the records of "
                          "track 0)\n"),
            std::string::npos);
  // Each of the 65535 records gives a finding of this kind. Ten are printed, which the loop below
  // counts, and 65535 - 10 = 65525 are left for this line.
  EXPECT_NE(full.out.find("    ... and 65525 more no-data at disk 0 track 0\n"),
            std::string::npos);
  int noData = 0;
  for (const std::string& line : lines(full.out)) {
    // Calling rfind with position 0 tries the match at the start of the string alone, so it serves
    // as a "starts with" test. Later tests use the same form on the whole output.
    if (line.rfind("    no-data at ", 0) == 0) ++noData;
  }
  EXPECT_EQ(noData, 10);
  const auto summary = run({"-s", "disk.d88"});
  // A loose limit on purpose: it is there to show that the summary does not grow with the number
  // of records, not to fix its exact length.
  EXPECT_LT(lines(summary.out).size(), 40u);
  const json doc = json::parse(run({"--json", "disk.d88"}).out);
  const json& tracks = doc["disks"][0]["tracks"];
  ASSERT_EQ(tracks.size(), 164u);
  EXPECT_EQ(tracks[0]["records"].size(), 64u);
  EXPECT_EQ(tracks[0]["records_omitted"], 65535 - 64);
  EXPECT_EQ(tracks[5]["shares_records_with"], 0);
  // A track that shares its records has an empty list and names the track that holds them, so a
  // consumer has to follow "shares_records_with" to get at them.
  EXPECT_TRUE(tracks[5]["records"].empty());
  bool counted = false;
  // The flag matters because an entry that is absent altogether would otherwise pass: the count
  // inside the loop is checked just when the entry is found.
  for (const json& o : doc["findings_omitted"]) {
    if (o["kind"] == "no-data" && o["track"] == 0) {
      EXPECT_EQ(o["count"], 65525);
      counted = true;
    }
  }
  EXPECT_TRUE(counted);
}

// With --all every record the reading keeps is listed, in the full view and
// in JSON, laid out as a whole dump(1); the findings keep their caps.
TEST_F(D88infoTest, AllListsEveryRecordOfTheBomb) {
  image(recordBomb());
  const auto full = run({"--all", "disk.d88"});
  EXPECT_EQ(full.status, 0) << full.err;
  std::string rs;
  // Builds the list for the whole chain, one " 1" for each record. Each piece brings its own
  // space, so the line searched for below has five spaces before it where the shorter pattern in
  // the test above has six.
  for (uint32_t i = 0; i < d88test::kRecordBombChain; ++i) rs += " 1";
  EXPECT_NE(full.out.find("\n      0    0   0  65535  1     " + rs + "\n"),
            std::string::npos);
  EXPECT_EQ(full.out.find(" 1 ... and "), std::string::npos);
  EXPECT_NE(full.out.find("    ... and 65525 more no-data at disk 0 track 0\n"),
            std::string::npos);
  const auto js = run({"--json", "-a", "disk.d88"});
  EXPECT_EQ(js.status, 0) << js.err;
  // The ordered type keeps the members as the program wrote them. The plain one sorts them by
  // name, and dumping it again would not give back the same bytes.
  const auto doc = nlohmann::ordered_json::parse(js.out);
  EXPECT_EQ(doc.dump(1) + "\n", js.out);
  const auto& tracks = doc["disks"][0]["tracks"];
  ASSERT_EQ(tracks.size(), 164u);
  EXPECT_EQ(tracks[0]["records"].size(), d88test::kRecordBombChain);
  EXPECT_EQ(tracks[0]["records_omitted"], 0);
  // The records of the bomb are bare headers without data, so each starts 16 bytes after the one
  // before. Checking the last two shows that the list runs to the end of the chain with true
  // offsets.
  EXPECT_EQ(tracks[0]["records"][65534]["offset"],
            tracks[0]["records"][65533]["offset"].get<uint64_t>() + 16);
  EXPECT_TRUE(tracks[1]["records"].empty());
  EXPECT_EQ(tracks[1]["shares_records_with"], 0);
  const auto capped =
      nlohmann::ordered_json::parse(run({"--json", "disk.d88"}).out);
  // The option widens the lists of records and nothing else: findings and the counts of those left
  // out must equal the ones from a run without it.
  EXPECT_EQ(doc["findings"], capped["findings"]);
  EXPECT_EQ(doc["findings_omitted"], capped["findings_omitted"]);
}

// The JSON document for consumers: its schema and the tool's version first,
// each finding's numbers as numbers, and the image's own findings with no
// disk (and "image" in the text views, which name no disk that is not
// there).
TEST_F(D88infoTest, JsonForConsumers) {
  Disk d = d88test::plainDisk(2);
  // The two faults land at different levels: the size field gives a finding on disk 0, the 1500
  // padding bytes behind it give one on the image as a whole.
  d.sizeField = 0;
  const Bytes disk = d88test::buildImage({d});
  image(d88test::withTrailing(disk, 1500, 0x1A));
  const auto js = run({"--json", "disk.d88"});
  EXPECT_EQ(js.status, 0) << js.err;
  const auto doc = nlohmann::ordered_json::parse(js.out);
  EXPECT_EQ(doc.dump(1) + "\n", js.out);
  std::vector<std::string> keys;
  for (const auto& member : doc.items()) keys.push_back(member.key());
  // The order is part of the contract, with the schema first. A new member, even one added at the
  // end, has to be entered here.
  EXPECT_EQ(keys, (std::vector<std::string>{"schema", "version", "image",
                                            "strict_disk_count", "disks",
                                            "findings", "findings_omitted"}));
  EXPECT_EQ(doc["schema"], 1);
  EXPECT_EQ(doc["version"], D88MUS_VERSION);
  ASSERT_EQ(doc["findings"].size(), 2u);
  const std::string size = std::to_string(disk.size());
  // The expected text is parsed and dumped again, so the line breaks and spaces in the literal do
  // not count while the order of its members does. The size is filled in from the built disk, as
  // the fixture decides it.
  EXPECT_EQ(doc["findings"][0].dump(),
            nlohmann::ordered_json::parse(
                R"({"kind": "size-mismatch", "disk": 0, "track": null,
                    "record": null, "offset": 0, "value": 0, "expected": )" +
                size +
                R"(, "message": "the disk-size field is 0; the disk )"
                R"(ends after )" +
                size +
                R"( bytes", "strict": "reads the same disk again, up to 64 )"
                R"(times", "repair": "takes the disk to end after )" +
                size + R"( bytes"})")
                .dump());
  const auto& pad = doc["findings"][1];
  EXPECT_EQ(pad["kind"], "trailing-padding");
  EXPECT_TRUE(pad["disk"].is_null());
  // The padding starts where the disk ends. For this kind, "value" is the number of padding bytes
  // and "expected" is the byte they are filled with.
  EXPECT_EQ(pad["offset"], disk.size());
  EXPECT_EQ(pad["value"], 1500);
  EXPECT_EQ(pad["expected"], 0x1A);
  const std::string line = "trailing-padding at image offset " + size + ": ";
  EXPECT_NE(run({"disk.d88"}).out.find("\n    " + line), std::string::npos);
  // The summary counts findings by owner: the image heading says 1 although the document holds
  // two, because the other one belongs to disk 0.
  EXPECT_NE(run({"-s", "disk.d88"}).out.find("\nimage  1 findings\n  " + line),
            std::string::npos);
}

#if defined(__SANITIZE_ADDRESS__)
#define D88INFO_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports the sanitizer through __has_feature, GCC through the macro tested above. The check
// is nested because a compiler without __has_feature could not parse the call in the same
// condition.
#define D88INFO_UNDER_ASAN 1
#endif
#endif

// Under a memory limit d88info either shows the bomb or says it ran out of
// memory and exits 1; it never aborts.
TEST_F(D88infoTest, OutOfMemoryIsAnErrorNotAnAbort) {
#ifdef D88INFO_UNDER_ASAN
  GTEST_SKIP() << "the sanitizer reserves more address space than the limits";
#endif
  if (std::getenv("D88MUS_WRAPPER") != nullptr) GTEST_SKIP() << "wrapped";
  image(recordBomb());
  // Both outcomes are counted, and at the end each must have occurred at least once. Otherwise
  // limits that are all too low or all too high would let the test pass without showing anything.
  int outOfMemory = 0, shown = 0;
  // In kilobytes, from too little to plenty. If the program's need for memory changes much, this
  // range has to move with it so that it still covers both outcomes.
  for (const int kb :
       {8000, 12000, 16000, 20000, 24000, 32000, 48000, 64000, 100000}) {
    for (const char* mode : {"", "--json"}) {
      // The limit is set in the shell and inherited through exec, so it applies to the program
      // from its first instruction. The output is thrown away because just the status and the
      // error line matter here.
      const auto r = shell("ulimit -v " + std::to_string(kb) +
                           " && exec \"$0\" " + mode + " disk.d88 >/dev/null");
      EXPECT_NE(r.status, -1) << kb << " " << mode << ": " << r.err;
      if (r.status == 1) {
        EXPECT_EQ(r.err, "d88info: disk.d88: out of memory\n") << kb << " " << mode;
        ++outOfMemory;
      } else if (r.status == 0) {
        EXPECT_EQ(r.err, "");
        ++shown;
      } else if (r.status != 127) {  // the limit can stop the loader itself
        ADD_FAILURE() << kb << " " << mode << ": status " << r.status << " "
                      << r.err;
      }
    }
  }
  EXPECT_GT(outOfMemory, 0);
  EXPECT_GT(shown, 0);
}

// --kind shows the blocks d88mus cuts with that DiskNo, every disk handled
// as that kind: as the full view's block lines, as the summary's too, and
// in JSON with the kind forced named. Without it nothing of the sort shows.
TEST_F(D88infoTest, KindShowsTheBlocksAForcedDiskNoCuts) {
  // A disk of the other kind is used on purpose: --kind 1 has to cut Disk A's blocks from it in
  // spite of its signature.
  Disk b = d88test::diskB(1);
  d88test::Record& r12 = b.tracks[3][11];  // MUS04's R12 (track 3 R9-16)
  r12.status = 0xB0;
  Disk plain = d88test::plainDisk(2);
  plain.tracks[0][15].data.resize(100);  // MUS07's R16
  image(d88test::buildImage({b, plain}));

  // The block lines are written once without indentation and then shifted for each view, so the
  // full view and the summary are held to the same words. A flagged sector is still whole, so
  // MUS04 has no "d88mus writes" part.
  std::string mus;
  const char* ranges[] = {"track 1 R9-16", "track 2 R1-8",  "track 2 R9-16",
                          "track 3 R1-8",  "track 3 R9-16", "track 4 R1-8",
                          "track 4 R9-16"};
  for (int i = 0; i < 7; ++i) {
    mus += "MUS0" + std::to_string(i) + "  " + ranges[i] +
           (i == 4 ? "  1 of 8 sectors missing, short or flagged\n"
                     "MUS04: track 3 R12 data CRC error (status 0xB0)\n"
                   : "  all sectors sound\n");
  }
  // Puts the same prefix before every line; the full view needs four spaces and the summary two.
  const auto indented = [](const std::string& text, const std::string& by) {
    std::string out;
    for (const std::string& line : lines(text)) out += by + line + "\n";
    return out;
  };
  const auto full = run({"--kind", "1", "-d0", "disk.d88"});
  EXPECT_EQ(full.status, 0) << full.err;
  EXPECT_NE(full.out.find("  music blocks   Disk A (as d88mus reads them, "
                          "with DiskNo 1)\n" +
                          indented(mus, "    ")),
            std::string::npos)
      << full.out;
  const auto summary = run({"--kind=1", "-s", "-d0", "disk.d88"});
  EXPECT_NE(summary.out.find(indented(mus, "  ")), std::string::npos)
      << summary.out;

  const auto both = run({"--kind", "2", "-s", "disk.d88"});
  // Disk 0's line must come before disk 1's heading. If the line is not found, find returns npos,
  // the largest value there is, and the comparison fails as well.
  const size_t sound =
      both.out.find("\n  MUS07  track 0 R9-16  all sectors sound\n");
  EXPECT_LT(sound, both.out.find("disk 1  ")) << both.out;  // disk 0's
  // With DiskNo 2 a single block is cut, from track 0 R9-16. On disk 1 its last sector is short,
  // so the seven before it are what is written: 7 * 256 = 1792.
  EXPECT_NE(both.out.find("  MUS07  track 0 R9-16  1 of 8 sectors missing, "
                          "short or flagged; d88mus writes 1792 of 2048 "
                          "bytes\n  MUS07: track 0 R16 short (100 of 256 "
                          "bytes)\n"),
            std::string::npos)
      << both.out;

  const auto doc = json::parse(run({"--json", "--kind", "2", "disk.d88"}).out);
  EXPECT_EQ(doc["forced_kind"], "disk-b");
  ASSERT_EQ(doc["disks"].size(), 2u);
  EXPECT_EQ(doc["disks"][0]["kind"], "disk-b");
  // "kind" still tells what the disk itself says, here nothing, while "forced_kind" at the top
  // explains where its blocks come from. Mixing the two would make a disk without a signature look
  // like one that has it.
  EXPECT_EQ(doc["disks"][1]["kind"], nullptr);  // its own, unforced
  for (const auto& d : doc["disks"]) {
    ASSERT_EQ(d["music_blocks"].size(), 1u);
    EXPECT_EQ(d["music_blocks"][0]["name"], "MUS07");
  }
  EXPECT_EQ(doc["disks"][1]["music_blocks"][0]["bytes"], 1792);
  const auto forcedA = json::parse(run({"--json", "--kind=1", "disk.d88"}).out);
  EXPECT_EQ(forcedA["forced_kind"], "disk-a");
  EXPECT_EQ(forcedA["disks"][1]["music_blocks"].size(), 7u);

  const auto own = run({"-s", "disk.d88"});
  // Even disk 0, which is of the second kind by its own signature, lists no blocks here, so MUS07
  // comes from the option alone.
  EXPECT_EQ(own.out.find("  MUS07  "), std::string::npos) << own.out;
  EXPECT_EQ(own.out.find("DiskNo"), std::string::npos);
  EXPECT_FALSE(
      json::parse(run({"--json", "disk.d88"}).out).contains("forced_kind"));
}

// A disk that the strict reading takes otherwise ends with the fix to run,
// where d88edit fix would write the image (the rule of d88edit's hints):
// in both text views, on that disk alone; not where fix refuses.
TEST_F(D88infoTest, AStrictlyMisreadDiskEndsWithTheFixToRun) {
  Disk sizeless = d88test::diskA(2);
  sizeless.sizeField = 0;  // the strict reading finds its tracks absent
  // The name has a space so that the command in the hint must quote it; without the quotes a user
  // who copies it would give d88edit two names.
  image(d88test::buildImage({d88test::diskB(1), sizeless}), "two disks.d88");
  const std::string fix =
      "d88edit fix 'two disks.d88' -o FIXED.d88, then d88mus FIXED.d88\n";
  const auto full = run({"two disks.d88"});
  EXPECT_EQ(full.status, 0) << full.err;
  const size_t disk1 = full.out.find("disk 1\n");
  const size_t hint = full.out.find("  repair         " + fix);
  ASSERT_NE(disk1, std::string::npos);
  EXPECT_NE(hint, std::string::npos) << full.out;
  EXPECT_GT(hint, disk1);                              // not on disk 0
  // The label column "  repair         " is 17 characters wide, 2 + 6 + 9. Added to the position
  // of the line and the length of the command, it must reach exactly the end of the output.
  EXPECT_EQ(hint + 17 + fix.size(), full.out.size());  // it ends disk 1
  const auto summary = run({"-s", "two disks.d88"});
  const std::vector<std::string> said = lines(summary.out);
  ASSERT_FALSE(said.empty());
  EXPECT_EQ(said.back() + "\n", "  repair: " + fix);
  // The first and the last occurrence are the same one, so the hint is given once for the image
  // and not under disk 0 too.
  EXPECT_EQ(summary.out.find("repair"), summary.out.rfind("repair"));

  // A sound image gets no hint; nor one fix refuses (65 disks: the strict
  // reading does not reach the last).
  image(d88test::buildImage({d88test::diskA(1)}), "sound.d88");
  EXPECT_EQ(run({"sound.d88"}).out.find("repair"), std::string::npos);
  std::vector<Disk> many;
  // Disks 0 to 64 make 65, one more than the strict reading takes, so the disk picked below is the
  // one it does not reach.
  for (int i = 0; i < 65; ++i) {
    Disk d;
    d.tracks[0] = d88test::standardTrack(0, i, 1);
    many.push_back(d);
  }
  image(d88test::buildImage(many), "many.d88");
  const auto past = run({"-s", "-d", "64", "many.d88"});
  EXPECT_EQ(past.status, 0) << past.err;
  EXPECT_NE(past.out.find("disk 64"), std::string::npos);
  EXPECT_EQ(past.out.find("repair"), std::string::npos) << past.out;
}

// On a terminal the text views fold their long lines to its width, and say
// the same words; a pipe gets one finding to a line, and JSON is never
// folded. The terminal is script(1)'s, 80 columns wide.
TEST_F(D88infoTest, ATerminalGetsLongLinesFolded) {
  // Tries out script(1) with a command that does nothing. If it is not installed or cannot set up
  // a terminal, the test is skipped instead of failing for a reason outside the program.
  if (shell("script -q -c true /dev/null </dev/null >/dev/null 2>&1").status !=
      0) {
    GTEST_SKIP() << "no script(1) or no terminal to give d88info";
  }
  Disk a = d88test::diskA(1);
  a.sizeField = 0;
  a.tracks[3][11].status = 0xB0;  // track 3 R12
  image(d88test::buildImage({a}));
  // Splits at any white space, so line breaks and indentation drop out of the comparison. Folding
  // may move words to another line but must not split, lose or repeat one.
  const auto words = [](const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
  };
  for (const char* view : {"-s", "-d0"}) {
    const auto piped = run({view, "disk.d88"});
    // The outer shell fills in $0 inside the double quotes, and the single quotes then protect the
    // path from the inner shell. The width is set in the new terminal before the program starts
    // there.
    const auto tty = shell(std::string("script -q -c \"stty cols 80; '$0' ") +
                           view + " disk.d88\" /dev/null");
    ASSERT_EQ(tty.status, 0) << tty.err;
    std::string shown;
    // A terminal turns each newline into a carriage return and a newline. The carriage return
    // would count as a column and make a line of exactly 80 look too wide.
    for (const char ch : tty.out) {
      if (ch != '\r') shown += ch;
    }
    size_t widest = 0;
    for (const std::string& line : lines(shown)) {
      widest = std::max(widest, line.size());
    }
    EXPECT_LE(widest, 80u) << shown;
    // Without this the test would also pass if no line were long enough to fold.
    EXPECT_GT(lines(shown).size(), lines(piped.out).size()) << view;
    EXPECT_EQ(words(shown), words(piped.out)) << view;
  }
  for (const std::string& line : lines(run({"-s", "disk.d88"}).out)) {
    if (line.find("crc-error") != std::string::npos) {
      // Confirms that the finding is too long for the terminal and that a pipe still gets it in
      // one piece, which is what line-based tools need.
      EXPECT_GT(line.size(), 80u);  // one finding, one line
    }
  }
}

// ---- Options as users type them ----

struct OptionCase {
  const char* name;
  std::vector<std::string> args;
  const char* starts;  // what the output starts with
  bool onlyDisk1;      // the output shows disk 1 and not disk 0
};

// GoogleTest finds this by argument type when it prints a parameter. Without it the report would
// show the raw bytes of the struct, which say nothing about the case.
void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class D88infoOptionTest : public D88infoTest,
                          public ::testing::WithParamInterface<OptionCase> {};

TEST_P(D88infoOptionTest, Accepted) {
  image(twoDisks());
  // A second image whose name starts with a dash, for the cases that put "--" before it; without
  // "--" the name would be read as options.
  image(twoDisks(), "-file.d88");
  const OptionCase& c = GetParam();
  const auto r = run(c.args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind(c.starts, 0), 0u) << r.out;
  if (c.onlyDisk1) {
    EXPECT_EQ(r.out.find("disk 0"), std::string::npos) << r.out;
  }
}

// The cases keep bare pointers into these two strings, so they have to stay objects of namespace
// scope that live as long as the tests do.
const std::string kFull1 = "disk.d88: 2 disks\ndisk 1\n";
const std::string kSummary1 = "disk 1  offset 6128";

// Different spellings of one request share the same expected start, so a spelling that is parsed
// differently stands out. The version is joined to its neighbours as adjacent literals, so
// D88MUS_VERSION has to be a string literal.
INSTANTIATE_TEST_SUITE_P(
    Forms, D88infoOptionTest,
    ::testing::Values(
        OptionCase{"AttachedShort", {"-d1", "disk.d88"}, kFull1.c_str(), true},
        OptionCase{
            "SeparateShort", {"-d", "1", "disk.d88"}, kFull1.c_str(), true},
        OptionCase{
            "LongEquals", {"--disk=1", "disk.d88"}, kFull1.c_str(), true},
        OptionCase{
            "LongSeparate", {"--disk", "1", "disk.d88"}, kFull1.c_str(), true},
        OptionCase{
            "CombinedAttached", {"-sd1", "disk.d88"}, kSummary1.c_str(), true},
        OptionCase{"CombinedSeparate",
                   {"-sd", "1", "disk.d88"},
                   kSummary1.c_str(),
                   true},
        OptionCase{"AfterTheImage",
                   {"disk.d88", "-s", "-d", "1"},
                   kSummary1.c_str(),
                   true},
        OptionCase{"LongSummary",
                   {"--summary", "disk.d88"},
                   "disk 0  offset 0",
                   false},
        OptionCase{"DashDashBeforeADashName",
                   {"--", "-file.d88"},
                   "-file.d88: 2 disks\n",
                   false},
        OptionCase{"OptionsThenDashDash",
                   {"-d", "1", "--", "-file.d88"},
                   "-file.d88: 2 disks\ndisk 1\n",
                   true},
        OptionCase{"Json",
                   {"--json", "--disk=1", "disk.d88"},
                   "{\n \"schema\": 1,\n \"version\": \"" D88MUS_VERSION
                   "\",\n \"image\": \"disk.d88\"",
                   true},
        OptionCase{"All", {"-a", "-d1", "disk.d88"}, kFull1.c_str(), true},
        OptionCase{"LongAllWithJson",
                   {"--all", "--json", "disk.d88"},
                   "{\n \"schema\": 1,",
                   false},
        OptionCase{"Help",
                   {"--help"},
                   "Usage: d88info [OPTION]... [--] IMAGE\n",
                   false},
        OptionCase{"ShortHelp",
                   {"-h"},
                   "Usage: d88info [OPTION]... [--] IMAGE\n",
                   false},
        OptionCase{
            "Version", {"--version"}, "d88info " D88MUS_VERSION "\n", false},
        OptionCase{
            "ShortVersion", {"-V"}, "d88info " D88MUS_VERSION "\n", false}),
    [](const auto& p) { return std::string(p.param.name); });

// The error text is compared as a whole and is a std::string, because many cases build it by
// adding the usage text to a message.
struct ErrorCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::string err;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class D88infoErrorTest : public D88infoTest,
                         public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(D88infoErrorTest, ReportsOnStderr) {
  image(twoDisks());
  std::filesystem::create_directory(dir_.file("folder"));
  const auto r = run(GetParam().args);
  EXPECT_EQ(r.status, GetParam().status);
  // Nothing may appear on standard output when a run fails in one of these ways, so a script that
  // captures it does not take part of an answer for a whole one.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, GetParam().err);
}

// Shared by all the ways of giving no usable disk number. A missing value, an empty one, a leading
// space and either sign are refused alike, so only plain digits get through.
const std::string kDiskWants =
    "d88info: -d wants a disk number (0, 1, ...)\n" + kUsage;
const std::string kKindWants =
    "d88info: --kind wants 1 (Disk A) or 2 (Disk B / User Disk)\n" + kUsage;

// Status 2 is for mistakes in the command line and comes with the usage text; 1 is for an image
// that cannot be read and 3 for a disk that is not in it, both with one line. In DiskNegative the
// word "-1" is taken as the value of -d, not as another option.
INSTANTIATE_TEST_SUITE_P(
    Cases, D88infoErrorTest,
    ::testing::Values(
        ErrorCase{"NoImage", {}, 2, "d88info: no image given\n" + kUsage},
        ErrorCase{"UnknownOption",
                  {"-x", "disk.d88"},
                  2,
                  "d88info: unknown option '-x'\n" + kUsage},
        ErrorCase{"UnknownInACluster",
                  {"-sx", "disk.d88"},
                  2,
                  "d88info: unknown option '-x'\n" + kUsage},
        ErrorCase{"UnknownLongOption",
                  {"--disks=1", "disk.d88"},
                  2,
                  "d88info: unknown option '--disks'\n" + kUsage},
        ErrorCase{"ValueForAFlag",
                  {"--summary=yes", "disk.d88"},
                  2,
                  "d88info: option '--summary' takes no value\n" + kUsage},
        ErrorCase{
            "SummaryAndJson",
            {"-s", "--json", "disk.d88"},
            2,
            "d88info: --summary and --json do not go together\n" + kUsage},
        ErrorCase{"SummaryAndAll",
                  {"-sa", "disk.d88"},
                  2,
                  "d88info: --summary and --all do not go together\n" + kUsage},
        ErrorCase{"TwoImages",
                  {"disk.d88", "disk.d88"},
                  2,
                  "d88info: one image at a time\n" + kUsage},
        ErrorCase{"DiskWithoutNumber", {"disk.d88", "-d"}, 2, kDiskWants},
        ErrorCase{
            "LongDiskWithoutNumber", {"disk.d88", "--disk"}, 2, kDiskWants},
        ErrorCase{"DiskEmpty", {"--disk=", "disk.d88"}, 2, kDiskWants},
        ErrorCase{
            "DiskSpaceThenNumber", {"--disk= 0", "disk.d88"}, 2, kDiskWants},
        ErrorCase{"DiskNotANumber", {"-d", "one", "disk.d88"}, 2, kDiskWants},
        ErrorCase{"DiskNegative", {"-d", "-1", "disk.d88"}, 2, kDiskWants},
        ErrorCase{"DiskPlusSign", {"-d+1", "disk.d88"}, 2, kDiskWants},
        ErrorCase{"KindWithoutNumber", {"disk.d88", "--kind"}, 2, kKindWants},
        ErrorCase{"KindZero", {"--kind=0", "disk.d88"}, 2, kKindWants},
        ErrorCase{"KindThree", {"--kind", "3", "disk.d88"}, 2, kKindWants},
        ErrorCase{"KindAName", {"--kind", "a", "disk.d88"}, 2, kKindWants},
        ErrorCase{"NoSuchDisk",
                  {"-d", "2", "disk.d88"},
                  3,
                  "d88info: disk.d88: no disk 2 (the image holds 2)\n"},
        ErrorCase{"MissingImage",
                  {"missing.d88"},
                  1,
                  "d88info: missing.d88: cannot open: No such file or "
                  "directory\n"},
        ErrorCase{"DirectoryAsImage",
                  {"folder"},
                  1,
                  "d88info: folder: not a regular file\n"},
        ErrorCase{"DeviceAsImage",
                  {"/dev/zero"},
                  1,
                  "d88info: /dev/zero: not a regular file\n"},
        ErrorCase{"EscapedPathInErrors",
                  {"miss\ning\x82"},
                  1,
                  "d88info: miss\\x0Aing\\x82: cannot open: No such file or "
                  "directory\n"}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- What must never hang, pass for success or go unreported ----

TEST_F(D88infoTest, FifoWithNoWriterIsRefusedAtOnce) {
  ASSERT_EQ(mkfifo(dir_.file("fifo").c_str(), 0600), 0);
  // Opening a FIFO for reading waits until someone opens it for writing. If the program did that,
  // timeout would end it after 20 seconds with its own status, 124, so a hang shows as a failed
  // check and does not stop the test run.
  const auto r = shell("exec timeout 20 \"$0\" fifo");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "d88info: fifo: not a regular file\n");
}

TEST_F(D88infoTest, StandardInputRedirectedFromAFileIsAnImage) {
  image(twoDisks());
  // /dev/stdin stands for the file the shell opened, so the check for a regular file has to go by
  // what the name leads to. The same name with a pipe behind it would be another matter.
  const auto r = shell("exec \"$0\" -s /dev/stdin < disk.d88");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("disk 0  offset 0  size 6128", 0), 0u) << r.out;
}

TEST_F(D88infoTest, FailedStandardOutputExits1) {
  image(twoDisks());
  for (const char* args :
       {"disk.d88", "-s disk.d88", "--json disk.d88", "--help", "--version"}) {
    // Writes to /dev/full fail with "No space left on device". Short output such as the version
    // may stay in a buffer until the end, so the failure has to be noticed when the buffer is
    // flushed as well.
    const auto r = shell(std::string("exec \"$0\" ") + args + " >/dev/full");
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_EQ(r.err, "d88info: standard output: No space left on device\n")
        << args;
    // Here standard output is not open at all. The status is checked but not the message, which
    // may depend on how the failure shows itself.
    const auto closed = shell(std::string("exec \"$0\" ") + args + " >&-");
    EXPECT_EQ(closed.status, 1) << args;
  }
}

TEST_F(D88infoTest, ReadErrorIsReportedAndExits1) {
  // Reading /proc/self/mem at offset 0 fails with EIO: a regular file that
  // cannot be read.
  struct stat st;
  if (stat("/proc/self/mem", &st) != 0 || !S_ISREG(st.st_mode)) {
    GTEST_SKIP() << "no /proc/self/mem";
  }
  const auto r = run({"/proc/self/mem"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "d88info: /proc/self/mem: cannot read: Input/output error\n");
  // Every view says where reading failed; no disk is made up.
  const std::string line =
      "read error at offset 0 (0x00000000): Input/output error; nothing from "
      "there on is shown\n";
  // Standard output still gets the heading and the place of the failure, so a saved report does
  // not look like that of an empty image. The summary has no heading and consists of that line
  // alone.
  EXPECT_EQ(r.out, "/proc/self/mem: 0 disks\n" + line);
  const auto summary = run({"-s", "/proc/self/mem"});
  EXPECT_EQ(summary.status, 1);
  EXPECT_EQ(summary.out, line);
  EXPECT_EQ(summary.err, r.err);
  const auto js = run({"--json", "/proc/self/mem"});
  EXPECT_EQ(js.status, 1);
  EXPECT_EQ(js.err, r.err);
  const json doc = json::parse(js.out);
  // The whole object is compared. A read error has an offset beside its kind and message, which
  // the failures tested further down do not have.
  EXPECT_EQ(doc["error"],
            json({{"kind", "read-error"}, {"offset", 0}, {"message", "Input/output error"}}));
  EXPECT_TRUE(doc["disks"].empty());
  EXPECT_TRUE(doc["findings"].empty());
}

TEST_F(D88infoTest, ImagePathIsShownEscaped) {
  image(twoDisks(), "a\tb\x82.d88");
  const auto r = run({"a\tb\x82.d88"});
  EXPECT_EQ(r.status, 0);
  // The file is opened under its real name and only the display is changed: the tab becomes \x09
  // and the byte 0x82 becomes \x82, so the heading stays on one line and printable.
  EXPECT_EQ(r.out.rfind("a\\x09b\\x82.d88: 2 disks\n", 0), 0u) << r.out;
}

// No line is cut at a fixed length: a 600-character path is shown whole,
// with the disk count after it.
TEST_F(D88infoTest, LongPathIsShownWhole) {
  std::string path;
  // Each part has 200 characters, below the usual limit of 255 for one name, and the directories
  // are made one level at a time. Three parts with their slashes and the file name give 3 * 201 +
  // 8 = 611.
  for (const char c : {'a', 'b', 'c'}) {
    path += std::string(200, c) + "/";
    std::filesystem::create_directory(dir_.file(path));
  }
  path += "disk.d88";
  ASSERT_GE(path.size(), 600u);
  d88test::writeFile(dir_.file(path),
                     d88test::buildImage({d88test::plainDisk(1)}));
  const auto r = run({path});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines(r.out).at(0), path + ": 1 disk");
}

// A track entry that lands at a negative file offset: unreachable for the
// strict reading, and not a present track with no readable record.
TEST_F(D88infoTest, NegativeTrackOffsetIsUnreachable) {
  Disk d = d88test::plainDisk(2);
  // Disk 1 comes after another disk, so its start is added to this entry. 0x7FFFFFF0 is 15 below
  // the largest signed 32-bit number, and any disk start past that makes the sum wrap to a
  // negative offset. The large size field keeps the entry within the disk's stated size.
  d.sizeField = 0x7FFFFFFF;
  d.trackEntries[9] = 0x7FFFFFF0;
  image(d88test::buildImage({d88test::plainDisk(1), d}));
  const auto r = run({"-d1", "disk.d88"});
  EXPECT_EQ(r.status, 0);
  // The five tracks that have data are counted and entry 9 is not, although it is not zero.
  EXPECT_NE(r.out.find("  tracks         5 present\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("    unused-entry at disk 1 track 9 "),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("the strict reading takes the track as unreachable"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("no readable record"), std::string::npos);
}

TEST_F(D88infoTest, ImplausibleHeaderExits1AfterShowingIt) {
  // The text is long enough to fill a disk header, so it is the content that gives it away and not
  // the length. The finding is still printed before the run ends with status 1.
  image(d88test::withText({}, "#!/bin/sh\necho not a disk\n", 3000));
  const auto r = run({"disk.d88"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "d88info: disk.d88: not a D88 image\n");
  EXPECT_EQ(r.out.rfind("disk.d88: 0 disks (the strict reading: ", 0), 0u)
      << r.out;
  EXPECT_NE(r.out.find("image findings   1\n    implausible-header at image "
                       "offset 0: "),
            std::string::npos)
      << r.out;
}

// A file that holds no disk, empty or too short for a disk header, is not a
// D88 image in every view: exit 1 and a line on standard error, so that it
// shows with standard output redirected; with -d there is no disk to show.
TEST_F(D88infoTest, FileHoldingNoDiskIsNotAD88Image) {
  struct Case {
    const char* name;
    Bytes bytes;
    const char* why;
  };
  const std::string text = "notes\n";
  // A header takes 688 bytes, so 687 is the longest file that cannot hold one. Just the empty file
  // gets a reason after the message.
  const Case cases[] = {
      {"empty", {}, ": the file is empty"},
      {"40 zero bytes", Bytes(40, 0), ""},
      {"687 zero bytes", Bytes(687, 0), ""},
      {"a line of text", Bytes(text.begin(), text.end()), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    image(c.bytes, "notes.txt");
    const std::string err =
        std::string("d88info: notes.txt: not a D88 image") + c.why + "\n";
    // The first list spells out its type because the compiler cannot deduce one from the nested
    // braces that follow. The first word of each list then selects what is checked on standard
    // output.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"notes.txt"},
          {"-s", "notes.txt"},
          {"--json", "notes.txt"},
          {"-d0", "notes.txt"}}) {
      SCOPED_TRACE(args[0]);
      const auto r = run(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, err);
      if (args[0] == "--json") {
        EXPECT_TRUE(json::parse(r.out)["disks"].empty());
      } else if (args[0] == "-d0") {
        // Asking for one disk leaves nothing to print, since the image has none; the plain view
        // still gives its heading with 0 disks.
        EXPECT_EQ(r.out, "");
      } else if (args[0] == "notes.txt") {
        EXPECT_EQ(r.out.rfind("notes.txt: 0 disks", 0), 0u) << r.out;
      }
    }
    const auto redirected = shell("exec \"$0\" notes.txt >out");
    EXPECT_EQ(redirected.status, 1);
    EXPECT_EQ(redirected.err, err);
  }
}

}  // namespace

namespace {

// Every failure after the options are read gives, with --json, one
// document: the opening members and "error" with its kind and message (the
// same message on standard error), and the same exit status as the text.
TEST_F(D88infoTest, JsonFailuresWriteOneDocument) {
  image(twoDisks());
  std::filesystem::create_directory(dir_.file("folder"));
  d88test::writeFile(dir_.file("empty.d88"), Bytes{});
  // 900 bytes are more than the 688 of a header, so this file is refused for what it contains,
  // unlike the empty one, whose message says why.
  d88test::writeFile(dir_.file("text.txt"), Bytes(900, 'a'));
  ASSERT_EQ(mkfifo(dir_.file("fifo").c_str(), 0600), 0);
  // One failing run: the arguments without --json, then what both forms must report. The image
  // path comes last in args, as the loop takes it from there for the expected message.
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* kind;
    std::string message;
    bool shown;  // the image's members are there too (disks, findings)
  };
  const std::vector<Case> cases = {
      {{"missing.d88"}, 1, "cannot-open", "cannot open: No such file or directory", false},
      {{"folder"}, 1, "not-regular", "not a regular file", false},
      {{"/dev/null"}, 1, "not-regular", "not a regular file", false},
      {{"fifo"}, 1, "not-regular", "not a regular file", false},
      {{"text.txt"}, 1, "not-d88", "not a D88 image", true},
      {{"-d", "0", "text.txt"}, 1, "not-d88", "not a D88 image", false},
      {{"empty.d88"}, 1, "not-d88", "not a D88 image: the file is empty", true},
      {{"-d", "99", "disk.d88"}, 3, "no-such-disk", "no disk 99 (the image holds 2)", false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const std::string what = c.args.back();
    const auto r = run(args);
    EXPECT_EQ(r.status, c.status) << what;
    EXPECT_EQ(r.err, "d88info: " + c.args.back() + ": " + c.message + "\n") << what;
    // Parsing without exceptions turns bad JSON into a discarded value, so the failure can show
    // the output. Anything after the first document is an error to the parser too, which proves
    // that just one was written.
    const json doc = json::parse(r.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << what << "\n" << r.out;
    EXPECT_EQ(doc["schema"], 1) << what;
    EXPECT_EQ(doc["image"], c.args.back()) << what;
    EXPECT_TRUE(doc["version"].is_string()) << what;
    // An exact comparison: for these failures the error object has a kind and a message and no
    // other member.
    EXPECT_EQ(doc["error"], json({{"kind", c.kind}, {"message", c.message}})) << what;
    EXPECT_EQ(doc.contains("findings"), c.shown) << what;
    // The text view says the same on standard error, and nothing more.
    const auto text = run(c.args);
    EXPECT_EQ(text.status, c.status) << what;
    EXPECT_EQ(text.err, r.err) << what;
  }
  // A usage error stays text.
  const auto usage = run({"--json", "-d"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.out, "");
}

// Standard output that is the image itself is not written: the refusal is
// said on standard error only, and the image stays as it was.
TEST_F(D88infoTest, StandardOutputOntoItsImageIsRefused) {
  image(twoDisks());
  const auto before = d88test::readFile(dir_.file("disk.d88"));
  // The redirections are chosen so that the shell leaves the content alone: 1<> opens for reading
  // and writing without cutting the file, and >> appends. A plain > would empty the image before
  // the program had started.
  for (const char* line : {"exec \"$0\" --json disk.d88 1<>disk.d88",
                           "exec \"$0\" --json disk.d88 >>disk.d88",
                           "exec \"$0\" -s disk.d88 >>disk.d88"}) {
    const auto r = shell(line);
    EXPECT_EQ(r.status, 1) << line;
    EXPECT_EQ(r.err, "d88info: standard output: cannot write: it is the input disk.d88\n")
        << line;
    EXPECT_EQ(d88test::readFile(dir_.file("disk.d88")), before) << line;
  }
}

}  // namespace

namespace {

// The completion in the program folder offers every option the help (made
// from the option rows) names, and no other.
TEST(D88infoCompletionTest, OffersWhatTheRowsHold) {
  // The completion file is found from the path of this source file, so the test needs the source
  // tree in place and a __FILE__ that can be resolved at run time.
  const std::string here = __FILE__;
  const std::string file = here.substr(0, here.rfind('/')) + "/../completion.bash";
  ASSERT_TRUE(std::filesystem::exists(file)) << file;
  // This run and the one below start in the root directory, so the paths of the program and of the
  // completion file have to be absolute.
  const auto help = d88test::runProcess(kProgram, {kProgram, "--help"}, "/");
  // The separator "--" is entered by hand because the option lines of the help do not list it,
  // while the completion is expected to offer it.
  std::set<std::string> expected = {"--"};
  std::istringstream lines(help.out);
  for (std::string line; std::getline(lines, line);) {
    // An option's line: its letter and long name, its value's word, then
    // the description.
    std::istringstream words(line);
    // Reads words until the first that is neither an option nor the value word N. A line such as
    // "-d, --disk N  text" gives -d and --disk, loses the comma, passes N and stops at the text,
    // so dashes in a description are not read as options. A value word other than N needs adding
    // here.
    for (std::string w; words >> w;) {
      if (w.back() == ',') w.pop_back();
      if (w.size() > 1 && w[0] == '-') {
        expected.insert(w);
      } else if (w != "N") {
        break;
      }
    }
  }
  // Does by hand what bash does on Tab: it sets the words typed and the index of the one being
  // completed, here a single dash, then calls the function and prints its candidates one to a
  // line.
  const std::string script =
      "source \"$1\" || exit 1\n"
      "COMP_WORDS=(d88info -); COMP_CWORD=1; COMPREPLY=()\n"
      "_d88info\n"
      "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
  // After the script come its $0, the word "bash", and its $1, the completion file, so a path with
  // spaces needs no quoting inside the script.
  const auto r = d88test::runProcess(
      "/bin/bash", {"/bin/bash", "-c", script, "bash", file}, "/");
  std::set<std::string> offered;
  std::istringstream words(r.out);
  for (std::string w; std::getline(words, w);) {
    // With no candidates printf still prints one blank line; skipping it leaves the set empty, so
    // the comparison shows every option as lacking.
    if (!w.empty()) offered.insert(w);
  }
  // Equal sets cover both directions: an option without completion fails, and so does a completion
  // for an option the help does not name.
  EXPECT_EQ(offered, expected);
}

}  // namespace
