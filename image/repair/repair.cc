// The repair (d88/repair.h): the forgiving reading's disks as disks to
// write. Built with exceptions, like the writer, only to catch a failed
// allocation of its vectors and report it as kOutOfMemory.

#include "d88/repair.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <set>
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

// A whole block d88mus cuts: its name and its bytes.
using Cut = std::pair<std::string, std::vector<uint8_t>>;

// The whole blocks d88mus cuts from disk (its kind as recognised) into
// *out; blocks is what extractDisk came to. Throws std::bad_alloc.
void wholeBlocks(Reader& reader, const DiskHeader& disk, uint8_t* buffer,
                 music::DiskBlocks* blocks, std::set<Cut>* out) {
  *blocks = music::extractDisk(reader, disk, music::DiskKind::kNone, buffer);
  for (int i = 0; i < blocks->count; ++i) {
    const music::Block& b = blocks->blocks[i];
    if (b.size != b.place->length) continue;
    out->emplace(b.place->name, std::vector<uint8_t>(b.data, b.data + b.size));
  }
}

// What the repaired disks yield to d88mus, each written and read back
// alone. Throws std::bad_alloc.
std::set<Cut> keptBlocks(Repair* r, uint8_t* buffer) {
  std::set<Cut> kept;
  std::vector<WriteDisk> one(1);
  std::vector<uint8_t> bytes;
  for (WriteDisk& disk : r->disks) {
    std::swap(one[0], disk);
    const WriteResult written = writeImage(one, &bytes);
    std::swap(one[0], disk);
    if (written.status == Status::kOutOfMemory) throw std::bad_alloc();
    if (!written.ok()) continue;
    MemorySource source(bytes.data(), bytes.size());
    Reader reader(source);
    DiskHeader header;
    if (reader.readDisk(0, &header) != Status::kOk) continue;
    music::DiskBlocks blocks;
    wholeBlocks(reader, header, buffer, &blocks, &kept);
  }
  return kept;
}

// Writes every whole block d88mus cuts from a disk of reader that the
// repaired disks do not yield on a disk of its own (see repair()). Throws
// std::bad_alloc.
void keepLostBlocks(Reader& reader, Repair* r) {
  std::vector<uint8_t> buffer(music::kBufferSize);
  const std::set<Cut> kept = keptBlocks(r, buffer.data());
  const int disks = reader.diskCount();
  for (int i = 0; i < disks; ++i) {
    DiskHeader header;
    if (reader.readDisk(i, &header) != Status::kOk) continue;
    music::DiskBlocks blocks;
    std::set<Cut> cut;
    wholeBlocks(reader, header, buffer.data(), &blocks, &cut);
    WriteDisk disk;
    uint8_t lost = 0;
    for (int b = 0; b < blocks.count; ++b) {
      const music::Block& block = blocks.blocks[b];
      if (block.size != block.place->length) continue;
      if (kept.count(Cut(block.place->name, std::vector<uint8_t>(
                                                block.data, block.data + block.size))) != 0) {
        continue;
      }
      lost = static_cast<uint8_t>(lost | (1u << b));
      RunStep step = block.place->start;
      for (int at = 0; at < block.size; at += music::kSectorSize) {
        WriteRecord rec;
        rec.id = SectorId{static_cast<uint8_t>(step.c), static_cast<uint8_t>(step.h),
                          static_cast<uint8_t>(step.r), music::kSizeCode};
        rec.data.assign(block.data + at, block.data + at + music::kSectorSize);
        disk.tracks[step.track].push_back(std::move(rec));
        step = nextInRun(step, music::kRunRange);
      }
    }
    if (lost == 0) continue;
    // The first sector, as d88mus reads it, so that the disk is of its kind.
    uint8_t sector[music::kFirstSectorSize] = {};
    const music::FirstSector first = music::readFirstSector(reader, header, sector);
    WriteRecord rec;
    rec.id = music::kFirstSectorId;
    rec.data.assign(sector, sector + first.length);
    std::vector<WriteRecord>& track0 = disk.tracks[music::kFirstSectorTrack];
    track0.insert(track0.begin(), std::move(rec));
    std::memcpy(disk.name, header.name, kDiskNameSize);
    loadDiskReserved(reader, header, disk.reserved);
    disk.writeProtect = header.writeProtect;
    disk.media = mediaName(header.media) != nullptr ? header.media : likelyMedia(disk);
    RepairLine line;
    line.kind = RepairLine::Kind::kKept;
    line.disk = static_cast<int>(r->disks.size());
    line.fromDisk = i;
    line.musicKind = blocks.kind;
    line.blocks = lost;
    r->disks.push_back(std::move(disk));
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
    const bool framed = std::any_of(r.lines.begin(), r.lines.end(), [](const RepairLine& l) {
      return l.kind == RepairLine::Kind::kFinding || l.kind == RepairLine::Kind::kOmitted;
    });
    if (whole && framed) keepLostBlocks(reader, &r);
  } catch (const std::bad_alloc&) {
    return refused(Status::kOutOfMemory);
  }
  if (reader.readError() != 0) {
    return refused(Status::kReadError, reader.readError());
  }
  if (r.disks.size() > static_cast<size_t>(kMaxDisks)) {
    return refused(Status::kTooManyDisks);
  }
  return r;
}

bool repairWrites(const forgiving::Reading& reading, Reader& reader) noexcept {
  const Repair repaired = repair(reading, reader);
  return repaired.ok() && !repaired.disks.empty();
}

}  // namespace d88
