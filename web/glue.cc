// glue.cc: the page's one entry into the C++ code, through embind.
//
// readImage(bytes, forcedKind) reads a whole image held in a Uint8Array
// with the same reader and the same music-disk code as d88mus and hands the
// page plain values: for every disk its index, name, media, write protect,
// kind, recognition text, findings and the bytes of each MUS file exactly as
// d88mus would write it. Kinds, blocks and findings come from the libraries;
// the glue only adds whether the file looks like a D88 image at all, and
// the page only shows what it gets.

#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "d88/d88_image.h"
#include "d88/disk.h"
#include "d88/reader.h"
#include "d88/source.h"
#include "musicdisk/music_disk.h"
#include "d88/forgiving.h"

namespace {

using emscripten::val;
using musicdisk::DiskKind;

// Files larger than this are not read: the page keeps the whole image in
// memory, twice (the browser's copy and this one).
constexpr size_t kMaxImageBytes = size_t{512} << 20;

// "を認識しました." after the kind's name: the recognition text of d88mus,
// in UTF-8 for the page.
constexpr char kRecognised[] = " \xE3\x82\x92\xE8\xAA\x8D\xE8\xAD\x98\xE3\x81\x97\xE3\x81\xBE\xE3\x81\x97\xE3\x81\x9F.";

std::string hexByte(int value) {
  char text[8];
  std::snprintf(text, sizeof(text), "0x%02X", static_cast<unsigned>(value & 0xFF));
  return text;
}

// The disk name as d88info shows it: printable ASCII as it is, any other
// byte as \xNN.
std::string shownName(const char* name) {
  std::string out;
  char hex[8];
  for (const char* p = name; *p != '\0'; ++p) {
    const auto byte = static_cast<unsigned char>(*p);
    if (byte >= 0x20 && byte < 0x7F) {
      out += static_cast<char>(byte);
    } else {
      std::snprintf(hex, sizeof(hex), "\\x%02X", byte);
      out += hex;
    }
  }
  return out;
}

std::string namedByte(int value, const char* name) {
  std::string text = hexByte(value);
  if (name != nullptr) text += std::string(" (") + name + ")";
  return text;
}

// True when some present track of the selected disk starts with a record
// the strict walk can read.
bool hasReadableTrack(d88::D88Image& image) {
  for (int track = 0; track < d88::kTrackCount; ++track) {
    d88::RecordCursor cursor = image.reader().records(image.header(), track);
    d88::Record record;
    if (cursor.next(&record) == d88::Status::kOk) return true;
  }
  return false;
}

// A finding of the forgiving reading as the page shows it.
val finding(const d88::forgiving::Finding& f) {
  val out = val::object();
  const char* kind = d88::forgiving::findingKindName(f.kind);
  out.set("kind", std::string(kind != nullptr ? kind : "?"));
  out.set("disk", f.disk);
  out.set("track", f.track);
  out.set("record", static_cast<double>(f.record));
  out.set("offset", static_cast<double>(f.offset));
  std::string where;
  char text[64];
  if (f.track >= 0) {
    std::snprintf(text, sizeof(text), "track %d", f.track);
    where += text;
  }
  if (f.record >= 0) {
    std::snprintf(text, sizeof(text), ", record %lld", static_cast<long long>(f.record));
    where += text;
  }
  if (f.offset >= 0) {
    std::snprintf(text, sizeof(text), "%soffset 0x%llX", where.empty() ? "" : ", ",
                  static_cast<unsigned long long>(f.offset));
    where += text;
  }
  out.set("where", where);
  const d88::forgiving::Explanation e = d88::forgiving::explain(f);
  out.set("message", std::string(e.meaning));
  out.set("strict", std::string(e.strict));
  out.set("repair", std::string(e.repair));
  return out;
}

val omitted(const d88::forgiving::Omitted& o) {
  val out = val::object();
  const char* kind = d88::forgiving::findingKindName(o.kind);
  out.set("kind", std::string(kind != nullptr ? kind : "?"));
  out.set("disk", o.disk);
  out.set("track", o.track);
  out.set("record", -1);
  out.set("offset", -1);
  char text[96];
  std::snprintf(text, sizeof(text), "%llu more %s findings not listed",
                static_cast<unsigned long long>(o.count), kind != nullptr ? kind : "");
  out.set("where", o.track >= 0 ? "track " + std::to_string(o.track) : std::string());
  out.set("message", std::string(text));
  out.set("strict", std::string());
  out.set("repair", std::string());
  return out;
}

// A copy of bytes [data, data + size) as a new Uint8Array of the page.
val copyBytes(const uint8_t* data, size_t size) {
  val copy = val::global("Uint8Array").new_(size);
  if (size > 0) copy.call<void>("set", val(emscripten::typed_memory_view(size, data)));
  return copy;
}

val block(const musicdisk::Block& b) {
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
  out.set("data", copyBytes(b.data, static_cast<size_t>(b.size)));
  return out;
}

val disk(d88::D88Image& image, int index, DiskKind forced, uint8_t* buffer,
         bool* readable) {
  val out = val::object();
  out.set("index", index);
  out.set("offset", static_cast<double>(image.diskOffset(index)));
  const bool selected = image.selectDisk(index);
  out.set("selected", selected);
  out.set("name", shownName(image.diskName()));
  out.set("media", image.mediaType());
  out.set("mediaText", selected ? namedByte(image.mediaType(), d88::mediaName(image.mediaType()))
                                : std::string("-"));
  out.set("writeProtect", image.writeProtect());
  out.set("writeProtectText",
          selected ? namedByte(image.writeProtect(), d88::writeProtectName(image.writeProtect()))
                   : std::string("-"));
  out.set("size", static_cast<double>(image.diskSize()));
  if (selected && hasReadableTrack(image)) *readable = true;

  // As d88mus handles the disk: one whose header cannot be read has no tracks.
  const musicdisk::DiskBlocks blocks = musicdisk::extractDisk(
      image.reader(), selected ? image.header() : d88::DiskHeader{}, forced, buffer);
  out.set("kind", static_cast<int>(blocks.kind));
  const char* kindName = musicdisk::kindName(blocks.kind);
  out.set("kindName", std::string(kindName != nullptr ? kindName : "neither"));
  out.set("recognised", kindName != nullptr ? std::string(kindName) + kRecognised : std::string());
  out.set("firstSectorLength", blocks.firstSectorLength);
  val list = val::array();
  for (int i = 0; i < blocks.count; ++i) list.call<void>("push", block(blocks.blocks[i]));
  out.set("blocks", list);

  // The forgiving reading's findings about this disk (see readImage).
  out.set("findings", val::array());
  return out;
}

// forcedKind: 0 takes each disk's kind from its first sector, 1 handles
// every disk as a Disk A, 2 as a Disk B / User Disk (d88mus's DiskNo).
val readImage(val bytes, int forcedKind) {
  val result = val::object();
  result.set("ok", false);
  result.set("disks", val::array());
  result.set("findings", val::array());
  result.set("message", std::string());

  const double length = bytes["length"].as<double>();
  if (!(length >= 0) || length > static_cast<double>(kMaxImageBytes)) {
    result.set("message", std::string("This file is too large for the page (more than 512 MB); "
                                      "use the program d88mus instead."));
    return result;
  }
  if (forcedKind < 0 || forcedKind > 2) forcedKind = 0;
  const size_t size = static_cast<size_t>(length);
  auto* data = static_cast<uint8_t*>(std::malloc(size > 0 ? size : 1));
  auto* buffer = static_cast<uint8_t*>(std::malloc(musicdisk::kBufferSize));
  if (data == nullptr || buffer == nullptr) {
    std::free(data);
    std::free(buffer);
    result.set("message", std::string("Not enough memory to read this file."));
    return result;
  }
  if (size > 0) val(emscripten::typed_memory_view(size, data)).call<void>("set", bytes);

  {
    d88::MemorySource source(data, size);
    d88::D88Image image;
    image.open(source);
    const int count = image.diskCount();
    result.set("diskCount", count);
    bool readable = false;
    bool music = false;  // some block was read
    val disks = val::array();
    for (int i = 0; i < count; ++i) {
      val d = disk(image, i, static_cast<DiskKind>(forcedKind), buffer, &readable);
      const val blocks = d["blocks"];
      for (int b = 0; b < blocks["length"].as<int>(); ++b) {
        if (blocks[b]["written"].as<bool>()) music = true;
      }
      disks.call<void>("push", d);
    }
    result.set("disks", disks);
    bool implausible = false;
    // The forgiving reading's findings, each under the disk of the strict
    // reading (the disks d88mus handles) that stands at the same offset;
    // the rest, such as bytes after the last disk, belong to the image.
    const d88::forgiving::Reading reading = d88::forgiving::read(image.reader());
    const auto strictIndex = [&](int forgivingDisk) {
      if (forgivingDisk < 0 || static_cast<size_t>(forgivingDisk) >= reading.disks.size()) return -1;
      const uint64_t offset = reading.disks[static_cast<size_t>(forgivingDisk)].header.offset;
      for (int i = 0; i < count; ++i) {
        if (image.diskOffset(i) >= 0 && static_cast<uint64_t>(image.diskOffset(i)) == offset) return i;
      }
      return -1;
    };
    const auto place = [&](int forgivingDisk, bool trailing, val item) {
      const int i = trailing ? -1 : strictIndex(forgivingDisk);
      if (i < 0) {
        result["findings"].call<void>("push", item);
      } else {
        disks[i]["findings"].call<void>("push", item);
      }
    };
    for (const d88::forgiving::Finding& f : reading.findings) {
      using d88::forgiving::FindingKind;
      if (f.kind == FindingKind::kImplausibleHeader) implausible = true;
      place(f.disk,
            f.kind == FindingKind::kTrailingData || f.kind == FindingKind::kTrailingPadding ||
                f.kind == FindingKind::kImplausibleHeader,
            finding(f));
    }
    for (const d88::forgiving::Omitted& o : reading.omitted) place(o.disk, false, omitted(o));
    if (reading.outcome == d88::forgiving::Outcome::kOutOfMemory) {
      val note = val::object();
      note.set("kind", std::string("incomplete"));
      note.set("disk", -1);
      note.set("track", -1);
      note.set("record", -1);
      note.set("offset", -1);
      note.set("where", std::string());
      note.set("message", std::string("the forgiving reading ran out of memory: the findings "
                                      "above are not all there are"));
      note.set("strict", std::string());
      note.set("repair", std::string());
      result["findings"].call<void>("push", note);
    }
    if (count == 0) {
      result.set("message",
                 std::string("This file is not a D88 image: it is too short to hold one disk "
                             "header (") + std::to_string(d88::kDiskHeaderSize) + " bytes).");
    } else if (implausible && !music) {
      result.set("message", std::string("This file is not a D88 image: its first ") +
                                std::to_string(d88::kDiskHeaderSize) +
                                " bytes cannot be a disk header.");
    } else if (!readable && !music) {
      result.set("message", std::string("This file is not a D88 image, or none of its disks "
                                        "holds a track that can be read."));
    } else {
      result.set("ok", true);
    }
  }
  std::free(buffer);
  std::free(data);
  return result;
}

}  // namespace

EMSCRIPTEN_BINDINGS(d88mus_web) {
  emscripten::function("readImage", &readImage);
  emscripten::constant("version", std::string(D88MUS_VERSION));
}
