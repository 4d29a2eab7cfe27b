#include "info/view.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <tuple>

namespace info {

namespace fg = d88::forgiving;

namespace {

constexpr int kSectorSize = 256;

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  char buf[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buf, sizeof(buf), fmt, args);
  va_end(args);
  return buf;
}

std::string nameOf(const d88::DiskHeader& header) {
  return std::string(reinterpret_cast<const char*>(header.name),
                     header.nameLength());
}

// The findings of one disk (or, with disk == -2, those after the disks and
// the implausible header), grouped by track and kind, each group cut at
// kListedFindings with the rest counted.
struct FindingGroup {
  std::vector<const fg::Finding*> listed;
  uint64_t more = 0;
  fg::FindingKind kind;
  int disk;
  int track;
};

bool isImageLevel(const fg::Finding& f, int diskCount) {
  return f.disk >= diskCount;
}

std::vector<FindingGroup> groupFindings(const ImageView& view, int disk) {
  const int diskCount = static_cast<int>(view.reading.disks.size());
  std::map<std::tuple<int, int, int>, size_t> where;
  std::vector<FindingGroup> groups;
  auto groupFor = [&](int d, int track, fg::FindingKind kind) -> FindingGroup& {
    // Disk-level findings first (track -1 sorts first), then by track.
    const auto key = std::make_tuple(track, static_cast<int>(kind), d);
    auto found = where.find(key);
    if (found == where.end()) {
      found = where.emplace(key, groups.size()).first;
      groups.push_back(FindingGroup{{}, 0, kind, d, track});
    }
    return groups[found->second];
  };
  for (const fg::Finding& f : view.reading.findings) {
    const bool wanted = disk == -2 ? isImageLevel(f, diskCount)
                                   : (f.disk == disk && f.disk < diskCount);
    if (!wanted) continue;
    FindingGroup& g = groupFor(f.disk, f.track, f.kind);
    if (g.listed.size() < kListedFindings) {
      g.listed.push_back(&f);
    } else {
      ++g.more;
    }
  }
  for (const fg::Omitted& o : view.reading.omitted) {
    const bool wanted = disk == -2 ? o.disk >= diskCount
                                   : (o.disk == disk && o.disk < diskCount);
    if (wanted) groupFor(o.disk, o.track, o.kind).more += o.count;
  }
  std::vector<FindingGroup> ordered;
  ordered.reserve(groups.size());
  for (const auto& entry : where) ordered.push_back(groups[entry.second]);
  return ordered;
}

uint64_t countFindings(const std::vector<FindingGroup>& groups) {
  uint64_t n = 0;
  for (const FindingGroup& g : groups) n += g.listed.size() + g.more;
  return n;
}

std::string place(const fg::Finding& f) {
  std::string text = format("disk %d", f.disk);
  if (f.track >= 0) text += format(" track %d", f.track);
  if (f.record >= 0) text += format(" record %" PRId64, f.record);
  if (f.offset >= 0) text += format(" offset %" PRId64, f.offset);
  return text;
}

std::string findingLine(const fg::Finding& f) {
  const fg::Explanation e = fg::explain(f);
  return format("%s at %s: %s; the strict reading %s; the forgiving reading %s",
                fg::findingKindName(f.kind), place(f).c_str(), e.meaning,
                e.strict, e.repair);
}

std::string moreLine(const FindingGroup& g) {
  std::string where = format("disk %d", g.disk);
  if (g.track >= 0) where += format(" track %d", g.track);
  return format("... and %" PRIu64 " more %s at %s", g.more,
                fg::findingKindName(g.kind), where.c_str());
}

void appendFindings(const std::vector<FindingGroup>& groups, const char* indent,
                    std::string* out) {
  for (const FindingGroup& g : groups) {
    for (const fg::Finding* f : g.listed) {
      *out += indent + findingLine(*f) + "\n";
    }
    if (g.more > 0) *out += indent + moreLine(g) + "\n";
  }
}

// The name as JSON text: printable ASCII as it is, a backslash doubled,
// other bytes as \xNN (JSON then escapes the backslashes once more).
std::string jsonName(const std::string& name) {
  std::string out;
  for (const char ch : name) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte == '\\') {
      out += "\\\\";
    } else if (byte >= 0x20 && byte < 0x7F) {
      out += ch;
    } else {
      out += format("\\x%02X", static_cast<unsigned>(byte));
    }
  }
  return out;
}

