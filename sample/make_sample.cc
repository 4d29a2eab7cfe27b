// Writes the demo image: one synthetic Disk A made by the test image
// builder, so that d88mus can be tried without a disk of one's own.
//
//   d88mus_sample OUT.d88

#include <cstdio>

#include "tests/support/image_builder.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage: %s OUT.d88\n",
                 argc > 0 ? argv[0] : "d88mus_sample");
    return 1;
  }
  d88test::Disk disk = d88test::diskA(0);
  disk.name = "SAMPLE DISK A";
  d88test::writeFile(argv[1], d88test::buildImage({disk}));
  const auto written = d88test::readFile(argv[1]);
  if (!written || written->empty()) {
    std::fprintf(stderr, "%s: cannot write\n", argv[1]);
    return 1;
  }
  return 0;
}
