// Fuzz target: arbitrary bytes as an image, read forgivingly and shown as
// d88info shows it. Every input gives a JSON document that parses, findings
// within their caps, and disks that lie end to end inside the image.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>

#include "d88/forgiving.h"
#include "d88/reader.h"
#include "d88/source.h"
#include "fuzz/check.h"
#include "info/view.h"
#include "report/report.h"

namespace fg = d88::forgiving;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  d88::MemorySource source(data, size);
  d88::Reader reader(source);
  info::ImageView view;
  view.path = "fuzz.d88";
  view.reading = fg::read(reader);
  const fg::Reading& reading = view.reading;
  CHECK(reading.status == d88::Status::kOk);
  CHECK(reading.imageSize == size);
  // Every disk holds at least its header: 0x20 bytes and one entry.
  CHECK(reading.disks.size() <= size / 0x24);
  CHECK(reading.findings.size() <= fg::kMaxFindings);

  // The library's caps: at most kMaxFindingsPerTrack of a kind per disk and
  // track, the rest counted once.
  std::map<std::tuple<int, int, int>, int> perTrack;
  for (const fg::Finding& f : reading.findings) {
    CHECK(fg::findingKindName(f.kind) != nullptr);
    CHECK(f.track >= -1 && f.track < d88::kTrackCount);
    CHECK(f.offset < 0 || static_cast<uint64_t>(f.offset) <= UINT32_MAX * 2ull);
    const auto key = std::make_tuple(f.disk, f.track, static_cast<int>(f.kind));
    CHECK(++perTrack[key] <= fg::kMaxFindingsPerTrack);
    const report::Explanation e = report::explain(f);
    CHECK(!e.meaning.empty() && !e.strict.empty() && !e.repair.empty());
  }
  for (const fg::Omitted& o : reading.omitted) CHECK(o.count > 0);

  uint64_t at = 0;
  for (const fg::Disk& d : reading.disks) {
    size_t kept = 0;
    for (const fg::Finding& f : reading.findings) {
      if ((f.kind == fg::FindingKind::kPaddingBetween ||
           f.kind == fg::FindingKind::kJunkBetween) &&
          f.disk == d.index) {
        at += f.value;
      }
    }
    CHECK(d.header.offset == at);
    CHECK(d.size >= d.headerSize && d.size <= size - at);
    CHECK(d.headerSize == 0x20 + 4 * uint32_t(d.trackEntries) && d.headerSize <= 688);
    at += d.size;
    int last = -1;
    for (const fg::Track& t : d.tracks) {
      CHECK(t.index > last && t.index < d.trackEntries);
      last = t.index;
      CHECK(t.records != nullptr);
      CHECK(t.records->size() <= t.recordCount);
      CHECK(t.recordCount <= d88::kMaxRecordsPerWalk);
      CHECK(t.offset >= d.header.offset + d.headerSize && t.offset < size);
      if (t.sharesWith == t.index) kept += t.records->size();
    }
    CHECK(kept <= fg::kMaxKeptRecords);
  }

  // The size the source says reads as the probed one does.
  d88::Reader again(source);
  const fg::Reading sized = fg::read(again, source);
  CHECK(sized.status == d88::Status::kOk && sized.imageSize == size);
  CHECK(sized.disks.size() == reading.disks.size());
  CHECK(sized.findings.size() == reading.findings.size());

  info::gatherDisks(reader, &view);
  // A disk's yield: each block's file holds its whole (or flagged) sectors
  // up to the first short or missing one, as d88mus writes it.
  for (const info::DiskView& dv : view.disks) {
    for (int k = 0; k < dv.yield.blockCount; ++k) {
      const d88::music::BlockYield& b = dv.yield.blocks[k];
      int whole = 0;
      while (whole < b.sectorCount &&
             (b.sectors[whole].state == d88::music::SectorState::kWhole ||
              b.sectors[whole].state == d88::music::SectorState::kFlagged)) {
        ++whole;
      }
      CHECK(b.block.size == whole * d88::music::kSectorSize);
    }
  }
  std::string text;
  const info::Sink append = [&](const std::string& piece) { text += piece; };
  info::jsonText(view, -1, append);
  const nlohmann::ordered_json doc = nlohmann::ordered_json::parse(text);
  CHECK(doc["image"] == "fuzz.d88");
  CHECK(doc["disks"].size() == reading.disks.size());
  // The view's caps: at most kListedFindings of a kind per disk and track.
  std::map<std::tuple<int, int, std::string>, uint64_t> listed;
  for (const auto& f : doc["findings"]) {
    const int track = f["track"].is_null() ? -1 : f["track"].get<int>();
    const int disk = f["disk"].is_null() ? -1 : f["disk"].get<int>();
    const auto key = std::make_tuple(disk, track, f["kind"].get<std::string>());
    CHECK(++listed[key] <= info::kListedFindings);
  }
  for (const auto& d : doc["disks"]) {
    for (const auto& t : d["tracks"]) {
      CHECK(t["records"].size() <= info::kListedRecords);
    }
  }
  // The JSON document as nlohmann::json lays it out whole.
  CHECK(doc.dump(1) + "\n" == text);
  std::string full, summary;
  info::fullText(view, -1, [&](const std::string& piece) { full += piece; });
  info::summaryText(view, -1,
                    [&](const std::string& piece) { summary += piece; });
  CHECK(!full.empty());
  CHECK(!summary.empty() || reading.disks.empty());
  return 0;
}