std::string signatureText(const FirstSector& first) {
  if (first.got == 0) return "absent";
  std::string text = first.diskA && first.diskB
                         ? "both signatures (handled as Disk A)"
                     : first.diskA ? "Disk A signature"
                     : first.diskB ? "Disk B / User Disk signature"
                                   : "neither signature";
  if (first.got < musicdisk::kFirstSectorSize) {
    text += format(" (only %d bytes)", first.got);
  }
  return text;
}

std::string sectorProblem(const BlockSector& s) {
  switch (s.state) {
    case BlockSector::State::kPresent:
      return "";
    case BlockSector::State::kMissing:
      return "missing";
    case BlockSector::State::kShort:
      return format("short (%d of %d bytes)", s.got, kSectorSize);
    case BlockSector::State::kFlagged: {
      std::string text;
      if (s.status != d88::kStatusNormal) {
        const char* name = d88::recordStatusName(s.status);
        text = format("%s (status 0x%02X)", name != nullptr ? name : "status",
                      static_cast<unsigned>(s.status));
      }
      if (s.deleted == d88::kDeletedData) {
        text += text.empty() ? "deleted data" : ", deleted data";
      }
      return text;
    }
  }
  return "";
}

void appendBlocks(const DiskView& dv, const char* indent, bool withHeadline,
                  std::string* out) {
  for (const MusicBlock& b : dv.blocks) {
    int bad = 0;
    for (const BlockSector& s : b.sectors) {
      if (s.state != BlockSector::State::kPresent) ++bad;
    }
    if (withHeadline) {
      const BlockSector& first = b.sectors.front();
      const BlockSector& last = b.sectors.back();
      std::string range =
          first.track == last.track
              ? format("track %d R%d-%d", first.track, first.r, last.r)
              : format("track %d R%d - track %d R%d", first.track, first.r,
                       last.track, last.r);
      std::string state =
          bad == 0 ? "all sectors sound"
                   : format("%d of %d sectors missing, short or flagged", bad,
                            static_cast<int>(b.sectors.size()));
      if (b.bytes == 0) {
        state += "; d88mus writes no file";
      } else if (b.bytes < b.slot.length) {
        state +=
            format("; d88mus writes %d of %d bytes", b.bytes, b.slot.length);
      }
      *out += format("%s%s  %s  %s\n", indent, b.name, range.c_str(),
                     state.c_str());
    }
    // One line for each run of sectors of one track with the same problem.
    for (size_t i = 0; i < b.sectors.size();) {
      const BlockSector& s = b.sectors[i];
      if (s.state == BlockSector::State::kPresent) {
        ++i;
        continue;
      }
      const std::string problem = sectorProblem(s);
      size_t j = i + 1;
      while (j < b.sectors.size() && b.sectors[j].track == s.track &&
             b.sectors[j].r == b.sectors[j - 1].r + 1 &&
             b.sectors[j].state != BlockSector::State::kPresent &&
             sectorProblem(b.sectors[j]) == problem) {
        ++j;
      }
      const std::string rs = j - i == 1
                                 ? format("R%d", s.r)
                                 : format("R%d-%d", s.r, b.sectors[j - 1].r);
      *out += format("%s%s: track %d %s %s\n", indent, b.name, s.track,
                     rs.c_str(), problem.c_str());
      i = j;
    }
  }
}

std::string strictTrackText(const fg::Track& t) {
  if (!t.strict.known) return "not walked (budget spent)";
  switch (t.strict.status) {
    case d88::Status::kTrackAbsent:
      return "absent";
    case d88::Status::kUnreachable:
      return "unreachable";
    default:
      break;
  }
  if (t.strict.records != t.recordCount) {
    return format("%u records", t.strict.records);
  }
  return "";
}

using OrderedJson = nlohmann::ordered_json;
using json = OrderedJson;

// value.dump(1) as it stands at depth levels of a dump(1) of a whole
// document: every line after the first indented by depth more spaces.
std::string dumpValue(const OrderedJson& value, int depth) {
  const std::string text =
      value.dump(1, ' ', false, OrderedJson::error_handler_t::replace);
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    out += ch;
    if (ch == '\n') out.append(static_cast<size_t>(depth), ' ');
  }
  return out;
}

