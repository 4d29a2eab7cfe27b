#include "edit/repair.h"

#include <cerrno>
#include <cstring>
#include <new>

namespace d88edit {

using d88::forgiving::FindingKind;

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

std::string findingLine(const d88::forgiving::Finding& f) {
  const d88::forgiving::Explanation e = d88::forgiving::explain(f);
  std::string place = "disk " + std::to_string(f.disk);
  if (f.track >= 0) place += " track " + std::to_string(f.track);
  if (f.record >= 0) place += " record " + std::to_string(f.record);
  if (f.offset >= 0) place += " offset " + std::to_string(f.offset);
  const char* kind = d88::forgiving::findingKindName(f.kind);
  return std::string(kind != nullptr ? kind : "?") + " at " + place + ": " +
         e.meaning + "; the strict reading " + e.strict +
         "; the forgiving reading " + e.repair;
}

std::string moreLine(const d88::forgiving::Omitted& m) {
  std::string place = "disk " + std::to_string(m.disk);
  if (m.track >= 0) place += " track " + std::to_string(m.track);
  const char* kind = d88::forgiving::findingKindName(m.kind);
  return "... and " + std::to_string(m.count) + " more " +
         (kind != nullptr ? kind : "?") + " at " + place;
}

bool repairedDisks(const d88::forgiving::Reading& reading, d88::Reader& reader,
                   std::vector<d88::WriteDisk>* out, std::string* why) {
  out->clear();
  if (reading.outcome == d88::forgiving::Outcome::kOutOfMemory) {
    *why = std::strerror(ENOMEM);
    return false;
  }
  if (reading.outcome == d88::forgiving::Outcome::kReadError) {
    *why = std::string("cannot read: ") + std::strerror(reading.readError);
    return false;
  }
  for (const auto& f : reading.findings) {
    if (f.kind == FindingKind::kImplausibleHeader) {
      *why = "probably not a D88 image (" + findingLine(f) + ")";
      return false;
    }
  }
  if (reading.disks.size() > static_cast<size_t>(d88::kMaxDisks)) {
    *why = past64Text(reading);
    return false;
  }
  return copyDisks(reading, reader, 0, reading.disks.size(), out, why);
}

std::string past64Text(const d88::forgiving::Reading& reading) {
  return "it holds " + std::to_string(reading.disks.size()) +
         " disks, more than the " + std::to_string(d88::kMaxDisks) +
         " an image can: 'd88edit split' writes each as an image of its own";
}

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
      if (disk.cylinderIndexed && 2 * track.index >= d88::kTrackCount) {
        *why = "disk " + std::to_string(disk.index) + " track " +
               std::to_string(track.index) +
               ": no place for it in the standard indexing";
        return false;
      }
      if (track.records->size() != track.recordCount) {
        *why = "disk " + std::to_string(disk.index) + " track " +
               std::to_string(track.index) +
               ": more records than the reading keeps";
        return false;
      }
      if (track.recordCount > d88::kMaxRecordsPerTrack) {
        *why = "disk " + std::to_string(disk.index) + " track " +
               std::to_string(track.index) + ": " +
               d88::writeErrorText(d88::WriteError::kTooManyRecords);
        return false;
      }
      for (const d88::Record& rec : *track.records) {
        total += d88::kRecordHeaderSize + uint64_t{rec.dataSize};
      }
      if (total > d88::kMaxImageSize) {
        *why = d88::writeErrorText(d88::WriteError::kImageTooLarge);
        return false;
      }
    }
  }
  try {
    out->resize(last - first);
    for (size_t i = first; i < last; ++i) {
      const auto& disk = reading.disks[i];
      d88::WriteDisk& w = (*out)[i - first];
      std::memcpy(w.name, disk.header.name, d88::kDiskNameSize);
      bool failed = false;  // a read error is caught below
      reader.readAt(disk.header.offset + d88::kDiskNameSize, w.reserved,
                    d88::kDiskReservedSize, &failed);
      w.writeProtect = disk.header.writeProtect;
      w.media = disk.header.media;
      for (const auto& track : disk.tracks) {
        if (track.sharesWith != track.index) continue;
        const int index =
            disk.cylinderIndexed ? 2 * track.index : track.index;
        std::vector<d88::WriteRecord>& records = w.tracks[index];
        records.reserve(track.records->size());
        for (const d88::Record& rec : *track.records) {
          d88::WriteRecord wr;
          wr.id = rec.id;
          wr.density = rec.density;
          wr.deleted = rec.deleted;
          wr.status = rec.status;
          reader.readAt(rec.offset + 9, wr.reserved, d88::kRecordReservedSize,
                        &failed);
          uint64_t length = rec.dataSize;
          if (rec.dataOffset() >= track.end) {
            length = 0;
          } else if (length > track.end - rec.dataOffset()) {
            length = track.end - rec.dataOffset();
          }
          wr.data.resize(static_cast<size_t>(length));
          size_t got = 0;
          if (length > 0) {
            reader.readData(rec, wr.data.data(), wr.data.size(), &got);
          }
          wr.data.resize(got);
          records.push_back(std::move(wr));
        }
      }
    }
  } catch (const std::bad_alloc&) {
    out->clear();
    *why = std::strerror(ENOMEM);
    return false;
  }
  if (reader.readError() != 0) {
    out->clear();
    *why = std::string("cannot read: ") + std::strerror(reader.readError());
    return false;
  }
  return true;
}

}  // namespace d88edit
