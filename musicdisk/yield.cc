#include "d88/yield.h"

#include <algorithm>

#include "d88/run.h"

namespace d88 {
namespace music {
namespace {

// The first sector among the forgiving reading's records of its track: the
// first record with its ID, up to kFirstSectorSize bytes of its data.
FirstSector forgivingFirstSector(Reader& reader, const forgiving::Disk& disk,
                                 uint8_t* sector) {
  size_t got = 0;
  for (const forgiving::Track& t : disk.tracks) {
    if (t.index != kFirstSectorTrack) continue;
    for (const Record& r : *t.records) {
      if (r.id == kFirstSectorId) {
        reader.readData(r, sector, kFirstSectorSize, &got);
        return examineFirstSector(sector, static_cast<int>(got));
      }
    }
  }
  return examineFirstSector(sector, 0);
}

// Each sector of the run of place as the strict walk finds it.
void walkSectors(Reader& reader, const DiskHeader& header,
                 const BlockPlace& place, BlockYield* out) {
  out->sectorCount = place.length / kSectorSize;
  RunStep step = place.start;
  uint8_t data[kSectorSize];
  for (int i = 0; i < out->sectorCount; ++i) {
    SectorYield& s = out->sectors[i];
    s.track = step.track;
    s.r = step.r;
    const RunSector sector =
        readRunSector(reader, header, step, kSizeCode, data, sizeof(data));
    s.got = static_cast<int>(sector.got);
    if (!sector.found) {
      s.state = SectorState::kMissing;
    } else {
      s.status = sector.record.status;
      s.deleted = sector.record.deleted;
      if (sector.got < sizeof(data)) {
        s.state = SectorState::kShort;
      } else if (s.status != kStatusNormal || s.deleted != 0) {
        s.state = SectorState::kFlagged;
      }
    }
    step = nextInRun(step, kRunRange);
  }
}

// The findings (or omitted counts) about disk: the list stands disk by
// disk, in image order.
template <typename List>
Span spanOf(const List& list, int disk) {
  const auto below = [](const auto& item, int d) { return item.disk < d; };
  const auto above = [](int d, const auto& item) { return d < item.disk; };
  const auto first = std::lower_bound(list.begin(), list.end(), disk, below);
  const auto last = std::upper_bound(first, list.end(), disk, above);
  return Span{static_cast<size_t>(first - list.begin()),
              static_cast<size_t>(last - list.begin())};
}

}  // namespace

Status diskYield(Reader& reader, const forgiving::Reading& reading, size_t disk,
                 DiskKind forced, uint8_t* buffer, DiskYield* out) noexcept {
  *out = DiskYield{};
  if (disk >= reading.disks.size()) return Status::kNoSuchDisk;
  const forgiving::Disk& d = reading.disks[disk];
  uint8_t sector[kFirstSectorSize];
  out->strict = readFirstSector(reader, d.header, sector);
  out->forgiving = forgivingFirstSector(reader, d, sector);
  out->kind = forced != DiskKind::kNone ? forced : out->forgiving.kind;
  out->findings = spanOf(reading.findings, d.index);
  out->omitted = spanOf(reading.omitted, d.index);
  if (out->kind == DiskKind::kNone) return Status::kOk;
  // The sectors first, then the bytes: the run read whole by d88mus's own
  // call, with the kind taken as handled here.
  const BlockList places = blocksOf(out->kind);
  for (int i = 0; i < places.count; ++i) {
    walkSectors(reader, d.header, places.items[i], &out->blocks[i]);
  }
  const DiskBlocks blocks = extractDisk(reader, d.header, out->kind, buffer);
  out->blockCount = blocks.count;
  for (int i = 0; i < blocks.count; ++i)
    out->blocks[i].block = blocks.blocks[i];
  return Status::kOk;
}

size_t keepBefore(forgiving::Reading* reading, uint64_t offset) noexcept {
  size_t kept = 0;
  for (const forgiving::Disk& d : reading->disks) {
    if (d.header.offset > offset || offset - d.header.offset < d.size) break;
    ++kept;
  }
  // Findings and omitted counts stand disk by disk, in image order.
  const auto before = [kept](int disk) {
    return disk >= 0 && static_cast<size_t>(disk) < kept;
  };
  size_t findings = 0;
  while (findings < reading->findings.size() &&
         before(reading->findings[findings].disk)) {
    ++findings;
  }
  reading->findings.truncate(findings);
  size_t omitted = 0;
  while (omitted < reading->omitted.size() &&
         before(reading->omitted[omitted].disk)) {
    ++omitted;
  }
  reading->omitted.truncate(omitted);
  reading->disks.truncate(kept);
  return kept;
}

}  // namespace music
}  // namespace d88