// Writes "name": [elements] as a member of the top-level object.
class ElementWriter {
 public:
  ElementWriter(const Sink& sink, const char* name)
      : sink_(sink), name_(name) {}
  void add(const OrderedJson& element) {
    sink_((count_++ == 0 ? " \"" + name_ + "\": [\n  " : std::string(",\n  ")) +
          dumpValue(element, 2));
  }
  void end(bool last) {
    const char* tail = last ? "\n" : ",\n";
    sink_((count_ == 0 ? " \"" + name_ + "\": []" : std::string("\n ]")) +
          tail);
  }

 private:
  const Sink& sink_;
  std::string name_;
  size_t count_ = 0;
};

}  // namespace

// One formatter each for the two header bytes: the full view says the byte
// and its meaning, the summary the meaning alone (or the byte when it has
// none).
namespace {

// A header byte and its name (nullptr when it has none), as a view shows it.
std::string byteText(int byte, const char* name, bool brief) {
  if (brief && name != nullptr) return name;
  if (brief) return format("0x%02X", static_cast<unsigned>(byte));
  return format("0x%02X (%s)", static_cast<unsigned>(byte),
                name != nullptr ? name : "unknown");
}

}  // namespace

std::string writeProtectText(int flag, bool brief) {
  return byteText(flag, d88::writeProtectName(flag), brief);
}

std::string mediaText(int media, bool brief) {
  return byteText(media, d88::mediaName(media), brief);
}

std::string escaped(const std::string& text) {
  std::string out;
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += ch;
    } else if (byte >= 0x20 && byte < 0x7F) {
      out += ch;
    } else {
      out += format("\\x%02X", static_cast<unsigned>(byte));
    }
  }
  return out;
}

namespace {

// The first sector as find gives its record: its bytes, signatures and kind.
template <typename Find>
FirstSector readFirst(d88::Reader& reader, const Find& find) {
  FirstSector first;
  uint8_t sector[musicdisk::kFirstSectorSize];
  d88::Record record;
  if (find(&record)) {
    size_t got = 0;
    reader.readData(record, sector, sizeof(sector), &got);
    first.got = static_cast<int>(got);
  }
  first.diskA = musicdisk::hasDiskASignature(sector, first.got);
  first.diskB = musicdisk::hasDiskBSignature(sector, first.got);
  first.kind = musicdisk::recognize(sector, first.got);
  return first;
}

bool sameFirst(const FirstSector& a, const FirstSector& b) {
  return a.got == b.got && a.diskA == b.diskA && a.diskB == b.diskB;
}

std::string firstSectorText(const DiskView& dv) {
  std::string text = signatureText(dv.first);
  if (!sameFirst(dv.first, dv.strict)) {
    text += "  [the strict reading: " + signatureText(dv.strict) + "]";
  }
  return text;
}

json kindJson(musicdisk::DiskKind kind) {
  return kind == musicdisk::DiskKind::kDiskA   ? json("disk-a")
         : kind == musicdisk::DiskKind::kDiskB ? json("disk-b")
                                               : json(nullptr);
}

}  // namespace

