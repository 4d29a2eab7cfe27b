/*
 * Reads consecutive sectors into one buffer, going through the record numbers of a track, then to
 * the other head, then to the next cylinder. Each step is looked up by its full ID on the step's
 * own track number, and its data is read through the Reader.
 */
#include "d88/run.h"

namespace d88 {

namespace {

bool isIdByte(int v) { return v >= 0 && v <= 255; }

}  // namespace

// With first 1 and last 16, C 0 H 0 R 16 is followed by C 0 H 1 R 1 on the next track, and C 0 H 1
// R 16 by C 1 H 0 R 1.
RunStep nextInRun(RunStep step, int first, int last) {
  if (step.r != last) {
    ++step.r;
    return step;
  }
  ++step.track;
  if (step.h == 0) {
    step.h = 1;
  } else {
    step.h = 0;
    ++step.c;
  }
  step.r = first;
  return step;
}

Status findRunSector(Reader& reader, const DiskHeader& disk, RunStep step,
                     int n, Record* out) {
  // Compared whole with the ID bytes: beyond 0-255 they match no record.
  if (!isIdByte(step.c) || !isIdByte(step.h) || !isIdByte(step.r) ||
      !isIdByte(n)) {
    return Status::kNotFound;
  }
  // The casts need the range check above: 256 would turn into 0 and could match a wrong record.
  const SectorId id{static_cast<uint8_t>(step.c), static_cast<uint8_t>(step.h),
                    static_cast<uint8_t>(step.r), static_cast<uint8_t>(n)};
  return reader.findRecord(disk, step.track, id, out);
}

RunSector readRunSector(Reader& reader, const DiskHeader& disk, RunStep step,
                        int n, uint8_t* dest, size_t max) {
  RunSector sector;
  sector.status = findRunSector(reader, disk, step, n, &sector.record);
  if (sector.status != Status::kOk) return sector;
  // Stays set when the data read fails, so callers can tell that from a missing record.
  sector.found = true;
  sector.status = reader.readData(sector.record, dest, max, &sector.got);
  return sector;
}

RunRead readRun(Reader& reader, const DiskHeader& disk, RunStep start, int n,
                RunRange range, uint8_t* dest, size_t length) {
  RunRead run;
  run.stop = start;
  if (n < 0 || n > kMaxSizeCode) {
    run.why = Status::kNotFound;
    return run;
  }
  size_t piece = size_t{128} << n;
  while (run.got < length) {
    // Only the last piece shrinks: 300 bytes at n = 1 are read as 256 and 44.
    if (length - run.got < piece) piece = length - run.got;
    Record record;
    const Status found = findRunSector(reader, disk, run.stop, n, &record);
    if (found != Status::kOk) {
      run.why = found == Status::kReadError ? Status::kReadError
                                            : Status::kNotFound;
      return run;
    }
    size_t got = 0;
    const Status read = reader.readData(record, dest + run.got, piece, &got);
    // A piece counts when all its bytes arrived.
    if (got < piece) {
      // A read that went well but gave too little means the record holds less data than the piece.
      // run.got and run.stop stay at this sector, though dest may already hold some of its bytes.
      run.why = read == Status::kReadError || read == Status::kCutShort
                    ? read
                    : Status::kShortData;
      return run;
    }
    run.got += piece;
    run.stop = nextInRun(run.stop, range);
  }
  return run;
}

}  // namespace d88
