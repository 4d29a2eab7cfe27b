// The repair (d88/repair.h): the forgiving reading's disks as disks to
// write. Built with exceptions, like the writer, only to catch a failed
// allocation of its vectors and report it as kOutOfMemory.

#include "d88/repair.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace d88 {

namespace {

using forgiving::FindingKind;

// The sizes of what the repair would copy, checked before anything is:
// kOk, or the refusal with its place in *r.
void checkSizes(const forgiving::Reading& reading, size_t first, size_t last,
                Repair* r) {
  uint64_t total = 0;
  for (size_t i = first; i < last; ++i) {
    const forgiving::Disk& disk = reading.disks[i];
    total += kDiskHeaderSize;
    for (const forgiving::Track& track : disk.tracks) {
      if (track.sharesWith != track.index) continue;  // written once
      Status refusal = Status::kOk;
      if (disk.cylinderIndexed && 2 * track.index >= kTrackCount) {
        refusal = Status::kNoStandardPlace;
      } else if (track.records->size() != track.recordCount) {
        refusal = Status::kRecordsNotKept;
      } else if (track.recordCount > kMaxRecordsPerTrack) {
        refusal = Status::kTooManyRecords;
      }
      if (refusal != Status::kOk) {
        r->status = refusal;
        r->disk = disk.index;
        r->track = track.index;
        return;
      }
      for (const Record& rec : *track.records) {
        total += kRecordHeaderSize + uint64_t{rec.dataSize};
      }
      if (total > kMaxImageSize) {
        r->status = Status::kImageTooLarge;
        return;
      }
    }
  }
}

// The media byte a disk of no known media byte is written with: what its
// tracks suggest.
uint8_t likelyMedia(const WriteDisk& disk) {
  bool past83 = false, dense = false;
  for (int t = 84; t < kTrackCount; ++t) {
    const std::vector<WriteRecord>& records = disk.tracks[t];
    if (records.empty()) continue;
    past83 = true;
    size_t n1 = 0, n3 = 0;
    for (const WriteRecord& r : records) {
      n1 += r.id.n == 1 ? 1u : 0u;
      n3 += r.id.n == 3 ? 1u : 0u;
    }
    dense = dense || n1 >= 26 || n3 >= 8;
  }
  return static_cast<uint8_t>(!past83 ? Media::k2D : dense ? Media::k2HD : Media::k2DD);
}

// Disks [first, last) of reading into r->disks. Throws std::bad_alloc when
// memory runs out.
void copyDisks(const forgiving::Reading& reading, Reader& reader, size_t first,
               size_t last, Repair* r) {
  r->disks.resize(last - first);
  for (size_t i = first; i < last; ++i) {
    const forgiving::Disk& disk = reading.disks[i];
    WriteDisk& w = r->disks[i - first];
    std::memcpy(w.name, disk.header.name, kDiskNameSize);
    // A read error is looked at once all is copied.
    loadDiskReserved(reader, disk.header, w.reserved);
    w.writeProtect = disk.header.writeProtect;
    w.media = disk.header.media;
    for (const forgiving::Track& track : disk.tracks) {
      if (track.sharesWith != track.index) continue;
      const int index = disk.cylinderIndexed ? 2 * track.index : track.index;
      std::vector<WriteRecord>& records = w.tracks[index];
      records.reserve(track.records->size());
      for (const Record& rec : *track.records) {
        // Data running past the track's end is cut there; a record found
        // past it (hidden-records) keeps its own.
        uint64_t length = rec.dataSize;
        if (rec.offset < track.end) {
          if (rec.dataOffset() >= track.end) {
            length = 0;
          } else if (length > track.end - rec.dataOffset()) {
            length = track.end - rec.dataOffset();
          }
        }
        // Keeps the bytes that arrived; a read error is looked at later.
        WriteRecord wr;
        if (loadRecord(reader, rec, static_cast<size_t>(length), &wr) ==
            Status::kOutOfMemory) {
          throw std::bad_alloc();
        }
        records.push_back(std::move(wr));
      }
    }
  }
}

// The bytes that make a record what it is: ID, flags, reserved bytes, data.
std::string recordBytes(const WriteRecord& r) {
  std::string out;
  out.reserve(7 + kRecordReservedSize + r.data.size());
  out += static_cast<char>(r.id.c);
  out += static_cast<char>(r.id.h);
  out += static_cast<char>(r.id.r);
  out += static_cast<char>(r.id.n);
  out += static_cast<char>(r.density);
  out += static_cast<char>(r.deleted);
  out += static_cast<char>(r.status);
  out.append(reinterpret_cast<const char*>(r.reserved), kRecordReservedSize);
  out.append(reinterpret_cast<const char*>(r.data.data()), r.data.size());
  return out;
}

uint32_t idKey(const SectorId& id) {
  return (uint32_t{id.c} << 24) | (uint32_t{id.h} << 16) |
         (uint32_t{id.r} << 8) | id.n;
}

// Dedupe over r->disks, a line for each track it changed. Throws
// std::bad_alloc when memory runs out.
void dedupe(Repair* r) {
  for (size_t d = 0; d < r->disks.size(); ++d) {
    for (int t = 0; t < kTrackCount; ++t) {
      std::vector<WriteRecord>& records = r->disks[d].tracks[t];
      // Exact duplicates go; the first copy stays.
      std::unordered_set<std::string> seen;
      std::vector<WriteRecord> kept;
      size_t removed = 0;
      for (WriteRecord& rec : records) {
        if (!seen.insert(recordBytes(rec)).second) {
          ++removed;
          continue;
        }
        kept.push_back(std::move(rec));
      }
      // A sound copy (status normal) of an ID whose first copy is flagged
      // takes that first copy's place; the others follow in order.
      std::unordered_map<uint32_t, size_t> firstOf, soundOf;
      for (size_t i = 0; i < kept.size(); ++i) {
        const uint32_t key = idKey(kept[i].id);
        firstOf.emplace(key, i);
        if (kept[i].status == kStatusNormal) soundOf.emplace(key, i);
      }
      std::vector<bool> moved(kept.size(), false);
      std::vector<WriteRecord> ordered;
      ordered.reserve(kept.size());
      size_t promoted = 0;
      for (size_t i = 0; i < kept.size(); ++i) {
        if (moved[i]) continue;
        const uint32_t key = idKey(kept[i].id);
        const auto sound = soundOf.find(key);
        if (firstOf[key] == i && kept[i].status != kStatusNormal &&
            sound != soundOf.end() && sound->second > i) {
          ordered.push_back(std::move(kept[sound->second]));
          moved[sound->second] = true;
          ++promoted;
        }
        ordered.push_back(std::move(kept[i]));
      }
      records = std::move(ordered);
      if (removed == 0 && promoted == 0) continue;
      RepairLine line;
      line.kind = RepairLine::Kind::kDeduped;
      line.disk = static_cast<int>(d);
      line.track = t;
      line.removed = removed;
      line.promoted = promoted;
      r->lines.push_back(line);
    }
  }
}

// The framing findings of disks [first, last), and, with whole, of the
// bytes that are no disk.
void framingLines(const forgiving::Reading& reading, size_t first, size_t last,
                  bool whole, Repair* r) {
  const auto mine = [&](int disk) {
    const bool noDisk =
        disk < 0 || static_cast<size_t>(disk) >= reading.disks.size();
    return noDisk ? whole
                  : static_cast<size_t>(disk) >= first &&
                        static_cast<size_t>(disk) < last;
  };
  for (const forgiving::Finding& f : reading.findings) {
    if (!forgiving::isFraming(f.kind) || !mine(f.disk)) continue;
    RepairLine line;
    line.finding = f;
    r->lines.push_back(line);
  }
  for (const forgiving::Omitted& m : reading.omitted) {
    if (!forgiving::isFraming(m.kind) || !mine(m.disk)) continue;
    RepairLine line;
    line.kind = RepairLine::Kind::kOmitted;
    line.omitted = m;
    r->lines.push_back(line);
  }
}

Repair refused(Status status, int readError = 0) {
  Repair r;
  r.status = status;
  r.readError = readError;
  return r;
}

}  // namespace

