// glue.cc: the page's one entry into the C++ code, through embind.
//
// readImage(bytes, forcedKind) reads a whole image held in a Uint8Array and
// hands the page plain values. The disks are the forgiving reading's: each
// with its header fields, whether d88mus run on the whole image reaches it
// (the strict directory has it at the same offset), its findings, and the
// music blocks d88mus cuts from the disk's own bytes (the disk alone, as one
// image), each with the bytes its file holds or, when it has none, why.
// repairImage(bytes) hands it the image `d88edit fix` writes from them, so
// that the page can cut the repaired disks with readImage as well.
// Numbers, kinds, and what report/ makes of them (the explanations of
// findings, their plain sentences, header bytes as text): the page words
// the rest.

#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "d88/d88_image.h"
#include "d88/disk.h"
#include "d88/forgiving.h"
#include "d88/repair.h"
#include "d88/source.h"
#include "d88/writer.h"
#include "musicdisk/music_disk.h"
#include "report/report.h"

namespace {

using emscripten::val;
using musicdisk::DiskKind;

// Files larger than this are not read: the page keeps the whole image in
// memory, twice (the browser's copy and this one).
constexpr size_t kMaxImageBytes = size_t{512} << 20;
// Records of a track looked at to say why a block could not be read.
constexpr int kRecordsLooked = 64;

// A copy of bytes [data, data + size) as a new Uint8Array of the page.
val copyBytes(const uint8_t* data, size_t size) {
  val copy = val::global("Uint8Array").new_(size);
  if (size > 0) copy.call<void>("set", val(emscripten::typed_memory_view(size, data)));
  return copy;
}

// "" for a null name (a value outside its enum).
std::string text(const char* name) { return name != nullptr ? std::string(name) : std::string(); }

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
val whyUnread(d88::D88Image& image, const musicdisk::Block& b) {
  val out = val::object();
  d88::Record records[kRecordsLooked];
  const int n = image.listRecords(b.place->start.track, records, kRecordsLooked);
  out.set("records", n);
  val sizes = val::array();  // distinct sector sizes of the track, by size code
  unsigned seen = 0;
  bool sector = false;  // a record of the block's sector number is there
  for (int i = 0; i < n; ++i) {
    const d88::SectorId& id = records[i].id;
    if (id.r == b.place->start.r) sector = true;
    if (id.n < 24 && (seen & (1u << id.n)) == 0) {
      seen |= 1u << id.n;
      sizes.call<void>("push", 128.0 * static_cast<double>(1u << id.n));
    }
  }
  out.set("sizes", sizes);
  out.set("sector", sector);
  out.set("readError", image.readError() != 0);
  return out;
}

val block(d88::D88Image& image, const musicdisk::Block& b) {
  val out = val::object();
  out.set("name", std::string(b.place->name));
  out.set("size", b.size);
  out.set("expected", b.place->length);
  out.set("written", b.written());
  char note[64];
  musicdisk::shortfallNote(b, note, sizeof(note));
  out.set("note", std::string(note));
  out.set("track", b.place->start.track);
  out.set("sector", b.place->start.r);
  out.set("data", copyBytes(b.data, b.written() ? static_cast<size_t>(b.size) : 0));
  if (!b.written()) out.set("why", whyUnread(image, b));
  return out;
}

// What d88mus cuts from the disk's own bytes [data, data + size): the
// first disk of those bytes taken as an image, its kind as handled and as
// its first sector says, and its blocks.
void cut(const uint8_t* data, size_t size, DiskKind forced, uint8_t* buffer, val& out) {
  d88::MemorySource source(data, size);
  d88::D88Image image;
  image.open(source);
  if (!image.selectDisk(0)) {
    out.set("kind", 0);
    out.set("ownKind", 0);
    out.set("blocks", val::array());
    return;
  }
  uint8_t sector[musicdisk::kFirstSectorSize];
  out.set("ownKind", static_cast<int>(
                         musicdisk::readFirstSector(image.reader(), image.header(), sector).kind));
  const musicdisk::DiskBlocks blocks =
      musicdisk::extractDisk(image.reader(), image.header(), forced, buffer);
  out.set("kind", static_cast<int>(blocks.kind));
  out.set("kindName", text(musicdisk::kindName(blocks.kind)));
  val list = val::array();
  for (int i = 0; i < blocks.count; ++i) list.call<void>("push", block(image, blocks.blocks[i]));
  out.set("blocks", list);
}

val disk(const d88::forgiving::Disk& d, const uint8_t* data, DiskKind forced, uint8_t* buffer) {
  val out = val::object();
  out.set("index", d.index);
  out.set("offset", static_cast<double>(d.header.offset));
  out.set("length", static_cast<double>(d.size));
  out.set("sizeField", static_cast<double>(d.header.sizeField));
  const std::string name = report::nameBytes(d.header);
  out.set("nameBytes", copyBytes(reinterpret_cast<const uint8_t*>(name.data()), name.size()));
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

// forcedKind: 0 takes each disk's kind from its first sector, 1 handles
// every disk as a Disk A, 2 as a Disk B / User Disk (d88mus's DiskNo).
val readImage(val bytes, int forcedKind) {
  val result = val::object();
  result.set("disks", val::array());
  result.set("findings", val::array());
  const double length = bytes["length"].as<double>();
  result.set("imageSize", length);
  result.set("headerSize", d88::kDiskHeaderSize);
  result.set("maxDisks", d88::kMaxDisks);  // the most d88mus reads in one image
  if (!(length >= 0) || length > static_cast<double>(kMaxImageBytes)) {
    result.set("problem", std::string("too-large"));
    return result;
  }
  if (forcedKind < 0 || forcedKind > 2) forcedKind = 0;
  const size_t size = static_cast<size_t>(length);
  auto* data = static_cast<uint8_t*>(std::malloc(size > 0 ? size : 1));
  auto* buffer = static_cast<uint8_t*>(std::malloc(musicdisk::kBufferSize));
  if (data == nullptr || buffer == nullptr) {
    std::free(data);
    std::free(buffer);
    result.set("problem", std::string("memory"));
    return result;
  }
  if (size > 0) val(emscripten::typed_memory_view(size, data)).call<void>("set", bytes);

  {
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
      disks.call<void>("push", disk(d, data, static_cast<DiskKind>(forcedKind), buffer));
    }
    result.set("disks", disks);
    const auto place = [&](int index, val item) {
      const int card = cardOf(disks, index);
      (card >= 0 ? disks[card] : result)["findings"].call<void>("push", item);
    };
    for (const d88::forgiving::Finding& f : reading.findings) place(f.disk, finding(f));
    for (const d88::forgiving::Omitted& o : reading.omitted) place(o.disk, omitted(o));
    plainSentences(reading, disks, result);
  }
  std::free(buffer);
  std::free(data);
  return result;
}

// repairImage(bytes): the image `d88edit fix` writes from bytes (the
// library's repair), as {image: Uint8Array}, or {why} (the refusal's
// status) when it writes none.
val repairImage(val bytes) {
  val result = val::object();
  const double length = bytes["length"].as<double>();
  if (!(length >= 0) || length > static_cast<double>(kMaxImageBytes)) {
    result.set("why", std::string("too-large"));
    return result;
  }
  const size_t size = static_cast<size_t>(length);
  std::vector<uint8_t> data(size);
  if (size > 0) val(emscripten::typed_memory_view(size, data.data())).call<void>("set", bytes);
  std::vector<uint8_t> image;
  {
    d88::MemorySource source(data.data(), size);
    d88::Reader reader(source);
    const d88::forgiving::Reading reading = d88::forgiving::read(reader, source);
    d88::Repair repaired = d88::repair(reading, reader);
    if (!repaired.ok()) {
      result.set("why", text(d88::statusText(repaired.status)));
      return result;
    }
    std::vector<uint8_t>().swap(data);
    if (!d88::writeImage(repaired.disks, &image).ok()) {
      result.set("why", std::string("write"));
      return result;
    }
  }
  result.set("image", copyBytes(image.data(), image.size()));
  return result;
}

}  // namespace

EMSCRIPTEN_BINDINGS(d88mus_web) {
  emscripten::function("readImage", &readImage);
  emscripten::function("repairImage", &repairImage);
  emscripten::constant("version", std::string(D88MUS_VERSION));
}
