// d88info's reading and views in process, reading the image through a
// FaultSource: a read error at a chosen place stops the picture there.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "d88/reader.h"
#include "d88/source.h"
#include "info/view.h"
#include "testing/support/fault_source.h"
#include "testing/support/image_builder.h"

namespace {

using d88test::Bytes;
using d88test::Disk;
using nlohmann::json;

struct Shown {
  std::string full, summary, json;
};

Shown show(d88::ByteSource& source) {
  info::ImageView view;
  view.path = "disk.d88";
  EXPECT_TRUE(info::readImage(source, &view));
  Shown out;
  info::fullText(view, -1, [&](const std::string& s) { out.full += s; });
  info::summaryText(view, -1, [&](const std::string& s) { out.summary += s; });
  info::jsonText(view, -1, [&](const std::string& s) { out.json += s; });
  return out;
}

// The summary's disks: the numbers of its "disk N" lines.
std::set<int> summaryDisks(const std::string& summary) {
  std::set<int> disks;
  for (size_t at = 0; (at = summary.find("disk ", at)) != std::string::npos;
       at += 5) {
    if (at == 0 || summary[at - 1] == '\n') {
      disks.insert(std::stoi(summary.substr(at + 5)));
    }
  }
  return disks;
}

TEST(D88infoReadErrorTest, StopsThePictureWhereReadingFailed) {
  // Disk 0 with an entry equal to its size (unused-entry), disk 1 a Disk A
  // with a data CRC error on track 2, then 4 KB of zeros
  // (trailing-padding).
  const Disk plain0 = d88test::plainDisk(1);
  const uint32_t size0 =
      static_cast<uint32_t>(d88test::buildImage({plain0}).size());
  Disk first = plain0;
  first.trackEntries[10] = size0;
  Disk second = d88test::diskA(2);
  second.tracks[2][5].status = 0xB0;
  Bytes image = d88test::buildImage({first, second});
  const uint64_t end = image.size();
  image.resize(image.size() + 4096, 0x00);
  const uint64_t disk1 = size0;
  const uint64_t firstRecord = disk1 + 0x2B0;  // track 0's first record
  // A sector of disk 1's music block MUS06 (track 4 R12): its data is read
  // by the look at the music blocks only, after the forgiving reading.
  d88::MemorySource memory(image.data(), image.size());
  d88::Reader strict(memory);
  d88::DiskHeader header;
  ASSERT_EQ(strict.readDisk(1, &header), d88::Status::kOk);
  d88::Record sector;
  ASSERT_EQ(strict.findRecord(header, 4, {2, 0, 12, 1}, &sector),
            d88::Status::kOk);
  const uint64_t blockSector = sector.dataOffset() + 10;

  struct Case {
    const char* name;
    uint64_t fault;  // the one byte that fails
    std::set<int> disks;
    std::vector<std::string> kinds;  // the findings left, in order
  };
  const Case cases[] = {
      {"none", 0, {0, 1}, {"unused-entry", "crc-error", "trailing-padding"}},
      {"disk 0 header", 0x10, {}, {}},
      {"disk 1 record header", firstRecord + 4, {0}, {"unused-entry"}},
      {"disk 1 music block", blockSector, {0}, {"unused-entry"}},
      // Where the last disk ends is judged by what stands after it.
      {"just after the last disk", end + 100, {0}, {"unused-entry"}},
      {"trailing zeros", end + 2000, {0, 1}, {"unused-entry", "crc-error"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    d88test::FaultSource source(image);
    if (c.fault > 0) source.fail(c.fault, c.fault + 1, EIO);
    const Shown shown = show(source);
    EXPECT_EQ(source.failedReads() > 0, c.fault > 0);

    char line[160] = "";
    if (c.fault > 0) {
      std::snprintf(line, sizeof(line),
                    "read error at offset %" PRIu64 " (0x%08" PRIX64
                    "): %s; nothing from there on is shown\n",
                    c.fault, c.fault, std::strerror(EIO));
    }
    for (const std::string* text : {&shown.full, &shown.summary}) {
      const size_t at = text->find("read error");
      if (c.fault == 0) {
        EXPECT_EQ(at, std::string::npos) << *text;
        continue;
      }
      // The last line says where reading failed.
      ASSERT_NE(at, std::string::npos) << *text;
      EXPECT_EQ(text->substr(at), line);
    }
    EXPECT_EQ(summaryDisks(shown.summary), c.disks) << shown.summary;
    for (const char* kind : {"unused-entry", "crc-error", "trailing-padding"}) {
      const bool left = std::find(c.kinds.begin(), c.kinds.end(), kind) !=
                        c.kinds.end();
      EXPECT_EQ(shown.full.find(kind) != std::string::npos, left) << kind;
      EXPECT_EQ(shown.summary.find(kind) != std::string::npos, left) << kind;
    }

    const json doc = json::parse(shown.json);
    std::set<int> disks;
    for (const json& d : doc["disks"]) disks.insert(d["index"].get<int>());
    EXPECT_EQ(disks, c.disks);
    std::vector<std::string> kinds;
    for (const json& f : doc["findings"]) kinds.push_back(f["kind"]);
    EXPECT_EQ(kinds, c.kinds);
    if (c.fault == 0) {
      EXPECT_FALSE(doc.contains("error"));
      continue;
    }
    ASSERT_TRUE(doc.contains("error"));
    EXPECT_EQ(doc["error"], json({{"kind", "read-error"},
                                  {"offset", c.fault},
                                  {"message", std::strerror(EIO)}}));
  }
}

// A terminal's long lines fold at spaces, the rest indented four more than
// the line; nothing is lost, and a word longer than the room stays whole.
TEST(D88infoFoldTest, LongLinesFoldAtSpaces) {
  struct {
    const char* name;
    std::string text;
    size_t width;
    std::string want;
  } const cases[] = {
      {"ShortLinesStay", "disk 0  a\n  b\n", 40, "disk 0  a\n  b\n"},
      {"ExactlyTheWidthStays", std::string(40, 'x') + "\n", 40,
       std::string(40, 'x') + "\n"},
      {"FoldsWithTheIndent",
       "  crc-error at disk 0 track 3 record 11 offset 16736: status 0xB0\n",
       40,
       "  crc-error at disk 0 track 3 record 11\n"
       "      offset 16736: status 0xB0\n"},
      {"SeveralTimes",
       "one two three four five six seven eight nine ten eleven twelve "
       "thirteen fourteen fifteen sixteen seventeen",
       40,
       "one two three four five six seven eight\n"
       "    nine ten eleven twelve thirteen\n"
       "    fourteen fifteen sixteen seventeen"},
      {"DoubleSpacesAtTheCut",
       "disk 0  offset 0  size 22448  2D  wp off  5 tracks\n", 40,
       "disk 0  offset 0  size 22448  2D  wp off\n    5 tracks\n"},
      {"ALongWordStaysWhole", "  x " + std::string(50, 'y') + " z\n", 40,
       "  x\n      " + std::string(50, 'y') + "\n      z\n"},
      {"NarrowIsTakenAsTheLeast", std::string(30, 'a') + " " + "b", 10,
       std::string(30, 'a') + " b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(info::folded(c.text, c.width), c.want) << c.name;
  }
}

}  // namespace
