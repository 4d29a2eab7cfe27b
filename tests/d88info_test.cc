// d88info as a process: its layout, its anomaly report, its options and its
// exit statuses.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/image_builder.h"
#include "tests/support/run_process.h"
#include "tests/support/scratch_dir.h"

#ifndef D88INFO_PATH
#error "D88INFO_PATH names the program under test"
#endif

namespace {

using d88test::Bytes;
using d88test::Disk;

const std::string kProgram = D88INFO_PATH;

// Runs the real program inside a scratch directory that is new for each test. Tests put an image
// there and pass its relative name, which keeps the temporary path out of the expected output.
class D88infoTest : public ::testing::Test {
 protected:
  // Uses the same file name each time, so a second call in one test replaces the first image.
  std::string image(const Bytes& bytes) {
    const std::string path = dir_.file("disk.d88");
    d88test::writeFile(path, bytes);
    return path;
  }
  // args is a copy, so putting the program in front as argv[0] leaves the caller's list alone. The
  // scratch directory is the working directory, which is why "disk.d88" is found.
  d88test::ProcessResult run(std::vector<std::string> args) {
    args.insert(args.begin(), kProgram);
    return d88test::runProcess(kProgram, args, dir_.path());
  }
  d88test::ScratchDir dir_;
};

// Two small disks: a Disk A of two tracks and a 2HD disk carrying neither
// signature, named with bytes that must be escaped.
Bytes twoDisks() {
  Disk a = d88test::diskA(0);
  a.tracks.erase(2);
  a.tracks.erase(3);
  a.tracks.erase(4);
  a.tracks[1].resize(4);
  // The count in each remaining record is lowered along with the track, or four records announcing
  // another number would be reported as an anomaly.
  for (auto& rec : a.tracks[1]) rec.count = 4;
  a.name = "MUSIC";
  Disk b;
  // Covers the escapes: the quote and the backslash each get a backslash, and the bytes 0x82 and
  // 0xA0 are printed in hexadecimal.
  b.name = "A\"B\\\x82\xA0";
  b.media = 0x20;
  b.writeProtect = 0x10;
  // Two records of 1024 bytes (N 3) give a size of 688 + 2 * (16 + 1024) = 2768, the figure
  // expected for disk 1.
  b.tracks[0] = d88test::standardTrack(0, 1, 2, 3);
  // Swapped so that the listing must print "2 1": a program that sorted the records would print "1
  // 2".
  std::swap(b.tracks[0][0], b.tracks[0][1]);
  return d88test::buildImage({a, b});
}

TEST_F(D88infoTest, ShowsEveryDiskAndTrack) {
  const std::string path = image(twoDisks());
  const auto r = run({"disk.d88"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Disk 0: 688 + 16 * 272 + 4 * 272 = 6128 bytes.
  EXPECT_EQ(
      r.out,
      "disk.d88: 2 disks\n"
      "disk 0\n"
      "  offset         0 (0x00000000)\n"
      "  name           \"MUSIC\"\n"
      "  write protect  0x00 (off)\n"
      "  media          0x00 (2D)\n"
      "  size           6128 (0x000017F0)\n"
      "  first sector   Disk A signature\n"
      "  tracks         2 present\n"
      "  track    C   H  recs  N      R in image order\n"
      "      0    0   0    16  1      1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n"
      "      1    0   1     4  1      1 2 3 4\n"
      "  anomalies      none\n"
      "disk 1\n"
      "  offset         6128 (0x000017F0)\n"
      "  name           \"A\\\"B\\\\\\x82\\xA0\"\n"
      "  write protect  0x10 (on)\n"
      "  media          0x20 (2HD)\n"
      "  size           2768 (0x00000AD0)\n"
      "  first sector   absent\n"
      "  tracks         1 present\n"
      "  track    C   H  recs  N      R in image order\n"
      "      0    0   0     2  3      2 1\n"
      "  anomalies      none\n");
}

TEST_F(D88infoTest, SummaryAndDiskSelector) {
  image(twoDisks());
  auto r = run({"-s", "disk.d88"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(
      r.out,
      "disk 0  offset 0  size 6128  2D  wp off  2 tracks  0 anomalies  "
      "Disk A signature  \"MUSIC\"\n"
      "disk 1  offset 6128  size 2768  2HD  wp on  1 tracks  0 anomalies  "
      "absent  \"A\\\"B\\\\\\x82\\xA0\"\n");
  r = run({"--summary", "-d", "1", "disk.d88"});
  EXPECT_EQ(r.status, 0);
  // rfind with position 0 matches only at the very start, so the output must open with disk 1.
  EXPECT_EQ(r.out.rfind("disk 1  offset 6128", 0), 0u) << r.out;
  EXPECT_EQ(r.out.find("disk 0"), std::string::npos);
  r = run({"--disk=0", "disk.d88"});
  EXPECT_EQ(r.status, 0);
  // The newline right after the number belongs to the full layout; a summary line goes on with the
  // offset.
  EXPECT_NE(r.out.find("disk 0\n"), std::string::npos);
  EXPECT_EQ(r.out.find("disk 1\n"), std::string::npos);
}

// Puts one anomaly on each of six tracks (0, 1, 2, 3, 4 and 9), which gives the expected count of
// 6. The exit status must still be 0: anomalies are reported, not treated as a failure.
TEST_F(D88infoTest, FlagsAnomalies) {
  Disk d = d88test::plainDisk(0);
  // One record says 2 and the others 16, so the report lists both values.
  d.tracks[1][2].count = 2;         // counts disagree
  // Index 5 is the sixth record, reported as R 6.
  d.tracks[2][5].data.resize(300);  // data size not 256
  // Index 7 takes the number already held by index 2. Track 3 is cylinder 1, head 1, as in the
  // reported ID.
  d.tracks[3][7].r = 3;             // duplicate ID
  d.tracks[4].resize(10);           // 16 announced
  // 0x7FFFFFF0 is 2147483632, the offset in the expected message.
  d.trackEntries[9] = 0x7FFFFFF0u;  // beyond the size
  // Shows up twice in the report: in the first-sector line and as track 0's anomaly.
  d.tracks[0][0].data.resize(240);  // short first sector
  const Bytes bytes = d88test::buildImage({d});
  image(bytes);
  const auto r = run({"disk.d88"});
  EXPECT_EQ(r.status, 0);
  const std::string beyond =
      "    track 9: offset 2147483632 is beyond the disk size " +
      std::to_string(bytes.size()) + " (absent)\n";
  // Each line is looked for on its own, so their order is not checked; the count line guards
  // against extra anomalies.
  for (const std::string& line : std::vector<std::string>{
           std::string("  first sector   neither signature (only 240 bytes)\n"),
           "  anomalies      6\n",
           "    track 0: R 1 has 240 data bytes, not 256 (N 1)\n",
           "    track 1: record counts disagree: 2 16\n",
           "    track 2: R 6 has 300 data bytes, not 256 (N 1)\n",
           "    track 3: duplicate ID C 1 H 1 R 3 N 1\n",
           std::string("    track 4: 16 records announced, 10 found\n"),
           beyond,
       }) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\nin:\n"
                                                   << r.out;
  }
}

TEST_F(D88infoTest, HelpAndVersion) {
  auto r = run({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("Usage: d88info [OPTION]... IMAGE\n", 0), 0u);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(run({"-h"}).out, r.out);
  r = run({"--version"});
  EXPECT_EQ(r.status, 0);
  // D88MUS_VERSION must be a string literal, as it is joined to its neighbours at compile time.
  EXPECT_EQ(r.out, "d88info " D88MUS_VERSION "\n");
  EXPECT_EQ(run({"-V"}).out, r.out);
}

struct ErrorCase {
  const char* name;
  std::vector<std::string> args;
  // 2 for a wrong command line, 1 for an image that cannot be read, 3 for a disk number the image
  // does not hold.
  int status;
  std::string err;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

// Adds the parameter to the existing fixture through WithParamInterface, so the cases keep image,
// run and dir_.
class D88infoErrorTest : public D88infoTest,
                         public ::testing::WithParamInterface<ErrorCase> {};

// Each case finds a valid two-disk image and a directory named folder, so its error comes from the
// arguments alone. Standard output must stay empty.
TEST_P(D88infoErrorTest, ReportsOnStderr) {
  image(twoDisks());
  std::filesystem::create_directory(dir_.file("folder"));
  const auto r = run(GetParam().args);
  EXPECT_EQ(r.status, GetParam().status);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, GetParam().err);
}

// Follows the messages with status 2; the leading newline ends the message line itself.
const std::string kTry = "\nTry 'd88info --help' for more.\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, D88infoErrorTest,
    ::testing::Values(
        ErrorCase{"NoImage", {}, 2, "d88info: no image given" + kTry},
        ErrorCase{"UnknownOption",
                  {"-x", "disk.d88"},
                  2,
                  "d88info: unknown option '-x'" + kTry},
        ErrorCase{"TwoImages",
                  {"disk.d88", "disk.d88"},
                  2,
                  "d88info: one image at a time" + kTry},
        ErrorCase{"DiskWithoutNumber",
                  {"disk.d88", "-d"},
                  2,
                  "d88info: -d wants a disk number (0, 1, ...)" + kTry},
        ErrorCase{"DiskNotANumber",
                  {"-d", "one", "disk.d88"},
                  2,
                  "d88info: -d wants a disk number (0, 1, ...)" + kTry},
        ErrorCase{"DiskNegative",
                  {"-d", "-1", "disk.d88"},
                  2,
                  "d88info: -d wants a disk number (0, 1, ...)" + kTry},
        ErrorCase{"NoSuchDisk",
                  {"-d", "2", "disk.d88"},
                  3,
                  "d88info: disk.d88: no disk 2 (the image holds 2)\n"},
        ErrorCase{"MissingImage",
                  {"missing.d88"},
                  1,
                  "d88info: missing.d88: cannot open or read the image\n"},
        ErrorCase{"DirectoryAsImage",
                  {"folder"},
                  1,
                  "d88info: folder: cannot open or read the image\n"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(D88infoTest, DashDashEndsOptions) {
  // The file is named like the summary option. After "--" it must be taken as an image and shown
  // in the full layout, whose first line names it.
  d88test::writeFile(dir_.file("-s"), twoDisks());
  const auto r = run({"--", "-s"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("-s: 2 disks\n", 0), 0u) << r.out;
}

TEST_F(D88infoTest, EmptyImageHasNoDisks) {
  // A file of zero bytes is a valid image with no disks, not an error.
  image({});
  const auto r = run({"disk.d88"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "disk.d88: 0 disks\n");
}

}  // namespace
