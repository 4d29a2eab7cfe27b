// Writes the demo image: one synthetic Disk A made by the test image
// builder, so that d88mus can be tried without a disk of one's own; or one
// of two damaged variants of it that the README's d88info examples show.
//
//   d88mus_sample [--damaged | --quirks] OUT.d88
//   d88mus_sample --help

#include <cstdio>
#include <cstring>

#include "tests/support/image_builder.h"

namespace {

constexpr char kUsage[] =
    "Usage: %s [--damaged | --quirks] OUT.d88\n"
    "Writes a synthetic Disk A image as OUT.d88 (the name SAMPLE DISK A).\n"
    "  --damaged  the Disk A \"DAMAGED A\": a data CRC error on track 3 R 12,\n"
    "             R 4 of track 4 marked deleted, track 2 ending after R 14\n"
    "  --quirks   the Disk A \"QUIRKS\": a disk-size field of 0, the sector\n"
    "             counts of track 2 byte-swapped, a data CRC error on track 3\n"
    "             R 12 and 1,500 bytes of 0x1A after the disk\n"
    "  -h, --help this help\n";

constexpr uint8_t kCrcError = 0xB0;
constexpr uint8_t kDeletedData = 0x10;
constexpr uint8_t kPadding = 0x1A;
constexpr size_t kQuirksPadding = 1500;

d88test::Bytes sample() {
  d88test::Disk disk = d88test::diskA(0);
  disk.name = "SAMPLE DISK A";
  return d88test::buildImage({disk});
}

d88test::Bytes damaged() {
  d88test::Disk disk = d88test::diskA(0);
  disk.name = "DAMAGED A";
  disk.tracks[2] = d88test::standardTrack(2, 0, 14);
  disk.tracks[3][11].status = kCrcError;      // R 12
  disk.tracks[4][3].deleted = kDeletedData;   // R 4
  return d88test::buildImage({disk});
}

d88test::Bytes quirks() {
  d88test::Disk disk = d88test::diskA(0);
  disk.name = "QUIRKS";
  disk.sizeField = 0;
  for (d88test::Record& record : disk.tracks[2]) record.count = 0x1000;
  disk.tracks[3][11].status = kCrcError;  // R 12
  d88test::Bytes image = d88test::buildImage({disk});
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
  d88test::Bytes (*make)() = sample;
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
  d88test::writeFile(argv[at], make());
  const auto written = d88test::readFile(argv[at]);
  if (!written || written->empty()) {
    std::fprintf(stderr, "%s: cannot write\n", argv[at]);
    return 1;
  }
  return 0;
}
