// An installed d88image used through its one entry point, <d88/d88.h>: the
// value calls on a file (the directory, a disk's header, its first sector),
// the forgiving reading and what the disk yields to d88mus; then the older
// object of <d88/d88_image.h>, which must see the same disk.
#include <d88/d88.h>
#include <d88/d88_image.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  d88::FileSource source;
  if (source.open(argv[1]) != d88::Status::kOk) return 1;
  d88::Reader reader(source);
  d88::DiskHeader disk;
  if (reader.readDisk(0, &disk) != d88::Status::kOk) return 1;
  const std::string name(reinterpret_cast<const char*>(disk.name), disk.nameLength());
  uint8_t sector[d88::music::kFirstSectorSize];
  const d88::music::FirstSector first = d88::music::readFirstSector(reader, disk, sector);

  const d88::forgiving::Reading reading = d88::forgiving::read(reader, source);
  if (reading.status != d88::Status::kOk || reading.disks.size() != 1) return 1;
  std::vector<uint8_t> buffer(d88::music::kBufferSize);
  auto yield = std::make_unique<d88::music::DiskYield>();
  if (d88::music::diskYield(reader, reading, 0, d88::music::DiskKind::kNone, buffer.data(),
                            yield.get()) != d88::Status::kOk) {
    return 1;
  }
  int written = 0;
  for (int i = 0; i < yield->blockCount; ++i) {
    if (yield->blocks[i].block.written()) ++written;
  }

  d88::D88Image image;
  if (!image.open(argv[1]) || image.diskCount() != reader.diskCount() || !image.selectDisk(0) ||
      name != image.diskName()) {
    return 1;
  }
  std::printf("%d disks, \"%s\", %d bytes in the first sector, %s, %d of %d blocks written\n",
              reader.diskCount(), name.c_str(), first.length,
              d88::music::kindName(yield->kind), written, yield->blockCount);
  return 0;
}
