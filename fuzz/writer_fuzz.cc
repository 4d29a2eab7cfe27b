// Fuzz target for the repair and the writer: any input is read forgivingly
// and written out clean, as `d88edit fix` does. Either it is refused with a
// reason, or the written image reads back, strictly, with every disk and
// record as written (IDs, flags, counts, data), and forgivingly with no
// framing finding and the same records; a second repair of it writes it
// byte for byte; and every whole block d88mus cuts from a disk of the input
// is cut, byte for byte and under its name, from some disk of the output.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "d88/forgiving.h"
#include "d88/reader.h"
#include "d88/repair.h"
#include "d88/source.h"
#include "d88/writer.h"
#include "fuzz/check.h"
#include "testing/forgiving_fixtures.h"
#include "report/report.h"

namespace {

namespace fg = d88::forgiving;

// Reads the written image back through the plain Reader and holds it to the disks handed to the
// writer: header fields, then each track's records in order, then their data. The first mismatch
// fails a CHECK.
void checkStrict(const std::vector<d88::WriteDisk>& disks,
                 const std::vector<uint8_t>& image) {
  d88::MemorySource source(image.data(), image.size());
  d88::Reader reader(source);
  CHECK(reader.diskCount() == static_cast<int>(disks.size()));
  // Sum of the size fields so far. Each disk must start exactly there, so a gap or an overlap
  // between disks fails.
  uint64_t end = 0;
  for (size_t i = 0; i < disks.size(); ++i) {
    const d88::WriteDisk& want = disks[i];
    d88::DiskHeader header;
    CHECK(reader.readDisk(static_cast<int>(i), &header) == d88::Status::kOk);
    CHECK(header.offset == end);
    end += header.sizeField;
    CHECK(std::memcmp(header.name, want.name, d88::kDiskNameSize) == 0);
    CHECK(header.writeProtect == want.writeProtect);
    CHECK(header.media == want.media);
    for (int t = 0; t < d88::kTrackCount; ++t) {
      const std::vector<d88::WriteRecord>& records = want.tracks[t];
      // A table entry is zero exactly when the track was given no records.
      CHECK((header.trackTable[t] == 0) == records.empty());
      d88::RecordCursor cursor = reader.records(header, t);
      d88::Record rec;
      size_t n = 0;
      d88::Status s;
      std::vector<uint8_t> data;
      while ((s = cursor.next(&rec)) == d88::Status::kOk) {
        // Checked before records[n] is read, since a walk that runs too long would index past the
        // end.
        CHECK(n < records.size());
        const d88::WriteRecord& w = records[n];
        CHECK(rec.id == w.id);
        // Each record must carry the track's total, because a walk ends where the position equals
        // the count minus 1: with 16 records, at position 15.
        CHECK(rec.count == records.size());
        CHECK(rec.density == w.density && rec.deleted == w.deleted &&
              rec.status == w.status);
        CHECK(rec.dataSize == w.data.size());
        data.assign(rec.dataSize, 0);
        size_t got = 0;
        // A record with no data has nothing to read, and data() of an empty vector may be null.
        if (!data.empty()) {
          CHECK(reader.readData(rec, data.data(), data.size(), &got) ==
                d88::Status::kOk);
        }
        CHECK(data == w.data);
        ++n;
      }
      // Catches a walk that stopped early, which the checks inside the loop cannot see.
      CHECK(n == records.size());
      // The way the walk ended matters too: one cut short fails even if all its records arrived.
      CHECK(s == (records.empty() ? d88::Status::kTrackAbsent
                                  : d88::Status::kEnd));
    }
  }
  // No bytes may follow the last disk.
  CHECK(end == image.size());
}

void checkForgiving(const std::vector<d88::WriteDisk>& disks,
                    const std::vector<uint8_t>& image) {
  d88::MemorySource source(image.data(), image.size());
  d88::Reader reader(source);
  const fg::Reading reading = fg::read(reader);
  CHECK(reading.status == d88::Status::kOk);
  for (const fg::Finding& f : reading.findings) {
    if (fg::isFraming(f.kind)) {
      std::fprintf(stderr, "%s\n", report::findingLine(f, reading.disks.size()).c_str());
    }
    CHECK(!fg::isFraming(f.kind));
  }
  for (const fg::Omitted& m : reading.omitted) CHECK(!fg::isFraming(m.kind));
  CHECK(reading.disks.size() == disks.size());
  for (size_t i = 0; i < disks.size(); ++i) {
    size_t present = 0;
    for (const auto& t : disks[i].tracks) present += t.empty() ? 0u : 1u;
    CHECK(reading.disks[i].tracks.size() == present);
    for (const fg::Track& track : reading.disks[i].tracks) {
      const std::vector<d88::WriteRecord>& want = disks[i].tracks[track.index];
      CHECK(track.records->size() == want.size());
      for (size_t r = 0; r < want.size(); ++r) {
        const d88::Record& rec = (*track.records)[r];
        CHECK(rec.id == want[r].id && rec.dataSize == want[r].data.size());
        CHECK(rec.density == want[r].density && rec.deleted == want[r].deleted &&
              rec.status == want[r].status);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  d88::MemorySource source(data, size);
  d88::Reader reader(source);
  const fg::Reading reading = fg::read(reader);
  const d88::Repair repaired = d88::repair(reading, reader);
  if (!repaired.ok()) {
    // Refused, with a reason.
    CHECK(!report::refusalText(repaired, reading).empty());
    CHECK(repaired.disks.empty() && repaired.lines.empty());
    return 0;
  }
  const std::vector<d88::WriteDisk>& disks = repaired.disks;
  // The reading's disks, then any written to keep blocks it loses.
  CHECK(disks.size() >= reading.disks.size());
  std::vector<uint8_t> image;
  const d88::WriteResult r = d88::writeImage(disks, &image);
  if (!r.ok()) {
    CHECK(std::strlen(d88::statusText(r.status)) > 0);
    CHECK(image.empty());
    return 0;
  }
  uint64_t expected = 0;
  CHECK(d88::imageSize(disks, &expected).ok());
  CHECK(expected == image.size());
  checkStrict(disks, image);
  checkForgiving(disks, image);

  // A second repair changes nothing.
  {
    d88::MemorySource again(image.data(), image.size());
    d88::Reader againReader(again);
    const fg::Reading second = fg::read(againReader, again);
    const d88::Repair twice = d88::repair(second, againReader);
    CHECK(twice.ok() && twice.lines.empty());
    std::vector<uint8_t> rewritten;
    CHECK(d88::writeImage(twice.disks, &rewritten).ok());
    CHECK(rewritten == image);
  }

  // Nothing d88mus cuts whole from the input is lost.
  const auto before = d88test::wholeBlocks(data, size);
  if (!before.empty()) {
    const auto after = d88test::wholeBlocks(image);
    for (const auto& block : before) {
      if (after.count(block) == 0) {
        std::fprintf(stderr, "lost: %s\n", block.first.c_str());
      }
      CHECK(after.count(block) != 0);
    }
  }
  return 0;
}
