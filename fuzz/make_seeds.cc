// Writes the seed corpus of the fuzz targets, made by the image builder.
//
//   d88mus_seeds DIR

#include <cstdio>
#include <string>
#include <vector>

#include "testing/forgiving_fixtures.h"
#include "testing/support/image_builder.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage: %s DIR\n",
                 argc > 0 ? argv[0] : "d88mus_seeds");
    return 2;
  }
  using d88test::Bytes;
  using d88test::Disk;
  const std::string dir = argv[1];
  auto put = [&](const char* name, const Bytes& bytes) {
    d88test::writeFile(dir + "/" + name, bytes);
  };

  put("empty", {});
  put("diskA", d88test::buildImage({d88test::diskA(1)}));
  put("diskB", d88test::buildImage({d88test::diskB(2)}));
  put("both", d88test::buildImage({d88test::musicDisk(3, true, true)}));
  put("three", d88test::buildImage({d88test::diskB(1), d88test::plainDisk(2),
                                    d88test::diskA(3)}));

  Disk shortB = d88test::diskB(4);
  shortB.tracks[0].resize(12);
  put("shortRun", d88test::buildImage({shortB}));

  Disk sizeZero = d88test::diskB(5);
  sizeZero.sizeField = 0;
  put("sizeZero", d88test::buildImage({sizeZero}));

  Disk odd;
  odd.tracks[0] = d88test::standardTrack(0, 6, 4, 0);
  odd.tracks[0][1].count = 0;
  odd.tracks[1] = d88test::standardTrack(1, 6, 26, 1);
  odd.tracks[2] = d88test::standardTrack(2, 6, 9, 2);
  odd.trackEntries[3] = 0xFFFFFF00u;
  put("odd", d88test::buildImage({odd, d88test::diskA(7)}));

  // Counts that disagree: the walk ends only where a record's position
  // equals its own count minus 1.
  Disk counts = d88test::diskA(9);
  counts.tracks[0][2].count = 2;
  counts.tracks[1][1].count = 1;
  counts.tracks[2][4].count = 3;
  put("counts", d88test::buildImage({counts}));

  // A walk that ends mid-track at a record whose ID is searched for too:
  // a search that stops there by a match must not let a later one go on.
  Disk endsAtMatch = d88test::diskA(10);
  endsAtMatch.tracks[2][7].n = 16;
  endsAtMatch.tracks[2][7].r = 1;
  endsAtMatch.tracks[2][7].count = 8;
  put("endsAtMatch", d88test::buildImage({endsAtMatch}));

  Bytes cut = d88test::buildImage({d88test::diskA(8)});
  cut.resize(cut.size() - 300);
  put("truncated", cut);
  // One image per kind of finding of the forgiving reading.
  for (const d88test::KindCase& c : d88test::kindCases()) {
    put((std::string("forgiving-") + c.name).c_str(), c.make());
  }
  // One image per misframing the repair must see through.
  for (const d88test::FramingCase& c : d88test::framingCases()) {
    put((std::string("framing-") + c.name).c_str(), c.make());
  }
  return 0;
}
