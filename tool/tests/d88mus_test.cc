// End-to-end tests: the built d88mus runs as a process in a scratch
// directory; its exit status, both streams and every file it leaves are
// checked byte for byte.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testing/support/image_builder.h"
#include "testing/support/run_process.h"
#include "testing/support/scratch_dir.h"
#include "tool/tests/expected.h"

#ifndef D88MUS_PATH
#error "D88MUS_PATH names the program under test"
#endif

namespace {

using d88test::Bytes;
using d88test::Disk;

// Serves both as the file to execute and as the first command-line word, so the usage text
// expected from a normal run contains this same path.
const std::string kProgram = D88MUS_PATH;

using d88mus_expected::cutting;
using d88mus_expected::kDiskAMessage;
using d88mus_expected::kDiskBMessage;
using d88mus_expected::kSevenLines;
// "ファイルをオープンできません.\n"
const std::string kCannotOpen =
    "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xF0\x83\x49\x81\x5B\x83\x76\x83\x93"
    "\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1\x2E\x0A";

// The name is a parameter because the expected text follows the word the program was started with:
// kProgram in the usual cases, plain "d88mus" when it gets no words at all.
std::string usageFor(const std::string& program) {
  return "Usage: " + program + " [d88file] (DiskNo.)\n";
}

// nullopt stands for a directory.
using Listing = std::map<std::string, std::optional<Bytes>>;

// Looks one level deep and does not descend into subdirectories. is_directory() follows symbolic
// links, so a link to a regular file is listed like a file with the target's bytes; a test that
// must tell the two apart has to use lstat as well.
Listing listDirectory(const std::string& dir) {
  Listing out;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_directory()) {
      out[name] = std::nullopt;
    } else {
      out[name] = d88test::readFile(entry.path().string());
    }
  }
  return out;
}

// What the Disk A table cuts from a standard disk tagged tag.
Listing diskAFiles(int tag) {
  // The range constructor turns each name and block into an entry that holds a value, so these
  // names are expected as files and not as directories.
  const auto blocks = d88mus_expected::diskABlocks(tag);
  return Listing(blocks.begin(), blocks.end());
}

Listing diskBFiles(int tag) {
  // The last two arguments are the first sector and the number of sectors: 8 sectors from sector
  // 9. At 256 bytes a sector that is 2048 bytes, the full length named in the short-run message
  // further down.
  return {{"MUS07", d88test::patternRun(tag, 0, 0, 9, 8)}};
}

// Works on its own copy, and erasing a name that is not there does nothing. For example,
// diskAFiles(2) without MUS03 and MUS04 leaves the five other names.
Listing without(Listing files, std::initializer_list<const char*> names) {
  for (const char* n : names) files.erase(n);
  return files;
}

// The case tables are built before the scratch directory exists, so they cannot hold the real
// path. A word is replaced when the whole of it equals this text; the comparison is with a
// std::string and so goes by content, not by pointer.
constexpr const char* kImage = "{image}";  // stands for the image's path

