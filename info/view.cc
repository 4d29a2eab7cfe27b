/*
 * Reads a D88 disk image into an ImageView and renders that view as full text, a short summary or
 * JSON. readImage runs first: it takes the forgiving reading, adds to each disk what its music
 * blocks yield, and notes a read error or whether a repair would write. The renderers then work
 * from the filled view alone and pass their output in pieces to a sink. They share the grouping of
 * findings, the wording of sector problems and the comparison with the strict reading, so text and
 * JSON agree. A negative disk number selects all disks and also the findings about the image as a
 * whole.
 */
#include "info/view.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <tuple>

#include "d88mus/version.h"
#include "report/report.h"

namespace info {

namespace fg = d88::forgiving;
namespace music = d88::music;

namespace {

constexpr int kSectorSize = music::kSectorSize;

using report::format;

std::string nameOf(const d88::DiskHeader& header) {
  return report::nameBytes(header);
}

// The findings of one disk (or those of the image as a whole), grouped by track
// and kind, each group cut at kListedFindings with the rest counted.
struct FindingGroup {
  std::vector<const fg::Finding*> listed;
  // Findings of this group that are counted but not listed: those past kListedFindings plus the
  // counts the reading itself had already omitted.
  uint64_t more = 0;
  fg::FindingKind kind;
  int disk;
  int track;
};

// A finding (or omitted count) whose disk index names no disk of the
// reading is about the image as a whole: the bytes after the last disk, or a
// file that holds none.
bool isImageLevel(const ImageView& view, int disk) {
  return report::isImageLevel(disk, view.reading.disks.size());
}

// The findings of dv, or with dv null those of the image as a whole.
std::vector<FindingGroup> groupFindings(const ImageView& view,
                                        const DiskView* dv) {
  // Maps (track, kind, disk) to an index in groups. Indices are kept rather than pointers because
  // push_back may move the groups; for the same reason the reference groupFor returns is good only
  // until its next call.
  std::map<std::tuple<int, int, int>, size_t> where;
  std::vector<FindingGroup> groups;
  auto groupFor = [&](int d, int track, fg::FindingKind kind) -> FindingGroup& {
    // Disk-level findings first (track -1 sorts first), then by track.
    const auto key = std::make_tuple(track, static_cast<int>(kind), d);
    auto found = where.find(key);
    if (found == where.end()) {
      // The index is taken before the push_back below, so it names the slot the new group is about
      // to fill.
      found = where.emplace(key, groups.size()).first;
      groups.push_back(FindingGroup{{}, 0, kind, d, track});
    }
    return groups[found->second];
  };
  // A disk's own stand together (its yield's spans); the image's are those
  // whose disk index names no disk.
  const music::Span findings =
      dv != nullptr ? dv->yield.findings
                    : music::Span{0, view.reading.findings.size()};
  for (size_t i = findings.begin; i < findings.end; ++i) {
    const fg::Finding& f = view.reading.findings[i];
    // The null case scans the findings of the whole reading, so those that belong to a disk must
    // be passed over here. With a disk given, its span has already made that choice.
    if (dv == nullptr && !isImageLevel(view, f.disk)) continue;
    FindingGroup& g = groupFor(f.disk, f.track, f.kind);
    // The first kListedFindings findings of a group are kept in reading order and the rest only
    // raise the count. A group with three findings over the limit and an omitted count of 5 ends
    // with more at 8.
    if (g.listed.size() < kListedFindings) {
      g.listed.push_back(&f);
    } else {
      ++g.more;
    }
  }
  const music::Span omitted = dv != nullptr
                                  ? dv->yield.omitted
                                  : music::Span{0, view.reading.omitted.size()};
  // Omitted counts may belong to a group that has no finding so far; groupFor then makes one with
  // an empty list, which still prints its line of further findings.
  for (size_t i = omitted.begin; i < omitted.end; ++i) {
    const fg::Omitted& o = view.reading.omitted[i];
    if (dv == nullptr && !isImageLevel(view, o.disk)) continue;
    groupFor(o.disk, o.track, o.kind).more += o.count;
  }
  std::vector<FindingGroup> ordered;
  ordered.reserve(groups.size());
  // Walking the map gives the groups in key order: by track, then kind, then disk, whatever order
  // the findings arrived in.
  for (const auto& entry : where) ordered.push_back(groups[entry.second]);
  return ordered;
}

// Total of listed and unlisted findings, so the number in a heading does not depend on where the
// lists were cut. Groups with 4 listed and 0 more, and 1 listed and 6 more, give 11.
uint64_t countFindings(const std::vector<FindingGroup>& groups) {
  uint64_t n = 0;
  for (const FindingGroup& g : groups) n += g.listed.size() + g.more;
  return n;
}

void appendFindings(const ImageView& view,
                    const std::vector<FindingGroup>& groups, const char* indent,
                    std::string* out) {
  for (const FindingGroup& g : groups) {
    for (const fg::Finding* f : g.listed) {
      *out +=
          indent + report::findingLine(*f, view.reading.disks.size()) + "\n";
    }
    if (g.more > 0) {
      // The count is put back into the reading's own form for omissions, so moreLine words it the
      // same way whether the reading or the grouping left the findings out.
      const fg::Omitted more{g.kind, g.disk, g.track, g.more};
      *out += indent + report::moreLine(more, view.reading.disks.size()) + "\n";
    }
  }
}

// How many of a track's kept records the views list.
size_t listedRecords(size_t kept, Records listed) {
  return listed == Records::kAll ? kept : std::min(kept, kListedRecords);
}

// The name as JSON text: escaped, its quotes left to JSON.
std::string jsonName(const std::string& name) {
  return report::escaped(name, report::Quotes::kAsIs);
}

// Words what was found in the first sector. Length 0 means there was no sector to look at, and is
// answered before the signature flags are consulted; a sector shorter than kFirstSectorSize gets
// its length appended to whichever text was chosen.
std::string signatureText(const music::FirstSector& first) {
  if (first.length == 0) return "absent";
  std::string text = first.diskA && first.diskB
                         ? "both signatures (handled as Disk A)"
                     : first.diskA ? "Disk A signature"
                     : first.diskB ? "Disk B / User Disk signature"
                                   : "neither signature";
  if (first.length < music::kFirstSectorSize) {
    text += format(" (only %d bytes)", first.length);
  }
  return text;
}

// Status 0x10: the controller read a deleted-data address mark.
constexpr uint8_t kStatusDeleted = 0x10;

// A status byte, named whatever its value: "data CRC error (status 0xB0)",
// "deleted data (status 0x10)", "unknown status 0x05".
std::string statusText(uint8_t status) {
  const char* name = d88::recordStatusName(status);
  // The library's own name for a status comes first; this one fills in only when it has none.
  if (name == nullptr && status == kStatusDeleted) name = "deleted data";
  if (name == nullptr) {
    return format("unknown status 0x%02X", static_cast<unsigned>(status));
  }
  return format("%s (status 0x%02X)", name, static_cast<unsigned>(status));
}

// Describes what is wrong with one sector, or gives an empty string when it is whole. The text
// also serves as the identity of the problem: appendBlocks joins neighbouring sectors only when
// their texts are equal.
std::string sectorProblem(const music::SectorYield& s) {
  switch (s.state) {
    case music::SectorState::kWhole:
      return "";
    case music::SectorState::kMissing:
      return "missing";
    case music::SectorState::kShort:
      return format("short (%d of %d bytes)", s.got, kSectorSize);
    case music::SectorState::kFlagged: {
      std::string text;
      // Status and deleted mark are independent, so a flagged sector may show either or both,
      // joined by a comma.
      if (s.status != d88::kStatusNormal) text = statusText(s.status);
      if (s.deleted != 0) {
        if (!text.empty()) text += ", ";
        // Said by its byte where the status already says deleted data.
        text += s.deleted == d88::kDeletedData && s.status != kStatusDeleted
                    ? std::string("deleted data")
                    : format("deleted-data byte 0x%02X",
                             static_cast<unsigned>(s.deleted));
      }
      return text;
    }
  }
  return "";
}

// Writes the state of a disk's music blocks. With the headline each block gets a line even when
// nothing is wrong; without it only the runs of bad sectors appear, so a disk whose blocks are
// whole adds nothing.
void appendBlocks(const DiskView& dv, const char* indent, bool withHeadline,
                  std::string* out) {
  for (int k = 0; k < dv.yield.blockCount; ++k) {
    const music::BlockYield& b = dv.yield.blocks[k];
    const music::SectorYield* sectors = b.sectors;
    const size_t count = static_cast<size_t>(b.sectorCount);
    const char* name = b.block.place->name;
    const int length = b.block.place->length;
    int bad = 0;
    for (size_t i = 0; i < count; ++i) {
      if (sectors[i].state != music::SectorState::kWhole) ++bad;
    }
    if (withHeadline) {
      // The headline needs a block of at least one sector, since the first and the last are read
      // without a check.
      const music::SectorYield& first = sectors[0];
      const music::SectorYield& last = sectors[count - 1];
      std::string range =
          first.track == last.track
              ? format("track %d R%d-%d", first.track, first.r, last.r)
              : format("track %d R%d - track %d R%d", first.track, first.r,
                       last.track, last.r);
      std::string state =
          bad == 0 ? "all sectors sound"
                   : format("%d of %d sectors missing, short or flagged", bad,
                            b.sectorCount);
      // A block size of 0 means no file at all, and a size under the block's length means a cut
      // file. With length 1024 and size 512 the line ends with "d88mus writes 512 of 1024 bytes";
      // a full block adds nothing.
      if (b.block.size == 0) {
        state += "; d88mus writes no file";
      } else if (b.block.size < length) {
        state += format("; d88mus writes %d of %d bytes", b.block.size, length);
      }
      *out +=
          format("%s%s  %s  %s\n", indent, name, range.c_str(), state.c_str());
    }
    // One line for each run of sectors of one track with the same problem.
    for (size_t i = 0; i < count;) {
      const music::SectorYield& s = sectors[i];
      if (s.state == music::SectorState::kWhole) {
        ++i;
        continue;
      }
      const std::string problem = sectorProblem(s);
      size_t j = i + 1;
      // A run goes on while the track stays the same, R rises by exactly one and the problem text
      // is equal. Missing sectors R3, R4, R5 and R7 give the two lines R3-5 and R7; two short
      // sectors with different byte counts also stay apart.
      while (j < count && sectors[j].track == s.track &&
             sectors[j].r == sectors[j - 1].r + 1 &&
             sectors[j].state != music::SectorState::kWhole &&
             sectorProblem(sectors[j]) == problem) {
        ++j;
      }
      const std::string rs = j - i == 1
                                 ? format("R%d", s.r)
                                 : format("R%d-%d", s.r, sectors[j - 1].r);
      *out += format("%s%s: track %d %s %s\n", indent, name, s.track,
                     rs.c_str(), problem.c_str());
      // j is at least i + 1, so the loop moves on even when the run is a single sector.
      i = j;
    }
  }
}

// Says how the strict reading of a track departs from the forgiving one; an empty string means
// they agree. With 16 records here and 9 in the strict reading the text is "9 records". A track
// the strict reading did not walk also gets a text, so callers that want real differences must
// test strict.known first, as strictDiffers does.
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

// The image's path as a word of a shell command: as it is when it holds
// only characters no shell takes apart, else in single quotes; "IMAGE"
// when it holds a byte that is not printable ASCII.
std::string commandWord(const std::string& path) {
  // A leading dash rules out the plain form because the command would take the word for an option.
  // An empty path is not plain either and comes out as a pair of quotes.
  bool plain = !path.empty() && path[0] != '-';
  for (const char ch : path) {
    // Catches bytes above 0x7E whether char is signed or not: as signed values they are negative
    // and fail the first test, as unsigned ones they fail the second.
    if (ch < 0x20 || ch > 0x7E) return "IMAGE";
    if (std::strchr("+-./:=@_,%", ch) == nullptr &&
        !std::isalnum(static_cast<unsigned char>(ch))) {
      plain = false;
    }
  }
  if (plain) return path;
  // Inside the quotes a path that starts with a dash is given "./" in front, so it still names the
  // same relative file but no longer looks like an option.
  std::string word = path[0] == '-' ? "'./" : "'";
  for (const char ch : path) {
    // A single quote cannot stand inside single quotes, so the quoted text is closed, an escaped
    // quote is written and the text is opened again: it's becomes 'it'\''s'.
    word += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  }
  return word + "'";
}

// The last line of a disk the strict reading takes otherwise, when fix
// would write the image: the two commands that get its blocks.
std::string fixLine(const ImageView& view, const char* head) {
  return std::string(head) + "d88edit fix " + commandWord(view.path) +
         " -o FIXED.d88, then d88mus FIXED.d88\n";
}

// How the blocks are handled when a kind is forced: ", with DiskNo N".
std::string forcedText(const ImageView& view) {
  return view.forced == music::DiskKind::kNone
             ? std::string()
             : format(", with DiskNo %d", static_cast<int>(view.forced));
}

using OrderedJson = nlohmann::ordered_json;
using json = OrderedJson;

// value.dump(1) as it stands at depth levels of a dump(1) of a whole
// document: every line after the first indented by depth more spaces.
std::string dumpValue(const OrderedJson& value, int depth) {
  // The replace handler puts the Unicode replacement character in place of invalid UTF-8, where
  // the default handler would throw. Line breaks inside strings are escaped by dump, so the
  // newlines met below are layout only and can be indented without changing a value.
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

// Writes one JSON document a value at a time, laid out as dump(1) lays out
// the whole, so that a long array (every record of a track) is never held:
// what is written collects in a buffer handed to the sink in pieces of
// about kPiece bytes.
class JsonWriter {
 public:
  // Keeps a reference to the sink, which must outlive the writer.
  explicit JsonWriter(const Sink& sink) : sink_(sink) {}
  void beginObject(const char* key = nullptr) { begin(key, '{', '}'); }
  void beginArray(const char* key = nullptr) { begin(key, '[', ']'); }
  // A member of the object being written (key) or an element of the array.
  void value(const char* key, const OrderedJson& v) {
    // next must run before the value is dumped, as it writes the comma, line break, indent and key
    // that stand in front of it. The depth is the number of open containers: a value inside two of
    // them has its later lines moved in by two spaces.
    next(key);
    out_ += dumpValue(v, static_cast<int>(open_.size()));
    spill();
  }
  void element(const OrderedJson& v) { value(nullptr, v); }
  void end() {
    const Open o = open_.back();
    open_.pop_back();
    // An empty container closes right after its opener, as in "[]"; otherwise the closer goes on
    // its own line, indented to the level outside it, which is why the entry is popped first.
    if (o.count > 0) {
      out_ += '\n';
      out_.append(open_.size(), ' ');
    }
    out_ += o.closer;
    // Closing the outermost container ends the document: the last newline is added and the rest of
    // the buffer goes to the sink whatever its size. A document with an unmatched begin would keep
    // its tail in the buffer.
    if (open_.empty()) {
      out_ += '\n';
      sink_(out_);
      out_.clear();
    }
    spill();
  }

 private:
  // Checked only after a whole value or a closer, so a piece can exceed this by the length of the
  // last item written.
  static constexpr size_t kPiece = size_t{1} << 16;
  // An object or array still open: the character that will close it and how many members it has so
  // far, which decides the commas and the placing of the closer.
  struct Open {
    char closer;
    size_t count;
  };
  void next(const char* key) {
    if (!open_.empty()) {
      if (open_.back().count++ > 0) out_ += ',';
      out_ += '\n';
      out_.append(open_.size(), ' ');
    }
    // The key goes through dump as well, so that it is quoted and escaped like any other JSON
    // string.
    if (key != nullptr) out_ += dumpValue(OrderedJson(key), 0) + ": ";
  }
  void begin(const char* key, char opener, char closer) {
    next(key);
    out_ += opener;
    open_.push_back(Open{closer, 0});
  }
  void spill() {
    if (out_.size() < kPiece) return;
    sink_(out_);
    out_.clear();
  }
  const Sink& sink_;
  std::vector<Open> open_;
  std::string out_;
};

}  // namespace

namespace {

// Compares only the length and the two signature flags, which are what signatureText words, so two
// sectors that compare equal here also read the same.
bool sameFirst(const music::FirstSector& a, const music::FirstSector& b) {
  return a.length == b.length && a.diskA == b.diskA && a.diskB == b.diskB;
}

std::string firstSectorText(const DiskView& dv) {
  std::string text = signatureText(dv.yield.forgiving);
  if (!sameFirst(dv.yield.forgiving, dv.yield.strict)) {
    text += "  [the strict reading: " + signatureText(dv.yield.strict) + "]";
  }
  return text;
}

json kindJson(music::DiskKind kind) {
  return kind == music::DiskKind::kDiskA   ? json("disk-a")
         : kind == music::DiskKind::kDiskB ? json("disk-b")
                                           : json(nullptr);
}

}  // namespace

// Adds one DiskView for each disk of the reading, in the same order. It appends, so view->disks
// should be empty on entry.
void gatherDisks(d88::Reader& reader, ImageView* view) {
  uint8_t buffer[music::kBufferSize];
  for (size_t i = 0; i < view->reading.disks.size(); ++i) {
    // The DiskView points into view->reading.disks, so that vector must not be reallocated or
    // replaced while the view is in use, and a copied ImageView would still point into the one it
    // was copied from.
    DiskView dv{&view->reading.disks[i], {}};
    music::diskYield(reader, view->reading, i, view->forced, buffer, &dv.yield);
    // The bytes go with the buffer: the views show only their count.
    for (music::BlockYield& b : dv.yield.blocks) b.block.data = nullptr;
    view->disks.push_back(dv);
  }
}

// True when the strict reading departs from the forgiving one in the disk's offset, its first
// sector or one of its tracks. Tracks the strict reading never walked are passed over: nothing is
// known of them, so they do not count as a difference.
bool strictDiffers(const DiskView& dv) {
  if (!dv.disk->strictSameOffset) return true;
  if (!sameFirst(dv.yield.forgiving, dv.yield.strict)) return true;
  for (const fg::Track& t : dv.disk->tracks) {
    if (t.strict.known && !strictTrackText(t).empty()) return true;
  }
  return false;
}

namespace {

// The image, read through: notes the first read that fails, and where (the
// first byte asked for that did not arrive), whichever reading made it.
class NotingSource final : public d88::ByteSource {
 public:
  explicit NotingSource(d88::ByteSource& inner) : inner_(inner) {}
  d88::ReadResult read(uint64_t offset, uint8_t* dest, size_t n) override {
    const d88::ReadResult r = inner_.read(offset, dest, n);
    // Only the first error is kept. The reads that follow still go through and return their own
    // results. A read at offset 1000 that fails after 100 bytes is noted at 1100.
    if (r.error != 0 && error_ == 0) {
      error_ = r.error;
      offset_ = offset + r.got;
    }
    return r;
  }
  bool knownSize(uint64_t* size) override { return inner_.knownSize(size); }
  uint64_t dataFrom(uint64_t offset) override {
    return inner_.dataFrom(offset);
  }
  int error() const { return error_; }
  uint64_t offset() const { return offset_; }

