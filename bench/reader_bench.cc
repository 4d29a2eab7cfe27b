// Micro-benchmarks of the reader, on images written once to temporary files.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "d88/d88_image.h"
#include "tests/support/image_builder.h"
#include "tests/support/scratch_dir.h"

namespace {

using d88test::Disk;

// Track 0: 16 records of 256 bytes; track 1: 26 records of 128 bytes.
const std::string& oneDiskImage() {
  static d88test::ScratchDir dir;
  static const std::string path = [] {
    Disk d = d88test::diskA(0);
    d.tracks[1] = d88test::standardTrack(1, 0, 26, 0);
    const std::string p = dir.file("one.d88");
    d88test::writeFile(p, d88test::buildImage({d}));
    return p;
  }();
  return path;
}

const std::string& sixtyFourDiskImage() {
  static d88test::ScratchDir dir;
  static const std::string path = [] {
    std::vector<Disk> disks;
    for (int k = 0; k < 64; ++k) disks.push_back(d88test::diskA(k));
    const std::string p = dir.file("sixtyfour.d88");
    d88test::writeFile(p, d88test::buildImage(disks));
    return p;
  }();
  return path;
}

void openAndSelect(d88::D88Image& image, const std::string& path) {
  if (!image.open(path.c_str()) || !image.selectDisk(0)) std::abort();
}

// Arguments: the track (0: 16 records of 256 bytes, 1: 26 of 128) and R.
void BM_ReadSector(benchmark::State& state) {
  d88::D88Image image;
  openAndSelect(image, oneDiskImage());
  const int track = static_cast<int>(state.range(0));
  const int r = static_cast<int>(state.range(1));
  const int n = track == 0 ? 1 : 0;
  uint8_t buf[256];
  for (auto _ : state) {
    const int got = image.readSector(track, 0, track % 2, r, n, buf, 256);
    if (got != (128 << n)) state.SkipWithError("sector not read");
    benchmark::DoNotOptimize(buf);
  }
}
BENCHMARK(BM_ReadSector)
    ->ArgNames({"track", "r"})
    ->Args({0, 1})    // first of 16
    ->Args({0, 16})   // last of 16
    ->Args({1, 1})    // first of 26
    ->Args({1, 26});  // last of 26

void BM_ReadSectors2048(benchmark::State& state) {
  d88::D88Image image;
  openAndSelect(image, oneDiskImage());
  uint8_t buf[2048];
  for (auto _ : state) {
    if (image.readSectors(0, 0, 0, 9, 1, buf, 2048) != 2048) {
      state.SkipWithError("run not read");
    }
    benchmark::DoNotOptimize(buf);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2048);
}
BENCHMARK(BM_ReadSectors2048);

void BM_SelectDisk(benchmark::State& state) {
  d88::D88Image image;
  openAndSelect(image, sixtyFourDiskImage());
  int k = 0;
  for (auto _ : state) {
    if (!image.selectDisk(k)) state.SkipWithError("not selected");
    k = (k + 1) % 64;
  }
}
BENCHMARK(BM_SelectDisk);

void BM_Open64Disks(benchmark::State& state) {
  const std::string& path = sixtyFourDiskImage();
  d88::D88Image image;
  for (auto _ : state) {
    if (!image.open(path.c_str()) || image.diskCount() != 64) {
      state.SkipWithError("not opened");
    }
  }
}
BENCHMARK(BM_Open64Disks);

}  // namespace

BENCHMARK_MAIN();
