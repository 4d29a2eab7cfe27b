// d88edit as a process: each command's result compared whole, the round
// trips (split and join, export and import, fix, put and d88mus), and that
// every refusal and every failed write leaves the files as they were.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "d88/d88_image.h"
#include "d88/forgiving.h"
#include "d88/reader.h"
#include "d88/source.h"
#include "d88/music.h"
#include "testing/forgiving_fixtures.h"
#include "testing/support/image_builder.h"
#include "testing/support/run_process.h"
#include "testing/support/scratch_dir.h"

#ifndef D88EDIT_PATH
#error "D88EDIT_PATH names the program under test"
#endif
#ifndef D88MUS_PATH
#error "D88MUS_PATH names d88mus, for the music round trip"
#endif

namespace {

namespace fs = std::filesystem;
namespace fg = d88::forgiving;
using d88test::Bytes;
using d88test::Disk;

const std::string kEdit = D88EDIT_PATH;

// The records of an image as the forgiving reading sees them, with their
// data up to the end of their track: what fix must keep.
struct Seen {
  int disk;
  int track;
  d88::SectorId id;
  uint8_t density, deleted, status;
  Bytes data;
  bool operator==(const Seen& o) const {
    return disk == o.disk && track == o.track && id == o.id &&
           density == o.density && deleted == o.deleted &&
           status == o.status && data == o.data;
  }
};

struct Forgiving {
  fg::Reading reading;
  std::vector<Seen> records;
  std::vector<std::string> framing;  // names of the framing findings
  std::vector<std::string> all;      // names of every finding
};

Forgiving readForgiving(const Bytes& image) {
  Forgiving out;
  d88::MemorySource source(image.data(), image.size());
  d88::Reader reader(source);
  out.reading = fg::read(reader);
  for (const fg::Finding& f : out.reading.findings) {
    out.all.push_back(fg::findingKindName(f.kind));
    if (fg::isFraming(f.kind)) out.framing.push_back(fg::findingKindName(f.kind));
  }
  for (const fg::Disk& disk : out.reading.disks) {
    for (const fg::Track& track : disk.tracks) {
      // Shared records are written once, by the track that keeps them; a
      // cylinder-indexed table's track i is written as track 2i.
      if (track.sharesWith != track.index) continue;
      const int index = disk.cylinderIndexed ? 2 * track.index : track.index;
      for (const d88::Record& rec : *track.records) {
        Seen s{disk.index, index, rec.id, rec.density, rec.deleted,
               rec.status, {}};
        const uint64_t from = rec.dataOffset();
        // Cut at the track's end, but for a record found past it
        // (hidden-records).
        uint64_t to = from + rec.dataSize;
        if (rec.offset < track.end) to = std::min<uint64_t>(to, track.end);
        to = std::min<uint64_t>(to, image.size());
        if (to > from) {
          s.data.assign(image.begin() + static_cast<long>(from),
                        image.begin() + static_cast<long>(to));
        }
        out.records.push_back(s);
      }
    }
  }
  return out;
}

// The music blocks d88mus cuts whole from each disk of image, by disk and
// name: what every fix must leave byte for byte.
std::map<std::pair<int, std::string>, Bytes> wholeBlocks(const Bytes& image) {
  std::map<std::pair<int, std::string>, Bytes> out;
  d88::MemorySource source(image.data(), image.size());
  d88::Reader reader(source);
  std::vector<uint8_t> buffer(d88::music::kBufferSize);
  for (int d = 0; d < reader.diskCount(); ++d) {
    d88::DiskHeader header;
    if (reader.readDisk(d, &header) != d88::Status::kOk) continue;
    const d88::music::DiskBlocks blocks = d88::music::extractDisk(
        reader, header, d88::music::DiskKind::kNone, buffer.data());
    for (int i = 0; i < blocks.count; ++i) {
      const d88::music::Block& b = blocks.blocks[i];
      if (!b.written() || b.size != b.place->length) continue;
      out[{d, b.place->name}] = Bytes(b.data, b.data + b.size);
    }
  }
  return out;
}

// Records R 1 ... sectors of size code n on every track of a format.
Disk formatted(int tracks, int sectors, int n, int tag, uint8_t media) {
  Disk d;
  d.media = media;
  for (int t = 0; t < tracks; ++t) {
    d.tracks[t] = d88test::standardTrack(t, tag, sectors, n);
  }
  return d;
}

// A disk of everything a record can carry, counts right.
Disk variedDisk(int tag) {
  Disk d = formatted(6, 16, 1, tag, 0x20);
  d.name = "VARIED";
  d.writeProtect = 0x10;
  auto& t2 = d.tracks[2];
  t2[0].status = 0xB0;
  t2[1].deleted = 0x10;
  t2[2].density = 0x40;
  t2[3].data.resize(200);  // short
  t2[4].status = 0xE0;
  t2[4].data.clear();
  d.tracks[9] = d88test::standardTrack(9, tag, 8, 3);
  for (auto& r : d.tracks[9]) r.density = 0x40;
  return d;
}

class D88editTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) { return dir_.file(name); }
  void put(const std::string& name, const Bytes& bytes) {
    d88test::writeFile(path(name), bytes);
  }
  Bytes get(const std::string& name) {
    auto b = d88test::readFile(path(name));
    EXPECT_TRUE(b.has_value()) << name;
    return b.value_or(Bytes{});
  }
  bool exists(const std::string& name) {
    struct stat st;
    return ::lstat(path(name).c_str(), &st) == 0;
  }
  d88test::ProcessResult run(std::vector<std::string> args) {
    args.insert(args.begin(), kEdit);
    return d88test::runProcess(kEdit, args, dir_.path());
  }
  // The same under a file-size limit of one 512-byte block.
  d88test::ProcessResult runLimited(std::vector<std::string> args) {
    std::vector<std::string> argv = {"/bin/sh", "-c",
                                     "ulimit -f 1 && exec \"$0\" \"$@\"", kEdit};
    argv.insert(argv.end(), args.begin(), args.end());
    return d88test::runProcess("/bin/sh", argv, dir_.path());
  }
  // Runs d88edit with the test seams of D88EDIT_TEST_SEAM set to seam.
  d88test::ProcessResult runSeam(const std::string& seam,
                                 std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/env", "D88EDIT_TEST_SEAM=" + seam, kEdit});
    return d88test::runProcess("/usr/bin/env", args, dir_.path());
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_.path())) {
      out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // Runs fix on image and checks the result: one line per framing finding
  // (each of kinds among them), no framing finding left, the same records
  // (IDs, flags, data), write protect, media and name; a clean image comes
  // back byte for byte.
  void checkFix(const std::string& what, const Bytes& image,
                const std::vector<std::string>& kinds) {
    put("q.d88", image);
    std::filesystem::remove(path("clean.d88"));
    const Forgiving before = readForgiving(image);
    for (const auto& kind : kinds) {
      EXPECT_NE(std::find(before.framing.begin(), before.framing.end(), kind),
                before.framing.end())
          << what << ": the fixture lacks its quirk";
    }
    const auto r = run({"fix", "q.d88", "-o", "clean.d88"});
    ASSERT_EQ(r.status, 0) << what << "\n" << r.err;
    EXPECT_EQ(r.err, "") << what;
    // A media byte of no known value is written as a known one, with a line.
    size_t oddMedia = 0;
    for (const auto& d : before.reading.disks) {
      oddMedia += d88::mediaName(d.header.media) == nullptr ? 1u : 0u;
    }
    const size_t lines = size_t(std::count(r.out.begin(), r.out.end(), '\n'));
    EXPECT_EQ(lines, before.framing.size() + oddMedia)
        << what << "\n" << r.out;
    for (const auto& kind : kinds) {
      // The bytes after the last disk are the image's, as d88info says.
      const bool trailing = kind == "trailing-padding" || kind == "trailing-data";
      EXPECT_NE(r.out.find(kind + (trailing ? " at image offset " : " at disk ")),
                std::string::npos)
          << what << "\n" << r.out;
    }
    const Bytes fixed = get("clean.d88");
    const auto cut = wholeBlocks(fixed);
    for (const auto& [where, block] : wholeBlocks(image)) {
      const auto again = cut.find(where);
      EXPECT_TRUE(again != cut.end() && again->second == block)
          << what << ": disk " << where.first << " " << where.second;
    }
    const Forgiving after = readForgiving(fixed);
    EXPECT_EQ(after.framing, std::vector<std::string>{}) << what;
    EXPECT_TRUE(after.records == before.records) << what;
    ASSERT_EQ(after.reading.disks.size(), before.reading.disks.size()) << what;
    for (size_t i = 0; i < after.reading.disks.size(); ++i) {
      const auto& a = after.reading.disks[i].header;
      const auto& b = before.reading.disks[i].header;
      EXPECT_EQ(a.writeProtect, b.writeProtect) << what;
      if (d88::mediaName(b.media) != nullptr) {
        EXPECT_EQ(a.media, b.media) << what;
      } else {
        EXPECT_NE(d88::mediaName(a.media), nullptr) << what;
      }
      EXPECT_TRUE(std::equal(a.name, a.name + 16, b.name)) << what;
    }
    // The strict reading, d88mus's, sees the same disks.
    d88::MemorySource source(fixed.data(), fixed.size());
    d88::Reader reader(source);
    EXPECT_EQ(reader.diskCount(), int(after.reading.disks.size())) << what;
    if (before.framing.empty() && oddMedia == 0) {
      EXPECT_EQ(d88test::describeMismatch(image, fixed), "") << what;
    }
  }
  d88test::ScratchDir dir_;
};

// ---- Help, version, usage ----

TEST_F(D88editTest, HelpAndVersionForTheProgramAndEachCommand) {
  for (const std::string cmd :
       {"", "create", "split", "join", "fix", "set", "export", "import", "put"}) {
    for (const std::string opt : {"--help", "-h"}) {
      std::vector<std::string> args;
      if (!cmd.empty()) args.push_back(cmd);
      args.push_back(opt);
      if (!cmd.empty()) args.push_back("--bogus");  // help wins
      const auto r = run(args);
      EXPECT_EQ(r.status, 0) << cmd;
      EXPECT_EQ(r.err, "") << cmd;
      const std::string head =
          cmd.empty() ? "Usage: d88edit COMMAND" : "Usage: d88edit " + cmd + " ";
      EXPECT_EQ(r.out.rfind(head, 0), 0u) << cmd << "\n" << r.out;
    }
    std::vector<std::string> args;
    if (!cmd.empty()) args.push_back(cmd);
    args.push_back("--version");
    const auto r = run(args);
    EXPECT_EQ(r.status, 0) << cmd;
    EXPECT_EQ(r.out, std::string("d88edit ") + D88MUS_VERSION + "\n") << cmd;
  }
}

