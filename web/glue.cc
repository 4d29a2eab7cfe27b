// glue.cc: the WebAssembly module of the npm package d88 (and so of the
// page), through embind. web/package/index.js wraps these calls as the
// package's API; the page calls the same module.
//
// Every call takes a whole image held in a Uint8Array, copies it into the
// module's memory, reads it and hands back plain values (numbers, strings,
// copies of bytes as new Uint8Arrays), and frees all it allocated before it
// returns. What stops a call gives {problem, message} instead: "format"
// for a file that is not a D88 image (info::holdsNoDisk, as d88info judges
// it), "repair" when fix refuses, "too-large" or "memory"; the wrapper
// throws them as errors. What the values mean is the library's, d88mus's, d88info's
// (its JSON document) and d88edit fix's: no rule is restated here.
//
//   strictReading(bytes)        the disks as d88mus reads them
//   musicBlocks(bytes, kind)    the files d88mus writes, disk by disk
//   forgivingReading(bytes, name)  the disks and findings of the forgiving
//                               reading, and d88info --json's document
//   fix(bytes, dedupe)          the image d88edit fix writes
//   readImage(bytes, kind)      what the page shows of an image

#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "d88/disk.h"
#include "d88/forgiving.h"
#include "d88/music.h"
#include "d88/reader.h"
#include "d88/repair.h"
#include "d88/source.h"
#include "d88/writer.h"
#include "d88/yield.h"
#include "info/view.h"
#include "report/report.h"

