// d88mus: cuts the music blocks out of the disks of a D88 image.
//
//   d88mus d88file [DiskNo]
//
// For every disk of the image the first sector tells the kind: a Disk A
// gives the files MUS00 ... MUS06, a Disk B / User Disk the file MUS07, all
// written to the current directory. DiskNo 1 or 2 forces every disk to be
// handled as a Disk A or as a Disk B / User Disk.
//
// Each file is written to a new temporary file beside it and renamed over
// its name, so an existing file, link or FIFO of that name is replaced and
// never written through; a name that is the image itself is refused. The
// files are not synced to the disk, as tar and cp do not: the image is left
// as it was, so after a crash of the machine a second run makes them again.

#ifndef D88MUS_TOOL_D88MUS_H_
#define D88MUS_TOOL_D88MUS_H_

#include <cstdio>

#include "d88/source.h"

namespace d88mus {

// What a caller other than the program's main may change in a run.
struct RunHooks {
  // When set, the image is read through the source this returns for the
  // opened image file (which it may wrap), instead of the file itself: the
  // seam by which tests inject read failures. The source must live until
  // run returns. The image file is still the one outputs are checked against.
  d88::ByteSource* (*source)(d88::FileSource& file, void* context) = nullptr;
  void* context = nullptr;
};

// Runs the program on the command line argv: progress lines go to out,
// every other message to err. Returns the exit status: 0 after a complete
// pass; 1 for a wrong command line, an image that cannot be opened or read,
// or an output file that could not be written. The state of the streams out
// and err is the caller's to check (see cli::finishStreams). Uses the
// program-wide reader, image file and sector buffer, each opened afresh and
// closed again by a run, so one run at a time.
int run(int argc, char** argv, std::FILE* out, std::FILE* err,
        const RunHooks& hooks = RunHooks());

}  // namespace d88mus

#endif  // D88MUS_TOOL_D88MUS_H_