TEST_F(D88editTest, UsageErrorsWriteNothing) {
  put("img.d88", d88test::buildImage({variedDisk(1)}));
  put("f.bin", Bytes(10, 1));
  const Bytes before = get("img.d88");
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"bogus"},
      {"--name", "create"},
      {"create", "x.d88"},
      {"create", "x.d88", "--format", "3D"},
      {"create", "x.d88", "--format"},
      {"create", "x.d88", "--format", "2D", "--fill", "256"},
      {"create", "x.d88", "--format", "2D", "--fill", "0x1G"},
      {"create", "x.d88", "--format", "2D", "--name", "12345678901234567"},
      {"create", "x.d88", "y.d88", "--format", "2D"},
      {"create", "x.d88", "--format", "2D", "-d", "1"},
      {"split"},
      {"split", "img.d88", "other"},
      {"join", "x.d88"},
      {"fix", "img.d88"},
      {"set", "img.d88"},
      {"set", "img.d88", "--protect", "maybe"},
      {"set", "img.d88", "--media", "3D"},
      {"set", "img.d88", "-d", "x", "--protect", "on"},
      {"set", "img.d88", "--fill", "1"},
      {"export", "img.d88"},
      {"export", "img.d88", "-o", "x.2d", "--format", "2Q"},
      {"import", "f.bin", "-o", "x.d88"},
      {"put", "img.d88", "f.bin", "--track", "0"},
      {"put", "img.d88", "f.bin", "--sector", "1"},
      {"put", "img.d88", "f.bin", "--track", "164", "--sector", "1"},
      {"put", "img.d88", "f.bin", "--track", "0", "--sector", "256"},
      {"put", "img.d88", "f.bin", "--track", "0", "--sector", "1", "--range",
       "9"},
      {"put", "img.d88", "f.bin", "--track", "0", "--sector", "1", "--range",
       "9-2"},
      {"put", "img.d88", "--track", "0", "--sector", "1"},
  };
  for (const auto& args : cases) {
    std::string words;
    for (const auto& a : args) words += a + " ";
    const auto r = run(args);
    EXPECT_EQ(r.status, 2) << words << "\n" << r.err;
    EXPECT_NE(r.err.find("Try 'd88edit"), std::string::npos) << words;
    EXPECT_EQ(r.out, "") << words;
    EXPECT_EQ(names(), (std::vector<std::string>{"f.bin", "img.d88"})) << words;
  }
  EXPECT_EQ(get("img.d88"), before);
}

// ---- create ----

TEST_F(D88editTest, CreateMakesACleanDiskOfTheFormat) {
  struct Case {
    std::vector<std::string> args;
    int cylinders, sectors, n;
    uint8_t media, fill;
    std::string name;
    std::vector<std::string> findings;
  };
  const std::vector<Case> cases = {
      {{"create", "d.d88", "--format", "2D"}, 40, 16, 1, 0x00, 0xE5, "", {}},
      {{"create", "--format=2DD", "--fill", "0", "d.d88", "--name", "WORK"},
       80, 16, 1, 0x10, 0x00, "WORK", {}},
      {{"--force", "create", "d.d88", "--format", "2HD", "--fill", "0x4f",
        "--name", "SIXTEEN-BYTES-OK"},
       77, 8, 3, 0x20, 0x4F, "SIXTEEN-BYTES-OK", {"name-unterminated"}},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(path("d.d88"));
    const auto r = run(c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes image = get("d.d88");
    const Forgiving f = readForgiving(image);
    EXPECT_EQ(f.all, c.findings) << c.args[1];
    ASSERT_EQ(f.reading.disks.size(), 1u);
    const fg::Disk& disk = f.reading.disks[0];
    EXPECT_EQ(disk.header.media, c.media);
    EXPECT_EQ(disk.header.writeProtect, 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(disk.header.name),
                          disk.header.nameLength()),
              c.name);
    EXPECT_EQ(disk.header.sizeField, image.size());
    EXPECT_EQ(image.size(),
              688u + size_t(c.cylinders) * 2 * size_t(c.sectors) *
                         (16 + (128u << c.n)));
    ASSERT_EQ(disk.tracks.size(), size_t(c.cylinders) * 2);
    for (const fg::Track& t : disk.tracks) {
      ASSERT_EQ(t.records->size(), size_t(c.sectors));
      for (size_t i = 0; i < t.records->size(); ++i) {
        const d88::Record& rec = (*t.records)[i];
        EXPECT_EQ(rec.id, (d88::SectorId{uint8_t(t.index / 2),
                                         uint8_t(t.index % 2), uint8_t(i + 1),
                                         uint8_t(c.n)}));
        EXPECT_EQ(rec.dataSize, 128u << c.n);
        EXPECT_EQ(rec.count, c.sectors);
      }
    }
    for (const Seen& s : f.records) {
      ASSERT_EQ(s.data, Bytes(128u << c.n, c.fill));
    }
  }
}

// ---- split and join ----

