/*
 * Turns a forgiving reading into disks that can be written out, or says why it cannot.
 * repairedDisks refuses readings that failed, look implausible, or hold no disk or too many, then
 * hands the rest to copyDisks, which checks places, counts and total size before it copies a byte.
 * fixWrites runs the same path and drops the disks, so its answer matches what a repair would do.
 * dedupe works afterwards on the copied disks, track by track, and changes them in place. On
 * failure the output vector is empty and *why holds the reason.
 */
#include "edit/repair.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "report/report.h"

namespace d88edit {

using d88::forgiving::FindingKind;

// Decides by listing the framing kinds; a kind added to the enum counts as a record finding until
// it is listed here.
bool isFraming(FindingKind kind) {
  switch (kind) {
    case FindingKind::kHeader672:
    case FindingKind::kUnusedEntry:
    case FindingKind::kTrailingPadding:
    case FindingKind::kTrailingData:
    case FindingKind::kSizeMismatch:
    case FindingKind::kSwappedCount:
    case FindingKind::kCountMismatch:
    case FindingKind::kRecordOverlap:
    case FindingKind::kImplausibleHeader:
    case FindingKind::kShortTable:
    case FindingKind::kPaddingBetween:
    case FindingKind::kStrayEntry:
    case FindingKind::kSharedTrack:
    case FindingKind::kCylinderIndexed:
      return true;
    default:
      return false;
  }
}

// The order of the refusals matters: a reading that failed is turned away on its status first, so
// that what it managed to gather is not judged as if it were complete. True means at least one
// disk was copied.
bool repairedDisks(const d88::forgiving::Reading& reading, d88::Reader& reader,
                   std::vector<d88::WriteDisk>* out, std::string* why) {
  out->clear();
  if (reading.status == d88::Status::kOutOfMemory) {
    *why = std::strerror(ENOMEM);
    return false;
  }
  if (reading.status == d88::Status::kReadError) {
    *why = std::string("cannot read: ") + std::strerror(reading.readError);
    return false;
  }
  for (const auto& f : reading.findings) {
    if (f.kind == FindingKind::kImplausibleHeader) {
      *why = "probably not a D88 image (" +
             report::findingLine(f, reading.disks.size()) + ")";
      return false;
    }
  }
  if (reading.disks.empty()) {
    *why = "it holds no disk";
    return false;
  }
  if (reading.disks.size() > static_cast<size_t>(d88::kMaxDisks)) {
    *why = past64Text(reading);
    return false;
  }
  return copyDisks(reading, reader, 0, reading.disks.size(), out, why);
}

// Costs as much as the repair itself, since the record data is read and copied too: a read error
// met only while copying also makes the answer false.
bool fixWrites(const d88::forgiving::Reading& reading, d88::Reader& reader) {
  std::vector<d88::WriteDisk> disks;
  std::string why;
  return repairedDisks(reading, reader, &disks, &why) && !disks.empty();
}

std::string past64Text(const d88::forgiving::Reading& reading) {
  return "it holds " + std::to_string(reading.disks.size()) +
         " disks, more than the " + std::to_string(d88::kMaxDisks) +
         " an image can: 'd88edit split' writes each as an image of its own";
}

// Works in two passes. The first only adds up sizes and looks for what cannot be written, so an
// oversized image is refused before its data takes memory; the second copies. The caller keeps
// first <= last <= reading.disks.size(), as neither pass checks the range.
bool copyDisks(const d88::forgiving::Reading& reading, d88::Reader& reader,
               size_t first, size_t last, std::vector<d88::WriteDisk>* out,
               std::string* why) {
  out->clear();
  uint64_t total = 0;
  for (size_t i = first; i < last; ++i) {
    const auto& disk = reading.disks[i];
    total += d88::kDiskHeaderSize;
    for (const auto& track : disk.tracks) {
      if (track.sharesWith != track.index) continue;  // written once
      // Track 3 of a cylinder-indexed disk goes to place 6. The second pass uses the doubled index
      // on w.tracks without checking again, so one that reaches kTrackCount has to be refused
      // here.
      if (disk.cylinderIndexed && 2 * track.index >= d88::kTrackCount) {
        *why = "disk " + std::to_string(disk.index) + " track " +
               std::to_string(track.index) +
               ": no place for it in the standard indexing";
        return false;
      }
      // Copying the kept records alone would silently drop the others, so the disk is refused
      // instead.
      if (track.records->size() != track.recordCount) {
        *why = "disk " + std::to_string(disk.index) + " track " +
               std::to_string(track.index) +
               ": more records than the reading keeps";
        return false;
      }
      if (track.recordCount > d88::kMaxRecordsPerTrack) {
        *why = "disk " + std::to_string(disk.index) + " track " +
               std::to_string(track.index) + ": " +
               d88::statusText(d88::Status::kTooManyRecords);
        return false;
      }
      for (const d88::Record& rec : *track.records) {
        // Counts the stored size, before any cut at the track's end, so the total is never less
        // than what the second pass asks for. The 64-bit sum keeps many large records from
        // wrapping round.
        total += d88::kRecordHeaderSize + uint64_t{rec.dataSize};
      }
      if (total > d88::kMaxImageSize) {
        *why = d88::statusText(d88::Status::kImageTooLarge);
        return false;
      }
    }
  }
  try {
    // From here on allocation may fail; the handler below empties the output, so no half-copied
    // list is left to the caller.
    out->resize(last - first);
    for (size_t i = first; i < last; ++i) {
      const auto& disk = reading.disks[i];
      d88::WriteDisk& w = (*out)[i - first];
      std::memcpy(w.name, disk.header.name, d88::kDiskNameSize);
      // A read error is caught below.
      d88::loadDiskReserved(reader, disk.header, w.reserved);
      w.writeProtect = disk.header.writeProtect;
      w.media = disk.header.media;
      for (const auto& track : disk.tracks) {
        if (track.sharesWith != track.index) continue;
        // The two standard places of a cylinder are 2c and 2c+1; an entry indexed by cylinder
        // fills the first and leaves the odd one empty.
        const int index =
            disk.cylinderIndexed ? 2 * track.index : track.index;
        std::vector<d88::WriteRecord>& records = w.tracks[index];
        records.reserve(track.records->size());
        for (const d88::Record& rec : *track.records) {
          uint64_t length = rec.dataSize;
          // Data at or past the track's end gives length 0. The test comes first because the
          // subtraction below is unsigned and would wrap. With the end at 1300, a record of 512
          // bytes whose data starts at 1000 keeps 300; one that starts at 1300 keeps none.
          if (rec.dataOffset() >= track.end) {
            length = 0;
          } else if (length > track.end - rec.dataOffset()) {
            length = track.end - rec.dataOffset();
          }
          // Keeps the bytes that arrived; a read error is caught below.
          d88::WriteRecord wr;
          // Lack of memory is the one status that stops the copy, thrown to share the cleanup of a
          // failed allocation.
          if (d88::loadRecord(reader, rec, static_cast<size_t>(length), &wr) ==
              d88::Status::kOutOfMemory) {
            throw std::bad_alloc();
          }
          records.push_back(std::move(wr));
        }
      }
    }
  } catch (const std::bad_alloc&) {
    out->clear();
    *why = std::strerror(ENOMEM);
    return false;
  }
  // Records loaded after a failed read may lack bytes, so the whole copy is dropped rather than
  // passed on as the image's content.
  if (reader.readError() != 0) {
    out->clear();
    *why = std::string("cannot read: ") + std::strerror(reader.readError());
    return false;
  }
  return true;
}

namespace {

// The bytes that make a record what it is: ID, flags, reserved bytes, data.
std::string recordBytes(const d88::WriteRecord& r) {
  // The status is part of the string, so two copies with equal data but different status are not
  // duplicates. Data comes last, after fields of fixed length, so different records cannot run
  // together into equal strings.
  std::string out;
  out.reserve(9 + d88::kRecordReservedSize + r.data.size());
  out += static_cast<char>(r.id.c);
  out += static_cast<char>(r.id.h);
  out += static_cast<char>(r.id.r);
  out += static_cast<char>(r.id.n);
  out += static_cast<char>(r.density);
  out += static_cast<char>(r.deleted);
  out += static_cast<char>(r.status);
  out.append(reinterpret_cast<const char*>(r.reserved), d88::kRecordReservedSize);
  out.append(reinterpret_cast<const char*>(r.data.data()), r.data.size());
  return out;
}

// Packs the four bytes into one number without overlap: C 1, H 0, R 5, N 2 gives 0x01000502.
uint32_t idKey(const d88::SectorId& id) {
  return (uint32_t{id.c} << 24) | (uint32_t{id.h} << 16) |
         (uint32_t{id.r} << 8) | id.n;
}

}  // namespace

std::vector<std::string> dedupe(std::vector<d88::WriteDisk>* disks) {
  std::vector<std::string> lines;
  for (size_t d = 0; d < disks->size(); ++d) {
    for (int t = 0; t < d88::kTrackCount; ++t) {
      std::vector<d88::WriteRecord>& records = (*disks)[d].tracks[t];
      // Exact duplicates go; the first copy stays.
      std::unordered_set<std::string> seen;
      std::vector<d88::WriteRecord> kept;
      size_t removed = 0;
      for (d88::WriteRecord& r : records) {
        // The string is built before the record is moved out below; insert reports false when an
        // equal one was already seen.
        if (!seen.insert(recordBytes(r)).second) {
          ++removed;
          continue;
        }
        kept.push_back(std::move(r));
      }
      // A sound copy (status normal) of an ID whose first copy is flagged
      // takes that first copy's place; the others follow in order.
      std::unordered_map<uint32_t, size_t> firstOf, soundOf;
      for (size_t i = 0; i < kept.size(); ++i) {
        const uint32_t key = idKey(kept[i].id);
        // emplace leaves an existing key alone, so both maps keep the lowest index for an ID.
        firstOf.emplace(key, i);
        if (kept[i].status == d88::kStatusNormal) soundOf.emplace(key, i);
      }
      std::vector<bool> moved(kept.size(), false);
      std::vector<d88::WriteRecord> ordered;
      ordered.reserve(kept.size());
      size_t promoted = 0;
      for (size_t i = 0; i < kept.size(); ++i) {
        if (moved[i]) continue;
        const uint32_t key = idKey(kept[i].id);
        const auto sound = soundOf.find(key);
        // With kept records A flagged, B, A normal, firstOf gives 0 and soundOf gives 2 for A. At
        // index 0 the normal copy goes out first, then the flagged one, and index 2 is skipped
        // later: the order becomes 2, 0, 1. A sound copy that already comes first fails the status
        // test and nothing moves.
        if (firstOf[key] == i && kept[i].status != d88::kStatusNormal &&
            sound != soundOf.end() && sound->second > i) {
          ordered.push_back(std::move(kept[sound->second]));
          moved[sound->second] = true;
          ++promoted;
        }
        ordered.push_back(std::move(kept[i]));
      }
      // Needed even when nothing changed, since the track's records were moved out into kept and
      // then ordered.
      records = std::move(ordered);
      if (removed == 0 && promoted == 0) continue;
      lines.push_back("dedupe at disk " + std::to_string(d) + " track " +
                      std::to_string(t) + ": " + std::to_string(removed) +
                      " exact duplicate" + (removed == 1 ? "" : "s") +
                      " removed, " + std::to_string(promoted) + " sound cop" +
                      (promoted == 1 ? "y" : "ies") + " put before flagged ones");
    }
  }
  return lines;
}

}  // namespace d88edit
