// Writes the demo image: one synthetic Disk A written with the library's
// writer, so that d88mus can be tried without a disk of one's own; or one
// of two damaged variants of it that the README's d88info examples show.
//
//   d88mus_sample [--damaged | --quirks] OUT.d88
//   d88mus_sample --help | --version

#include <cstdio>
#include <cstring>

#include "d88mus/version.h"
#include "tools/imagekit/imagekit.h"

namespace {

constexpr char kUsage[] =
    "Usage: %s [--damaged | --quirks] OUT.d88\n"
    "Writes a synthetic Disk A image as OUT.d88 (the name SAMPLE DISK A).\n"
    "  --damaged      the Disk A \"DAMAGED A\": a data CRC error on track 3 R 12,\n"
    "                 R 4 of track 4 marked deleted, track 2 ending after R 14\n"
    "  --quirks       the Disk A \"QUIRKS\": a disk-size field of 0, the sector\n"
    "                 counts of track 2 byte-swapped, a data CRC error on track 3\n"
    "                 R 12 and 1,500 bytes of 0x1A after the disk\n"
    "  -h, --help     this help\n"
    "  -V, --version  the version\n";

constexpr uint8_t kPadding = 0x1A;
constexpr size_t kQuirksPadding = 1500;
constexpr uint16_t kSwappedCount = 0x1000;  // 16 with its bytes swapped

d88kit::Bytes sample() {
  d88::WriteDisk disk = d88kit::musicDisk(0, true, false);
  d88kit::setName(disk, "SAMPLE DISK A");
  return d88kit::image({disk});
}

d88kit::Bytes damaged() {
  d88::WriteDisk disk = d88kit::musicDisk(0, true, false);
  d88kit::setName(disk, "DAMAGED A");
  disk.tracks[2] = d88kit::standardTrack(2, 0, 14);
  disk.tracks[3][11].status = d88::kStatusDataCrcError;  // R 12
  disk.tracks[4][3].deleted = d88::kDeletedData;         // R 4
  return d88kit::image({disk});
}

// The writer keeps every field sound; the quirks are patched into its
// output.
d88kit::Bytes quirks() {
  d88::WriteDisk disk = d88kit::musicDisk(0, true, false);
  d88kit::setName(disk, "QUIRKS");
  disk.tracks[3][11].status = d88::kStatusDataCrcError;  // R 12
  d88kit::Bytes image = d88kit::image({disk});
  if (image.empty()) return image;
  d88kit::putLE32(image, d88kit::diskSizeFieldAt(0), 0);
  for (size_t i = 0; i < disk.tracks[2].size(); ++i) {
    d88kit::putLE16(image,
                    d88kit::recordAt(image, 0, 2, i) + d88kit::kRecordCountField,
                    kSwappedCount);
  }
  image.insert(image.end(), kQuirksPadding, kPadding);
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  const char* program = argc > 0 ? argv[0] : "d88mus_sample";
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 ||
                    std::strcmp(argv[1], "-h") == 0)) {
    std::printf(kUsage, program);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (argc == 2 && (std::strcmp(argv[1], "--version") == 0 ||
                    std::strcmp(argv[1], "-V") == 0)) {
    std::printf("d88mus_sample %s\n", D88MUS_VERSION);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  d88kit::Bytes (*make)() = sample;
  int at = 1;
  if (argc == 3 && std::strcmp(argv[1], "--damaged") == 0) {
    make = damaged;
    at = 2;
  } else if (argc == 3 && std::strcmp(argv[1], "--quirks") == 0) {
    make = quirks;
    at = 2;
  }
  // One name left, not an option: a name starting with "-" would more
  // likely be a mistyped option than a wanted file.
  if (argc != at + 1 || argv[at][0] == '-') {
    std::fprintf(stderr, kUsage, program);
    return 1;
  }
  const d88kit::Bytes image = make();
  if (image.empty() || !d88kit::writeFile(argv[at], image)) {
    std::fprintf(stderr, "%s: cannot write\n", argv[at]);
    return 1;
  }
  return 0;
}