// The tables fill this aggregate by position, so the order of the fields is part of its interface.
// Fields with a default come last, which lets most cases stop at files; a case that sets input
// must spell out prepare and noWords first.
struct RunCase {
  // Becomes the end of the test's name through the lambda given to each suite, so it must be
  // unique within its suite and consist of letters, digits and underscores.
  const char* name;
  // An empty value differs from nullopt: it makes a file of zero bytes, which is expected to end
  // with status 0 and no output, while a path with no file behind it gives status 1.
  std::optional<Bytes> image;     // nullopt: no image file is made
  std::vector<std::string> args;  // after the program name
  int status;
  std::string out;
  std::string err;
  Listing files;  // left in the directory
  // Runs after the image is written and before the program starts. It is handed the output
  // directory alone, so it can put things at the output names but cannot change the command line.
  std::function<void(const std::string&)> prepare = nullptr;  // on cwd
  bool noWords = false;  // run with no command-line words at all
  std::string input;     // fed on standard input
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of RunCase.
// Without it, a failure would print the parameter as raw bytes.
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class D88musTest : public ::testing::TestWithParam<RunCase> {};

// Compares in both directions: the first loop finds missing and differing entries, the second
// finds extra ones, such as a leftover temporary file. The checks are non-fatal, so one run
// reports all the differences.
void expectSameListing(const Listing& expected, const Listing& actual) {
  for (const auto& [name, bytes] : expected) {
    auto it = actual.find(name);
    if (it == actual.end()) {
      ADD_FAILURE() << name << " was not written";
      continue;
    }
    // This must come before the comparison below, because dereferencing an empty optional is
    // undefined. Two directories match by being present under the same name; what they contain is
    // not compared.
    if (!bytes.has_value() || !it->second.has_value()) {
      EXPECT_EQ(bytes.has_value(), it->second.has_value())
          << name << ": file and directory mixed up";
      continue;
    }
    // Compares inside EXPECT_TRUE so that a failure prints the short description of the mismatch
    // and not two dumps of several thousand bytes.
    EXPECT_TRUE(*bytes == *it->second)
        << name << ": " << d88test::describeMismatch(*bytes, *it->second);
  }
  for (const auto& entry : actual) {
    EXPECT_TRUE(expected.count(entry.first) != 0)
        << entry.first << " should not have been written";
  }
}

TEST_P(D88musTest, Run) {
  const RunCase& tc = GetParam();
  // With the image in cwd, the listing at the end would count it as an output that should not be
  // there.
  d88test::ScratchDir images;  // the image lives apart from the output
  d88test::ScratchDir cwd;
  // The path is formed even when no image is made; the missing-image case passes it to the program
  // with nothing behind it.
  const std::string imagePath = images.file("disk.d88");
  if (tc.image.has_value()) d88test::writeFile(imagePath, *tc.image);
  if (tc.prepare) tc.prepare(cwd.path());

  std::vector<std::string> argv;
  // With noWords the vector stays empty, so the program lacks even its own name as first word. The
  // file to run is passed to runProcess separately and does not depend on argv.
  if (!tc.noWords) {
    argv.push_back(kProgram);
    for (const std::string& a : tc.args) {
      argv.push_back(a == kImage ? imagePath : a);
    }
  }
  const d88test::ProcessResult r =
      d88test::runProcess(kProgram, argv, cwd.path(), tc.input);
  // These checks are non-fatal on purpose of diagnosis: when the status is wrong, the text of the
  // streams and the files left behind usually show why.
  EXPECT_EQ(r.status, tc.status);
  EXPECT_EQ(r.out, tc.out);
  EXPECT_EQ(r.err, tc.err);
  expectSameListing(tc.files, listDirectory(cwd.path()));
}

Bytes image(std::vector<Disk> disks) { return d88test::buildImage(disks); }

// Takes the disk by value, so calls can be nested to drop several tracks. The entry is erased by
// key, which leaves the numbers of the other tracks unchanged.
Disk withoutTrack(Disk d, int track) {
  d.tracks.erase(track);
  return d;
}

// A Disk B whose track 0 ends after sector 12: the run from 9 gets four.
Disk shortDiskB() {
  Disk d = d88test::diskB(4);
  d.tracks[0].resize(12);
  // Each sector record carries a sector count, which has to agree with the shortened track.
  // Sectors 9 to 12 are then the four that remain of the eight wanted, or 1024 of 2048 bytes.
  for (auto& rec : d.tracks[0]) rec.count = 12;
  return d;
}

// A Disk A whose first sector holds one byte too few for the signature.
Disk cutSignature() {
  Disk d = d88test::diskA(0);
  // The sector now ends one byte before the signature does: the start offset plus the signature's
  // length would just hold it, and one is taken off. A recogniser that compares beyond the data it
  // read would show up here.
  d.tracks[0][0].data.resize(d88test::kDiskASignatureAt +
                             d88test::kDiskASignature.size() - 1);
  return d;
}

Disk sizeFieldZero() {
  Disk d = d88test::diskB(6);
  // Changes the size field alone; the tracks are still described and still in the image. The case
  // that uses this therefore tests how the field is obeyed, not how missing data is handled.
  d.sizeField = 0;
  return d;
}

// Gives an empty string when n is zero or negative.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Taken from strerror and not written out, so the expected message follows the wording of the C
// library on the machine that runs the tests.
const std::string kIsADirectory = std::strerror(EISDIR);

// A command line that gets the usage message and nothing else.
RunCase usageCase(const char* name, std::vector<std::string> args) {
  // The image is a valid Disk A, so a command line accepted by mistake would show itself through
  // progress lines and files, not just through the status.
  return RunCase{name,
                 image({d88test::diskA()}),
                 std::move(args),
                 1,
                 "",
                 usageFor(kProgram),
                 {}};
}

// Together the numbered cases pin down that the first character decides: "17" runs as 1 and "2x"
// as 2, while "0", "3", "9" and an empty word get the usage text. The two accepted cases use a
// disk that would not be recognised as the number asked for, so their files can come only from the
// forced choice.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, D88musTest,
    ::testing::Values(usageCase("NoArguments", {}),
                      RunCase{"NoWordsAtAll",
                              image({d88test::diskA()}),
                              {},
                              1,
                              "",
                              usageFor("d88mus"),
                              {},
                              nullptr,
                              true},
                      usageCase("TooMany", {kImage, "1", "x"}),
                      usageCase("DiskNo9", {kImage, "9"}),
                      usageCase("DiskNo0", {kImage, "0"}),
                      usageCase("DiskNo3", {kImage, "3"}),
                      usageCase("DiskNoEmpty", {kImage, ""}),
                      RunCase{"UsageBeforeTheImageIsTouched",
                              std::nullopt,
                              {kImage, "9"},
                              1,
                              "",
                              usageFor(kProgram),
                              {}},
                      RunCase{"DiskNo2xIs2",
                              image({d88test::diskA(1)}),
                              {kImage, "2x"},
                              0,
                              cutting({"MUS07"}),
                              kDiskBMessage,
                              diskBFiles(1)},
                      RunCase{"DiskNo17Is1",
                              image({d88test::plainDisk(2)}),
                              {kImage, "17"},
                              0,
                              kSevenLines,
                              kDiskAMessage,
                              diskAFiles(2)}),
    [](const auto& p) { return std::string(p.param.name); });