 private:
  d88::ByteSource& inner_;
  int error_ = 0;
  uint64_t offset_ = 0;
};

// Records the error and cuts both the reading and the disk views at the offset, so that nothing
// taken from bytes beyond the failure is shown. The size test matters: resize would otherwise add
// DiskViews with no disk behind them.
void stopAt(ImageView* view, uint64_t offset, int error) {
  view->readError = error;
  view->readErrorOffset = offset;
  const size_t kept = music::keepBefore(&view->reading, offset);
  if (view->disks.size() > kept) view->disks.resize(kept);
}

}  // namespace

// Fills the view; false means only that memory ran out, in which case no disks are gathered. A
// read error still returns true, with readError set and the disks before it kept, so callers must
// look at readError as well.
bool readImage(d88::ByteSource& source, ImageView* view) {
  // Both the reader and the forgiving reading go through this wrapper, so an error is noted
  // whichever of them, or the later gathering of blocks, runs into it.
  NotingSource noted(source);
  d88::Reader reader(noted);
  view->reading = fg::read(reader, noted);
  if (view->reading.status == d88::Status::kOutOfMemory) return false;
  gatherDisks(reader, view);
  // Tested only after gatherDisks, because that reads from the image too. On an error the question
  // of repair is not asked at all.
  if (noted.error() != 0) {
    stopAt(view, noted.offset(), noted.error());
    return true;
  }
  const bool differs =
      std::any_of(view->disks.begin(), view->disks.end(),
                  [](const DiskView& dv) { return strictDiffers(dv); });
  // repairWrites is asked only when some disk differs, as the short-circuit leaves it out for an
  // image both readings agree on.
  view->fixWrites = differs && d88::repairWrites(view->reading, reader);
  return true;
}

namespace {

// Where reading failed, as the text views end.
std::string readErrorLine(const ImageView& view) {
  if (view.readError == 0) return "";
  return format("read error at offset %" PRIu64 " (0x%08" PRIX64
                "): %s; nothing from there on is shown\n",
                view.readErrorOffset, view.readErrorOffset,
                std::strerror(view.readError));
}

}  // namespace

// The findings that belong to no disk (the bytes after the last one), under
// a heading as the view has it.
void appendImageFindings(const ImageView& view, bool summary,
                         std::string* out) {
  const std::vector<FindingGroup> groups = groupFindings(view, nullptr);
  // Without such findings there is no heading either.
  if (groups.empty()) return;
  const uint64_t n = countFindings(groups);
  *out += summary ? format("image  %" PRIu64 " findings\n", n)
                  : format("image findings   %" PRIu64 "\n", n);
  appendFindings(view, groups, summary ? "  " : "    ", out);
}

// Writes the long view, one disk at a time. The argument only is compared with a disk's index, and
// a number no disk has leaves just the headline and a possible read error.
void fullText(const ImageView& view, int only, const Sink& sink,
              Records listed) {
  std::string out;
  const int count = static_cast<int>(view.disks.size());
  out += format("%s: %d disk%s", report::escaped(view.path).c_str(), count,
                count == 1 ? "" : "s");
  // The strict reading's count is given only where it is not the number of disks held in the view.
  if (view.reading.strictDiskCount != count) {
    out += format(" (the strict reading: %d)", view.reading.strictDiskCount);
  }
  out += "\n";
  for (const DiskView& dv : view.disks) {
    const fg::Disk& d = *dv.disk;
    if (only >= 0 && d.index != only) continue;
    const d88::DiskHeader& h = d.header;
    // Hands over what came before this disk, first the headline and then each finished disk, so
    // the buffer does not grow with the number of disks.
    sink(out);
    out.clear();
    out += format("disk %d\n", d.index);
    out += format("  offset         %" PRIu64 " (0x%08" PRIX64 ")", h.offset,
                  h.offset);
    if (!d.strictSameOffset) out += "  (the strict reading: no disk here)";
    out += "\n";
    out += "  name           \"" + report::escaped(nameOf(h)) + "\"\n";
    out += "  write protect  " +
           report::writeProtectText(h.writeProtect, false) + "\n";
    out += "  media          " + report::mediaText(h.media, false) + "\n";
    out += format("  size           %" PRIu64 " (0x%08" PRIX64 ")", d.size,
                  d.size);
    // The size field is shown only when it disagrees with the size the reading settled on.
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
      // A track that shares its records with another lists none of them and names that track
      // instead, so the same records are printed once. Its N column is still filled, since the
      // loop below runs over all kept records.
      const size_t shown =
          t.sharesWith == t.index ? listedRecords(records.size(), listed) : 0;
      if (t.sharesWith != t.index) {
        rs = format(" (the records of track %d)", t.sharesWith);
      }
      for (size_t i = 0; i < records.size(); ++i) {
        const d88::Record& r = records[i];
        // Collects the distinct N values in the order met, at most eight, so a damaged track
        // cannot stretch the column without end. Records with N 1, 1, 3, 1 give "1,3".
        if (sizeSeen.size() < 8 && sizeSeen.insert(r.id.n).second) {
          sizes += (sizes.empty() ? "" : ",") + std::to_string(r.id.n);
        }
        if (i < shown) rs += " " + std::to_string(r.id.r);
      }
      // Counts from recordCount, not from the kept records, so records the reading counted but did
      // not keep are included: 300 counted with 100 shown gives "and 200 more".
      if (t.sharesWith == t.index && t.recordCount > shown) {
        rs += format(" ... and %" PRIu64 " more",
                     uint64_t{t.recordCount} - uint64_t{shown});
      }
      const std::string strict = strictTrackText(t);
      if (!strict.empty()) rs += "  [the strict reading: " + strict + "]";
      // Cylinder and head follow from the track index, two heads to a cylinder: track 5 prints as
      // C 2, H 1.
      out += format("  %5d  %3d %3d  %4u  %-5s %s\n", t.index, t.index / 2,
                    t.index % 2, static_cast<unsigned>(t.recordCount),
                    sizes.empty() ? "-" : sizes.c_str(), rs.c_str());
      if (out.size() >= (size_t{1} << 16)) {  // every record: a long disk
        sink(out);
        out.clear();
      }
    }
    if (dv.yield.blockCount > 0) {
      out += format("  music blocks   %s (as d88mus reads them%s)\n",
                    music::kindName(dv.yield.kind), forcedText(view).c_str());
      appendBlocks(dv, "    ", true, &out);
    }
    const std::vector<FindingGroup> groups = groupFindings(view, &dv);
    const uint64_t n = countFindings(groups);
    if (n == 0) {
      out += "  findings       none\n";
    } else {
      out += format("  findings       %" PRIu64 "\n", n);
      appendFindings(view, groups, "    ", &out);
    }
    // fixWrites speaks for the whole image, so the disk's own difference is tested too; a disk
    // both readings agree on gets no repair line.
    if (view.fixWrites && strictDiffers(dv)) {
      out += fixLine(view, "  repair         ");
    }
  }
  if (only < 0) appendImageFindings(view, false, &out);
  out += readErrorLine(view);
  sink(out);
}

// Writes one line per disk, then its findings, its bad sectors and the repair commands where they
// apply. The first piece is empty when a disk is shown, so a sink has to accept an empty string.
void summaryText(const ImageView& view, int only, const Sink& sink) {
  std::string out;
  for (const DiskView& dv : view.disks) {
    const fg::Disk& d = *dv.disk;
    if (only >= 0 && d.index != only) continue;
    const d88::DiskHeader& h = d.header;
    sink(out);
    out.clear();
    const std::vector<FindingGroup> groups = groupFindings(view, &dv);
    out += format(
        "disk %d  offset %" PRIu64 "  size %" PRIu64
        "  %s  wp %s  %d tracks  "
        "%" PRIu64 " findings  %s  \"%s\"\n",
        d.index, h.offset, d.size, report::mediaText(h.media, true).c_str(),
        report::writeProtectText(h.writeProtect, true).c_str(),
        static_cast<int>(d.tracks.size()), countFindings(groups),
        firstSectorText(dv).c_str(), report::escaped(nameOf(h)).c_str());
    appendFindings(view, groups, "  ", &out);
    // Forced, each block has its line: what forcing gives.
    appendBlocks(dv, "  ", view.forced != music::DiskKind::kNone, &out);
    if (view.fixWrites && strictDiffers(dv)) out += fixLine(view, "  repair: ");
  }
  if (only < 0) appendImageFindings(view, true, &out);
  out += readErrorLine(view);
  sink(out);
}

namespace {

// Appends one line without its newline, broken at spaces so that each piece fits the width where
// its words allow. Lines that fit, and lines of blanks only, are copied unchanged.
void foldLine(const std::string& line, size_t width, std::string* out) {
  const size_t indent = line.find_first_not_of(' ');
  if (line.size() <= width || indent == std::string::npos) {
    *out += line;
    return;
  }
  // Continuation lines are indented four columns deeper than the line itself, but by no more than
  // half the width, so there is always room left for text. With width 40 and indent 2 they start
  // with 6 blanks and hold 34 columns.
  const std::string more(std::min(indent + 4, width / 2), ' ');
  size_t start = 0;     // what is left to write starts here
  size_t room = width;  // the columns it has on this line
  size_t keep = indent; // never cut inside the indent
  while (line.size() - start > room) {
    // The search starts at start + room, one past the last column, because a space just there
    // means the text before it fills the line exactly.
    size_t cut = line.rfind(' ', start + room);
    // A space inside the indent would give a blank first line, and one at or before start belongs
    // to text already written. Either means that the first word is too long, so the cut moves to
    // the next space after it, or the rest is written whole when there is none.
    if (cut == std::string::npos || cut <= start + keep) {
      cut = line.find(' ', start + room);  // a long word stays whole
      if (cut == std::string::npos) break;
    }
    size_t end = cut;
    while (end > start && line[end - 1] == ' ') --end;
    *out += line.substr(start, end - start) + "\n" + more;
    // The spaces at the break are dropped on both sides; if only blanks are left, the line is
    // finished and no last piece follows.
    start = line.find_first_not_of(' ', cut);
    if (start == std::string::npos) return;
    room = width - more.size();
    // The text left now starts with a word, not with an indent, so a space anywhere after start is
    // a valid cut.
    keep = 0;
  }
  *out += line.substr(start);
}

}  // namespace

// Folds each line of the text by itself and keeps its line breaks. A newline is added only where
// the input had one, so text without a final newline stays without it. Widths under kMinFoldWidth
// are raised to it.
std::string folded(const std::string& text, size_t width) {
  width = std::max(width, kMinFoldWidth);
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    foldLine(text.substr(at, end - at), width, &out);
    if (end < text.size()) out += '\n';
    at = end + 1;
  }
  return out;
}