Repair repair(const forgiving::Reading& reading, Reader& reader,
              const RepairOptions& options) noexcept {
  if (reading.status == Status::kOutOfMemory) {
    return refused(Status::kOutOfMemory);
  }
  if (reading.status == Status::kReadError) {
    return refused(Status::kReadError, reading.readError);
  }
  for (const forgiving::Finding& f : reading.findings) {
    if (f.kind == FindingKind::kImplausibleHeader) {
      return refused(Status::kNotAnImage);
    }
  }
  const size_t last = std::min(options.endDisk, reading.disks.size());
  const size_t first = std::min(options.firstDisk, last);
  const bool whole = first == 0 && last == reading.disks.size();
  if (whole && reading.disks.empty()) return refused(Status::kNoDisks);
  if (whole && reading.disks.size() > static_cast<size_t>(kMaxDisks)) {
    return refused(Status::kTooManyDisks);
  }
  Repair r;
  checkSizes(reading, first, last, &r);
  if (!r.ok()) return r;
  try {
    copyDisks(reading, reader, first, last, &r);
    framingLines(reading, first, last, whole, &r);
    for (size_t d = 0; d < r.disks.size(); ++d) {
      WriteDisk& disk = r.disks[d];
      if (mediaName(disk.media) != nullptr) continue;
      RepairLine line;
      line.kind = RepairLine::Kind::kMedia;
      line.disk = static_cast<int>(d);
      line.storedMedia = disk.media;
      line.media = disk.media = likelyMedia(disk);
      r.lines.push_back(line);
    }
    if (options.dedupe) dedupe(&r);
  } catch (const std::bad_alloc&) {
    return refused(Status::kOutOfMemory);
  }
  if (reader.readError() != 0) {
    return refused(Status::kReadError, reader.readError());
  }
  return r;
}

bool repairWrites(const forgiving::Reading& reading, Reader& reader) noexcept {
  const Repair repaired = repair(reading, reader);
  return repaired.ok() && !repaired.disks.empty();
}

}  // namespace d88