// Separates an image that cannot be opened, status 1 with a message, from one that opens but
// yields nothing, status 0. The size-zero case belongs to the second group: runs that cannot be
// read at all leave no progress line and no file, and do not count as failures.
INSTANTIATE_TEST_SUITE_P(
    Images, D88musTest,
    ::testing::Values(
        RunCase{"MissingImage", std::nullopt, {kImage}, 1, "", kCannotOpen, {}},
        RunCase{
            "DirectoryAsImage", std::nullopt, {"."}, 1, "", kCannotOpen, {}},
        RunCase{"PipeAsImage",
                std::nullopt,
                {"/dev/stdin"},
                1,
                "",
                kCannotOpen,
                {},
                nullptr,
                false,
                std::string(2000, 'x')},
        RunCase{"EmptyImage", Bytes{}, {kImage}, 0, "", "", {}},
        // Every track lies past a disk size of 0, so nothing can be read,
        // but the disk is handed over 64 times.
        RunCase{"SizeFieldZeroRepeatsTheDisk64Times",
                image({sizeFieldZero()}),
                {kImage, "2"},
                0,
                "",
                repeat(kDiskBMessage, 64),
                {}}),
    [](const auto& p) { return std::string(p.param.name); });

// Without a disk number the signature picks the table, and Disk A wins when both are present; with
// a number the signature is ignored. Tags differ between the disks of an image, so the bytes of a
// file show which disk it came from. In the last case disk 1 still has tracks 1 to 4, so taking it
// for a Disk A by mistake would add a second message and files.
INSTANTIATE_TEST_SUITE_P(
    Recognition, D88musTest,
    ::testing::Values(
        RunCase{"DiskA",
                image({d88test::diskA(3)}),
                {kImage},
                0,
                kSevenLines,
                kDiskAMessage,
                diskAFiles(3)},
        RunCase{"DiskB",
                image({d88test::diskB(3)}),
                {kImage},
                0,
                cutting({"MUS07"}),
                kDiskBMessage,
                diskBFiles(3)},
        RunCase{"BothSignaturesIsDiskA",
                image({d88test::musicDisk(5, true, true)}),
                {kImage},
                0,
                kSevenLines,
                kDiskAMessage,
                diskAFiles(5)},
        RunCase{
            "Neither", image({d88test::plainDisk(3)}), {kImage}, 0, "", "", {}},
        RunCase{"Forced1OverDiskB",
                image({d88test::diskB(7)}),
                {kImage, "1"},
                0,
                kSevenLines,
                kDiskAMessage,
                diskAFiles(7)},
        RunCase{"Forced2OverDiskA",
                image({d88test::diskA(7)}),
                {kImage, "2"},
                0,
                cutting({"MUS07"}),
                kDiskBMessage,
                diskBFiles(7)},
        RunCase{"DisksInOrder",
                image({d88test::diskB(1), d88test::plainDisk(2),
                       d88test::diskA(3)}),
                {kImage},
                0,
                cutting({"MUS07"}) + kSevenLines,
                kDiskBMessage + kDiskAMessage,
                [] {
                  // map::merge keeps the entry already present when names collide. None do here:
                  // Disk A gives MUS00 to MUS06 and Disk B gives MUS07, so the result has all
                  // eight.
                  Listing l = diskAFiles(3);
                  l.merge(diskBFiles(1));
                  return l;
                }()},
        RunCase{"SignatureCutShortIsNeither",
                image({cutSignature()}),
                {kImage},
                0,
                "",
                "",
                {}},
        RunCase{
            "AbsentFirstSectorAfterARecognisedDisk",
            // Disk 0 is recognised but none of its runs can be read, so
            // its first sector is still in the buffer for disk 1.
            image({withoutTrack(
                       withoutTrack(
                           withoutTrack(withoutTrack(d88test::diskA(1), 1), 2),
                           3),
                       4),
                   withoutTrack(d88test::diskA(2), 0)}),
            {kImage},
            0,
            "",
            kDiskAMessage,
            {}}),
    [](const auto& p) { return std::string(p.param.name); });

