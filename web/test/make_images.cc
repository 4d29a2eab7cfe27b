// Writes the images the page's browser test loads, into OUT_DIR:
//
//   diskA.d88    one whole Disk A (write protect on)
//   diskB.d88    one whole Disk B / User Disk (media 2HD)
//   mixed.d88    four disks: a Disk A without track 3 and with track 4 cut
//                to 12 sectors (no MUS03 and MUS04, a short MUS06); a Disk B
//                whose track 0 has 12 sectors (a short MUS07); a disk of
//                neither kind with a name that is not ASCII; a whole Disk A
//   mixed-N.d88  disk N of mixed.d88 alone, so that d88mus can cut each
//   quirks.d88   a Disk A with quirks the forgiving reading finds: a name of
//                16 bytes with no zero, a data CRC error on track 1, R 3,
//                and 256 bytes of 0x1A after the disk
//   names.d88    one disk of neither kind whose name holds bytes that are
//                no Shift_JIS text
//   sectors512.d88  one disk of neither kind whose tracks hold 512-byte
//                sectors
//   unreached.d88  a whole Disk A whose size field is 2,048 bytes short, then
//                a Disk B / User Disk: d88mus, which trusts the field, looks
//                for the second disk inside the first
//   unreached-1.d88  that Disk B alone
//   disks65.d88  65 Disk B / User Disks: one more than d88mus reads
//   empty.bin    no bytes at all
//   short.bin    40 bytes of text: shorter than a disk header
//   text.bin     4,000 bytes of text: no D88 image either
//
//   d88mus_web_images OUT_DIR

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/image_builder.h"

namespace {

using d88test::Bytes;
using d88test::Disk;

// Keeps the first `sectors` records of track and gives each that count.
void cutTrack(Disk& disk, int track, int sectors) {
  auto& records = disk.tracks[track];
  records.resize(static_cast<size_t>(sectors));
  for (auto& record : records) record.count = static_cast<uint16_t>(sectors);
}

Bytes text(size_t size) {
  const std::string line = "This is a text file, not a floppy-disk image.\n";
  Bytes out;
  while (out.size() < size) out.push_back(static_cast<uint8_t>(line[out.size() % line.size()]));
  return out;
}

bool write(const std::string& dir, const std::string& name, const Bytes& bytes) {
  const std::string path = dir + "/" + name;
  d88test::writeFile(path, bytes);
  const auto back = d88test::readFile(path);
  if (!back || *back != bytes) {
    std::fprintf(stderr, "%s: cannot write\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage: %s OUT_DIR\n", argc > 0 ? argv[0] : "d88mus_web_images");
    return 1;
  }
  const std::string dir = argv[1];

  Disk a = d88test::diskA(1);
  a.name = "TEST DISK A";
  a.writeProtect = 0x10;
  Disk b = d88test::diskB(2);
  b.name = "USER DISK";
  b.media = 0x20;

  Disk cutA = d88test::diskA(3);
  cutA.name = "CUT DISK A";
  cutA.tracks.erase(3);
  cutTrack(cutA, 4, 12);
  Disk cutB = d88test::diskB(4);
  cutB.name = "CUT USER DISK";
  cutTrack(cutB, 0, 12);
  Disk plain = d88test::plainDisk(5);
  // "音楽ディスク" (music disk) in Shift_JIS.
  plain.name = "\x89\xB9\x8A\x79\x83\x66\x83\x42\x83\x58\x83\x4E";
  Disk wholeA = d88test::diskA(6);
  wholeA.name = "SECOND DISK A";
  const std::vector<Disk> mixed = {cutA, cutB, plain, wholeA};

  Disk quirky = d88test::diskA(7);
  quirky.name = "SIXTEEN BYTES!!!";
  quirky.tracks[1][2].status = 0xB0;
  Bytes quirks = d88test::buildImage({quirky});
  quirks.insert(quirks.end(), 256, 0x1A);

  Disk badName = d88test::plainDisk(8);
  badName.name = "BAD \xFF\xFD NAME";  // 0xFF and 0xFD begin no character
  Disk big = d88test::plainDisk(9);
  big.name = "512 BYTE SECTORS";
  for (auto& [track, records] : big.tracks) records = d88test::standardTrack(track, 9, 8, 2);
  Disk early = d88test::diskA(10);
  early.name = "SIZE FIELD SHORT";
  early.sizeField = static_cast<uint32_t>(d88test::buildDisk(early).size() - 2048);
  Disk after = d88test::diskB(11);
  after.name = "AFTER THE SHORT";

  std::vector<Disk> many;
  for (int i = 0; i < 65; ++i) {
    many.push_back(d88test::diskB(20 + i));
    many.back().name = "DISK " + std::to_string(i);
  }

  bool ok = write(dir, "diskA.d88", d88test::buildImage({a})) &&
            write(dir, "disks65.d88", d88test::buildImage(many)) &&
            write(dir, "names.d88", d88test::buildImage({badName})) &&
            write(dir, "sectors512.d88", d88test::buildImage({big})) &&
            write(dir, "unreached.d88", d88test::buildImage({early, after})) &&
            write(dir, "unreached-1.d88", d88test::buildImage({after})) &&
            write(dir, "empty.bin", Bytes()) &&
            write(dir, "quirks.d88", quirks) &&
            write(dir, "diskB.d88", d88test::buildImage({b})) &&
            write(dir, "mixed.d88", d88test::buildImage(mixed)) &&
            write(dir, "short.bin", text(40)) && write(dir, "text.bin", text(4000));
  for (size_t i = 0; ok && i < mixed.size(); ++i) {
    ok = write(dir, "mixed-" + std::to_string(i) + ".d88", d88test::buildImage({mixed[i]}));
  }
  return ok ? 0 : 1;
}
