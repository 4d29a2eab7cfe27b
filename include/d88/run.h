// d88/run.h: a run of sectors, read over a Reader.
//
// A run is the way a program lays a file over consecutive sectors of one
// size code: it starts at a sector of a track and goes on sector after
// sector, each found by its ID on its track (Reader::findRecord). The
// sectors of a track are numbered first ... last (a RunRange); after sector
// last comes sector first of the next track, which is head 1 of the same
// cylinder after head 0, and head 0 of the next cylinder after head 1.
//
// A run is read in pieces of 128 << n bytes, the last piece cut to fit the
// run's length. A piece counts only when all of its bytes were read; the
// run stops at the first piece that cannot be read whole and says why.
// Nothing is printed or thrown, and nothing allocated beyond what the
// reader's searches keep in its index (see reader.h).

#ifndef D88_RUN_H_
#define D88_RUN_H_

#include <cstddef>
#include <cstdint>

#include "d88/disk.h"
#include "d88/reader.h"

namespace d88 {

// Where a run stands: the track, and the ID it asks for there. The fields
// are plain ints so that a step past an ID byte's range (cylinder 256) is
// seen as such: it names no sector.
struct RunStep {
  int track;
  int c;
  int h;
  int r;
};

// The numbers of a track's first and last sector in a run.
struct RunRange {
  int first = 1;
  int last = 16;
};

// The first step of a run at sector r of track: cylinder track / 2, head
// track % 2, the way the tracks of a two-sided disk are numbered.
constexpr RunStep runStart(int track, int r) {
  return RunStep{track, track / 2, track % 2, r};
}

// The sector after step in a run whose tracks hold sectors first ... last:
// after sector last comes sector first of the next track (head 0 -> head 1
// of the same cylinder, head 1 -> head 0 of the next); otherwise r + 1.
D88_EXPORT RunStep nextInRun(RunStep step, int first, int last);
inline RunStep nextInRun(RunStep step, RunRange range) {
  return nextInRun(step, range.first, range.last);
}

// The record of the sector at step with size code n: the first record of
// step.track whose C, H, R, N equal step.c, step.h, step.r, n. kNotFound
// also when one of them lies outside 0-255; else findRecord's status.
D88_EXPORT Status findRunSector(Reader& reader, const DiskHeader& disk,
                                RunStep step, int n, Record* out);

// One sector of a run as read.
struct RunSector {
  Status status = Status::kNotFound;  // findRunSector's, else readData's
  bool found = false;                 // record is the sector's record
  Record record;
  size_t got = 0;                     // bytes of its data read into dest
};

// Finds the sector at step (size code n) and reads up to max bytes of its
// data into dest. Not found: findRunSector's status. Found: kOk when max
// bytes, or all its data if fewer, arrived (so a record holding fewer than
// max bytes is kOk with got below max); kCutShort when the image ends
// inside the data; kReadError when the source failed.
D88_EXPORT RunSector readRunSector(Reader& reader, const DiskHeader& disk,
                                   RunStep step, int n, uint8_t* dest,
                                   size_t max);

// What reading a run came to. why says why it stopped:
//  - kOk: the whole length was read;
//  - kNotFound: no such sector found: its track absent or unreachable, or
//    not on it (also when a header cut short ends the walk);
//  - kShortData: its record holds fewer data bytes than the piece;
//  - kCutShort: the image ends inside the piece;
//  - kReadError: the source failed; Reader::readError() has the number.
struct RunRead {
  Status why = Status::kOk;
  size_t got = 0;  // bytes of whole pieces, 0 ... length
  // The step whose piece stopped the run; the step after the last piece
  // when it is complete.
  RunStep stop{};
};

// Reads the run of size code n (0-23) starting at start into dest, length
// bytes. For n outside 0-23 nothing is read and the run stops at start with
// kNotFound.
D88_EXPORT RunRead readRun(Reader& reader, const DiskHeader& disk,
                           RunStep start, int n, RunRange range,
                           uint8_t* dest, size_t length);

}  // namespace d88

#endif  // D88_RUN_H_
