// d88mus: cuts the music blocks out of the disks of a D88 image.
//
//   d88mus d88file [DiskNo]
//
// For every disk of the image the first sector tells the kind: a Disk A
// gives the files MUS00 ... MUS06, a Disk B / User Disk the file MUS07, all
// written to the current directory. DiskNo 1 or 2 forces every disk to be
// handled as a Disk A or as a Disk B / User Disk.

#ifndef D88MUS_TOOL_D88MUS_H_
#define D88MUS_TOOL_D88MUS_H_

#include <cstdio>

namespace d88mus {

// Runs the program on the command line argv: progress lines go to out,
// every other message to err. Returns the exit status: 0 after a complete
// pass; 1 for a wrong command line, an image that cannot be opened, or an
// output file that could not be written. Uses the program-wide reader and
// sector buffer, so one run at a time.
int run(int argc, char** argv, std::FILE* out, std::FILE* err);

}  // namespace d88mus

#endif  // D88MUS_TOOL_D88MUS_H_