TEST_F(D88editTest, JoinOfSplitGivesBackTheSameBytes) {
  const Disk a = variedDisk(1);
  Disk b = formatted(4, 8, 3, 2, 0x20);
  b.name = "SECOND";
  Disk c = formatted(2, 16, 1, 3, 0x00);
  c.tracks[1][5].status = 0xB0;
  std::vector<Disk> disks = {a, b, c};
  Bytes image = d88test::buildImage(disks);
  // Bytes no field names go along: a name that runs on past its 16 bytes
  // (as on real disks) and a record's reserved bytes.
  image[0x10] = 'A';
  image[0x11] = 'O';
  image[688 + 272 * 3 + 12] = 0x5A;
  put("games.d88", image);
  auto diskBytes = [&](size_t i) {
    size_t at = 0;
    for (size_t j = 0; j < i; ++j) at += d88test::buildDisk(disks[j]).size();
    const size_t size = d88test::buildDisk(disks[i]).size();
    return Bytes(image.begin() + long(at), image.begin() + long(at + size));
  };
  fs::create_directory(path("out"));
  auto r = run({"split", "-o", "out", "games.d88"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "out/games.0.d88\nout/games.1.d88\nout/games.2.d88\n");
  for (size_t i = 0; i < disks.size(); ++i) {
    EXPECT_EQ(get("out/games." + std::to_string(i) + ".d88"), diskBytes(i))
        << i;
  }
  r = run({"join", "joined.d88", "out/games.0.d88", "out/games.1.d88",
           "out/games.2.d88"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(d88test::describeMismatch(image, get("joined.d88")), "");
  // Each image's disks, in order: two images of several disks each.
  r = run({"join", "twice.d88", "games.d88", "joined.d88"});
  ASSERT_EQ(r.status, 0) << r.err;
  Bytes twice = image;
  twice.insert(twice.end(), image.begin(), image.end());
  EXPECT_EQ(d88test::describeMismatch(twice, get("twice.d88")), "");
  // split without -o writes to the current directory.
  r = run({"split", "joined.d88"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "joined.0.d88\njoined.1.d88\njoined.2.d88\n");
  EXPECT_EQ(get("joined.1.d88"), d88test::buildDisk(b));
}

TEST_F(D88editTest, JoinRefusesMoreThan64Disks) {
  const Bytes forty = d88test::buildImage(std::vector<Disk>(40, formatted(1, 2, 1, 0, 0)));
  const Bytes twentyFive =
      d88test::buildImage(std::vector<Disk>(25, formatted(1, 2, 1, 0, 0)));
  put("a.d88", forty);
  put("b.d88", twentyFive);
  auto r = run({"join", "out.d88", "a.d88", "b.d88"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("more than 64 disks"), std::string::npos) << r.err;
  EXPECT_FALSE(exists("out.d88"));
  // 64 is the most, and allowed.
  put("c.d88", d88test::buildImage(std::vector<Disk>(24, formatted(1, 2, 1, 0, 0))));
  r = run({"join", "out.d88", "a.d88", "c.d88"});
  EXPECT_EQ(r.status, 0) << r.err;
}

// 65 disks: split writes every one, each as its own image; fix and join,
// which write one image, refuse and point at split, writing nothing.
TEST_F(D88editTest, PastSixtyFourDisksOnlySplitWrites) {
  std::vector<Disk> disks;
  for (int i = 0; i < 65; ++i) disks.push_back(formatted(1, 2, 1, i, 0));
  const Bytes image = d88test::buildImage(disks);
  put("many.d88", image);
  const Forgiving seen = readForgiving(image);
  ASSERT_EQ(seen.reading.disks.size(), 65u);
  EXPECT_EQ(seen.all, std::vector<std::string>{"past-64-disks"});
  fs::create_directory(path("parts"));
  auto r = run({"split", "many.d88", "-o", "parts"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (int i = 0; i < 65; ++i) {
    const std::string index = (i < 10 ? "0" : "") + std::to_string(i);
    EXPECT_EQ(get("parts/many." + index + ".d88"),
              d88test::buildImage({disks[size_t(i)]}))
        << i;
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"fix", "many.d88", "-o", "out.d88"},
        std::vector<std::string>{"join", "out.d88", "many.d88"}}) {
    r = run(args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_NE(r.err.find("65 disks"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("'d88edit split'"), std::string::npos) << r.err;
    EXPECT_FALSE(exists("out.d88")) << args[0];
  }
}

TEST_F(D88editTest, SplitRefusesAnImageTheStrictReadingCannotTakeWhole) {
  Bytes image = d88test::buildImage({variedDisk(1)});
  d88test::setLE32(image, d88test::diskSizeFieldAt(0), 0);  // records dropped
  put("q.d88", image);
  const auto r = run({"split", "q.d88"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("'d88edit fix' may repair it"), std::string::npos)
      << r.err;
  EXPECT_EQ(names(), std::vector<std::string>{"q.d88"});
}

// ---- export and import ----

TEST_F(D88editTest, ImportOfExportGivesBackAStandardDisk) {
  struct Case {
    const char* format;
    int tracks, sectors, n;
    uint8_t media;
  };
  for (const Case& c : {Case{"2D", 80, 16, 1, 0x00}, Case{"2DD", 160, 16, 1, 0x10},
                        Case{"2HD", 154, 8, 3, 0x20}}) {
    Disk d = formatted(c.tracks, c.sectors, c.n, 7, c.media);
    d.name = "STANDARD";
    const Bytes image = d88test::buildImage({d});
    put("std.d88", image);
    auto r = run({"export", "std.d88", "-o", "std.raw", "--force"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const Bytes raw = get("std.raw");
    ASSERT_EQ(raw.size(), size_t(c.tracks) * size_t(c.sectors) * (128u << c.n));
    // Track by track, sector by sector.
    const size_t size = 128u << c.n;
    EXPECT_EQ(Bytes(raw.begin() + long(size * size_t(c.sectors) * 3 + size),
                    raw.begin() + long(size * size_t(c.sectors) * 3 + 2 * size)),
              d88test::patternData(7, 1, 1, 2, size));
    r = run({"import", "std.raw", "--format", c.format, "-o", "back.d88",
             "--name", "STANDARD", "--force"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(d88test::describeMismatch(image, get("back.d88")), "") << c.format;
  }
}

TEST_F(D88editTest, ExportFillsAndReportsMissingAndShortSectors) {
  Disk d = formatted(80, 16, 1, 2, 0x00);
  d.tracks.erase(5);
  d.tracks[3].erase(d.tracks[3].begin() + 1, d.tracks[3].begin() + 3);  // R 2, 3
  for (auto& rec : d.tracks[3]) rec.count = 14;  // a whole disk, strictly
  d.tracks[3][5].data.resize(100);                                      // R 8
  Disk other = formatted(4, 16, 1, 9, 0x00);
  put("d.d88", d88test::buildImage({other, d}));
  const auto r = run({"export", "-d", "1", "d.d88", "--fill", "0x00", "-o", "d.2d"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "d88edit: d.2d: track 3 (C 1 H 1) R 8: only 100 of 256 bytes, the "
            "rest filled with 0x00\n"
            "d88edit: d.2d: track 3 (C 1 H 1): R 2-3 missing, filled with 0x00\n"
            "d88edit: d.2d: track 5 (C 2 H 1): R 1-16 missing, filled with 0x00\n");
  const Bytes raw = get("d.2d");
  ASSERT_EQ(raw.size(), 327680u);
  auto sector = [&](int t, int rn) {
    const size_t at = (size_t(t) * 16 + size_t(rn - 1)) * 256;
    return Bytes(raw.begin() + long(at), raw.begin() + long(at + 256));
  };
  EXPECT_EQ(sector(3, 2), Bytes(256, 0));
  EXPECT_EQ(sector(5, 16), Bytes(256, 0));
  Bytes r8 = d88test::patternData(2, 1, 1, 8, 100);
  r8.resize(256, 0);
  EXPECT_EQ(sector(3, 8), r8);
  EXPECT_EQ(sector(3, 9), d88test::patternData(2, 1, 1, 9, 256));
  EXPECT_EQ(sector(79, 16), d88test::patternData(2, 39, 1, 16, 256));
}

TEST_F(D88editTest, ImportRefusesARawImageOfTheWrongSize) {
  put("r.raw", Bytes(327680 - 1, 0));
  const auto r = run({"import", "r.raw", "-o", "x.d88", "--format", "2D"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "d88edit: r.raw: 327679 bytes, but a 2D image is 327680\n");
  EXPECT_FALSE(exists("x.d88"));
}

// ---- fix ----

// Mutators for quirks found in the wild, on one-disk images built in code.
Bytes header672(Bytes image) {
  // Entries 160-163 are dropped: the table ends at 0x2A0.
  image.erase(image.begin() + 0x2A0, image.begin() + 0x2B0);
  for (int t = 0; t < 160; ++t) {
    const uint32_t e = d88test::getLE32(image, d88test::trackEntryAt(0, t));
    if (e != 0) d88test::setLE32(image, d88test::trackEntryAt(0, t), e - 16);
  }
  d88test::setLE32(image, 0x1C, uint32_t(image.size()));
  return image;
}
Bytes unusedEntries(Bytes image) {
  const uint32_t size = d88test::getLE32(image, 0x1C);
  for (int t = 10; t < 164; ++t) {
    d88test::setLE32(image, d88test::trackEntryAt(0, t), size);
  }
  return image;
}
Bytes padded(Bytes image) {
  image.insert(image.end(), 300, 0x1A);
  return image;
}
Bytes sizeZero(Bytes image) {
  d88test::setLE32(image, 0x1C, 0);
  return image;
}

TEST_F(D88editTest, FixWritesTheForgivingReadingClean) {
  Disk plain = formatted(6, 16, 1, 4, 0x00);
  Disk swapped = plain;
  for (auto& [t, recs] : swapped.tracks) {
    for (auto& r : recs) r.count = 0x1000;  // 16, its bytes swapped
  }
  Disk counted = plain;
  for (auto& r : counted.tracks[2]) r.count = 20;  // 16 records found
  Disk overlap = plain;
  overlap.tracks[1][15].dataSizeField = 400;  // runs 144 bytes into track 2
  struct Case {
    const char* what;
    Bytes image;
    std::vector<std::string> expectedKinds;  // framing findings of the input
  };
  const std::vector<Case> cases = {
      {"clean, several disks, flags kept",
       d88test::buildImage({variedDisk(1), formatted(3, 8, 3, 2, 0x20)}),
       {}},
      {"header-672", header672(d88test::buildImage({variedDisk(3)})),
       {"header-672"}},
      {"unused entries", unusedEntries(d88test::buildImage({plain})),
       {"unused-entry"}},
      {"padding", padded(d88test::buildImage({plain, variedDisk(2)})),
       {"trailing-padding"}},
      {"swapped counts", d88test::buildImage({swapped}), {"swapped-count"}},
      {"size 0", sizeZero(d88test::buildImage({variedDisk(5)})),
       {"size-mismatch"}},
      {"counts disagree", d88test::buildImage({counted}), {"count-mismatch"}},
      {"record overlap", d88test::buildImage({overlap}), {"record-overlap"}},
  };
  for (const Case& c : cases) checkFix(c.what, c.image, c.expectedKinds);
}

// Every fixture of the forgiving reading's tests, one quirk each: written
// clean, or refused when it is no image.
TEST_F(D88editTest, FixWritesEveryKindOfQuirkClean) {
  for (const d88test::KindCase& c : d88test::kindCases()) {
    bool implausible = false;
    for (const auto& f : c.findings) {
      implausible |= f.kind == fg::FindingKind::kImplausibleHeader;
    }
    if (!implausible) {
      checkFix(c.name, c.make(), {});
      continue;
    }
    put("q.d88", c.make());
    std::filesystem::remove(path("clean.d88"));
    const auto r = run({"fix", "q.d88", "-o", "clean.d88"});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_NE(r.err.find("probably not a D88 image"), std::string::npos)
        << c.name << "\n" << r.err;
    EXPECT_FALSE(exists("clean.d88")) << c.name;
  }
}

// Tables of 84 and 156 entries: d88mus cuts all seven blocks from them,
// and so it does from what fix writes.
TEST_F(D88editTest, FixReadsATableOfAnyLength) {
  for (int entries : {84, 156}) {
    const Bytes image =
        d88test::withTableOf(d88test::buildImage({d88test::diskA(3)}), entries);
    EXPECT_EQ(wholeBlocks(image).size(), 7u) << entries;
    checkFix(std::to_string(entries) + " entries", image, {"short-table"});
  }
}

// A table indexed by cylinder: d88mus finds no block in it; fix writes the
// standard indexing, and d88mus then finds the head-0 blocks.
TEST_F(D88editTest, FixWritesACylinderIndexedTableInTheStandardIndexing) {
  Disk d = d88test::diskA(6);
  d.media = 0x40;
  for (int i = 1; i < 5; ++i) d.tracks[i] = d88test::standardTrack(2 * i, 6);
  const Bytes image = d88test::buildImage({d});
  EXPECT_TRUE(wholeBlocks(image).empty());
  checkFix("cylinder-indexed", image, {"cylinder-indexed"});
  std::vector<std::string> found;
  for (const auto& [where, block] : wholeBlocks(get("clean.d88"))) {
    found.push_back(where.second);
  }
  EXPECT_EQ(found, (std::vector<std::string>{"MUS01", "MUS02", "MUS05", "MUS06"}));
}

// Leftover entries: inside track 3's records, repeating track 0's start,
// or inside the header. fix keeps every record of track 3, writes track 0
// once, and keeps the disk that d88mus cuts all seven blocks from.
TEST_F(D88editTest, FixKeepsTracksWholeAndWritesSharedRecordsOnce) {
  const std::map<std::string, std::string> kinds = {
      {"StrayEntries", "stray-entry"},
      {"SharedTrack", "shared-track"},
      {"EntryInsideTheHeader", "unused-entry"}};
  int seen = 0;
  for (const d88test::KindCase& c : d88test::kindCases()) {
    const auto kind = kinds.find(c.name);
    if (kind == kinds.end()) continue;
    ++seen;
    const Bytes image = c.make();
    EXPECT_EQ(wholeBlocks(image).size(), 7u) << c.name;
    checkFix(c.name, image, {kind->second});
    EXPECT_EQ(get("clean.d88").size(),
              d88test::buildImage({d88test::diskA(kind->first == "EntryInsideTheHeader" ? 1 : 4)}).size())
        << c.name;
  }
  EXPECT_EQ(seen, 3);
}

// --dedupe: an exact copy goes, a sound copy comes before its flagged
// first copy, one line per track; without it every record stays in order.
TEST_F(D88editTest, FixDedupeRemovesExactCopiesAndPutsSoundCopiesFirst) {
  Disk d = d88test::plainDisk(2);
  d.tracks[2].push_back(d.tracks[2][5]);  // an exact copy, count 16
  d.tracks[3][2].status = 0xB0;
  d.tracks[3][7].r = 3;
  const Bytes image = d88test::buildImage({d});
  checkFix("no dedupe", image, {"count-mismatch"});
  const Forgiving kept = readForgiving(get("clean.d88"));
  EXPECT_EQ(kept.reading.disks[0].tracks[2].recordCount, 17u);

  std::filesystem::remove(path("clean.d88"));
  const auto r = run({"fix", "q.d88", "-o", "clean.d88", "--dedupe"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("dedupe at disk 0 track 2: 1 exact duplicate removed, "
                       "0 sound copies put before flagged ones\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("dedupe at disk 0 track 3: 0 exact duplicates removed, "
                       "1 sound copy put before flagged ones\n"),
            std::string::npos)
      << r.out;
  const Forgiving after = readForgiving(get("clean.d88"));
  const auto& tracks = after.reading.disks[0].tracks;
  ASSERT_EQ(tracks.size(), 5u);
  EXPECT_EQ(tracks[2].recordCount, 16u);
  const auto& t3 = *tracks[3].records;
  ASSERT_EQ(t3.size(), 16u);
  EXPECT_EQ(t3[2].id.r, 3);
  EXPECT_EQ(t3[2].status, d88::kStatusNormal);
  EXPECT_EQ(t3[3].id.r, 3);
  EXPECT_EQ(t3[3].status, d88::kStatusDataCrcError);
  EXPECT_EQ(t3[4].id.r, 4);
}

// Nothing plausible to write: refused, nothing written.
TEST_F(D88editTest, FixRefusesAnImageOfNoDisk) {
  put("empty.d88", {});
  const auto r = run({"fix", "empty.d88", "-o", "out.d88"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("holds no disk"), std::string::npos) << r.err;
  EXPECT_FALSE(exists("out.d88"));
}

TEST_F(D88editTest, FixRefusesWhatIsNoImage) {
  Bytes junk(4000, 0);
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = uint8_t(i * 7 + 1);
  put("junk.bin", junk);
  const auto r = run({"fix", "junk.bin", "-o", "out.d88"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("probably not a D88 image"), std::string::npos) << r.err;
  EXPECT_FALSE(exists("out.d88"));
}

// ---- set and put ----

TEST_F(D88editTest, SetChangesOnlyItsFields) {
  const Disk a = variedDisk(1);
  Disk b = formatted(3, 16, 1, 2, 0x00);
  b.name = "OLD NAME IS LONG";  // 16 bytes, no zero
  const Bytes image = d88test::buildImage({a, b});
  const size_t at = d88test::buildDisk(a).size();
  struct Case {
    std::vector<std::string> args;
    std::vector<std::pair<size_t, uint8_t>> changes;  // offset in disk 1
  };
  std::vector<std::pair<size_t, uint8_t>> name;
  const std::string text = "NEW";
  for (size_t i = 0; i < 16; ++i) {
    name.push_back({i, i < text.size() ? uint8_t(text[i]) : 0});
  }
  const std::vector<Case> cases = {
      {{"set", "img.d88", "-d", "1", "--protect", "on"}, {{0x1A, 0x10}}},
      {{"set", "--media", "1DD", "-d1", "img.d88"}, {{0x1B, 0x40}}},
      {{"set", "img.d88", "--disk=1", "--media", "0x7f", "--protect", "off"},
       {{0x1B, 0x7F}, {0x1A, 0x00}}},
      {{"set", "img.d88", "-d", "1", "--name", "NEW"}, name},
  };
  for (const Case& c : cases) {
    put("img.d88", image);
    const auto r = run(c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    Bytes expected = image;
    for (const auto& [off, v] : c.changes) expected[at + off] = v;
    EXPECT_EQ(d88test::describeMismatch(expected, get("img.d88")), "")
        << c.args[1];
    EXPECT_EQ(names(), std::vector<std::string>{"img.d88"});
  }
  // Disk 0 by default; the empty name clears all 16 bytes.
  put("img.d88", image);
  ASSERT_EQ(run({"set", "img.d88", "--name", ""}).status, 0);
  Bytes expected = image;
  std::fill(expected.begin(), expected.begin() + 16, 0);
  EXPECT_EQ(d88test::describeMismatch(expected, get("img.d88")), "");
}

TEST_F(D88editTest, SetThroughALinkReplacesTheFileAndKeepsTheLink) {
  const Bytes image = d88test::buildImage({formatted(2, 16, 1, 0, 0)});
  put("real.d88", image);
  ::chmod(path("real.d88").c_str(), 0640);
  fs::create_symlink("real.d88", path("link.d88"));
  ASSERT_EQ(run({"set", "link.d88", "--protect", "on"}).status, 0);
  EXPECT_TRUE(fs::is_symlink(path("link.d88")));
  Bytes expected = image;
  expected[0x1A] = 0x10;
  EXPECT_EQ(get("real.d88"), expected);
  EXPECT_EQ(fs::status(path("real.d88")).permissions() & fs::perms::mask,
            fs::perms(0640));
}

// Offset of sector r's data on track t of a disk of standard 256-byte
// tracks 0, 1, 2, ... laid out in order.
size_t dataAt(int track, int r) {
  return 688 + (size_t(track) * 16 + size_t(r - 1)) * 272 + 16;
}

TEST_F(D88editTest, PutWritesTheRunAsD88musReadsIt) {
  const Bytes image = d88test::buildImage({formatted(6, 16, 1, 3, 0)});
  struct Case {
    std::vector<std::string> args;
    size_t fileSize;
    std::vector<std::pair<int, int>> sectors;  // track, R, in run order
  };
  std::vector<std::pair<int, int>> plain;
  for (int r = 12; r <= 16; ++r) plain.push_back({1, r});
  for (int r = 1; r <= 15; ++r) plain.push_back({2, r});
  std::vector<std::pair<int, int>> ranged = {{0, 11}, {0, 12}, {1, 9},
                                             {1, 10}, {1, 11}, {1, 12},
                                             {2, 9},  {2, 10}};
  const std::vector<Case> cases = {
      // 5,000 bytes: R 12-16 of track 1, R 1-14 of track 2 and 136 bytes of R 15.
      {{"put", "img.d88", "--track", "1", "--sector", "12", "f.bin"}, 5000, plain},
      {{"put", "--range", "9-12", "img.d88", "f.bin", "--sector=11", "--track",
        "0"},
       2000,
       ranged},
      {{"put", "img.d88", "f.bin", "--track", "4", "--sector", "3"}, 1, {{4, 3}}},
  };
  for (const Case& c : cases) {
    put("img.d88", image);
    Bytes file(c.fileSize);
    for (size_t i = 0; i < file.size(); ++i) file[i] = uint8_t(i * 13 + 5);
    put("f.bin", file);
    const auto r = run(c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    Bytes expected = image;
    size_t done = 0;
    for (const auto& [t, s] : c.sectors) {
      const size_t n = std::min<size_t>(256, file.size() - done);
      std::copy(file.begin() + long(done), file.begin() + long(done + n),
                expected.begin() + long(dataAt(t, s)));
      done += n;
    }
    ASSERT_EQ(done, file.size());
    EXPECT_EQ(d88test::describeMismatch(expected, get("img.d88")), "")
        << c.args[3];
    EXPECT_EQ(names(), (std::vector<std::string>{"f.bin", "img.d88"}));
  }
}

TEST_F(D88editTest, PutTakesTheSectorSizeFromTheFirstSector) {
  Disk d = formatted(2, 16, 1, 0, 0);
  d.tracks[4] = d88test::standardTrack(4, 0, 8, 3);  // 1024-byte sectors
  const Bytes image = d88test::buildImage({d});
  put("img.d88", image);
  put("f.bin", Bytes(3000, 0xAB));
  ASSERT_EQ(run({"put", "img.d88", "f.bin", "--track", "4", "--sector", "6",
                 "--range", "1-8"})
                .status,
            0);
  Bytes expected = image;
  const size_t track4 = 688 + 2 * 16 * 272;
  for (int r = 6; r <= 8; ++r) {
    const size_t at = track4 + size_t(r - 1) * (16 + 1024) + 16;
    std::fill(expected.begin() + long(at),
              expected.begin() + long(at + (r == 8 ? 952 : 1024)), 0xAB);
  }
  EXPECT_EQ(d88test::describeMismatch(expected, get("img.d88")), "");
}

// ---- Refusals and failures leave every file as it was ----

TEST_F(D88editTest, RefusalsLeaveEveryFileAsItWas) {
  Disk d = formatted(3, 16, 1, 1, 0);
  d.tracks[1][3].data.resize(200);                   // R 4 short
  d.tracks[2].erase(d.tracks[2].begin() + 4);        // R 5 absent
  for (auto& rec : d.tracks[2]) rec.count = 15;
  const Bytes image = d88test::buildImage({d});
  const Bytes existing = {1, 2, 3};
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;
  };
  const std::vector<Case> cases = {
      {{"put", "img.d88", "f.bin", "--track", "1", "--sector", "4"}, 1,
       "holds 200 bytes, not 256"},
      {{"put", "img.d88", "f.bin", "--track", "2", "--sector", "5"}, 1,
       "has no sector R 5"},
      {{"put", "img.d88", "f.bin", "--track", "1", "--sector", "16"}, 1,
       "which is absent"},  // runs into track 2's missing R 5
      {{"put", "img.d88", "f.bin", "--track", "2", "--sector", "14"}, 1,
       "which is absent"},  // runs past the last track
      {{"put", "img.d88", "f.bin", "--track", "0", "--sector", "1", "-d", "1"},
       3, "no disk 1 (the image holds 1)"},
      {{"set", "img.d88", "-d", "2", "--protect", "on"}, 3, "no disk 2"},
      {{"export", "img.d88", "-d", "9", "-o", "x.2d"}, 3, "no disk 9"},
      {{"create", "old.bin", "--format", "2D"}, 1,
       "old.bin: cannot write: it exists (--force replaces it)"},
      {{"export", "img.d88", "-o", "old.bin"}, 1, "it exists"},
      {{"export", "img.d88", "-o", "img.d88", "--force"}, 1,
       "img.d88: cannot write: it is the input img.d88"},
      {{"fix", "img.d88", "-o", "link.d88", "--force"}, 1, "it is the input"},
      {{"join", "hard.d88", "old.d88", "img.d88", "--force"}, 1,
       "it is the input"},
      {{"import", "img.d88", "-o", "link.d88", "--force", "--format", "2D"}, 1,
       "it is the input"},
      {{"split", "img.d88", "-o", "sub", "--force"}, 1, "it is the input"},
      {{"put", "img.d88", "missing.bin", "--track", "0", "--sector", "1"}, 1,
       "missing.bin: cannot read: No such file or directory"},
      {{"put", "img.d88", "sub", "--track", "0", "--sector", "1"}, 1,
       "d88edit: sub: not a regular file\n"},
  };
  for (const Case& c : cases) {
    put("img.d88", image);
    put("old.bin", existing);
    put("old.d88", d88test::buildImage({formatted(1, 16, 1, 0, 0)}));
    put("f.bin", Bytes(4096, 0x77));
    fs::create_directory(path("sub"));
    fs::remove(path("link.d88"));
    fs::remove(path("hard.d88"));
    fs::remove(path("sub/img.0.d88"));
    fs::create_symlink("img.d88", path("link.d88"));
    fs::create_hard_link(path("img.d88"), path("hard.d88"));
    fs::create_symlink("../img.d88", path("sub/img.0.d88"));
    const auto before = names();
    const auto r = run(c.args);
    std::string words;
    for (const auto& a : c.args) words += a + " ";
    EXPECT_EQ(r.status, c.status) << words << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << words << "\n" << r.err;
    EXPECT_EQ(get("img.d88"), image) << words;
    EXPECT_EQ(get("old.bin"), existing) << words;
    EXPECT_EQ(names(), before) << words;
    EXPECT_TRUE(fs::is_symlink(path("link.d88"))) << words;
    EXPECT_TRUE(fs::is_symlink(path("sub/img.0.d88"))) << words;
  }
}

TEST_F(D88editTest, AFailedWriteLeavesTheTargetAsItWas) {
  // Under a file-size limit of 512 bytes every image write fails (EFBIG,
  // SIGXFSZ ignored): the target keeps its bytes, no temporary file stays.
  const Bytes image = d88test::buildImage({formatted(4, 16, 1, 1, 0)});
  const std::vector<std::vector<std::string>> cases = {
      {"set", "img.d88", "--protect", "on"},
      {"put", "img.d88", "f.bin", "--track", "0", "--sector", "1"},
      {"create", "old.d88", "--format", "2D", "--force"},
      {"join", "old.d88", "img.d88", "--force"},
      {"fix", "img.d88", "-o", "old.d88", "--force"},
      {"export", "img.d88", "-o", "old.d88", "--force", "--format", "2D"},
  };
  for (const auto& args : cases) {
    put("img.d88", image);
    put("old.d88", {9, 9, 9});
    put("f.bin", Bytes(100, 1));
    const auto r = runLimited(args);
    EXPECT_EQ(r.status, 1) << args[0] << "\n" << r.err;
    EXPECT_NE(r.err.find("cannot write: File too large"), std::string::npos)
        << args[0] << "\n" << r.err;
    EXPECT_EQ(get("img.d88"), image) << args[0];
    EXPECT_EQ(get("old.d88"), (Bytes{9, 9, 9})) << args[0];
    EXPECT_EQ(names(), (std::vector<std::string>{"f.bin", "img.d88", "old.d88"}))
        << args[0];
  }
}

TEST_F(D88editTest, AFailedStandardOutputIsAFailure) {
  put("img.d88", d88test::buildImage({formatted(1, 16, 1, 1, 0)}));
  d88test::RunOptions options;
  options.steps.push_back(d88test::stdoutToFile("/dev/full"));
  const auto r = d88test::runProcess(kEdit, {kEdit, "split", "img.d88"},
                                     dir_.path(), options);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("d88edit: standard output: No space left on device"),
            std::string::npos)
      << r.err;
}

// ---- Music blocks back on a disk, and d88mus cuts them again ----

Bytes signatureSector(const Bytes& signature, size_t at) {
  Bytes s(256, 0);
  std::copy(signature.begin(), signature.end(), s.begin() + long(at));
  return s;
}

TEST_F(D88editTest, PutBlocksBackAndD88musCutsTheSameBytes) {
  struct Kind {
    const char* what;
    Bytes first;
    d88::music::BlockList places;
  };
  const std::vector<Kind> kinds = {
      {"Disk A", signatureSector(d88test::kDiskASignature, d88test::kDiskASignatureAt),
       d88::music::blocksOf(d88::music::DiskKind::kDiskA)},
      {"Disk B", signatureSector(d88test::kDiskBSignature, d88test::kDiskBSignatureAt),
       d88::music::blocksOf(d88::music::DiskKind::kDiskB)},
  };
  for (const Kind& k : kinds) {
    fs::remove_all(path("cut"));
    fs::create_directory(path("cut"));
    fs::remove(path("m.d88"));
    ASSERT_EQ(run({"create", "m.d88", "--format", "2D"}).status, 0);
    put("first.bin", k.first);
    ASSERT_EQ(run({"put", "m.d88", "--track", "0", "--sector", "1", "first.bin"}).status, 0);
    std::vector<Bytes> blocks;
    size_t i = 0;
    for (const d88::music::BlockPlace& place : k.places) {
      Bytes block(size_t(place.length));
      for (size_t j = 0; j < block.size(); ++j) {
        block[j] = uint8_t((j * 31 + i * 17 + 3) ^ (j >> 8));
      }
      blocks.push_back(block);
      put(place.name, block);
      const auto r = run({"put", "m.d88", "--track", std::to_string(place.start.track),
                          "--sector", std::to_string(place.start.r), place.name});
      ASSERT_EQ(r.status, 0) << r.err;
      ++i;
    }
    const auto r = d88test::runProcess(D88MUS_PATH, {D88MUS_PATH, "../m.d88"}, path("cut"));
    ASSERT_EQ(r.status, 0) << r.err;
    for (size_t b = 0; b < blocks.size(); ++b) {
      const char* name = k.places.items[b].name;
      EXPECT_EQ(get(std::string("cut/") + name), blocks[b]) << k.what << " " << name;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(path("cut")), fs::directory_iterator()),
              long(blocks.size()));
  }
}

// ---- Hostile places and races ----

namespace hostile {

unsigned modeOf(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 ? unsigned(st.st_mode) : 0;
}

// A process run in the background while the test does what it races.
class Background {
 public:
  template <typename F>
  explicit Background(F f) : thread_([this, f] { result_ = f(); }) {}
  const d88test::ProcessResult& wait() {
    if (thread_.joinable()) thread_.join();
    return result_;
  }
  ~Background() { wait(); }

 private:
  d88test::ProcessResult result_;
  std::thread thread_;
};

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Waits (up to 30 s, for slow runs under valgrind) until done() holds.
bool waitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 3000; ++i) {
    if (done()) return true;
    sleepMs(10);
  }
  return false;
}

// Whether d88edit's temporary file stands in dir: the command has read its
// input and is writing its output, or about to publish it.
bool writing(const std::string& dir) {
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().rfind(".d88edit.", 0) == 0) return true;
  }
  return false;
}

// Whether a process waits for the flock of the file with this inode
// (/proc/locks shows a waiter as "->").
bool lockWaitedFor(ino_t inode) {
  std::FILE* f = std::fopen("/proc/locks", "r");
  if (f == nullptr) return false;
  char line[256];
  bool found = false;
  const std::string tail = ":" + std::to_string(inode) + " ";
  while (!found && std::fgets(line, sizeof line, f) != nullptr) {
    const std::string text = line;
    found = text.find("-> FLOCK") != std::string::npos &&
            text.find(tail) != std::string::npos;
  }
  std::fclose(f);
  return found;
}

}  // namespace hostile

// Only regular files (or free names) are outputs: a directory, device or
// socket at the name is refused even with --force, and stays; a symlink or
// FIFO is replaced as a name, what it led to untouched.
TEST_F(D88editTest, OutputsReplaceOnlyRegularFilesLinksAndFifos) {
  put("img.d88", d88test::buildImage({formatted(2, 16, 1, 1, 0)}));
  put("raw.2d", Bytes(327680, 0x11));
  put("target.bin", {7, 7});
  const std::vector<std::vector<std::string>> commands = {
      {"fix", "img.d88", "-o", "OUT", "--force"},
      {"export", "img.d88", "-o", "OUT", "--force"},
      {"import", "raw.2d", "--format", "2D", "-o", "OUT", "--force"},
      {"create", "OUT", "--format", "2D", "--force"},
      {"join", "OUT", "img.d88", "--force"},
  };
  struct Place {
    const char* what;
    std::function<bool(const std::string&)> make;  // false: skip
    bool replaced;
    mode_t kind;  // what stands at the name afterwards
  };
  const std::vector<Place> places = {
      {"a device",
       [](const std::string& p) {
         return ::geteuid() == 0 && ::mknod(p.c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0;
       },
       false, S_IFCHR},
      {"a directory", [](const std::string& p) { return fs::create_directory(p); },
       false, S_IFDIR},
      {"a socket",
       [](const std::string& p) {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         if (fd < 0 || p.size() >= sizeof address.sun_path) return false;
         std::memcpy(address.sun_path, p.c_str(), p.size() + 1);
         const bool made =
             ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
         ::close(fd);
         return made;
       },
       false, S_IFSOCK},
      {"a FIFO", [](const std::string& p) { return ::mkfifo(p.c_str(), 0644) == 0; },
       true, S_IFREG},
      {"a symlink",
       [](const std::string& p) {
         fs::create_symlink("target.bin", p);
         return true;
       },
       true, S_IFREG},
  };
  for (const Place& place : places) {
    for (auto args : commands) {
      std::replace(args.begin(), args.end(), std::string("OUT"), std::string("o"));
      fs::remove_all(path("o"));
      if (!place.make(path("o"))) {
        std::printf("skipped: %s (needs root)\n", place.what);
        break;
      }
      const auto r = run(args);
      const std::string what = std::string(place.what) + ": " + args[0];
      EXPECT_EQ(hostile::modeOf(path("o")) & S_IFMT, unsigned(place.kind)) << what;
      EXPECT_EQ(get("target.bin"), (Bytes{7, 7})) << what;
      if (place.replaced) {
        EXPECT_EQ(r.status, 0) << what << "\n" << r.err;
        continue;
      }
      EXPECT_EQ(r.status, 1) << what;
      EXPECT_EQ(r.err, std::string("d88edit: o: cannot write: it is ") + place.what +
                           ", and only regular files are replaced\n")
          << what;
    }
  }
  fs::remove_all(path("o"));
  EXPECT_EQ(names(), (std::vector<std::string>{"img.d88", "raw.2d", "target.bin"}));
}

// -o - writes the one output to standard output, the same bytes as a file.
TEST_F(D88editTest, OneFileCommandsWriteToStandardOutput) {
  Bytes image = d88test::buildImage({formatted(80, 16, 1, 1, 0)});
  image.resize(image.size() + 300, 0x1A);  // padding for fix to drop
  put("img.d88", image);
  put("raw.2d", Bytes(327680, 0x22));
  const std::vector<std::vector<std::string>> cases = {
      {"fix", "img.d88", "-o", "X"},
      {"export", "img.d88", "-o", "X"},
      {"import", "raw.2d", "--format", "2D", "-o", "X"},
      {"create", "X", "--format", "2DD", "--name", "N"},
  };
  for (const auto& c : cases) {
    auto toFile = c;
    auto toOut = c;
    std::replace(toFile.begin(), toFile.end(), std::string("X"), std::string("x.out"));
    std::replace(toOut.begin(), toOut.end(), std::string("X"), std::string("-"));
    fs::remove(path("x.out"));
    const auto file = run(toFile);
    const auto out = run(toOut);
    ASSERT_EQ(file.status, 0) << c[0] << file.err;
    ASSERT_EQ(out.status, 0) << c[0] << out.err;
    const Bytes written = get("x.out");
    EXPECT_EQ(Bytes(out.out.begin(), out.out.end()), written) << c[0];
    // fix's repairs then go to standard error.
    EXPECT_EQ(out.err, file.out + file.err) << c[0];
  }
}

// Without --force an output is published only while its name is free: a
// file that appears while the command runs is kept, and of two commands
// writing one new name, one wins. The same where the file system has
// neither RENAME_NOREPLACE nor hard links (FAT), by the check just before
// the rename.
TEST_F(D88editTest, ANameTakenWhileACommandRunsIsNotReplaced) {
  put("img.d88", d88test::buildImage({formatted(2, 16, 1, 1, 0)}));
  for (const std::string seam : {"pause=400", "pause=400,no-link"}) {
    for (const std::string command : {"fix", "join"}) {
      fs::remove(path("new.d88"));
      const std::vector<std::string> args =
          command == "fix" ? std::vector<std::string>{"fix", "img.d88", "-o", "new.d88"}
                           : std::vector<std::string>{"join", "new.d88", "img.d88"};
      hostile::Background b([&] { return runSeam(seam, args); });
      ASSERT_TRUE(hostile::waitFor([&] { return hostile::writing(dir_.path()); }));
      put("new.d88", {1, 2, 3});
      const auto& r = b.wait();
      EXPECT_EQ(r.status, 1) << seam << " " << command;
      EXPECT_EQ(r.err, "d88edit: new.d88: cannot write: it exists (--force replaces it)\n")
          << seam << " " << command;
      EXPECT_EQ(get("new.d88"), (Bytes{1, 2, 3})) << seam << " " << command;
      EXPECT_EQ(names(), (std::vector<std::string>{"img.d88", "new.d88"}));
    }
    // Two joins to one new name: one writes it, the other is refused. (The
    // fallback leaves a moment between its check and its rename in which
    // both may pass, as the README says.)
    if (seam.find("no-link") != std::string::npos) continue;
    fs::remove(path("new.d88"));
    hostile::Background one([&] { return runSeam(seam, {"join", "new.d88", "img.d88"}); });
    hostile::Background two(
        [&] { return runSeam(seam, {"join", "new.d88", "img.d88", "img.d88"}); });
    const int a = one.wait().status;
    const int b = two.wait().status;
    EXPECT_EQ(a + b, 1) << seam << "\n" << one.wait().err << two.wait().err;
    const Bytes joined = get("new.d88");
    EXPECT_EQ(joined.size() == get("img.d88").size(), a == 0) << seam;
    EXPECT_EQ(names(), (std::vector<std::string>{"img.d88", "new.d88"}));
  }
  // And with the fallback, a free name is written.
  fs::remove(path("new.d88"));
  const auto r = runSeam("no-link", {"join", "new.d88", "img.d88"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(get("new.d88"), get("img.d88"));
}

// Two in-place edits at once both land: the second waits for the first's
// lock, then reads the image the first wrote.
TEST_F(D88editTest, InPlaceEditsAtOnceBothLand) {
  const Bytes image = d88test::buildImage({formatted(4, 16, 1, 1, 0), formatted(2, 16, 1, 2, 0)});
  put("img.d88", image);
  put("f.bin", Bytes(300, 0x5C));
  put("g.bin", Bytes(300, 0xC5));
  {
    hostile::Background a([&] { return runSeam("pause=300", {"set", "img.d88", "--name", "X"}); });
    hostile::Background b(
        [&] { return runSeam("pause=300", {"set", "img.d88", "-d", "1", "--protect", "on"}); });
    hostile::Background c([&] {
      return runSeam("pause=300", {"put", "img.d88", "f.bin", "--track", "1", "--sector", "1"});
    });
    hostile::Background d([&] {
      return runSeam("pause=300", {"put", "img.d88", "g.bin", "--track", "2", "--sector", "3"});
    });
    for (auto* e : {&a, &b, &c, &d}) EXPECT_EQ(e->wait().status, 0) << e->wait().err;
  }
  Bytes expected = image;
  expected[0] = 'X';
  std::fill(expected.begin() + 1, expected.begin() + 16, 0);
  expected[d88test::buildDisk(formatted(4, 16, 1, 1, 0)).size() + 0x1A] = 0x10;
  std::fill(expected.begin() + long(dataAt(1, 1)), expected.begin() + long(dataAt(1, 1) + 256), 0x5C);
  std::fill(expected.begin() + long(dataAt(1, 2)), expected.begin() + long(dataAt(1, 2) + 44), 0x5C);
  std::fill(expected.begin() + long(dataAt(2, 3)), expected.begin() + long(dataAt(2, 3) + 256), 0xC5);
  std::fill(expected.begin() + long(dataAt(2, 4)), expected.begin() + long(dataAt(2, 4) + 44), 0xC5);
  EXPECT_EQ(d88test::describeMismatch(expected, get("img.d88")), "");

  // A lock held for more than a second is waited for, and said; the edit
  // then applies its change to the image as the holder left it.
  put("img.d88", image);
  const int fd = ::open(path("img.d88").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  struct stat held;
  ASSERT_EQ(::fstat(fd, &held), 0);
  hostile::Background e([&] { return run({"set", "img.d88", "--media", "2HD"}); });
  ASSERT_TRUE(hostile::waitFor([&] { return hostile::lockWaitedFor(held.st_ino); }));
  Bytes other = image;
  other[0x1A] = 0x10;
  put("copy.tmp", other);
  fs::rename(path("copy.tmp"), path("img.d88"));  // an edit by replacing the name
  ::close(fd);
  const auto& r = e.wait();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "d88edit: img.d88: waiting for another edit of it to finish\n");
  other[0x1B] = 0x20;
  EXPECT_EQ(d88test::describeMismatch(other, get("img.d88")), "");
}

// set and put rewrite the whole file, and copy only its data: a sparse
// image stays sparse, holes and size kept.
TEST_F(D88editTest, InPlaceEditsKeepASparseImageSparse) {
  const Bytes image = d88test::buildImage({formatted(4, 16, 1, 1, 0)});
  put("img.d88", image);
  const off_t size = off_t{1} << 32;  // 4 GiB
  ASSERT_EQ(::truncate(path("img.d88").c_str(), size), 0);
  put("f.bin", Bytes(10, 0xAA));
  ASSERT_EQ(run({"set", "img.d88", "--name", "S"}).status, 0);
  const auto r = run({"put", "img.d88", "f.bin", "--track", "3", "--sector", "16"});
  ASSERT_EQ(r.status, 0) << r.err;
  struct stat st;
  ASSERT_EQ(::stat(path("img.d88").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, size);
  EXPECT_LT(uint64_t(st.st_blocks) * 512, uint64_t{4} << 20);
  Bytes expected = image;
  expected[0] = 'S';
  std::fill(expected.begin() + 1, expected.begin() + 16, 0);
  std::fill(expected.begin() + long(dataAt(3, 16)), expected.begin() + long(dataAt(3, 16) + 10),
            0xAA);
  std::FILE* f = std::fopen(path("img.d88").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  Bytes head(image.size() + 4096);
  EXPECT_EQ(std::fread(head.data(), 1, head.size(), f), head.size());
  std::fclose(f);
  expected.resize(head.size(), 0);
  EXPECT_EQ(d88test::describeMismatch(expected, head), "");
}

// An edit keeps the image's mode (the copy has it while it is written) and,
// run by root, its owner and group; it refuses, writing nothing, when the
// image is changed without the lock, or its name given to another file (a
// symlink swapped in), between its reading and its rename.
TEST_F(D88editTest, InPlaceEditsKeepModeAndOwnerAndRefuseAChangedImage) {
  const Bytes image = d88test::buildImage({formatted(2, 16, 1, 1, 0)});
  put("img.d88", image);
  ::chmod(path("img.d88").c_str(), 0600);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(path("img.d88").c_str(), 1234, 5678), 0);
  }
  {
    hostile::Background b([&] { return runSeam("pause=400", {"set", "img.d88", "--name", "M"}); });
    ASSERT_TRUE(hostile::waitFor([&] { return hostile::writing(dir_.path()); }));
    std::vector<unsigned> tempModes;
    for (const auto& name : names()) {
      if (name.rfind(".d88edit.", 0) == 0) tempModes.push_back(hostile::modeOf(path(name)) & 07777);
    }
    EXPECT_EQ(tempModes, std::vector<unsigned>{0600});
    EXPECT_EQ(b.wait().status, 0) << b.wait().err;
  }
  struct stat st;
  ASSERT_EQ(::stat(path("img.d88").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  if (root) {
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
  } else {
    std::printf("skipped: the owner kept (needs root)\n");
  }
  EXPECT_EQ(get("img.d88")[0], 'M');

  struct Case {
    const char* what;
    std::function<void()> meddle;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"written in place",
       [&] {
         const int fd = ::open(path("img.d88").c_str(), O_WRONLY);
         const uint8_t byte = 0x42;
         EXPECT_EQ(::pwrite(fd, &byte, 1, 0x1000), 1);
         ::close(fd);
       },
       "d88edit: img.d88: not written: it was changed by another program while it was "
       "edited\n"},
      {"a symlink swapped in",
       [&] {
         fs::rename(path("img.d88"), path("kept.d88"));
         fs::create_symlink("victim.bin", path("img.d88"));
       },
       "d88edit: img.d88: not written: another file took its name while it was edited\n"},
  };
  for (const Case& c : cases) {
    fs::remove(path("kept.d88"));
    fs::remove(path("img.d88"));
    put("img.d88", image);
    put("victim.bin", {5, 5, 5});
    ::chmod(path("victim.bin").c_str(), 0644);
    Bytes meddled;
    {
      hostile::Background b(
          [&] { return runSeam("pause=500", {"set", "img.d88", "--protect", "on"}); });
      ASSERT_TRUE(hostile::waitFor([&] { return hostile::writing(dir_.path()); }));
      c.meddle();
      const Bytes now = get(fs::is_symlink(path("img.d88")) ? "kept.d88" : "img.d88");
      meddled = now;
      EXPECT_EQ(b.wait().status, 1) << c.what;
      EXPECT_EQ(b.wait().err, c.message) << c.what;
    }
    EXPECT_EQ(get(fs::is_symlink(path("img.d88")) ? "kept.d88" : "img.d88"), meddled)
        << c.what;
    EXPECT_EQ(get("victim.bin"), (Bytes{5, 5, 5})) << c.what;
    EXPECT_EQ(hostile::modeOf(path("victim.bin")) & 07777, 0644u) << c.what;
    for (const auto& name : names()) {
      EXPECT_NE(name.rfind(".d88edit.", 0), 0u) << name;
    }
  }
}

}  // namespace

namespace {

// ---- put on overlapping records, export on each split refusal ----

// A disk whose track 1 entry points into the data of track 0's last
// record, where a record header of track 1 (C 0 H 1 R 1 N 0, 128 bytes)
// stands.
Bytes overlappingTracks() {
  Disk d = formatted(3, 16, 1, 4, 0);
  Bytes& data = d.tracks[0][15].data;
  const uint8_t header[16] = {0, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 128, 0};
  std::copy(header, header + 16, data.begin());
  d.trackEntries[1] = uint32_t(dataAt(0, 16));
  return d88test::buildImage({d});
}

TEST_F(D88editTest, PutWritesOnlyTheDataOfTheSectorsItNames) {
  const Bytes image = overlappingTracks();
  put("f.bin", Bytes(4096, 0x99));
  put("g.bin", Bytes(128, 0x66));
  // 4 KB from track 0 R 1 runs through R 16, whose data holds track 1's
  // record header.
  put("img.d88", image);
  auto r = run({"put", "img.d88", "f.bin", "--track", "0", "--sector", "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "d88edit: img.d88: not written: track 0 R 16's data holds the record "
                   "header of disk 0 (at offset " + std::to_string(dataAt(0, 16)) + ")\n");
  EXPECT_EQ(get("img.d88"), image);
  // Track 1's record itself lies inside that data, and its own data may be
  // written: it reads back as written.
  r = run({"put", "img.d88", "g.bin", "--track", "1", "--sector", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  Bytes expected = image;
  std::fill(expected.begin() + long(dataAt(0, 16) + 16),
            expected.begin() + long(dataAt(0, 16) + 144), 0x66);
  EXPECT_EQ(d88test::describeMismatch(expected, get("img.d88")), "");
  EXPECT_EQ(names(), (std::vector<std::string>{"f.bin", "g.bin", "img.d88"}));
}

// Whatever split refuses, export of that disk refuses with the same words;
// both point to fix exactly when fix writes the image; nothing is written.
TEST_F(D88editTest, ExportRefusesWhatSplitRefuses) {
  std::vector<std::pair<std::string, Bytes>> images;
  for (const d88test::KindCase& c : d88test::kindCases()) images.emplace_back(c.name, c.make());
  Bytes zeroSize = d88test::buildImage({variedDisk(1)});
  d88test::setLE32(zeroSize, d88test::diskSizeFieldAt(0), 0);
  images.emplace_back("disk size 0", zeroSize);
  const std::string text = "Notes on the disks.\n";
  Bytes notes;
  while (notes.size() < 3000) notes.insert(notes.end(), text.begin(), text.end());
  images.emplace_back("a text file", notes);
  images.emplace_back("an empty file", Bytes{});
  images.emplace_back("the overlapping tracks", overlappingTracks());
  int refused = 0;
  for (const auto& [what, image] : images) {
    fs::remove_all(path("out"));
    fs::create_directory(path("out"));
    fs::remove(path("x.raw"));
    fs::remove(path("f.d88"));
    put("q.d88", image);
    const auto split = run({"split", "q.d88", "-o", "out"});
    if (split.status == 0) continue;
    ++refused;
    EXPECT_EQ(split.status, 1) << what;
    EXPECT_TRUE(fs::is_empty(path("out"))) << what;
    // fix helps when it writes a disk.
    const bool fixable = run({"fix", "q.d88", "-o", "f.d88"}).status == 0 &&
                         !get("f.d88").empty();
    const std::string hint = "d88edit: q.d88: 'd88edit fix' may repair it\n";
    const bool hinted = split.err.find(hint) != std::string::npos;
    EXPECT_EQ(hinted, fixable) << what << "\n" << split.err;
    const std::string first = split.err.substr(0, split.err.find('\n') + 1);
    const size_t at = first.find(": disk ");
    if (at == std::string::npos) continue;  // no disk to export
    const std::string disk = std::to_string(std::atoi(first.c_str() + at + 7));
    const auto exported = run({"export", "q.d88", "-d", disk, "-o", "x.raw", "--format", "2D"});
    EXPECT_EQ(exported.status, 1) << what;
    EXPECT_EQ(exported.err, split.err) << what;
    EXPECT_FALSE(exists("x.raw")) << what;
  }
  EXPECT_GE(refused, 5);
}

// ---- Smaller points ----

TEST_F(D88editTest, SplitNamesSortAndAreAllCheckedFirst) {
  std::vector<Disk> disks;
  for (int i = 0; i < 12; ++i) disks.push_back(formatted(1, 4, 1, i, 0));
  const Bytes image = d88test::buildImage(disks);
  put("q.d88", image);
  fs::create_directory(path("q.05.d88"));
  auto r = run({"split", "q.d88", "--force"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "d88edit: q.05.d88: cannot write: it is a directory, and only regular "
                   "files are replaced\n");
  EXPECT_EQ(names(), (std::vector<std::string>{"q.05.d88", "q.d88"}));
  fs::remove(path("q.05.d88"));
  r = run({"split", "q.d88"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> args = {"join", "j.d88"};
  std::string listed;
  for (const auto& name : names()) {
    if (name.rfind("q.", 0) == 0 && name != "q.d88") {
      args.push_back(name);
      listed += name + "\n";
    }
  }
  EXPECT_EQ(r.out, listed);  // in the order the names sort
  EXPECT_EQ(args[2], "q.00.d88");
  EXPECT_EQ(args.back(), "q.11.d88");
  ASSERT_EQ(run(args).status, 0);
  EXPECT_EQ(get("j.d88"), image);
}

// ---- Hostile tables: each case checks the exit and the image's bytes ----

// The files of a scratch folder, name and bytes (links and folders by their
// names only): what a refused or killed command must leave as it was.
std::map<std::string, Bytes> contents(const std::string& dir) {
  std::map<std::string, Bytes> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (e.is_regular_file() && !e.is_symlink()) {
      out[name] = d88test::readFile(e.path().string()).value_or(Bytes{});
    } else {
      out[name] = Bytes{};
    }
  }
  return out;
}

// Two disks: disk 0's track 1 starts 32 bytes before disk 1, so that its one
// record's 256 data bytes lie over disk 1's header and track table.
Bytes headerUnderARecord() {
  Disk a = formatted(1, 16, 1, 1, 0);
  const Bytes first = d88test::buildDisk(a);
  Disk b = formatted(2, 16, 1, 2, 0);
  Bytes image = first;
  const Bytes second = d88test::buildDisk(b);
  image.insert(image.end(), second.begin(), second.end());
  // Track 1 of disk 0 at offset first.size() - 16: a record header whose
  // data runs into disk 1. The bytes there are disk 0's last record's data:
  // write a record header over them.
  const size_t at = first.size() - 32;
  const uint8_t rec[16] = {0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  std::copy(rec, rec + 16, image.begin() + long(at));
  d88test::setLE32(image, d88test::trackEntryAt(0, 1), uint32_t(at));
  return image;
}

TEST_F(D88editTest, PutWritesNoByteOfAnyHeaderOfAnyDiskNorPastTheImage) {
  struct Case {
    const char* what;
    Bytes image;
    std::vector<std::string> args;
    size_t fileSize;
    std::string message;
  };
  Bytes past = d88test::buildImage({formatted(1, 16, 1, 1, 0)});
  past.resize(past.size() - 100);  // the last sector ends 156 bytes short
  d88test::setLE32(past, d88test::diskSizeFieldAt(0), uint32_t(past.size()));
  const std::vector<Case> cases = {
      {"over the next disk's header", headerUnderARecord(),
       {"--track", "1", "--sector", "1"}, 256,
       "track 1 R 1's data holds the header of disk 1 (at offset"},
      {"past the end of the image", past, {"--track", "0", "--sector", "16"}, 256,
       "track 0 R 16 holds 156 bytes, not 256"},
  };
  for (const Case& c : cases) {
    put("img.d88", c.image);
    put("piece.bin", Bytes(c.fileSize, 0x50));
    std::vector<std::string> args = {"put", "img.d88", "piece.bin"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = run(args);
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << "\n" << r.err;
    EXPECT_EQ(get("img.d88"), c.image) << c.what;
    EXPECT_EQ(names(), (std::vector<std::string>{"img.d88", "piece.bin"})) << c.what;
  }
  // The same run a byte shorter than the header it would reach is written.
  put("img.d88", headerUnderARecord());
  put("piece.bin", Bytes(16, 0x50));
  const auto r = run({"put", "img.d88", "piece.bin", "--track", "1", "--sector", "1"});
  EXPECT_EQ(r.status, 0) << r.err;
}

// Every writing command, killed by SIGTERM, SIGINT or SIGHUP while its
// temporary file stands, removes it, leaves every file as it was and ends
// by that signal.
TEST_F(D88editTest, ASignalLeavesEveryFileAsItWasAndNoTemporaryFile) {
  const Bytes image = d88test::buildImage({formatted(2, 16, 1, 1, 0x00),
                                           formatted(2, 16, 1, 2, 0x00)});
  const Bytes raw(40 * 2 * 16 * 256, 0x3C);
  const std::vector<std::vector<std::string>> commands = {
      {"create", "out.d88", "--format", "2D", "--force"},
      {"split", "img.d88", "--force"},
      {"join", "out.d88", "img.d88", "--force"},
      {"fix", "img.d88", "-o", "out.d88", "--force"},
      {"set", "img.d88", "--name", "KILLED"},
      {"export", "img.d88", "-o", "out.d88", "--force"},
      {"import", "raw.2d", "-o", "out.d88", "--format", "2D", "--force"},
      {"put", "img.d88", "raw.2d", "--track", "0", "--sector", "1", "--range", "1-1"},
  };
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    for (const auto& command : commands) {
      const std::string what = command[0] + " " + strsignal(signal);
      for (const auto& name : names()) fs::remove_all(path(name));
      put("img.d88", image);
      put("raw.2d", command[0] == "put" ? Bytes(256, 0x3C) : raw);
      put("out.d88", Bytes{'o', 'l', 'd'});
      put("img.00.d88", Bytes{'o', 'l', 'd'});
      const auto before = contents(dir_.path());
      std::atomic<int> pid{0};
      hostile::Background b([&] {
        std::vector<std::string> argv = {"/usr/bin/env", "D88EDIT_TEST_SEAM=pause=60000",
                                         kEdit};
        argv.insert(argv.end(), command.begin(), command.end());
        d88test::RunOptions options;
        options.started = [&](int p) { pid = p; };
        options.timeoutSeconds = 120;
        return d88test::runProcess("/usr/bin/env", argv, dir_.path(), options);
      });
      ASSERT_TRUE(hostile::waitFor([&] { return hostile::writing(dir_.path()); })) << what;
      ASSERT_GT(pid.load(), 0);
      ::kill(pid.load(), signal);
      const auto& r = b.wait();
      EXPECT_EQ(r.signal, signal) << what << "\n" << r.err;
      EXPECT_FALSE(r.timedOut) << what;
      EXPECT_EQ(contents(dir_.path()), before) << what;
    }
  }
}

// d88mus the same: stopped while one of its temporary files stands, then
// signalled, it removes the file and ends by the signal. A run in which no
// temporary file is caught standing is run again.
TEST_F(D88editTest, D88musKilledLeavesNoTemporaryFile) {
  std::vector<Disk> disks;
  for (int i = 0; i < 64; ++i) disks.push_back(d88test::diskA(i));
  put("a.d88", d88test::buildImage(disks));
  fs::create_directory(path("cut"));
  const std::string cut = path("cut");
  bool caught = false;
  for (int attempt = 0; attempt < 50 && !caught; ++attempt) {
    for (const auto& e : fs::directory_iterator(cut)) fs::remove(e.path());
    std::atomic<int> pid{0};
    std::atomic<bool> done{false};
    hostile::Background b([&] {
      d88test::RunOptions options;
      options.started = [&](int p) { pid = p; };
      auto r = d88test::runProcess(D88MUS_PATH, {D88MUS_PATH, "../a.d88"}, cut, options);
      done = true;
      return r;
    });
    while (!done && !caught) {
      std::string temp;
      for (const auto& e : fs::directory_iterator(cut)) {
        const std::string name = e.path().filename().string();
        if (name.find(".tmp") != std::string::npos) temp = name;
      }
      if (temp.empty() || pid.load() == 0) continue;
      ::kill(pid.load(), SIGSTOP);
      // Stopped: does the temporary file still stand? /proc says when the
      // stop has taken hold.
      const std::string stat = "/proc/" + std::to_string(pid.load()) + "/stat";
      for (int i = 0; i < 1000; ++i) {
        std::FILE* f = std::fopen(stat.c_str(), "r");
        char line[512] = {};
        if (f != nullptr) {
          if (std::fgets(line, sizeof line, f) == nullptr) line[0] = '\0';
          std::fclose(f);
        }
        const char* paren = std::strrchr(line, ')');
        if (paren == nullptr || paren[2] == 'T') break;
        hostile::sleepMs(1);
      }
      caught = fs::exists(cut + "/" + temp);
      if (caught) ::kill(pid.load(), SIGTERM);
      ::kill(pid.load(), SIGCONT);
    }
    const auto& r = b.wait();
    if (caught) {
      EXPECT_EQ(r.signal, SIGTERM) << r.err;
      for (const auto& e : fs::directory_iterator(cut)) {
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos)
            << e.path();
      }
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
    }
  }
  EXPECT_TRUE(caught) << "no temporary file was caught standing";
}

// An output that is standard output is no input either: refused with the
// input's name, exit 1, the input as it was.
TEST_F(D88editTest, StandardOutputOntoAnInputIsRefused) {
  const Bytes image = d88test::buildImage({formatted(2, 16, 1, 1, 0x00)});
  const Bytes raw(40 * 2 * 16 * 256, 0x3C);
  struct Case {
    const char* line;
    const char* input;
  };
  const std::vector<Case> cases = {
      {"exec \"$0\" export in.d88 -o - 1<>in.d88", "in.d88"},
      {"exec \"$0\" fix in.d88 -o - >>in.d88", "in.d88"},
      {"exec \"$0\" fix in.d88 -o - >>link.d88", "in.d88"},
      {"exec \"$0\" import raw.2d -o - --format 2D 1<>raw.2d", "raw.2d"},
  };
  for (const Case& c : cases) {
    put("in.d88", image);
    put("raw.2d", raw);
    fs::remove(path("link.d88"));
    fs::create_symlink("in.d88", path("link.d88"));
    const auto r = d88test::runProcess("/bin/sh", {"/bin/sh", "-c", c.line, kEdit},
                                       dir_.path());
    EXPECT_EQ(r.status, 1) << c.line;
    EXPECT_EQ(r.err, std::string("d88edit: standard output: cannot write: it is the input ") +
                         c.input + "\n")
        << c.line;
    EXPECT_EQ(get("in.d88"), image) << c.line;
    EXPECT_EQ(get("raw.2d"), raw) << c.line;
  }
}

// A change made in place while an edit runs, with the modification time set
// back, is still seen (the change time moved): the edit writes nothing.
TEST_F(D88editTest, AChangeWithItsModificationTimePutBackIsSeen) {
  const Bytes image = d88test::buildImage({formatted(2, 16, 1, 1, 0)});
  put("img.d88", image);
  struct stat before;
  ASSERT_EQ(::stat(path("img.d88").c_str(), &before), 0);
  hostile::Background b([&] { return runSeam("pause=500", {"set", "img.d88", "--name", "M"}); });
  ASSERT_TRUE(hostile::waitFor([&] { return hostile::writing(dir_.path()); }));
  {
    const int fd = ::open(path("img.d88").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "Z", 1, 700), 1);
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::futimens(fd, times), 0);
    ::close(fd);
  }
  const auto& r = b.wait();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "d88edit: img.d88: not written: it was changed by another program while "
                   "it was edited\n");
  Bytes expected = image;
  expected[700] = 'Z';
  EXPECT_EQ(get("img.d88"), expected);
  EXPECT_EQ(names(), std::vector<std::string>{"img.d88"});
}

// A read of the image that fails, even one whose bytes had arrived, fails
// each command: exit 1, nothing written or published, no pointer to fix.
// Each read in turn is made to fail, until a run makes fewer reads.
TEST_F(D88editTest, AFailedReadFailsEveryCommandAndPublishesNothing) {
  const Bytes image = d88test::buildImage({formatted(3, 16, 1, 1, 0x00),
                                           formatted(2, 16, 1, 2, 0x00)});
  const std::vector<std::vector<std::string>> commands = {
      {"split", "img.d88", "-o", "parts"},
      {"join", "out.d88", "img.d88", "img.d88"},
      {"fix", "img.d88", "-o", "out.d88"},
      {"set", "img.d88", "-d", "1", "--name", "X"},
      {"export", "img.d88", "-o", "out.d88"},
      {"put", "img.d88", "piece.bin", "--track", "2", "--sector", "1"},
  };
  // Under a wrapper (valgrind) every run is slow: the first few reads and
  // then every twentieth.
  const int stride = std::getenv("D88MUS_WRAPPER") != nullptr ? 20 : 1;
  for (const auto& command : commands) {
    int failed = 0;
    for (int k = 1; k < 1000; k += k < 4 ? 1 : stride) {
      const std::string what = command[0] + " read " + std::to_string(k);
      for (const auto& name : names()) fs::remove_all(path(name));
      put("img.d88", image);
      put("piece.bin", Bytes(600, 0x77));
      fs::create_directory(path("parts"));
      const auto before = contents(dir_.path());
      const auto r = runSeam("read-error=" + std::to_string(k), command);
      const bool made = r.err.find("test seam: read " + std::to_string(k) + " fails") !=
                        std::string::npos;
      if (!made) {
        EXPECT_EQ(r.status, 0) << what << "\n" << r.err;
        break;
      }
      ++failed;
      EXPECT_EQ(r.status, 1) << what << "\n" << r.err;
      // After the seam's own line, the command's words about its image.
      const std::string said = r.err.substr(r.err.find('\n') + 1);
      EXPECT_EQ(said.rfind("d88edit: img.d88: ", 0), 0u) << what << "\n" << r.err;
      EXPECT_NE(r.err.find("cannot read: Input/output error"), std::string::npos)
          << what << "\n" << r.err;
      EXPECT_EQ(r.err.find("d88edit fix"), std::string::npos) << what << "\n" << r.err;
      EXPECT_EQ(contents(dir_.path()), before) << what;
      EXPECT_TRUE(fs::is_empty(path("parts"))) << what;
    }
    EXPECT_GE(failed, 2) << command[0];
  }
}

// export takes the disk's geometry from its records or --format: every
// sector it holds is written, "missing" said only of sectors it lacks, and a
// disk of two geometries refused with the reason.
TEST_F(D88editTest, ExportWritesEverySectorOfTheDisksGeometryOrRefuses) {
  // 9 sectors of 512 bytes on 80 tracks, media 2D (which says 16 x 256).
  Disk nine = formatted(80, 9, 2, 4, 0x00);
  nine.tracks.erase(7);  // one track absent
  put("nine.d88", d88test::buildImage({nine}));
  auto r = run({"export", "nine.d88", "-o", "nine.raw"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "d88edit: nine.raw: track 7 (C 3 H 1): R 1-9 missing, filled with 0xE5\n");
  Bytes expected;
  for (int t = 0; t < 80; ++t) {
    for (int s = 1; s <= 9; ++s) {
      const Bytes sector = t == 7 ? Bytes(512, 0xE5) : d88test::patternData(4, t / 2, t % 2, s, 512);
      expected.insert(expected.end(), sector.begin(), sector.end());
    }
  }
  EXPECT_EQ(d88test::describeMismatch(expected, get("nine.raw")), "");

  struct Case {
    const char* what;
    Disk disk;
    std::vector<std::string> extra;
    std::string message;
  };
  Disk mixed = formatted(4, 9, 2, 1, 0x00);
  mixed.tracks[0].back().n = 1;
  mixed.tracks[0].back().data.resize(256);
  Disk tracksDiffer = formatted(4, 16, 1, 1, 0x00);
  tracksDiffer.tracks[3] = d88test::standardTrack(3, 1, 8, 3);
  Disk twice = formatted(2, 16, 1, 1, 0x00);
  twice.tracks[1][3].r = 3;
  const std::vector<Case> cases = {
      {"sizes mixed on a track", mixed, {},
       "track 0 holds sectors of 512 bytes and of 256 (R 9): a plain image has one sector "
       "size"},
      {"tracks of two geometries", tracksDiffer, {},
       "track 3 holds sectors of 256 bytes and of 1024 (R 1)"},
      {"a sector twice", twice, {}, "track 1 holds sector R 3 twice"},
      {"a sector outside the format", formatted(2, 16, 1, 1, 0x00), {"--format", "2HD"},
       "track 0 R 1 is a sector of 256 bytes, not of the 1024 of the format 2HD"},
  };
  for (const Case& c : cases) {
    fs::remove(path("out.raw"));
    put("q.d88", d88test::buildImage({c.disk}));
    std::vector<std::string> args = {"export", "q.d88", "-o", "out.raw"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    r = run(args);
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << "\n" << r.err;
    EXPECT_FALSE(exists("out.raw")) << c.what;
  }
}

// split writes each disk's bytes as they stand: a disk whose records say a
// count of 0 (which the strict walk ends at) is copied whole, and the parts
// put together are the image.
TEST_F(D88editTest, SplitCopiesEachDisksBytesAsTheyStand) {
  Disk zero = formatted(20, 16, 1, 1, 0x00);
  for (auto& [t, records] : zero.tracks) {
    for (auto& rec : records) rec.count = 0;
  }
  const Bytes image = d88test::buildImage({zero, formatted(2, 16, 1, 2, 0x10), zero});
  put("q.d88", image);
  fs::create_directory(path("p"));
  const auto r = run({"split", "q.d88", "-o", "p"});
  ASSERT_EQ(r.status, 0) << r.err;
  Bytes joined;
  for (const char* name : {"p/q.0.d88", "p/q.1.d88", "p/q.2.d88"}) {
    const Bytes part = get(name);
    joined.insert(joined.end(), part.begin(), part.end());
  }
  EXPECT_EQ(d88test::describeMismatch(image, joined), "");
  EXPECT_EQ(get("p/q.0.d88").size(), d88test::buildDisk(zero).size());
}

TEST_F(D88editTest, ValuesNamesAndPathsAreTakenAsTheyAre) {
  const Bytes image = d88test::buildImage({formatted(2, 16, 1, 1, 0)});
  put("e.d88", image);
  // An option's value is never help or version.
  auto r = run({"set", "e.d88", "--name", "-h"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(get("e.d88")[0], '-');
  EXPECT_EQ(get("e.d88")[1], 'h');
  r = run({"export", "e.d88", "-o", "-V"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(exists("-V"));
  // The longest name a directory entry holds is written, in place too.
  const std::string longName = std::string(251, 'n') + ".d88";
  ASSERT_EQ(run({"create", longName, "--format", "2D"}).status, 0);
  r = run({"set", longName, "--protect", "on"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(get(longName)[0x1A], 0x10);
  // Paths are shown escaped: no terminal escape or line break gets through.
  r = run({"split", "a\x1b[2J\nb\".d88"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "d88edit: a\\x1B[2J\\x0Ab\\\".d88: cannot read: No such file or directory\n");
}

}  // namespace

namespace {

// The words bash completion offers for line (up to the cursor), as the
// completion file of the program folder gives them, sorted.
std::set<std::string> offered(const std::string& file, const std::string& function,
                              const std::string& line) {
  const std::string script =
      "source \"$1\" || exit 1\n"
      "read -ra COMP_WORDS <<<\"$3\"\n"
      "[[ $3 == *' ' ]] && COMP_WORDS+=('')\n"
      "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
      "COMPREPLY=()\n"
      "\"$2\"\n"
      "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
  const auto r = d88test::runProcess(
      "/bin/bash", {"/bin/bash", "-c", script, "bash", file, function, line}, "/");
  std::set<std::string> out;
  std::istringstream words(r.out);
  for (std::string w; std::getline(words, w);) {
    if (!w.empty()) out.insert(w);
  }
  return out;
}

// The options a usage or help text names: each word that starts with '-',
// brackets and commas off.
std::set<std::string> optionWords(const std::string& text) {
  std::set<std::string> out;
  std::istringstream words(text);
  for (std::string w; words >> w;) {
    while (!w.empty() && (w.front() == '[')) w.erase(0, 1);
    while (!w.empty() && (w.back() == ']' || w.back() == ',')) w.pop_back();
    if (w.size() > 1 && w[0] == '-') out.insert(w);
  }
  return out;
}

// The completion in the program folder offers what the command rows hold:
// the commands, and each command's options as its usage line (made from
// its row) names them.
TEST(D88editCompletionTest, OffersWhatTheRowsHold) {
  const std::string here = __FILE__;
  const std::string file = here.substr(0, here.rfind('/')) + "/../completion.bash";
  ASSERT_TRUE(fs::exists(file)) << file;
  const auto help = d88test::runProcess(kEdit, {kEdit, "--help"}, "/");
  std::set<std::string> commands;
  std::istringstream lines(help.out.substr(help.out.find("Commands:\n") + 10));
  for (std::string line; std::getline(lines, line) && !line.empty();) {
    if (line.size() > 2 && line[2] != ' ') {
      commands.insert(line.substr(2, line.find(' ', 2) - 2));
    }
  }
  EXPECT_EQ(commands.size(), 8u);
  EXPECT_EQ(offered(file, "_d88edit", "d88edit "), commands);
  for (const std::string& command : commands) {
    const auto usage = d88test::runProcess(kEdit, {kEdit, command, "--help"}, "/");
    const std::string first = usage.out.substr(0, usage.out.find('\n'));
    std::set<std::string> expected = optionWords(first);
    expected.insert({"-h", "--help", "--"});
    EXPECT_EQ(offered(file, "_d88edit", "d88edit " + command + " x -"), expected)
        << first;
  }
}

}  // namespace

namespace {

class D88editWordsTest : public D88editTest {};

// Format and media words in any case; a directory worded as d88info words
// it; a file that is no image said to be none once.
TEST_F(D88editWordsTest, SmallSurprisesMended) {
  auto r = run({"create", "a.d88", "--format", "2d"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Bytes lower = get("a.d88");
  ASSERT_EQ(run({"create", "b.d88", "--format", "2D"}).status, 0);
  EXPECT_EQ(lower, get("b.d88"));
  r = run({"set", "a.d88", "--media", "2hD"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(get("a.d88")[0x1B], 0x20);

  fs::create_directory(path("folder"));
  r = run({"split", "folder"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "d88edit: folder: not a regular file\n");

  Bytes text(500, 'x');
  put("f500.bin", text);
  r = run({"fix", "f500.bin", "-o", "out.d88"});
  EXPECT_EQ(r.status, 1);
  const std::string phrase = "probably not a D88 image";
  const size_t first = r.err.find(phrase);
  ASSERT_NE(first, std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(phrase, first + 1), std::string::npos) << r.err;
  EXPECT_FALSE(exists("out.d88"));
}

}  // namespace
