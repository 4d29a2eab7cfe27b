// The floor for a run that writes the Disk A files: writes MUS00 ... MUS06,
// 2,048 bytes each, once for each of DISKS disks, in the order d88mus
// writes them, and does nothing else. Each file is written the safe way
// d88mus writes its outputs: to a new temporary file in the directory
// (O_CREAT | O_EXCL), written, closed and renamed over the name, with no
// sync (d88mus syncs nothing: the image stays to make the files again). So a
// ratio against this floor measures the reader, not the write path.
//
//   d88mus_output_floor DISKS

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "d88/music.h"

namespace {

bool writeAll(int fd, const unsigned char* bytes, size_t n) {
  while (n > 0) {
    const ssize_t wrote = ::write(fd, bytes, n);
    if (wrote <= 0) return false;
    bytes += wrote;
    n -= static_cast<size_t>(wrote);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int disks = argc > 1 ? std::atoi(argv[1]) : 1;
  static unsigned char block[d88::music::kBlockLength];
  char temp[48];
  const long pid = static_cast<long>(::getpid());
  for (int d = 0; d < disks; ++d) {
    for (const d88::music::BlockPlace& place :
         d88::music::blocksOf(d88::music::DiskKind::kDiskA)) {
      const char* name = place.name;
      std::snprintf(temp, sizeof(temp), ".%s.%ld.tmp", name, pid);
      std::printf("cutting ... %s\n", name);
      const int fd =
          ::open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0) return 1;
      const bool ok = writeAll(fd, block, sizeof(block));
      if (::close(fd) != 0 || !ok || std::rename(temp, name) != 0) {
        ::unlink(temp);
        return 1;
      }
    }
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