// Draws the line between trouble in the image and trouble with an output. An absent track silently
// drops its files and a short run is reported, both with status 0; a file that cannot be written
// gives status 1, yet the remaining files are still cut. When two disks write the same name, the
// later one stays, hence tag 2.
INSTANTIATE_TEST_SUITE_P(
    Extraction, D88musTest,
    ::testing::Values(
        RunCase{"Track3Absent",
                image({withoutTrack(d88test::diskA(2), 3)}),
                {kImage},
                0,
                cutting({"MUS00", "MUS01", "MUS02", "MUS05", "MUS06"}),
                kDiskAMessage,
                without(diskAFiles(2), {"MUS03", "MUS04"})},
        RunCase{"TwoDisksWriteMus07InTurn",
                image({d88test::diskB(1), d88test::diskA(2)}),
                {kImage, "2"},
                0,
                cutting({"MUS07", "MUS07"}),
                kDiskBMessage + kDiskBMessage,
                diskBFiles(2)},
        RunCase{
            "ShortRunKeepsOnlyTheBytesRead",
            image({shortDiskB()}),
            {kImage},
            0,
            cutting({"MUS07"}),
            kDiskBMessage + "MUS07: only 1024 of 2048 bytes could be read\n",
            {{"MUS07", d88test::patternRun(4, 0, 0, 9, 4)}}},
        RunCase{"UnwritableOutputIsReported",
                image({d88test::diskA(3)}),
                {kImage},
                1,
                kSevenLines,
                kDiskAMessage + "MUS03: cannot write: " + kIsADirectory + "\n",
                [] {
                  // Starts from the full set and turns one entry into a directory, so the case
                  // also demands that the six other files are written correctly after the failure.
                  Listing l = diskAFiles(3);
                  l["MUS03"] = std::nullopt;
                  return l;
                }(),
                [](const std::string& cwd) {
                  // A directory at the output name makes the write fail for root too, which a
                  // change of permissions would not.
                  std::filesystem::create_directory(cwd + "/MUS03");
                }},
        RunCase{"ExistingFileIsTruncated",
                image({d88test::diskB(3)}),
                {kImage},
                0,
                cutting({"MUS07"}),
                kDiskBMessage,
                diskBFiles(3),
                [](const std::string& cwd) {
                  // The old file is longer than the 2048 bytes of the new one, so an overwrite
                  // without truncation would leave a tail of 0xFF bytes and fail the comparison.
                  d88test::writeFile(cwd + "/MUS07", Bytes(5000, 0xFF));
                }}),
    [](const auto& p) { return std::string(p.param.name); });

// With 2>&1 the messages stand where they belong among the progress lines.
TEST(D88musStreamsTest, MessagesKeepTheirPlaceWhenMerged) {
  d88test::ScratchDir images;
  d88test::ScratchDir cwd;
  const std::string path = images.file("disk.d88");
  d88test::writeFile(path, image({d88test::diskA(3), d88test::diskB(4)}));
  std::filesystem::create_directory(cwd.file("MUS03"));
  // Both streams arrive in r.out here, so their relative order can be checked; kept apart, they
  // would not show it.
  const auto r = d88test::runProcess(kProgram, {kProgram, path}, cwd.path(), "",
                                     /*mergeStreams=*/true);
  EXPECT_EQ(r.status, 1);
  // Each disk's message precedes its progress lines, and the MUS03 error directly follows the
  // MUS03 line. Output that does not go to a terminal is normally block-buffered, so this order
  // holds only if progress text is flushed before a message is written.
  EXPECT_EQ(r.out, kDiskAMessage +
                       cutting({"MUS00", "MUS01", "MUS02", "MUS03"}) +
                       "MUS03: cannot write: " + kIsADirectory + "\n" +
                       cutting({"MUS04", "MUS05", "MUS06"}) + kDiskBMessage +
                       cutting({"MUS07"}));
}

// ---- Hostile surroundings: what the image is, what stands at the output
// names, and streams that fail. The image lives in a directory of its own
// ("outside"), which must come out exactly as it went in.

struct Env {
  // The directory the program runs in, and so where its relative output names land.
  std::string cwd;
  // Compared after the run like cwd, so that a write that went through a link shows up as a
  // changed or extra file.
  std::string outside;
  // Listing a directory reads its files, and reading a FIFO that has no writer would block the
  // test itself.
  std::string unlisted;  // for what cannot be listed by reading (a FIFO)
  std::string image;  // outside/disk.d88
  // Starts out as the image alone; prepare may replace it to run the program on something else.
  std::vector<std::string> args;  // after the program name; kImage allowed
  d88test::RunOptions options;
};