void gatherDisks(d88::Reader& reader, ImageView* view) {
  for (const fg::Disk& disk : view->reading.disks) {
    DiskView dv;
    dv.disk = &disk;
    d88::Record record;
    const d88::SectorId firstId{0, 0, 1, 1};
    dv.strict = readFirst(reader, [&](d88::Record* out) {
      return reader.findRecord(disk.header, 0, firstId, out) ==
             d88::Status::kOk;
    });
    dv.first = readFirst(reader, [&](d88::Record* out) {
      for (const fg::Track& t : disk.tracks) {
        if (t.index != 0) continue;
        for (const d88::Record& r : *t.records) {
          if (r.id == firstId) {
            *out = r;
            return true;
          }
        }
      }
      return false;
    });

    std::vector<std::pair<std::string, musicdisk::ExtractionSlot>> slots;
    if (dv.first.kind == musicdisk::DiskKind::kDiskA) {
      for (int i = 0; musicdisk::kDiskATable[i].sector != 0; ++i) {
        slots.emplace_back(format("MUS%02d", i), musicdisk::kDiskATable[i]);
      }
    } else if (dv.first.kind == musicdisk::DiskKind::kDiskB) {
      slots.emplace_back(musicdisk::kDiskBFileName, musicdisk::kDiskBSlot);
    }
    for (const auto& [name, slot] : slots) {
      MusicBlock block{};
      std::snprintf(block.name, sizeof(block.name), "%s", name.c_str());
      block.slot = slot;
      block.bytes = -1;
      // The run as d88mus reads it: sector after sector, from R 16 on to
      // R 1 of the next track.
      int track = slot.track;
      int r = slot.sector;
      for (int i = 0; i < slot.length / kSectorSize; ++i) {
        BlockSector s{track, r, BlockSector::State::kPresent, 0, 0, 0};
        const d88::SectorId id{static_cast<uint8_t>(track / 2),
                               static_cast<uint8_t>(track % 2),
                               static_cast<uint8_t>(r), musicdisk::kSizeCode};
        if (reader.findRecord(disk.header, track, id, &record) !=
            d88::Status::kOk) {
          s.state = BlockSector::State::kMissing;
        } else {
          const uint64_t size = view->reading.imageSize;
          const uint64_t there =
              record.dataOffset() >= size ? 0 : size - record.dataOffset();
          const uint64_t got = std::min<uint64_t>(record.dataSize, there);
          if (got < static_cast<uint64_t>(kSectorSize)) {
            s.state = BlockSector::State::kShort;
            s.got = static_cast<int>(got);
          } else if (record.status != d88::kStatusNormal ||
                     record.deleted == d88::kDeletedData) {
            s.state = BlockSector::State::kFlagged;
            s.status = record.status;
            s.deleted = record.deleted;
          }
        }
        const bool whole = s.state == BlockSector::State::kPresent ||
                           s.state == BlockSector::State::kFlagged;
        if (!whole && block.bytes < 0) block.bytes = i * kSectorSize;
        block.sectors.push_back(s);
        if (r == musicdisk::kSectorsPerTrack) {
          ++track;
          r = 1;
        } else {
          ++r;
        }
      }
      if (block.bytes < 0) block.bytes = slot.length;
      dv.blocks.push_back(std::move(block));
    }
    view->disks.push_back(std::move(dv));
  }
}


// The findings that belong to no disk (the bytes after the last one), under
// a heading as the view has it.
void appendImageFindings(const ImageView& view, bool summary, std::string* out) {
  const std::vector<FindingGroup> groups = groupFindings(view, -2);
  if (groups.empty()) return;
  const uint64_t n = countFindings(groups);
  *out += summary ? format("image  %" PRIu64 " findings\n", n)
                  : format("image findings   %" PRIu64 "\n", n);
  appendFindings(groups, summary ? "  " : "    ", out);
}