void jsonText(const ImageView& view, int only, const Sink& sink,
              Records listed) {
  // The document is written piece by piece, a disk header, a track's record
  // or a finding at a time, laid out as dump(1) would lay it out whole, so
  // that no more than one of them is held as JSON values at once.
  JsonWriter w(sink);
  w.beginObject();
  w.value("schema", kJsonSchema);
  w.value("version", D88MUS_VERSION);
  w.value("image", report::utf8OrEscaped(view.path));
  w.value("strict_disk_count", view.reading.strictDiskCount);
  if (view.forced != music::DiskKind::kNone) {
    w.value("forced_kind", kindJson(view.forced));
  }
  if (view.readError != 0) {
    w.value("error", {{"kind", "read-error"},
                      {"offset", view.readErrorOffset},
                      {"message", std::strerror(view.readError)}});
  }
  w.beginArray("disks");
  for (const DiskView& dv : view.disks) {
    const fg::Disk& d = *dv.disk;
    if (only >= 0 && d.index != only) continue;
    const d88::DiskHeader& h = d.header;
    // The header members are collected here and then written one by one rather than as a finished
    // object, because the tracks array must still be streamed into that same object.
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
    jd["kind"] = kindJson(dv.yield.forgiving.kind);
    jd["strict_kind"] = kindJson(dv.yield.strict.kind);
    jd["strict_same_offset"] = d.strictSameOffset;
    w.beginObject();
    for (const auto& member : jd.items()) {
      w.value(member.key().c_str(), member.value());
    }
    w.beginArray("tracks");
    for (const fg::Track& t : d.tracks) {
      w.beginObject();
      w.value("index", t.index);
      w.value("offset", t.offset);
      w.value("record_count", t.recordCount);
      w.beginArray("records");
      size_t shown = 0;
      if (t.sharesWith == t.index) {
        const auto& list = *t.records;
        shown = listedRecords(list.size(), listed);
        for (size_t i = 0; i < shown; ++i) {
          const d88::Record& r = list[i];
          // A braced list of pairs that each begin with a string is taken by nlohmann as an
          // object, so each record becomes one object with these keys.
          w.element({{"c", r.id.c},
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
      }
      w.end();
      if (t.sharesWith == t.index) {
        // Covers both the records cut from the list and those counted but not kept by the reading:
        // 300 counted and 100 written give 200. A track that shares its records reports 0 and
        // names the other track, so a reader does not take its empty array for a loss.
        w.value("records_omitted", t.recordCount - shown);
        w.value("shares_records_with", nullptr);
      } else {
        w.value("records_omitted", 0);
        w.value("shares_records_with", t.sharesWith);
      }
      json strict = json::object();
      strict["status"] = t.strict.status == d88::Status::kOk ? "present"
                         : t.strict.status == d88::Status::kUnreachable
                             ? "unreachable"
                             : "absent";
      // Null marks a track the strict reading did not walk, as distinct from one it found to hold
      // 0 records.
      strict["records"] =
          t.strict.known ? json(t.strict.records) : json(nullptr);
      w.value("strict", strict);
      w.end();
    }
    w.end();
    json blocks = json::array();
    for (int k = 0; k < dv.yield.blockCount; ++k) {
      const music::BlockYield& b = dv.yield.blocks[k];
      json jb = json::object();
      jb["name"] = b.block.place->name;
      jb["track"] = b.block.place->start.track;
      jb["sector"] = b.block.place->start.r;
      jb["length"] = b.block.place->length;
      jb["bytes"] = b.block.size;
      json problems = json::array();
      for (int i = 0; i < b.sectorCount; ++i) {
        const music::SectorYield& s = b.sectors[i];
        // Only sectors with a problem are listed, each on its own; the runs that appendBlocks
        // joins are not formed here. A sound block has an empty problems array.
        if (s.state == music::SectorState::kWhole) continue;
        problems.push_back(
            {{"track", s.track}, {"r", s.r}, {"problem", sectorProblem(s)}});
      }
      jb["problems"] = std::move(problems);
      blocks.push_back(std::move(jb));
    }
    w.value("music_blocks", blocks);
    w.end();
  }
  w.end();

  // An image-level finding has no disk: its disk is null.
  const auto diskJson = [&](int disk) {
    return isImageLevel(view, disk) ? json(nullptr) : json(disk);
  };
  struct Counted {
    fg::FindingKind kind;
    int disk;
    int track;
    uint64_t count;
  };
  // Gathered while the findings are written, since the writer can only append and the
  // findings_omitted array has to wait until the findings array is closed.
  std::vector<Counted> omitted;
  // The disks' findings, then (null) the image's.
  std::vector<const DiskView*> which;
  for (const DiskView& dv : view.disks) {
    if (only < 0 || dv.disk->index == only) which.push_back(&dv);
  }
  // The null entry makes groupFindings return the image-level findings. It is left out when a
  // single disk was asked for, as in the text views.
  if (only < 0) which.push_back(nullptr);
  w.beginArray("findings");
  for (const DiskView* dv : which) {
    for (const FindingGroup& g : groupFindings(view, dv)) {
      for (const fg::Finding* f : g.listed) {
        const report::Explanation e = report::explain(*f);
        json jf = json::object();
        jf["kind"] = fg::findingKindName(f->kind);
        jf["disk"] = diskJson(f->disk);
        // Negative track, record and offset mean that the finding has no such place, and are
        // written as null rather than as a number.
        jf["track"] = f->track >= 0 ? json(f->track) : json(nullptr);
        jf["record"] = f->record >= 0 ? json(f->record) : json(nullptr);
        jf["offset"] = f->offset >= 0 ? json(f->offset) : json(nullptr);
        jf["value"] = f->value;
        jf["expected"] = f->expected;
        jf["message"] = e.meaning;
        jf["strict"] = e.strict;
        jf["repair"] = e.repair;
        w.element(jf);
      }
      if (g.more > 0) omitted.push_back({g.kind, g.disk, g.track, g.more});
    }
  }
  w.end();
  w.beginArray("findings_omitted");
  for (const Counted& o : omitted) {
    w.element({{"kind", fg::findingKindName(o.kind)},
               {"disk", diskJson(o.disk)},
               {"track", o.track >= 0 ? json(o.track) : json(nullptr)},
               {"count", o.count}});
  }
  w.end();
  w.end();
}

// Collects the pieces of jsonText into one string, so unlike jsonText it holds the whole document
// in memory.
std::string jsonDocument(const ImageView& view, int disk, Records listed) {
  std::string document;
  jsonText(view, disk, [&](const std::string& piece) { document += piece; },
           listed);
  return document;
}

// An image counts as holding no disk when the reading found none, or when one of its findings is
// an implausible header, even if disks were read beside it.
bool holdsNoDisk(const d88::forgiving::Reading& reading) {
  if (reading.disks.empty()) return true;
  for (const fg::Finding& f : reading.findings) {
    if (f.kind == fg::FindingKind::kImplausibleHeader) return true;
  }
  return false;
}

std::string noDiskText(const d88::forgiving::Reading& reading) {
  return reading.imageSize == 0 ? "not a D88 image: the file is empty"
                                : "not a D88 image";
}

}  // namespace info