// Differs from RunCase in that an image is always made, even when the program is pointed
// elsewhere, and in that prepare gets the whole Env by reference, since it may change the
// arguments and the process options as well as the directories.
struct HostileCase {
  const char* name;
  std::vector<Disk> disks;
  std::function<void(Env&)> prepare;
  int status;
  std::string out;
  std::string err;
  Listing files;    // left in cwd; each file a regular file, not a link
  Listing outside;  // left beside the image, the image included
  // Null when no link is expected to survive; then each file in files must be a regular one.
  const char* keptLink = nullptr;  // the one name of files left a symlink
  // Run bare even under D88MUS_WRAPPER: valgrind cannot start with its
  // standard error closed.
  bool bareOnly = false;
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class D88musHostileTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(D88musHostileTest, Run) {
  const HostileCase& tc = GetParam();
  // An unset variable and an empty one both mean that there is no wrapper, so the bare-only cases
  // are skipped only when one is actually named.
  const char* wrapper = std::getenv("D88MUS_WRAPPER");
  if (tc.bareOnly && wrapper != nullptr && *wrapper != '\0') {
    GTEST_SKIP() << "cannot run under " << wrapper;
  }
  d88test::ScratchDir outside;
  d88test::ScratchDir cwd;
  d88test::ScratchDir unlisted;
  // Filled by position, and the first four fields are all strings, so two swapped values would
  // still compile.
  Env env{cwd.path(),          outside.path(), unlisted.path(),
          outside.file("disk.d88"), {kImage},       {}};
  // The image has to exist before prepare runs, because some cases copy it or make a hard link to
  // it.
  d88test::writeFile(env.image, image(tc.disks));
  if (tc.prepare) tc.prepare(env);
  // A program that hangs fails the case instead of the whole run.
  env.options.timeoutSeconds = 60;

  std::vector<std::string> argv = {kProgram};
  // Reads the words from env and not from tc, because prepare may have replaced them.
  for (const std::string& a : env.args) argv.push_back(a == kImage ? env.image : a);
  const d88test::ProcessResult r =
      d88test::runProcess(kProgram, argv, env.cwd, env.options);
  // Fatal, unlike the checks after it: the streams and files of a run cut off midway would only
  // add misleading failures.
  ASSERT_FALSE(r.timedOut) << "the program hung";
  EXPECT_EQ(r.signal, 0) << "killed by a signal";
  EXPECT_EQ(r.status, tc.status);
  EXPECT_EQ(r.out, tc.out);
  EXPECT_EQ(r.err, tc.err);
  expectSameListing(tc.files, listDirectory(env.cwd));
  expectSameListing(tc.outside, listDirectory(env.outside));
  // The listings follow links, so a link left in place with its target overwritten would show the
  // right bytes. lstat looks at the name itself and reveals it. Directories need no check here, as
  // the listing already tells them from files.
  for (const auto& [name, bytes] : tc.files) {
    struct stat st;
    ASSERT_EQ(lstat((env.cwd + "/" + name).c_str(), &st), 0) << name;
    // The null test must come first, since comparing a std::string with a null pointer is
    // undefined.
    if (tc.keptLink != nullptr && name == tc.keptLink) {
      EXPECT_TRUE(S_ISLNK(st.st_mode)) << name << " is no longer a link";
    } else if (bytes.has_value()) {
      EXPECT_TRUE(S_ISREG(st.st_mode)) << name << " is not a regular file";
    }
  }
}

// The entry of b wins when both have a name, the opposite of map::merge. This lets a case put the
// image's bytes in place of the MUS03 that diskAFiles supplies.
Listing merged(Listing a, const Listing& b) {
  for (const auto& entry : b) a[entry.first] = entry.second;
  return a;
}

Listing imageOnly(std::vector<Disk> disks) {
  // The name must match the one the test gives the image. The bytes are built afresh from the same
  // disks, so a match shows that the run left the image unchanged.
  return {{"disk.d88", image(std::move(disks))}};
}

void makeFifo(const std::string& path) {
  // ASSERT_EQ needs a function returning void and leaves only that function. After a failure here
  // the calling prepare goes on, but the test is already marked as failed.
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
}

void makeSymlink(const std::string& target, const std::string& path) {
  // The target is stored as text and need not exist, which the dangling-link case relies on.
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << std::strerror(errno);
}

const Bytes kOld(3000, 0xEE);  // an earlier run's file, bigger than a block

// The program's own wording and not a system error: these refusals do not come from a failed call,
// so there is no errno text to expect.
const std::string kIsTheImage = "it is the image being read";
const std::string kFileTooLarge = std::strerror(EFBIG);

// Only a regular file is an image: nothing else is read, nothing hangs, and
// standard input redirected from an image file still is one.
INSTANTIATE_TEST_SUITE_P(
    OnlyARegularFileIsAnImage, D88musHostileTest,
    ::testing::Values(
        HostileCase{"FifoWithNoWriter",
                    {d88test::diskB(1)},
                    [](Env& e) {
                      // Opening a FIFO for reading normally blocks until a writer appears. A
                      // program that opened it that way before checking its type would sit here
                      // until the timeout.
                      makeFifo(e.unlisted + "/fifo");
                      e.args = {e.unlisted + "/fifo"};
                    },
                    1,
                    "",
                    kCannotOpen,
                    {},
                    imageOnly({d88test::diskB(1)})},
        HostileCase{"DevNull",
                    {d88test::diskB(1)},
                    [](Env& e) { e.args = {"/dev/null"}; },
                    1,
                    "",
                    kCannotOpen,
                    {},
                    imageOnly({d88test::diskB(1)})},
        HostileCase{"DevZero",
                    {d88test::diskB(1)},
                    [](Env& e) { e.args = {"/dev/zero"}; },
                    1,
                    "",
                    kCannotOpen,
                    {},
                    imageOnly({d88test::diskB(1)})},
        HostileCase{"Directory",
                    {d88test::diskB(1)},
                    [](Env& e) { e.args = {e.outside}; },
                    1,
                    "",
                    kCannotOpen,
                    {},
                    imageOnly({d88test::diskB(1)})},
        HostileCase{"StdinRedirectedFromTheImageFile",
                    {d88test::diskB(1)},
                    [](Env& e) {
                      e.args = {"/dev/stdin"};
                      // The same /dev/stdin is refused when a pipe stands behind it. Here it leads
                      // to a regular file, so the type of what is opened decides and not the name.
                      e.options.steps.push_back(d88test::stdinFromFile(e.image));
                    },
                    0,
                    cutting({"MUS07"}),
                    kDiskBMessage,
                    diskBFiles(1),
                    imageOnly({d88test::diskB(1)})}),
    [](const auto& p) { return std::string(p.param.name); });

// Outputs replace names and never write through them; a failed write leaves
// the old file as it was and no temporary file behind.
INSTANTIATE_TEST_SUITE_P(
    OutputsReplaceNames, D88musHostileTest,
    ::testing::Values(
        HostileCase{"SymlinkIsReplacedItsTargetUntouched",
                    {d88test::diskA(3)},
                    [](Env& e) {
                      // The target must exist with known bytes: writing through MUS00 would change
                      // it, and the comparison of the outside directory would report that.
                      d88test::writeFile(e.outside + "/target", kOld);
                      makeSymlink(e.outside + "/target", e.cwd + "/MUS00");
                    },
                    0,
                    kSevenLines,
                    kDiskAMessage,
                    diskAFiles(3),
                    merged(imageOnly({d88test::diskA(3)}), {{"target", kOld}})},
        HostileCase{"HardLinkIsReplacedItsOtherNameUntouched",
                    {d88test::diskA(3)},
                    [](Env& e) {
                      d88test::writeFile(e.outside + "/target", kOld);
                      // Both names share one inode, so truncating MUS02 in place would alter the
                      // target too; only a new file under the name leaves it alone. link works
                      // within a single filesystem, so both scratch directories must be on the
                      // same one.
                      ASSERT_EQ(link((e.outside + "/target").c_str(),
                                     (e.cwd + "/MUS02").c_str()),
                                0);
                    },
                    0,
                    kSevenLines,
                    kDiskAMessage,
                    diskAFiles(3),
                    merged(imageOnly({d88test::diskA(3)}), {{"target", kOld}})},
        HostileCase{"DanglingSymlinkCreatesNothingOutside",
                    {d88test::diskB(3)},
                    [](Env& e) {
                      // Opening MUS07 for creation through this link would make the file "absent"
                      // next to the image, where the listing would report it as extra.
                      makeSymlink(e.outside + "/absent", e.cwd + "/MUS07");
                    },
                    0,
                    cutting({"MUS07"}),
                    kDiskBMessage,
                    diskBFiles(3),
                    imageOnly({d88test::diskB(3)})},
        HostileCase{"FifoIsReplacedWithoutHanging",
                    {d88test::diskB(3)},
                    [](Env& e) { makeFifo(e.cwd + "/MUS07"); },
                    0,
                    cutting({"MUS07"}),
                    kDiskBMessage,
                    diskBFiles(3),
                    imageOnly({d88test::diskB(3)})},
        HostileCase{
            "FileSizeLimitLeavesTheOldFilesAsTheyWere",
            {d88test::diskA(3)},
            [](Env& e) {
              // Puts an old file at each of the seven output names, so that every failed write has
              // something it could have damaged.
              for (const auto& entry : diskAFiles(3)) {
                d88test::writeFile(e.cwd + "/" + entry.first, kOld);
              }
              // Passing a file size limit raises SIGXFSZ, which kills a process by default. The
              // expected "cannot write" messages, and the check that no signal ended the run, hold
              // only if that signal is ignored or handled.
              e.options.steps.push_back(d88test::fileSizeLimit(1024));
            },
            1,
            kSevenLines,
            kDiskAMessage + "MUS00: cannot write: " + kFileTooLarge + "\n" +
                "MUS01: cannot write: " + kFileTooLarge + "\n" +
                "MUS02: cannot write: " + kFileTooLarge + "\n" +
                "MUS03: cannot write: " + kFileTooLarge + "\n" +
                "MUS04: cannot write: " + kFileTooLarge + "\n" +
                "MUS05: cannot write: " + kFileTooLarge + "\n" +
                "MUS06: cannot write: " + kFileTooLarge + "\n",
            {{"MUS00", kOld},
             {"MUS01", kOld},
             {"MUS02", kOld},
             {"MUS03", kOld},
             {"MUS04", kOld},
             {"MUS05", kOld},
             {"MUS06", kOld}},
            imageOnly({d88test::diskA(3)})},
        HostileCase{"DirectoryStillCannotBeWritten",
                    {d88test::diskB(3)},
                    [](Env& e) {
                      // Opening a directory for writing and renaming a file over one both fail
                      // with EISDIR, so the expected text is the same whichever step meets it.
                      std::filesystem::create_directory(e.cwd + "/MUS07");
                    },
                    1,
                    cutting({"MUS07"}),
                    kDiskBMessage + "MUS07: cannot write: " + kIsADirectory +
                        "\n",
                    {{"MUS07", std::nullopt}},
                    imageOnly({d88test::diskB(3)})}),
    [](const auto& p) { return std::string(p.param.name); });

// The image is never an output: by its own name, through a link, or as a
// second name of the same file.
INSTANTIATE_TEST_SUITE_P(
    TheImageIsNeverAnOutput, D88musHostileTest,
    ::testing::Values(
        HostileCase{"ImageCopiedToMus03AndRunAsMus03",
                    {d88test::diskA(3), d88test::diskB(4)},
                    [](Env& e) {
                      // The copy in cwd is the image that is read; the original outside only has
                      // to stay as it was.
                      std::filesystem::copy_file(e.image, e.cwd + "/MUS03");
                      // A relative name, resolved in cwd, so the same word is both the input and
                      // one of the outputs. Disk B follows in the image and must still be cut,
                      // which shows that reading goes on undisturbed after the refusal.
                      e.args = {"MUS03"};
                    },
                    1,
                    kSevenLines + cutting({"MUS07"}),
                    kDiskAMessage + "MUS03: cannot write: " + kIsTheImage +
                        "\n" + kDiskBMessage,
                    merged(merged(diskAFiles(3), diskBFiles(4)),
                           {{"MUS03", image({d88test::diskA(3),
                                             d88test::diskB(4)})}}),
                    imageOnly({d88test::diskA(3), d88test::diskB(4)})},
        HostileCase{"SymlinkToTheImageNamedMus05",
                    {d88test::diskA(3)},
                    [](Env& e) { makeSymlink(e.image, e.cwd + "/MUS05"); },
                    1,
                    kSevenLines,
                    kDiskAMessage + "MUS05: cannot write: " + kIsTheImage +
                        "\n",
                    merged(diskAFiles(3),
                           {{"MUS05", image({d88test::diskA(3)})}}),
                    imageOnly({d88test::diskA(3)}),
                    "MUS05"},
        HostileCase{"HardLinkToTheImageNamedMus00",
                    {d88test::diskA(3)},
                    [](Env& e) {
                      // Neither name is a link that could be resolved to the other, so comparing
                      // paths would not reveal that they are one file; that takes the file's
                      // identity, its device and inode.
                      ASSERT_EQ(
                          link(e.image.c_str(), (e.cwd + "/MUS00").c_str()), 0);
                    },
                    1,
                    kSevenLines,
                    kDiskAMessage + "MUS00: cannot write: " + kIsTheImage +
                        "\n",
                    merged(diskAFiles(3),
                           {{"MUS00", image({d88test::diskA(3)})}}),
                    imageOnly({d88test::diskA(3)})}),
    [](const auto& p) { return std::string(p.param.name); });

// Progress output is best-effort: whatever happens to standard output, every
// file of every disk is written; a failed standard output or standard error
// then makes the exit status 1, said on standard error where it still works.
// Functions, not constants: the fixtures' own constants may not be
// initialised yet when this file's are.
std::vector<Disk> fourDisks() {
  // The second pair writes the same names as the first, so the files that remain carry tags 3 and
  // 4. Files with tag 1 or 2 would mean that the program stopped early.
  return {d88test::diskA(1), d88test::diskB(2), d88test::diskA(3),
          d88test::diskB(4)};
}
// One message per disk in image order. The streams are captured apart in these cases, so the
// progress lines have a constant of their own.
const std::string kFourDisksMessages =
    kDiskAMessage + kDiskBMessage + kDiskAMessage + kDiskBMessage;
const std::string kFourDisksLines =
    kSevenLines + cutting({"MUS07"}) + kSevenLines + cutting({"MUS07"});
Listing fourDisksFiles() { return merged(diskAFiles(3), diskBFiles(4)); }

// The complaint about standard output is expected once, after the messages of all four disks, and
// the files are the full set in each case. A lost stream thus changes the status and the messages
// but not the extraction.
INSTANTIATE_TEST_SUITE_P(
    StreamFailuresAreFailures, D88musHostileTest,
    ::testing::Values(
        HostileCase{"StdoutPipeClosedEarly",
                    fourDisks(),
                    [](Env& e) {
                      // Writing to a pipe without a reader raises SIGPIPE, fatal by default, so
                      // the EPIPE message can appear only if that signal does not end the program.
                      e.options.steps.push_back(d88test::stdoutToClosedPipe());
                    },
                    1,
                    "",
                    kFourDisksMessages + "d88mus: standard output: " +
                        std::strerror(EPIPE) + "\n",
                    fourDisksFiles(),
                    imageOnly(fourDisks())},
        HostileCase{"StdoutIsDevFull",
                    fourDisks(),
                    [](Env& e) {
                      // Each write to /dev/full fails with ENOSPC, but buffered text meets the
                      // error only when it is flushed. The result must therefore be checked after
                      // the last flush as well.
                      e.options.steps.push_back(
                          d88test::stdoutToFile("/dev/full"));
                    },
                    1,
                    "",
                    kFourDisksMessages + "d88mus: standard output: " +
                        std::strerror(ENOSPC) + "\n",
                    fourDisksFiles(),
                    imageOnly(fourDisks())},
        HostileCase{"StdoutClosed",
                    fourDisks(),
                    [](Env& e) {
                      // open returns the lowest free descriptor, so with 1 closed the image or an
                      // output file could be given that number and receive the progress text. The
                      // exact comparison of files and image would show it, and the EBADF text
                      // expects 1 to be still unused.
                      e.options.steps.push_back(d88test::closeDescriptor(1));
                    },
                    1,
                    "",
                    kFourDisksMessages + "d88mus: standard output: " +
                        std::strerror(EBADF) + "\n",
                    fourDisksFiles(),
                    imageOnly(fourDisks())},
        HostileCase{"StderrClosed",
                    fourDisks(),
                    [](Env& e) {
                      // The messages have nowhere to go, so the exit status is the sole sign of
                      // the failure; the progress lines must still be complete.
                      e.options.steps.push_back(d88test::closeDescriptor(2));
                    },
                    1,
                    kFourDisksLines,
                    "",
                    fourDisksFiles(),
                    imageOnly(fourDisks()),
                    nullptr,
                    true},
        HostileCase{"StdoutClosedWithNothingToSay",
                    {d88test::plainDisk(1)},
                    [](Env& e) {
                      // A plain disk produces no progress text, so the closed stream is never
                      // needed and the status stays 0. Testing the descriptor without having
                      // anything to write would break this case.
                      e.options.steps.push_back(d88test::closeDescriptor(1));
                    },
                    0,
                    "",
                    "",
                    {},
                    imageOnly({d88test::plainDisk(1)})},
        HostileCase{"StdoutAndStderrClosed",
                    {d88test::diskB(2)},
                    [](Env& e) {
                      // With both streams gone, the status and the written MUS07 are all that is
                      // left to check. Descriptors 1 and 2 are both free for files opened later,
                      // so stray text could end up in either the image or the output.
                      e.options.steps.push_back(d88test::closeDescriptor(1));
                      e.options.steps.push_back(d88test::closeDescriptor(2));
                    },
                    1,
                    "",
                    "",
                    diskBFiles(2),
                    imageOnly({d88test::diskB(2)}),
                    nullptr,
                    true}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
