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
//   picture.d88  a PNG picture, whatever its name says
//   tiny.bin     100 bytes that are no text
//   archive.rar  the start of a RAR archive
//   noise.bin    4,000 bytes that are no text and no disk header
//   <img src=x onerror=f()>.d88  a Disk A named <svg onload=f()>: names
//                that are markup
//
//   d88mus_web_images OUT_DIR

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "tools/imagekit/imagekit.h"

namespace {

using d88kit::Bytes;
using Disk = d88::WriteDisk;

// Keeps the first `sectors` records of track (the writer gives each that
// count).
void cutTrack(Disk& disk, int track, int sectors) {
  disk.tracks[track].resize(static_cast<size_t>(sectors));
}

Bytes starting(std::initializer_list<uint8_t> head, size_t size, uint8_t fill) {
  Bytes out(head);
  out.resize(size, fill);
  return out;
}

Bytes text(size_t size) {
  const std::string line = "This is a text file, not a floppy-disk image.\n";
  Bytes out;
  while (out.size() < size) out.push_back(static_cast<uint8_t>(line[out.size() % line.size()]));
  return out;
}

// An empty image means the writer failed; only empty.bin is meant to be empty.
bool write(const std::string& dir, const std::string& name, const Bytes& bytes,
           bool empty = false) {
  const std::string path = dir + "/" + name;
  if (bytes.empty() != empty || !d88kit::writeFile(path, bytes)) {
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

  Disk a = d88kit::musicDisk(1, true, false);
  d88kit::setName(a, "TEST DISK A");
  a.writeProtect = d88::kWriteProtectOn;
  Disk b = d88kit::musicDisk(2, false, true);
  d88kit::setName(b, "USER DISK");
  b.media = 0x20;

  Disk cutA = d88kit::musicDisk(3, true, false);
  d88kit::setName(cutA, "CUT DISK A");
  cutA.tracks[3].clear();
  cutTrack(cutA, 4, 12);
  Disk cutB = d88kit::musicDisk(4, false, true);
  d88kit::setName(cutB, "CUT USER DISK");
  cutTrack(cutB, 0, 12);
  Disk plain = d88kit::musicDisk(5, false, false);
  // "音楽ディスク" (music disk) in Shift_JIS.
  d88kit::setName(plain, "\x89\xB9\x8A\x79\x83\x66\x83\x42\x83\x58\x83\x4E");
  Disk wholeA = d88kit::musicDisk(6, true, false);
  d88kit::setName(wholeA, "SECOND DISK A");
  const std::vector<Disk> mixed = {cutA, cutB, plain, wholeA};

  Disk quirky = d88kit::musicDisk(7, true, false);
  d88kit::setName(quirky, "SIXTEEN BYTES!!!");
  quirky.tracks[1][2].status = d88::kStatusDataCrcError;
  Bytes quirks = d88kit::image({quirky});
  quirks.insert(quirks.end(), 256, 0x1A);

  Disk badName = d88kit::musicDisk(8, false, false);
  d88kit::setName(badName, "BAD \xFF\xFD NAME");  // 0xFF and 0xFD begin no character
  Disk big = d88kit::musicDisk(9, false, false);
  d88kit::setName(big, "512 BYTE SECTORS");
  for (int t = 0; t < d88::kTrackCount; ++t) {
    if (!big.tracks[t].empty()) big.tracks[t] = d88kit::standardTrack(t, 9, 8, 2);
  }
  Disk early = d88kit::musicDisk(10, true, false);
  d88kit::setName(early, "SIZE FIELD SHORT");
  Bytes earlyBytes = d88kit::image({early});
  d88kit::putLE32(earlyBytes, d88kit::diskSizeFieldAt(0),
                  static_cast<uint32_t>(earlyBytes.size() - 2048));
  Disk after = d88kit::musicDisk(11, false, true);
  d88kit::setName(after, "AFTER THE SHORT");
  Bytes unreached = earlyBytes;
  const Bytes afterBytes = d88kit::image({after});
  unreached.insert(unreached.end(), afterBytes.begin(), afterBytes.end());

  // 65 disks, one more than the writer (and d88mus) take: the images of the
  // first 64 and of the last laid end to end, as a D88 file holds its disks.
  std::vector<Disk> many;
  for (int i = 0; i < 65; ++i) {
    many.push_back(d88kit::musicDisk(20 + i, false, true));
    d88kit::setName(many.back(), "DISK " + std::to_string(i));
  }
  Bytes disks65 = d88kit::image(std::vector<Disk>(many.begin(), many.end() - 1));
  const Bytes last = d88kit::image({many.back()});
  disks65.insert(disks65.end(), last.begin(), last.end());

  Disk markup = d88kit::musicDisk(12, true, false);
  d88kit::setName(markup, "<svg onload=f()>");
  Bytes tiny;
  for (int i = 0; i < 100; ++i) tiny.push_back(static_cast<uint8_t>(i));

  bool ok = write(dir, "diskA.d88", d88kit::image({a})) &&
            write(dir, "<img src=x onerror=f()>.d88", d88kit::image({markup})) &&
            write(dir, "picture.d88", starting({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, 2000, 0)) &&
            write(dir, "tiny.bin", tiny) &&
            write(dir, "archive.rar", starting({'R', 'a', 'r', '!', 0x1A, 0x07, 0x00}, 3000, 0)) &&
            write(dir, "noise.bin", starting({0x00}, 4000, 0xFF)) &&
            write(dir, "disks65.d88", disks65) &&
            write(dir, "names.d88", d88kit::image({badName})) &&
            write(dir, "sectors512.d88", d88kit::image({big})) &&
            write(dir, "unreached.d88", unreached) &&
            write(dir, "unreached-1.d88", afterBytes) &&
            write(dir, "empty.bin", Bytes(), true) &&
            write(dir, "quirks.d88", quirks) &&
            write(dir, "diskB.d88", d88kit::image({b})) &&
            write(dir, "mixed.d88", d88kit::image(mixed)) &&
            write(dir, "short.bin", text(40)) && write(dir, "text.bin", text(4000));
  for (size_t i = 0; ok && i < mixed.size(); ++i) {
    ok = write(dir, "mixed-" + std::to_string(i) + ".d88", d88kit::image({mixed[i]}));
  }
  return ok ? 0 : 1;
}
