// The floor for a run that writes the Disk A files: writes MUS00 ... MUS06,
// 2,048 bytes each, once for each of DISKS disks, in the order d88mus
// writes them, and does nothing else.
//
//   d88mus_output_floor DISKS

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  const int disks = argc > 1 ? std::atoi(argv[1]) : 1;
  static unsigned char block[2048];
  char name[16];
  for (int d = 0; d < disks; ++d) {
    for (int row = 0; row < 7; ++row) {
      std::snprintf(name, sizeof(name), "MUS%02d", row);
      std::printf("cutting ... %s\n", name);
      std::FILE* out = std::fopen(name, "wb");
      if (out == nullptr) return 1;
      std::fwrite(block, 1, sizeof(block), out);
      if (std::fclose(out) != 0) return 1;
    }
  }
  return 0;
}