void fullText(const ImageView& view, int only, const Sink& sink) {
  std::string out;
  const int count = static_cast<int>(view.disks.size());
  out += format("%s: %d disk%s", escaped(view.path).c_str(), count,
                count == 1 ? "" : "s");
  if (view.reading.strictDiskCount != count) {
    out += format(" (the strict reading: %d)", view.reading.strictDiskCount);
  }
  out += "\n";
  for (const DiskView& dv : view.disks) {
    const fg::Disk& d = *dv.disk;
    if (only >= 0 && d.index != only) continue;
    const d88::DiskHeader& h = d.header;
    sink(out);
    out.clear();
    out += format("disk %d\n", d.index);
    out += format("  offset         %" PRIu64 " (0x%08" PRIX64 ")", h.offset,
                  h.offset);
    if (!d.strictSameOffset) out += "  (the strict reading: no disk here)";
    out += "\n";
    out += "  name           \"" + escaped(nameOf(h)) + "\"\n";
    out += "  write protect  " + writeProtectText(h.writeProtect, false) + "\n";
    out += "  media          " + mediaText(h.media, false) + "\n";
    out += format("  size           %" PRIu64 " (0x%08" PRIX64 ")", d.size,
                  d.size);
    if (h.sizeField != d.size) {
      out += format("  (size field %u)", static_cast<unsigned>(h.sizeField));
    }
    out += "\n";
    out += format("  header         %u bytes, %d track entries\n",
                  static_cast<unsigned>(d.headerSize), d.trackEntries);
    out += "  first sector   " + firstSectorText(dv) + "\n";
    out += format("  tracks         %d present\n",
                  static_cast<int>(d.tracks.size()));
    if (!d.tracks.empty()) {
      out += "  track    C   H  recs  N      R in image order\n";
    }
    for (const fg::Track& t : d.tracks) {
      std::string sizes, rs;
      std::set<int> sizeSeen;
      const auto& records = *t.records;
      if (t.sharesWith != t.index) {
        rs = format(" (the records of track %d)", t.sharesWith);
      }
      for (size_t i = 0; i < records.size(); ++i) {
        const d88::Record& r = records[i];
        if (sizeSeen.size() < 8 && sizeSeen.insert(r.id.n).second) {
          sizes += (sizes.empty() ? "" : ",") + std::to_string(r.id.n);
        }
        if (t.sharesWith == t.index && i < kListedRecords) {
          rs += " " + std::to_string(r.id.r);
        }
      }
      if (t.sharesWith == t.index && t.recordCount > kListedRecords) {
        rs += format(" ... and %u more",
                     static_cast<unsigned>(t.recordCount - kListedRecords));
      }
      const std::string strict = strictTrackText(t);
      if (!strict.empty()) rs += "  [the strict reading: " + strict + "]";
      out += format("  %5d  %3d %3d  %4u  %-5s %s\n", t.index, t.index / 2,
                    t.index % 2, static_cast<unsigned>(t.recordCount),
                    sizes.empty() ? "-" : sizes.c_str(), rs.c_str());
    }
    if (!dv.blocks.empty()) {
      out += format("  music blocks   %s (as d88mus reads them)\n",
                    musicdisk::kindName(dv.first.kind));
      appendBlocks(dv, "    ", true, &out);
    }
    const std::vector<FindingGroup> groups = groupFindings(view, d.index);
    const uint64_t n = countFindings(groups);
    if (n == 0) {
      out += "  findings       none\n";
    } else {
      out += format("  findings       %" PRIu64 "\n", n);
      appendFindings(groups, "    ", &out);
    }
  }
  if (only < 0) appendImageFindings(view, false, &out);
  sink(out);
}

void summaryText(const ImageView& view, int only, const Sink& sink) {
  std::string out;
  for (const DiskView& dv : view.disks) {
    const fg::Disk& d = *dv.disk;
    if (only >= 0 && d.index != only) continue;
    const d88::DiskHeader& h = d.header;
    sink(out);
    out.clear();
    const std::vector<FindingGroup> groups = groupFindings(view, d.index);
    out += format("disk %d  offset %" PRIu64 "  size %" PRIu64
                  "  %s  wp %s  %d tracks  "
                  "%" PRIu64 " findings  %s  \"%s\"\n",
                  d.index, h.offset, d.size, mediaText(h.media, true).c_str(),
                  writeProtectText(h.writeProtect, true).c_str(),
                  static_cast<int>(d.tracks.size()), countFindings(groups),
                  firstSectorText(dv).c_str(), escaped(nameOf(h)).c_str());
    appendFindings(groups, "  ", &out);
    appendBlocks(dv, "  ", false, &out);
  }
  if (only < 0) appendImageFindings(view, true, &out);
  sink(out);
}

