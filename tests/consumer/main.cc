/*
 * Prints a summary of disk 0 of the image given as the sole argument, exiting 2 on wrong usage and
 * 1 when opening or selecting fails.
 */
#include <cstdio>

#include "d88/d88_image.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  d88::D88Image image;
  if (!image.open(argv[1]) || !image.selectDisk(0)) return 1;
  unsigned char sector[256];
  const int got = image.readSector(0, 0, 0, 1, 1, sector, 256);
  std::printf("%d disks, \"%s\", %d bytes in the first sector\n",
              image.diskCount(), image.diskName(), got);
  return 0;
}
