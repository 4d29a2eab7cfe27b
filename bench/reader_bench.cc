// Micro-benchmarks of the reader: the D88Image calls d88mus makes, on images
// written once to temporary files, and the value calls of d88::Reader over
// a MemorySource and a FileSource of the same bytes.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "d88/d88_image.h"
#include "d88/reader.h"
#include "d88/source.h"
#include "tools/imagekit/imagekit.h"

namespace {

// A fresh temporary folder, removed with what it holds at exit.
class TempDir {
 public:
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "d88mus-bench-XXXXXX")
            .string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes bytes as name in a temporary folder of its own; its path.
std::string written(TempDir& dir, const char* name,
                    const d88kit::Bytes& bytes) {
  const std::string path = dir.file(name);
  if (bytes.empty() || !d88kit::writeFile(path, bytes)) std::abort();
  return path;
}

// Track 0: 16 records of 256 bytes; track 1: 26 records of 128 bytes.
const d88kit::Bytes& oneDiskBytes() {
  static const d88kit::Bytes bytes = [] {
    d88::WriteDisk d = d88kit::musicDisk(0, true, false);
    d.tracks[1] = d88kit::standardTrack(1, 0, 26, 0);
    return d88kit::image({d});
  }();
  return bytes;
}

const std::string& oneDiskImage() {
  static TempDir dir;
  static const std::string path = written(dir, "one.d88", oneDiskBytes());
  return path;
}

const std::string& sixtyFourDiskImage() {
  static TempDir dir;
  static const std::string path = [] {
    std::vector<d88::WriteDisk> disks;
    for (int k = 0; k < 64; ++k) disks.push_back(d88kit::musicDisk(k, true, false));
    return written(dir, "sixtyfour.d88", d88kit::image(disks));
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

// ---- The value calls of d88::Reader ----

// The source a value-call benchmark reads: argument 0 a MemorySource over
// the image's bytes, 1 a FileSource of the same image.
class Source {
 public:
  explicit Source(int64_t kind)
      : memory_(oneDiskBytes().data(), oneDiskBytes().size()) {
    if (kind == 1 &&
        file_.open(oneDiskImage().c_str()) != d88::Status::kOk) {
      std::abort();
    }
    source_ = kind == 1 ? static_cast<d88::ByteSource*>(&file_) : &memory_;
  }
  d88::ByteSource& get() { return *source_; }

 private:
  d88::MemorySource memory_;
  d88::FileSource file_;
  d88::ByteSource* source_;
};

void openDisk(d88::Reader& reader, d88::ByteSource& source,
              d88::DiskHeader* disk) {
  if (!reader.open(source) || reader.readDisk(0, disk) != d88::Status::kOk) {
    std::abort();
  }
}

// Arguments: the source (0 memory, 1 file), the track and R, as for
// BM_ReadSector. The first search builds the track's index; the loop
// measures the searches after it, as d88mus makes them.
void BM_FindRecord(benchmark::State& state) {
  Source source(state.range(0));
  d88::Reader reader;
  d88::DiskHeader disk;
  openDisk(reader, source.get(), &disk);
  const int track = static_cast<int>(state.range(1));
  d88::SectorId id;
  id.c = static_cast<uint8_t>(track / 2);
  id.h = static_cast<uint8_t>(track % 2);
  id.r = static_cast<uint8_t>(state.range(2));
  id.n = track == 0 ? 1 : 0;
  d88::Record record;
  for (auto _ : state) {
    if (reader.findRecord(disk, track, id, &record) != d88::Status::kOk) {
      state.SkipWithError("record not found");
    }
    benchmark::DoNotOptimize(record);
  }
}
BENCHMARK(BM_FindRecord)
    ->ArgNames({"file", "track", "r"})
    ->Args({0, 0, 1})
    ->Args({0, 0, 16})
    ->Args({0, 1, 26})
    ->Args({1, 0, 1})
    ->Args({1, 0, 16})
    ->Args({1, 1, 26});

// The whole walk of track 1 (26 records) through a records() cursor.
void BM_RecordsCursor(benchmark::State& state) {
  Source source(state.range(0));
  d88::Reader reader;
  d88::DiskHeader disk;
  openDisk(reader, source.get(), &disk);
  d88::Record record;
  for (auto _ : state) {
    d88::RecordCursor cursor = reader.records(disk, 1);
    int seen = 0;
    while (cursor.next(&record) == d88::Status::kOk) ++seen;
    if (seen != 26) state.SkipWithError("walk cut short");
    benchmark::DoNotOptimize(record);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 26);
}
BENCHMARK(BM_RecordsCursor)->ArgName("file")->Arg(0)->Arg(1);

// The data of the last record of track 0 (256 bytes), the record found
// once beforehand.
void BM_ReadData(benchmark::State& state) {
  Source source(state.range(0));
  d88::Reader reader;
  d88::DiskHeader disk;
  openDisk(reader, source.get(), &disk);
  d88::Record record;
  if (reader.recordAt(disk, 0, 15, &record) != d88::Status::kOk) std::abort();
  uint8_t buf[256];
  size_t got = 0;
  for (auto _ : state) {
    if (reader.readData(record, buf, sizeof(buf), &got) != d88::Status::kOk ||
        got != sizeof(buf)) {
      state.SkipWithError("data not read");
    }
    benchmark::DoNotOptimize(buf);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 256);
}
BENCHMARK(BM_ReadData)->ArgName("file")->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