void jsonText(const ImageView& view, int only, const Sink& sink) {
  // The document is written piece by piece, a disk or a finding at a time,
  // laid out as dump(1) would lay it out whole, so that no more than one
  // disk's worth of JSON values is held at once.
  ElementWriter disks(sink, "disks");
  sink("{\n \"image\": " + dumpValue(json(view.path), 0) +
       ",\n \"strict_disk_count\": " +
       std::to_string(view.reading.strictDiskCount) + ",\n");
  for (const DiskView& dv : view.disks) {
    const fg::Disk& d = *dv.disk;
    if (only >= 0 && d.index != only) continue;
    const d88::DiskHeader& h = d.header;
    json jd = json::object();
    jd["index"] = d.index;
    jd["offset"] = h.offset;
    jd["name"] = jsonName(nameOf(h));
    jd["write_protect"] = h.writeProtect;
    jd["media"] = h.media;
    const char* media = d88::mediaName(h.media);
    jd["media_name"] = media != nullptr ? json(media) : json(nullptr);
    jd["size_field"] = h.sizeField;
    jd["size"] = d.size;
    jd["header_size"] = d.headerSize;
    jd["kind"] = kindJson(dv.first.kind);
    jd["strict_kind"] = kindJson(dv.strict.kind);
    jd["strict_same_offset"] = d.strictSameOffset;
    json tracks = json::array();
    for (const fg::Track& t : d.tracks) {
      json jt = json::object();
      jt["index"] = t.index;
      jt["offset"] = t.offset;
      jt["record_count"] = t.recordCount;
      jt["records"] = json::array();  // filled below, kept in this place
      json records = json::array();
      if (t.sharesWith == t.index) {
        const auto& list = *t.records;
        for (size_t i = 0; i < list.size() && i < kListedRecords; ++i) {
          const d88::Record& r = list[i];
          records.push_back({{"c", r.id.c},
                             {"h", r.id.h},
                             {"r", r.id.r},
                             {"n", r.id.n},
                             {"count", r.count},
                             {"density", r.density},
                             {"deleted", r.deleted},
                             {"status", r.status},
                             {"data_size", r.dataSize},
                             {"offset", r.offset}});
        }
        jt["records_omitted"] = t.recordCount - records.size();
        jt["shares_records_with"] = nullptr;
      } else {
        jt["records_omitted"] = 0;
        jt["shares_records_with"] = t.sharesWith;
      }
      jt["records"] = std::move(records);
      json strict = json::object();
      strict["status"] = t.strict.status == d88::Status::kOk ? "present"
                         : t.strict.status == d88::Status::kUnreachable
                             ? "unreachable"
                             : "absent";
      strict["records"] =
          t.strict.known ? json(t.strict.records) : json(nullptr);
      jt["strict"] = std::move(strict);
      tracks.push_back(std::move(jt));
    }
    jd["tracks"] = std::move(tracks);
    json blocks = json::array();
    for (const MusicBlock& b : dv.blocks) {
      json jb = json::object();
      jb["name"] = b.name;
      jb["track"] = b.slot.track;
      jb["sector"] = b.slot.sector;
      jb["length"] = b.slot.length;
      jb["bytes"] = b.bytes;
      json problems = json::array();
      for (const BlockSector& s : b.sectors) {
        if (s.state == BlockSector::State::kPresent) continue;
        problems.push_back(
            {{"track", s.track}, {"r", s.r}, {"problem", sectorProblem(s)}});
      }
      jb["problems"] = std::move(problems);
      blocks.push_back(std::move(jb));
    }
    jd["music_blocks"] = std::move(blocks);
    disks.add(jd);
  }
  disks.end(false);

  ElementWriter findings(sink, "findings");
  json omitted = json::array();
  std::vector<int> which;
  for (const DiskView& dv : view.disks) {
    if (only < 0 || dv.disk->index == only) which.push_back(dv.disk->index);
  }
  if (only < 0) which.push_back(-2);
  for (const int disk : which) {
    for (const FindingGroup& g : groupFindings(view, disk)) {
      for (const fg::Finding* f : g.listed) {
        const fg::Explanation e = fg::explain(*f);
        json jf = json::object();
        jf["kind"] = fg::findingKindName(f->kind);
        jf["disk"] = f->disk;
        jf["track"] = f->track >= 0 ? json(f->track) : json(nullptr);
        jf["record"] = f->record >= 0 ? json(f->record) : json(nullptr);
        jf["offset"] = f->offset >= 0 ? json(f->offset) : json(nullptr);
        jf["message"] = e.meaning;
        jf["strict"] = e.strict;
        jf["repair"] = e.repair;
        findings.add(jf);
      }
      if (g.more > 0) {
        omitted.push_back(
            {{"kind", fg::findingKindName(g.kind)},
             {"disk", g.disk},
             {"track", g.track >= 0 ? json(g.track) : json(nullptr)},
             {"count", g.more}});
      }
    }
  }
  findings.end(false);
  ElementWriter rest(sink, "findings_omitted");
  for (const json& o : omitted) rest.add(o);
  rest.end(true);
  sink("}\n");
}

}  // namespace info