namespace {

using emscripten::val;
using d88::music::DiskKind;

// Images larger than this are not read: the caller keeps the whole image in
// memory, and so does the module while it reads it.
constexpr size_t kMaxImageBytes = size_t{512} << 20;
// Records of a track looked at to say why a block could not be read.
constexpr int kRecordsLooked = 64;

// The bytes of a Uint8Array copied into the module's memory for the length
// of one call.
class Image {
 public:
  explicit Image(const val& bytes) {
    const double length = bytes["length"].as<double>();
    if (!(length >= 0) || length > static_cast<double>(kMaxImageBytes)) {
      problem_ = "too-large";
      return;
    }
    size_ = static_cast<size_t>(length);
    data_ = static_cast<uint8_t*>(std::malloc(size_ > 0 ? size_ : 1));
    if (data_ == nullptr) {
      problem_ = "memory";
      return;
    }
    if (size_ > 0) val(emscripten::typed_memory_view(size_, data_)).call<void>("set", bytes);
  }
  ~Image() { std::free(data_); }
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  // "" when the bytes are here; else "too-large" or "memory".
  const char* problem() const { return problem_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  const char* problem_ = "";
};

// A copy of bytes [data, data + size) as a new Uint8Array.
val copyBytes(const uint8_t* data, size_t size) {
  val copy = val::global("Uint8Array").new_(size);
  if (size > 0) copy.call<void>("set", val(emscripten::typed_memory_view(size, data)));
  return copy;
}

val copyBytes(const std::string& bytes) {
  return copyBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// "" for a null name (a value outside its enum).
std::string text(const char* name) { return name != nullptr ? std::string(name) : std::string(); }

// A value that may be absent: null for a negative one.
val orNull(int64_t value) { return value >= 0 ? val(static_cast<double>(value)) : val::null(); }

// {problem, message}: what stopped a call.
val stopped(const char* problem, const std::string& message) {
  val out = val::object();
  out.set("problem", std::string(problem));
  out.set("message", message);
  return out;
}

// The stop for an image the module could not take, else undefined.
val takeProblem(const Image& image) {
  if (*image.problem() == '\0') return val::undefined();
  return stopped(image.problem(), "");
}

// The stop for a reading that holds no D88 disk, with d88info's words,
// else undefined.
val formatProblem(const d88::forgiving::Reading& reading) {
  if (!info::holdsNoDisk(reading)) return val::undefined();
  return stopped("format", info::noDiskText(reading));
}

// The header fields a disk of either reading has, as the wrapper names them.
void headerFields(const d88::DiskHeader& h, val& out) {
  out.set("offset", static_cast<double>(h.offset));
  out.set("rawName", copyBytes(report::nameBytes(h)));
  out.set("media", h.media);
  out.set("writeProtect", h.writeProtect);
}

// ---- the package's calls ----

val strictReading(val bytes) {
  const Image image(bytes);
  val problem = takeProblem(image);
  if (!problem.isUndefined()) return problem;
  d88::MemorySource source(image.data(), image.size());
  d88::Reader reader(source);
  {
    const d88::forgiving::Reading reading = d88::forgiving::read(reader);
    problem = formatProblem(reading);
    if (!problem.isUndefined()) return problem;
  }
  val disks = val::array();
  uint8_t sector[d88::music::kFirstSectorSize];
  for (int i = 0; i < reader.diskCount(); ++i) {
    // d88mus handles a disk whose header cannot be read as one with no
    // tracks: so is it shown.
    d88::DiskHeader header;
    if (reader.readDisk(i, &header) != d88::Status::kOk) header = d88::DiskHeader{};
    uint64_t offset = 0;
    reader.diskOffset(i, &offset);
    val disk = val::object();
    disk.set("index", i);
    headerFields(header, disk);
    disk.set("offset", static_cast<double>(offset));
    disk.set("size", static_cast<double>(header.sizeField));
    disk.set("kind", static_cast<int>(d88::music::readFirstSector(reader, header, sector).kind));
    int tracks = 0;
    for (int t = 0; t < d88::kTrackCount; ++t) {
      if (d88::locateTrack(header, t).status == d88::Status::kOk) ++tracks;
    }
    disk.set("tracks", tracks);
    disks.call<void>("push", disk);
  }
  val out = val::object();
  out.set("disks", disks);
  return out;
}

// forced: 0 takes each disk's kind from its first sector, 1 handles every
// disk as a Disk A, 2 as a Disk B / User Disk (d88mus's DiskNo).
val musicBlocks(val bytes, int forced) {
  const Image image(bytes);
  val problem = takeProblem(image);
  if (!problem.isUndefined()) return problem;
  if (forced < 0 || forced > 2) forced = 0;
  d88::MemorySource source(image.data(), image.size());
  d88::Reader reader(source);
  {
    const d88::forgiving::Reading reading = d88::forgiving::read(reader);
    problem = formatProblem(reading);
    if (!problem.isUndefined()) return problem;
  }
  std::vector<uint8_t> buffer(d88::music::kBufferSize);
  val disks = val::array();
  for (int i = 0; i < reader.diskCount(); ++i) {
    d88::DiskHeader header;
    if (reader.readDisk(i, &header) != d88::Status::kOk) header = d88::DiskHeader{};
    const d88::music::DiskBlocks blocks =
        d88::music::extractDisk(reader, header, static_cast<DiskKind>(forced), buffer.data());
    val files = val::array();
    for (int b = 0; b < blocks.count; ++b) {
      const d88::music::Block& block = blocks.blocks[b];
      if (!block.written()) continue;
      val file = val::object();
      file.set("name", std::string(block.place->name));
      file.set("data", copyBytes(block.data, static_cast<size_t>(block.size)));
      files.call<void>("push", file);
    }
    disks.call<void>("push", files);
  }
  val out = val::object();
  out.set("disks", disks);
  return out;
}

val forgivingReading(val bytes, std::string name) {
  const Image image(bytes);
  val problem = takeProblem(image);
  if (!problem.isUndefined()) return problem;
  d88::MemorySource source(image.data(), image.size());
  info::ImageView view;
  view.path = std::move(name);
  if (!info::readImage(source, &view)) return stopped("memory", "");
  problem = formatProblem(view.reading);
  if (!problem.isUndefined()) return problem;
  val disks = val::array();
  for (const info::DiskView& dv : view.disks) {
    const d88::forgiving::Disk& d = *dv.disk;
    val disk = val::object();
    disk.set("index", d.index);
    headerFields(d.header, disk);
    disk.set("size", static_cast<double>(d.size));
    disk.set("sizeField", static_cast<double>(d.header.sizeField));
    disk.set("headerSize", static_cast<double>(d.headerSize));
    disk.set("kind", static_cast<int>(dv.yield.forgiving.kind));
    disk.set("strictKind", static_cast<int>(dv.yield.strict.kind));
    disk.set("strictSameOffset", d.strictSameOffset);
    disk.set("tracks", static_cast<double>(d.tracks.size()));
    disks.call<void>("push", disk);
  }
  val findings = val::array();
  for (const d88::forgiving::Finding& f : view.reading.findings) {
    val item = val::object();
    item.set("kind", text(d88::forgiving::findingKindName(f.kind)));
    item.set("disk", report::isImageLevel(f.disk, view.reading.disks.size()) ? val::null()
                                                                             : val(f.disk));
    item.set("track", orNull(f.track));
    item.set("record", orNull(f.record));
    item.set("offset", orNull(f.offset));
    item.set("value", static_cast<double>(f.value));
    item.set("expected", static_cast<double>(f.expected));
    item.set("message", report::explain(f).meaning);
    findings.call<void>("push", item);
  }
  val out = val::object();
  out.set("disks", disks);
  out.set("findings", findings);
  out.set("json", info::jsonDocument(view));
  return out;
}

val fix(val bytes, bool dedupe) {
  const Image image(bytes);
  val problem = takeProblem(image);
  if (!problem.isUndefined()) return problem;
  d88::MemorySource source(image.data(), image.size());
  d88::Reader reader(source);
  const d88::forgiving::Reading reading = d88::forgiving::read(reader, source);
  problem = formatProblem(reading);
  if (!problem.isUndefined()) return problem;
  d88::RepairOptions options;
  options.dedupe = dedupe;
  const d88::Repair repaired = d88::repair(reading, reader, options);
  if (!repaired.ok()) return stopped("repair", report::refusalText(repaired, reading));
  std::vector<uint8_t> written;
  const d88::WriteResult result = d88::writeImage(repaired.disks, &written);
  if (!result.ok()) return stopped("repair", d88::statusText(result.status));
  val out = val::object();
  out.set("image", copyBytes(written.data(), written.size()));
  return out;
}

// ---- the page's call ----
//
// readImage(bytes, forcedKind) gives the disks of the forgiving reading:
// each with its header fields, whether d88mus run on the whole image
// reaches it (the strict directory has it at the same offset), its
// findings, and the music blocks d88mus cuts from the disk's own bytes (the
// disk alone, as one image), each with the bytes its file holds or, when it
// has none, why. Numbers, kinds, and what report/ makes of them (the
// explanations of findings, their plain sentences, header bytes as text):
// the page words the rest.

val finding(const d88::forgiving::Finding& f) {
  val out = val::object();
  out.set("kind", text(d88::forgiving::findingKindName(f.kind)));
  out.set("disk", f.disk);
  out.set("track", f.track);
  out.set("record", static_cast<double>(f.record));
  out.set("offset", static_cast<double>(f.offset));
  out.set("value", static_cast<double>(f.value));
  out.set("expected", static_cast<double>(f.expected));
  out.set("count", 1);
  out.set("framing", d88::forgiving::isFraming(f.kind));
  const report::Explanation e = report::explain(f);
  out.set("meaning", e.meaning);
  out.set("strict", e.strict);
  out.set("repair", e.repair);
  return out;
}

// Findings past the reading's caps: count more of one kind on one track.
val omitted(const d88::forgiving::Omitted& o) {
  val out = val::object();
  out.set("kind", text(d88::forgiving::findingKindName(o.kind)));
  out.set("disk", o.disk);
  out.set("track", o.track);
  out.set("count", static_cast<double>(o.count));
  out.set("omitted", true);
  out.set("framing", d88::forgiving::isFraming(o.kind));
  return out;
}

// Why the run of a block that yielded nothing did not start: what the
// strict walk of its first track holds.
val whyUnread(d88::Reader& reader, const d88::DiskHeader& header, const d88::music::Block& b) {
  val out = val::object();
  d88::RecordCursor cursor = reader.records(header, b.place->start.track);
  int n = 0;
  val sizes = val::array();  // distinct sector sizes of the track, by size code
  unsigned seen = 0;
  bool sector = false;  // a record of the block's sector number is there
  d88::Record record;
  while (n < kRecordsLooked && cursor.next(&record) == d88::Status::kOk) {
    ++n;
    const d88::SectorId& id = record.id;
    if (id.r == b.place->start.r) sector = true;
    if (id.n < 24 && (seen & (1u << id.n)) == 0) {
      seen |= 1u << id.n;
      sizes.call<void>("push", 128.0 * static_cast<double>(1u << id.n));
    }
  }
  out.set("records", n);
  out.set("sizes", sizes);
  out.set("sector", sector);
  out.set("readError", reader.readError() != 0);
  return out;
}

val block(d88::Reader& reader, const d88::DiskHeader& header, const d88::music::Block& b) {
  val out = val::object();
  out.set("name", std::string(b.place->name));
  out.set("size", b.size);
  out.set("expected", b.place->length);
  out.set("written", b.written());
  char note[64];
  d88::music::shortfallNote(b, note, sizeof(note));
  out.set("note", std::string(note));
  out.set("track", b.place->start.track);
  out.set("sector", b.place->start.r);
  out.set("data", copyBytes(b.data, b.written() ? static_cast<size_t>(b.size) : 0));
  if (!b.written()) out.set("why", whyUnread(reader, header, b));
  return out;
}

// What d88mus cuts from the disk's own bytes [data, data + size): the
// first disk of those bytes taken as an image, its kind as handled and as
// its first sector says, and its blocks.
void cut(const uint8_t* data, size_t size, DiskKind forced, uint8_t* buffer, val& out) {
  d88::MemorySource source(data, size);
  d88::Reader reader(source);
  d88::DiskHeader header;
  if (reader.diskCount() < 1 || reader.readDisk(0, &header) != d88::Status::kOk) {
    out.set("kind", 0);
    out.set("ownKind", 0);
    out.set("blocks", val::array());
    return;
  }
  uint8_t sector[d88::music::kFirstSectorSize];
  out.set("ownKind",
          static_cast<int>(d88::music::readFirstSector(reader, header, sector).kind));
  const d88::music::DiskBlocks blocks = d88::music::extractDisk(reader, header, forced, buffer);
  out.set("kind", static_cast<int>(blocks.kind));
  out.set("kindName", text(d88::music::kindName(blocks.kind)));
  val list = val::array();
  for (int i = 0; i < blocks.count; ++i) {
    list.call<void>("push", block(reader, header, blocks.blocks[i]));
  }
  out.set("blocks", list);
}

val disk(const d88::forgiving::Disk& d, const uint8_t* data, DiskKind forced, uint8_t* buffer) {
  val out = val::object();
  out.set("index", d.index);
  out.set("offset", static_cast<double>(d.header.offset));
  out.set("length", static_cast<double>(d.size));
  out.set("sizeField", static_cast<double>(d.header.sizeField));
  out.set("nameBytes", copyBytes(report::nameBytes(d.header)));
  out.set("media", d.header.media);
  out.set("mediaText", report::mediaText(d.header.media, false));
  out.set("writeProtect", d.header.writeProtect);
  out.set("writeProtectText", report::writeProtectText(d.header.writeProtect, false));
  out.set("tracks", static_cast<double>(d.tracks.size()));
  int lastTrack = -1;  // the highest index of a track present
  for (const d88::forgiving::Track& t : d.tracks) lastTrack = t.index > lastTrack ? t.index : lastTrack;
  out.set("lastTrack", lastTrack);
  out.set("reached", d.strictSameOffset);
  out.set("findings", val::array());
  cut(data + d.header.offset, static_cast<size_t>(d.size), forced, buffer, out);
  return out;
}

// Where a finding about disk index goes: its card's position in disks, or
// -1 for the image. A finding about a disk of the reading goes to its card;
// the rest (the trailing kinds, which name the index a disk there would
// have, and whatever is about the image as a whole) to the image.
int cardOf(val& disks, int index) {
  const int count = disks["length"].as<int>();
  return index >= 0 && index < count && disks[index]["index"].as<int>() == index ? index : -1;
}

// Each card's (and the image's) findings of a kind in one plain sentence:
// plain[kind] of the disk (or of the result), from the count of that kind
// placed there and the first of them listed, as the page groups them.
void plainSentences(const d88::forgiving::Reading& reading, val& disks, val& result) {
  const int count = disks["length"].as<int>();
  const auto where = [&](int index) { return cardOf(disks, index); };
  struct Group {
    uint64_t count = 0;
    const d88::forgiving::Finding* first = nullptr;
  };
  std::map<std::pair<int, int>, Group> groups;
  for (const d88::forgiving::Finding& f : reading.findings) {
    Group& g = groups[{where(f.disk), static_cast<int>(f.kind)}];
    if (g.first == nullptr) g.first = &f;
    ++g.count;
  }
  for (const d88::forgiving::Omitted& o : reading.omitted) {
    groups[{where(o.disk), static_cast<int>(o.kind)}].count += o.count;
  }
  result.set("plain", val::object());
  for (int i = 0; i < count; ++i) disks[i].set("plain", val::object());
  for (const auto& entry : groups) {
    const auto kind = static_cast<d88::forgiving::FindingKind>(entry.first.second);
    val owner = entry.first.first < 0 ? result : disks[entry.first.first];
    owner["plain"].set(text(d88::forgiving::findingKindName(kind)),
                       report::plainFinding(kind, entry.second.count, entry.second.first));
  }
}

// forcedKind: as musicBlocks's.
val readImage(val bytes, int forcedKind) {
  val result = val::object();
  result.set("disks", val::array());
  result.set("findings", val::array());
  const double length = bytes["length"].as<double>();
  result.set("imageSize", length);
  result.set("headerSize", d88::kDiskHeaderSize);
  result.set("maxDisks", d88::kMaxDisks);  // the most d88mus reads in one image
  const Image image(bytes);
  if (*image.problem() != '\0') {
    result.set("problem", std::string(image.problem()));
    return result;
  }
  if (forcedKind < 0 || forcedKind > 2) forcedKind = 0;
  std::vector<uint8_t> buffer(d88::music::kBufferSize);
  const uint8_t* data = image.data();
  const size_t size = image.size();
  d88::MemorySource source(data, size);
  d88::Reader reader(source);
  result.set("strictDiskCount", reader.diskCount());
  const d88::forgiving::Reading reading = d88::forgiving::read(reader);
  result.set("incomplete", reading.status != d88::Status::kOk);
  val disks = val::array();
  for (const d88::forgiving::Disk& d : reading.disks) {
    // A disk whose bytes the reading ends past the image would be a fault
    // of the reading; such a disk gets no cut.
    if (d.header.offset > size || d.size > size - d.header.offset) continue;
    disks.call<void>("push", disk(d, data, static_cast<DiskKind>(forcedKind), buffer.data()));
  }
  result.set("disks", disks);
  const auto place = [&](int index, val item) {
    const int card = cardOf(disks, index);
    (card >= 0 ? disks[card] : result)["findings"].call<void>("push", item);
  };
  for (const d88::forgiving::Finding& f : reading.findings) place(f.disk, finding(f));
  for (const d88::forgiving::Omitted& o : reading.omitted) place(o.disk, omitted(o));
  plainSentences(reading, disks, result);
  return result;
}

}  // namespace

EMSCRIPTEN_BINDINGS(d88) {
  emscripten::function("strictReading", &strictReading);
  emscripten::function("musicBlocks", &musicBlocks);
  emscripten::function("forgivingReading", &forgivingReading);
  emscripten::function("fix", &fix);
  emscripten::function("readImage", &readImage);
  emscripten::constant("version", std::string(D88MUS_VERSION));
}
