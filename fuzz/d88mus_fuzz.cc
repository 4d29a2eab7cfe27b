// Fuzz target: arbitrary bytes as an image, the whole of d88mus run on it in
// a scratch directory, once for each DiskNo. Every file written must hold
// exactly the sector bytes that the in-memory model reads from the image,
// at most 2,048 of them, and nothing outside the scratch directory changes.

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "testing/support/image_builder.h"
#include "testing/support/reference_reader.h"
#include "tool/d88mus.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Files = std::map<std::string, Bytes>;

constexpr char kImageName[] = "image.d88";

// root/work is the current directory of the runs (only during a run: the
// fuzzer reads its corpus by relative paths); root/outside holds a sentinel
// that must stay as it is.
struct Scratch;
Scratch& scratch();

struct Scratch {
  fs::path root, work, outside, home;
  std::FILE* sink = nullptr;

  Scratch() {
    std::string pattern =
        (fs::temp_directory_path() / "d88mus-fuzz-XXXXXX").string();
    CHECK(mkdtemp(pattern.data()) != nullptr);
    root = pattern;
    work = root / "work";
    outside = root / "outside";
    fs::create_directory(work);
    fs::create_directory(outside);
    d88test::writeFile((outside / "sentinel").string(), Bytes{1, 2, 3});
    home = fs::current_path();
    sink = std::fopen("/dev/null", "w");
    CHECK(sink != nullptr);
  }
  // Runs at exit, as the static it is ends: a handler registered with
  // atexit here would run after that, on a path already destroyed.
  ~Scratch() {
    if (sink != nullptr) std::fclose(sink);
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

Scratch& scratch() {
  static Scratch s;
  return s;
}

bool carries(const Bytes& sector, int length, size_t at,
             const Bytes& signature) {
  return static_cast<size_t>(length) >= at + signature.size() &&
         std::equal(signature.begin(), signature.end(),
                    sector.begin() + static_cast<long>(at));
}

// The files d88mus should leave, from the model: for each disk in turn its
// kind, then each run that yields bytes, the later disk overwriting.
Files expectedFiles(const Bytes& image, int forced) {
  d88test::ReferenceImage model(image);
  Files files;
  Bytes buf(2048);
  for (int k = 0; k < model.diskCount(); ++k) {
    CHECK(model.selectDisk(k));
    model.setSectorRange(1, 16);
    int kind = forced;
    if (kind == 0) {
      Bytes first(256, 0);
      const int got = model.readSector(0, 0, 0, 1, 1, first.data(), 256);
      if (carries(first, got, d88test::kDiskASignatureAt,
                  d88test::kDiskASignature)) {
        kind = 1;
      } else if (carries(first, got, d88test::kDiskBSignatureAt,
                         d88test::kDiskBSignature)) {
        kind = 2;
      }
    }
    struct Slot {
      const char* name;
      int track, r;
    };
    static const Slot kDiskA[] = {
        {"MUS00", 1, 9}, {"MUS01", 2, 1}, {"MUS02", 2, 9}, {"MUS03", 3, 1},
        {"MUS04", 3, 9}, {"MUS05", 4, 1}, {"MUS06", 4, 9}};
    static const Slot kDiskB[] = {{"MUS07", 0, 9}};
    const Slot* begin = kind == 1 ? kDiskA : kDiskB;
    const Slot* end = kind == 1 ? kDiskA + 7 : kind == 2 ? kDiskB + 1 : kDiskB;
    for (const Slot* s = begin; s != end; ++s) {
      const int got = model.readSectors(s->track, s->track / 2, s->track % 2,
                                        s->r, 1, buf.data(), 2048);
      if (got > 0) files[s->name] = Bytes(buf.begin(), buf.begin() + got);
    }
  }
  return files;
}

std::vector<std::string> names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Scratch& s = scratch();
  const Bytes image(data, data + size);
  d88test::writeFile((s.work / kImageName).string(), image);

  for (int forced = 0; forced <= 2; ++forced) {
    for (const std::string& name : names(s.work)) {
      if (name != kImageName) fs::remove_all(s.work / name);
    }
    std::string program = "d88mus", path = kImageName,
                diskNo = std::to_string(forced);
    char* argv[] = {program.data(), path.data(), diskNo.data(), nullptr};
    CHECK(chdir(s.work.c_str()) == 0);
    const int status =
        d88mus::run(forced == 0 ? 2 : 3, argv, s.sink, s.sink);
    CHECK(chdir(s.home.c_str()) == 0);
    CHECK(status == 0);

    const Files expected = expectedFiles(image, forced);
    std::vector<std::string> want = {kImageName};
    for (const auto& f : expected) want.push_back(f.first);
    std::sort(want.begin(), want.end());
    CHECK(names(s.work) == want);
    for (const auto& [name, bytes] : expected) {
      const auto got = d88test::readFile((s.work / name).string());
      CHECK(got.has_value());
      CHECK(got->size() <= 2048);
      CHECK(*got == bytes);
    }
    CHECK(names(s.root) == (std::vector<std::string>{"outside", "work"}));
    CHECK(names(s.outside) == std::vector<std::string>{"sentinel"});
    CHECK(d88test::readFile((s.outside / "sentinel").string()) ==
          Bytes({1, 2, 3}));
  }
  return 0;
}
