// d88mus run in process, reading its image through a FaultSource: read
// errors at chosen places of the image, as a failing disk gives them.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "d88/disk.h"
#include "d88/reader.h"
#include "d88/source.h"
#include "testing/support/fault_source.h"
#include "testing/support/image_builder.h"
#include "testing/support/scratch_dir.h"
#include "tool/d88mus.h"
#include "tool/tests/expected.h"

namespace {

using d88test::Bytes;
using d88test::Disk;

using d88mus_expected::cutting;
using d88mus_expected::kDiskAMessage;
using d88mus_expected::kDiskBMessage;
using d88mus_expected::kSevenLines;

using Files = std::map<std::string, Bytes>;

Files diskAFiles(int tag) { return d88mus_expected::diskABlocks(tag); }

// Where things stand in an image, found by the strict reader itself.
struct Places {
  explicit Places(const Bytes& image)
      : source(image.data(), image.size()), reader(source) {}
  uint64_t diskHeader(int disk) {
    uint64_t offset = 0;
    EXPECT_EQ(reader.diskOffset(disk, &offset), d88::Status::kOk);
    return offset;
  }
  // The data of sector r (size code 1) on track of disk.
  uint64_t sectorData(int disk, int track, int r) {
    d88::DiskHeader header;
    EXPECT_EQ(reader.readDisk(disk, &header), d88::Status::kOk);
    d88::Record record;
    const d88::SectorId id{static_cast<uint8_t>(track / 2),
                           static_cast<uint8_t>(track % 2),
                           static_cast<uint8_t>(r), 1};
    EXPECT_EQ(reader.findRecord(header, track, id, &record), d88::Status::kOk);
    return record.dataOffset();
  }
  d88::MemorySource source;
  d88::Reader reader;
};

struct Fault {
  uint64_t begin;
  uint64_t end;
};

struct FaultCase {
  const char* name;
  std::vector<Disk> disks;
  std::function<std::vector<Fault>(Places&)> faults;  // each fails with EIO
  std::string out;
  std::string err;  // "{path}" stands for the image path
  Files files;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

std::string slurp(std::FILE* f) {
  std::string s;
  std::rewind(f);
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof(buf), f)) > 0;) s.append(buf, n);
  return s;
}

std::string replaceAll(std::string s, const std::string& from,
                       const std::string& to) {
  for (size_t at = 0; (at = s.find(from, at)) != std::string::npos;) {
    s.replace(at, from.size(), to);
    at += to.size();
  }
  return s;
}

d88::ByteSource* throughFaults(d88::FileSource&, void* context) {
  return static_cast<d88test::FaultSource*>(context);
}

class D88musFaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(D88musFaultTest, ReadErrorIsReportedOnceAndTheRestIsWritten) {
  const FaultCase& tc = GetParam();
  d88test::ScratchDir images;
  d88test::ScratchDir cwd;
  const std::string path = images.file("disk.d88");
  const Bytes bytes = d88test::buildImage(tc.disks);
  d88test::writeFile(path, bytes);

  Places places(bytes);
  d88test::FaultSource faulty(bytes);
  for (const Fault& f : tc.faults(places)) faulty.fail(f.begin, f.end, EIO);

  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  ASSERT_NE(out, nullptr);
  ASSERT_NE(err, nullptr);
  std::string program = "d88mus", image = path;
  char* argv[] = {program.data(), image.data(), nullptr};
  d88mus::RunHooks hooks;
  hooks.source = throughFaults;
  hooks.context = &faulty;
  const std::string home = std::filesystem::current_path().string();
  ASSERT_EQ(chdir(cwd.path().c_str()), 0);
  const int status = d88mus::run(2, argv, out, err, hooks);
  ASSERT_EQ(chdir(home.c_str()), 0);

  EXPECT_GT(faulty.failedReads(), 0) << "no read met the fault";
  EXPECT_EQ(status, 1);
  EXPECT_EQ(slurp(out), tc.out);
  EXPECT_EQ(slurp(err), replaceAll(tc.err, "{path}", path));
  std::fclose(out);
  std::fclose(err);
  Files left;
  for (const auto& entry : std::filesystem::directory_iterator(cwd.path())) {
    left[entry.path().filename().string()] =
        d88test::readFile(entry.path().string()).value_or(Bytes{});
  }
  EXPECT_EQ(left.size(), tc.files.size());
  for (const auto& [name, want] : tc.files) {
    auto it = left.find(name);
    if (it == left.end()) {
      ADD_FAILURE() << name << " was not written";
      continue;
    }
    EXPECT_TRUE(it->second == want)
        << name << ": " << d88test::describeMismatch(want, it->second);
  }
}

const std::string kReadError =
    std::string("{path}: cannot read: ") + std::strerror(EIO) + "\n";

Files with(Files files, const std::string& name, Bytes bytes) {
  files[name] = std::move(bytes);
  return files;
}

INSTANTIATE_TEST_SUITE_P(
    ReadErrors, D88musFaultTest,
    ::testing::Values(
        // The directory ends at the disk whose header cannot be read; the
        // error is said before the first disk is handled.
        FaultCase{"OnTheSecondDiskHeader",
                  {d88test::diskA(3), d88test::diskB(4)},
                  [](Places& p) {
                    return std::vector<Fault>{
                        {p.diskHeader(1) + 20, p.diskHeader(1) + 21}};
                  },
                  kSevenLines,
                  kReadError + kDiskAMessage,
                  diskAFiles(3)},
        // A run stops at the sector that fails: the block keeps the bytes
        // before it, the error is said once although two runs fail, and
        // every other block and disk is written.
        FaultCase{"InsideRunsOfTwoDisks",
                  {d88test::diskA(3), d88test::diskB(4)},
                  [](Places& p) {
                    const uint64_t a = p.sectorData(0, 2, 12);
                    const uint64_t b = p.sectorData(1, 0, 10);
                    return std::vector<Fault>{{a + 100, a + 101},
                                              {b, b + 256}};
                  },
                  kSevenLines + cutting({"MUS07"}),
                  kDiskAMessage +
                      "MUS02: only 768 of 2048 bytes could be read\n" +
                      kReadError + kDiskBMessage +
                      "MUS07: only 256 of 2048 bytes could be read\n",
                  with(with(diskAFiles(3), "MUS02",
                            d88test::patternRun(3, 1, 0, 9, 3)),
                       "MUS07", d88test::patternRun(4, 0, 0, 9, 1))},
        // The last disk's first sector fails: it is of no kind, and the
        // error is said after it.
        FaultCase{"OnTheFirstSectorOfTheLastDisk",
                  {d88test::diskA(3), d88test::diskB(4)},
                  [](Places& p) {
                    const uint64_t s = p.sectorData(1, 0, 1);
                    return std::vector<Fault>{{s, s + 1}};
                  },
                  kSevenLines,
                  kDiskAMessage + kReadError,
                  diskAFiles(3)}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
