// commands.cc: d88edit's commands, each a row of kCommands (name, help,
// options, function).
//
// Every command reads its images disk by disk, holding one disk at a time
// (fix: the disks it repairs), and writes each output as a new file that
// takes the output's name only when it is whole (edit/session.h), so that a
// failure leaves every file as it was. No output is ever an input, however
// it is named; an output that exists is replaced only with --force, and
// never when it is a directory, device or socket. In-place edits lock the
// image from their reading to their rename.

#include "edit/commands.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/options.h"
#include "d88/disk.h"
#include "d88/forgiving.h"
#include "d88/reader.h"
#include "d88/repair.h"
#include "d88/run.h"
#include "d88/source.h"
#include "d88/writer.h"
#include "edit/files.h"
#include "edit/session.h"
#include "report/report.h"

namespace d88edit {

namespace {

// Dispatches and carries out the commands that build, take apart and edit D88 disk images. A row
// of kCommands ties a name to its function, so the functions are declared here, ahead of the
// table, and defined after it. Each function checks its arguments through the option helpers first
// and opens files through the Session afterwards. New images then go out by one of two paths: as
// bytes handed to writeFile, or as a DiskStream whose callback supplies disk after disk to
// publish. In-place edits instead collect Patch entries in an InPlace and pass it to writeInPlace,
// for put with a callback that reads the result back.
int cmdCreate(Session& session, const std::string& cmd, const Args& args);
int cmdSplit(Session& session, const std::string& cmd, const Args& args);
int cmdJoin(Session& session, const std::string& cmd, const Args& args);
int cmdFix(Session& session, const std::string& cmd, const Args& args);
int cmdSet(Session& session, const std::string& cmd, const Args& args);
int cmdExport(Session& session, const std::string& cmd, const Args& args);
int cmdImport(Session& session, const std::string& cmd, const Args& args);
int cmdPut(Session& session, const std::string& cmd, const Args& args);


}  // namespace

// The commands in the order the program's help lists them. Each row is all
// the program knows of its command.
const Command kCommands[] = {
    {"create",
     "OUT",
     {{"--format", "2D|2DD|2HD", true}, {"--name", "TEXT", false}, {"--fill", "BYTE", false}},
     "",
     true,
     "a blank formatted disk",
     "Write a blank formatted one-disk image OUT: every sector present and\n"
     "filled with BYTE (default 0xE5), double density, status normal.\n"
     "  2D   40 cylinders x 2 heads x 16 sectors of 256 bytes, media 0x00\n"
     "  2DD  80 cylinders x 2 heads x 16 sectors of 256 bytes, media 0x10\n"
     "  2HD  77 cylinders x 2 heads x 8 sectors of 1024 bytes, media 0x20\n"
     "  --name TEXT  the disk's name, at most 16 bytes (default empty)\n"
     "OUT - writes the image to standard output.\n",
     cmdCreate},
    {"split",
     "IMAGE",
     {{"--output", "DIR", false}},
     "",
     true,
     "one image per disk, DIR/STEM.NN.d88",
     "Write each disk of IMAGE as an image of its own, DIR/STEM.N.d88, where\n"
     "STEM is IMAGE's file name without its extension and N the disk's index\n"
     "from 0, padded with zeros to the width of the highest index (STEM.00.d88\n"
     "... STEM.63.d88), so that the names sort in the disks' order. DIR\n"
     "defaults to the current directory. Each is the disk's bytes as they\n"
     "stand. Every disk is read and every name checked before the first is\n"
     "written. Prints the names written.\n",
     cmdSplit},
    {"join",
     "OUT IMAGE...",
     {},
     "",
     true,
     "every disk of each image, in order, into one",
     "Write every disk of each IMAGE, in the order given, into the one image\n"
     "OUT. More than 64 disks in all, or an IMAGE of more than 64, is refused\n"
     "and nothing is written.\n",
     cmdJoin},
    {"fix",
     "IMAGE",
     {{"--output", "OUT", true}, {"--dedupe", nullptr, false}},
     "",
     true,
     "the image as it most plausibly is, written clean",
     "Read IMAGE forgivingly, as it most plausibly is, and write it out clean:\n"
     "688-byte headers, exact disk sizes, absent tracks 0, each record's count\n"
     "the records on its track, no padding, shared records once, the standard\n"
     "track indexing. Every record the reading keeps is written, with its ID,\n"
     "flags and data, in order. Prints each repair, one line each (on standard\n"
     "error when OUT is -, standard output). Refuses an image of no plausible\n"
     "disk, or of more than 64 (see split).\n"
     "  --dedupe  remove exact duplicate records, and put a sound copy of an\n"
     "            ID before its flagged copies; one line per track changed\n",
     cmdFix},
    {"set",
     "IMAGE",
     {{"--disk", "N", false}, {"--name", "TEXT", false}, {"--protect", "on|off", false},
      {"--media", "M", false}},
     "",
     false,
     "changes header fields in place",
     "Change header fields of disk N (default 0) of IMAGE in place; every\n"
     "other byte stays as it was. The image's name is replaced by an edited\n"
     "copy with the image's mode (and, for root, owner); an edit of the same\n"
     "image running at the time is waited for, and an image changed by\n"
     "another program meanwhile is left alone (exit 1).\n"
     "  --name TEXT       the name, at most 16 bytes, zero-padded\n"
     "  --protect on|off  write protect 0x10 or 0x00\n"
     "  --media M         2D 0x00, 2DD 0x10, 2HD 0x20, 1D 0x30, 1DD 0x40, or "
     "a BYTE\n",
     cmdSet},
    {"export",
     "IMAGE",
     {{"--disk", "N", false}, {"--output", "RAW", true}, {"--format", "F", false},
      {"--fill", "BYTE", false}},
     "",
     true,
     "a plain sector image",
     "Write disk N (default 0) of IMAGE as a plain sector image RAW: track by\n"
     "track (cylinder 0 head 0, cylinder 0 head 1, ...), sectors 1 ... S of\n"
     "the disk's geometry (its records' sector size and highest sector, on\n"
     "the media's tracks), or of the format F (2D, 2DD or 2HD). A disk of\n"
     "two sector sizes, or a sector that has no place in F, is refused. Each\n"
     "missing or short sector is filled with BYTE (default 0xE5) and\n"
     "reported. A disk that split refuses is refused. RAW - is standard\n"
     "output.\n",
     cmdExport},
    {"import",
     "RAW",
     {{"--output", "OUT", true}, {"--format", "F", true}, {"--name", "TEXT", false}},
     "",
     true,
     "a one-disk image of a plain sector image",
     "Write the plain sector image RAW of format F (2D, 2DD or 2HD; its size\n"
     "must be the format's) as the one-disk D88 image OUT (- for standard\n"
     "output).\n",
     cmdImport},
    {"put",
     "IMAGE",
     {{"--disk", "N", false}, {"--track", "T", true}, {"--sector", "R", true},
      {"--range", "FIRST-LAST", false}},
     "FILE",
     false,
     "writes FILE into consecutive sectors, in place",
     "Write FILE's bytes, in place, into the data of consecutive sectors of\n"
     "disk N (default 0), starting at track T (cylinder T/2, head T%2),\n"
     "sector R, and going on after sector LAST with sector FIRST of the next\n"
     "track, as d88mus reads its runs (range default 1-16). The sector size\n"
     "is that of the first sector found. Refused, with the image untouched,\n"
     "when a sector of the run is absent or shorter than its size, or when\n"
     "FILE is longer than the run holds, or when the bytes would cover a\n"
     "header or track table of any disk, a record header of any disk, bytes\n"
     "past the image or bytes of another sector of the run. A shorter FILE\n"
     "changes only the bytes it covers. The run is read back before the\n"
     "image is replaced, as set replaces it.\n",
     cmdPut},
};
// Derived from the table, so a row added or removed needs no second change here.
const size_t kCommandCount = sizeof kCommands / sizeof kCommands[0];

// Compares the whole name, case included. The pointer returned is into the static table, so it
// stays good for the life of the program and is not the caller's to free; an unknown name gives
// null.
const Command* findCommand(const std::string& name) {
  for (const Command& c : kCommands) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

const OptionUse* Command::option(const std::string& flag) const {
  for (const OptionUse& o : options) {
    if (o.name != nullptr && flag == o.name) return &o;
  }
  return nullptr;
}

char letterOf(const std::string& name) {
  if (name == "--output") return 'o';
  if (name == "--disk") return 'd';
  return 0;
}

std::string Command::synopsis() const {
  std::string out = std::string(name) + " " + arguments;
  for (const OptionUse& o : options) {
    if (o.name == nullptr) continue;
    const char letter = letterOf(o.name);
    std::string word = letter != 0 ? std::string("-") + letter : std::string(o.name);
    if (o.value != nullptr) word += std::string(" ") + o.value;
    out += o.required ? " " + word : " [" + word + "]";
  }
  if (*trailing != '\0') out += std::string(" ") + trailing;
  return out;
}

std::string Command::helpText() const {
  return std::string("Usage: ") + kProgram + " " + synopsis() +
         (writesOutputs ? " [--force]" : "") + "\n" + help;
}

const std::vector<cli::OptionRule>& optionRules() {
  static const std::vector<cli::OptionRule> rules = [] {
    std::vector<cli::OptionRule> out;
    std::set<std::string> seen;
    const auto add = [&](const char* name, bool takesValue) {
      if (!seen.insert(name).second) return;
      out.push_back(cli::OptionRule{name + 2, letterOf(name), takesValue});
    };
    for (const Command& c : kCommands) {
      for (const OptionUse& o : c.options) {
        if (o.name != nullptr) add(o.name, o.value != nullptr);
      }
    }
    add("--force", false);
    return out;
  }();
  return rules;
}

std::string commandList() {
  // A synopsis that leaves room has its summary on its line, else on the
  // next, in the column the summaries share.
  constexpr size_t kColumn = 23;
  std::string out;
  for (const Command& c : kCommands) {
    std::string line = "  " + c.synopsis();
    if (line.size() + 2 <= kColumn + 1) {
      line.append(line.size() + 2 > kColumn ? 2 : kColumn - line.size(), ' ');
    } else {
      line += "\n" + std::string(kColumn, ' ');
    }
    out += line + c.summary + "\n";
  }
  return out;
}

namespace {

// BYTE: decimal 0-255 or 0xNN.
bool parseByte(const std::string& text, uint8_t* out) {
  // Kept as a thin step from std::string to the C string that the cli parser takes, so that the
  // option code below need not convert.
  return cli::parseByte(text.c_str(), out);
}

// A decimal number from 0 to max.
bool parseNumber(const std::string& text, long max, long* out) {
  // The cli parser works in unsigned long, so max must not be negative: -1 would turn into the
  // largest unsigned value and lift the bound. A value within a long max also fits the cast back.
  // On failure *out is left alone, which lets a caller keep its default there.
  unsigned long value = 0;
  if (!cli::parseNumber(text.c_str(), static_cast<unsigned long>(max), &value)) {
    return false;
  }
  *out = static_cast<long>(value);
  return true;
}

// The shape of a plain sector image, where each sector of each track has one size. 2D, for
// example, has a sector size of 128 << 1 = 256 bytes and a raw size of 40 * 2 * 16 * 256 = 327680
// bytes.
struct Format {
  const char* name;
  uint8_t media;
  int cylinders;
  int heads;
  int sectors;
  uint8_t sizeCode;
  // Shifts a size_t rather than an int, so that the result has the type of the buffer sizes it is
  // added to: code 1 gives 256 and code 3 gives 1024.
  size_t sectorSize() const { return size_t{128} << sizeCode; }
  size_t rawSize() const {
    return static_cast<size_t>(cylinders) * static_cast<size_t>(heads) *
           static_cast<size_t>(sectors) * sectorSize();
  }
};

// Both the name and the media byte serve as keys, in findFormat and formatForMedia, and each
// search stops at its first match. A new row therefore needs a name and a media byte that no other
// row has.
const Format kFormats[] = {
    {"2D", 0x00, 40, 2, 16, 1},
    {"2DD", 0x10, 80, 2, 16, 1},
    {"2HD", 0x20, 77, 2, 8, 3},
};

// Whether text is word, letters compared without regard to case: the
// format and media words are taken as "2hd" as well as "2HD".
bool sameWord(const std::string& text, const char* word) {
  const size_t n = std::strlen(word);
  if (text.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    const auto upper = [](char c) {
      return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    };
    if (upper(text[i]) != upper(word[i])) return false;
  }
  return true;
}

const Format* findFormat(const std::string& name) {
  for (const Format& f : kFormats) {
    if (sameWord(name, f.name)) return &f;
  }
  return nullptr;
}

// Has fewer answers than parseMedia has names: 0x30 (1D) and 0x40 (1DD) can be set as media bytes
// but have no row in kFormats. They give null, and cmdExport then asks for --format.
const Format* formatForMedia(int media) {
  for (const Format& f : kFormats) {
    if (f.media == media) return &f;
  }
  return nullptr;
}

bool parseMedia(const std::string& text, uint8_t* out) {
  static const struct {
    const char* name;
    uint8_t value;
  } kMedia[] = {{"2D", 0x00}, {"2DD", 0x10}, {"2HD", 0x20},
                {"1D", 0x30}, {"1DD", 0x40}};
  for (const auto& m : kMedia) {
    if (sameWord(text, m.name)) {
      *out = m.value;
      return true;
    }
  }
  return parseByte(text, out);
}

// Reads the common options. Each gives nothing to go on, else the exit
// status having said why.
std::optional<int> optionalByte(const Args& args, const std::string& command,
                 const char* name, uint8_t fallback, uint8_t* out) {
  *out = fallback;
  const auto it = args.values.find(name);
  if (it == args.values.end()) return std::nullopt;
  if (!parseByte(it->second, out)) {
    return usage(command, std::string(name) + " wants a byte, 0-255 or 0xNN, not '" +
                              it->second + "'");
  }
  return std::nullopt;
}

std::optional<int> diskOption(const Args& args, const std::string& command, int* disk) {
  *disk = 0;
  const auto it = args.values.find("--disk");
  if (it == args.values.end()) return std::nullopt;
  long value = 0;
  if (!parseNumber(it->second, 1000000, &value)) {
    return usage(command, "-d wants a disk number (0, 1, ...), not '" +
                              it->second + "'");
  }
  *disk = static_cast<int>(value);
  return std::nullopt;
}

std::optional<int> formatOption(const Args& args, const std::string& command, bool required,
                 const Format** out) {
  *out = nullptr;
  const auto it = args.values.find("--format");
  if (it == args.values.end()) {
    if (required) return usage(command, "--format 2D, 2DD or 2HD is needed");
    return std::nullopt;
  }
  *out = findFormat(it->second);
  if (*out == nullptr) {
    return usage(command,
                 "--format wants 2D, 2DD or 2HD, not '" + it->second + "'");
  }
  return std::nullopt;
}

std::optional<int> nameOption(const Args& args, const std::string& command,
               const std::string** out) {
  *out = nullptr;
  const auto it = args.values.find("--name");
  if (it == args.values.end()) return std::nullopt;
  if (it->second.size() > static_cast<size_t>(d88::kDiskNameSize)) {
    return usage(command, "--name holds at most 16 bytes");
  }
  *out = &it->second;
  return std::nullopt;
}

// The -o option that a command cannot do without; what names the value in
// the message ("OUT", "RAW").
std::optional<int> outputOption(const Args& args, const std::string& command, const char* what,
                 const std::string** out) {
  const auto it = args.values.find("--output");
  if (it == args.values.end()) {
    return usage(command, std::string("-o ") + what + " is needed");
  }
  *out = &it->second;
  return std::nullopt;
}

std::optional<int> positionalCount(const Args& args, const std::string& command, size_t want,
                    const char* what) {
  if (args.positionals.size() < want) {
    return usage(command, std::string("missing ") + what);
  }
  if (args.positionals.size() > want) {
    return usage(command, "unexpected argument '" + args.positionals[want] + "'");
  }
  return std::nullopt;
}

// ---- The commands ----

d88::WriteDisk formattedDisk(const Format& f, uint8_t fill, const Bytes* raw) {
  // Builds the disk in the order in which a plain image is laid out: cylinder, then head, then
  // sector from 1. With raw given, it must hold at least f.rawSize() bytes, since the copying
  // below does no bounds check; cmdImport compares the sizes first. With raw null each sector is
  // filled with fill.
  d88::WriteDisk disk;
  disk.media = f.media;
  size_t at = 0;
  for (int c = 0; c < f.cylinders; ++c) {
    for (int h = 0; h < f.heads; ++h) {
      // Tracks are numbered with the heads interleaved: cylinder 1 head 0 is track 2, and cylinder
      // 79 head 1, the last of 2DD, is track 159. cmdExport uses the same sum, so an exported
      // image can be imported with its sectors in the same places.
      std::vector<d88::WriteRecord>& track = disk.tracks[c * f.heads + h];
      for (int r = 1; r <= f.sectors; ++r) {
        d88::WriteRecord rec;
        rec.id = d88::SectorId{static_cast<uint8_t>(c), static_cast<uint8_t>(h),
                               static_cast<uint8_t>(r), f.sizeCode};
        if (raw != nullptr) {
          rec.data.assign(raw->begin() + static_cast<long>(at),
                          raw->begin() + static_cast<long>(at + f.sectorSize()));
          // Moves on by one sector for each record, so after the last loop it equals rawSize():
          // for 2HD, 77 * 2 * 8 * 1024 = 1261568.
          at += f.sectorSize();
        } else {
          rec.data.assign(f.sectorSize(), fill);
        }
        track.push_back(std::move(rec));
      }
    }
  }
  return disk;
}


int cmdCreate(Session& session, const std::string& cmd,
            const Args& args) {
  const Format* format = nullptr;
  const std::string* name = nullptr;
  uint8_t fill = 0;
  if (const auto s = positionalCount(args, cmd, 1, "OUT")) return *s;
  if (const auto s = formatOption(args, cmd, true, &format)) return *s;
  if (const auto s = nameOption(args, cmd, &name)) return *s;
  if (const auto s = optionalByte(args, cmd, "--fill", 0xE5, &fill)) return *s;
  const std::string& out = args.positionals[0];
  if (!session.mayWrite(out, args.has("--force"))) return kExitFile;
  std::vector<d88::WriteDisk> disks{formattedDisk(*format, fill, nullptr)};
  if (name != nullptr) disks[0].setName(name->data(), name->size());
  Bytes bytes;
  if (!serialise(out, disks, &bytes)) return kExitFile;
  return session.writeFile(out, args.has("--force"), bytes) ? kExitOk : kExitFile;
}

int cmdImport(Session& session, const std::string& cmd,
            const Args& args) {
  const Format* format = nullptr;
  const std::string* name = nullptr;
  if (const auto s = positionalCount(args, cmd, 1, "RAW")) return *s;
  if (const auto s = formatOption(args, cmd, true, &format)) return *s;
  if (const auto s = nameOption(args, cmd, &name)) return *s;
  const std::string* output = nullptr;
  if (const auto s = outputOption(args, cmd, "OUT", &output)) return *s;
  const std::string& rawPath = args.positionals[0];
  const std::string& out = *output;
  InputFile raw;
  if (!session.readFile(rawPath, format->rawSize(), &raw)) return kExitFile;
  if (!session.mayWrite(out, args.has("--force"))) return kExitFile;
  if (raw.tooLarge || raw.bytes.size() != format->rawSize()) {
    say("%s: %llu bytes, but a %s image is %zu", shown(rawPath).c_str(),
        static_cast<unsigned long long>(raw.tooLarge ? raw.size
                                                     : raw.bytes.size()),
        format->name, format->rawSize());
    return kExitFile;
  }
  std::vector<d88::WriteDisk> disks{formattedDisk(*format, 0, &raw.bytes)};
  if (name != nullptr) disks[0].setName(name->data(), name->size());
  Bytes bytes;
  if (!serialise(out, disks, &bytes)) return kExitFile;
  return session.writeFile(out, args.has("--force"), bytes) ? kExitOk : kExitFile;
}

// Works on the text alone and takes '/' as the separator. "a/b.d88" gives "b" and "x.1.d88" gives
// "x.1", as just the last extension goes. A dot in first place is kept, so ".d88" stays ".d88"
// instead of becoming an empty stem.
std::string stemOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = base.rfind('.');
  if (dot != std::string::npos && dot > 0) base.erase(dot);
  return base;
}

// "STEM.07.d88": the index padded to the width of the highest, so that the
// names sort in the disks' order.
std::string splitName(const std::string& dir, const std::string& stem,
                      size_t index, size_t count) {
  // With a count of 12 the highest index is "11", so index 7 gets one zero and becomes "07". The
  // count must be at least 1, or count - 1 wraps round, and index must be below count, or the
  // padding length does; cmdSplit returns early on an image without disks.
  const std::string highest = std::to_string(count - 1);
  std::string number = std::to_string(index);
  number.insert(0, highest.size() - number.size(), '0');
  return dir + stem + "." + number + ".d88";
}

// The disks past the 64th that the forgiving reading finds after a full
// strict directory: what split writes besides the strict disks. Nothing, or the
// exit status of a failure it has reported.
std::optional<int> disksPast64(const std::string& path, d88::Reader& reader,
                d88::ByteSource& source, std::vector<d88::WriteDisk>* more) {
  if (reader.diskCount() < d88::kMaxDisks) return std::nullopt;
  const d88::forgiving::Reading reading = d88::forgiving::read(reader, source);
  const size_t strict = static_cast<size_t>(reader.diskCount());
  if (reading.disks.size() <= strict) return std::nullopt;
  d88::RepairOptions part;
  part.firstDisk = strict;
  d88::Repair repaired = d88::repair(reading, reader, part);
  if (!repaired.ok()) {
    say("%s: %s", shown(path).c_str(), report::refusalText(repaired, reading).c_str());
    return kExitFile;
  }
  *more = std::move(repaired.disks);
  return std::nullopt;
}

// An image of more than 64 disks, which join cannot write whole.
bool holdsPast64(d88::Reader& reader, d88::ByteSource& source,
                 std::string* why) {
  if (reader.diskCount() < d88::kMaxDisks) return false;
  const d88::forgiving::Reading reading = d88::forgiving::read(reader, source);
  if (reading.disks.size() <= static_cast<size_t>(d88::kMaxDisks)) return false;
  *why = report::past64Text(reading.disks.size());
  return true;
}

// Whether the strict reading takes disk index whole, as split copies it
// and export reads it: its header read whole, its bytes inside the file,
// and every record of every track inside the disk. On a refusal says why
// (and points to fix when fix would write the disk). Reads the records'
// headers only: memory stays that of the source's window.
bool strictlyWhole(const std::string& path, OpenImage& image, int index,
                   d88::DiskHeader* header) {
  d88::WriteResult r;
  r.disk = index;
  r.status = image.reader.readDisk(index, header);
  uint64_t fileSize = 0;
  const bool sized = image.file.source().knownSize(&fileSize);
  const uint64_t end = header->offset + header->sizeField;
  if (r.ok() && sized && end > fileSize) r.status = d88::Status::kCutShort;
  // The rules by which loadDisk takes a disk whole (d88/writer.h): no
  // entry past the disk size, records no more than the size holds, every
  // walk ended by its count, and here also every record inside the disk.
  const uint64_t room = header->sizeField > d88::kDiskHeaderSize
                            ? header->sizeField - uint64_t{d88::kDiskHeaderSize}
                            : 0;
  uint64_t used = 0;
  for (int t = 0; r.ok() && t < d88::kTrackCount; ++t) {
    r.track = t;
    if (header->trackTable[t] != 0 &&
        d88::locateTrack(*header, t).status == d88::Status::kTrackAbsent) {
      r.status = d88::Status::kEntryPastSize;
      break;
    }
    d88::RecordCursor cursor = image.reader.records(*header, t);
    d88::Record rec;
    d88::Status walk;
    long k = 0;
    while ((walk = cursor.next(&rec)) == d88::Status::kOk) {
      used += d88::kRecordHeaderSize + uint64_t{rec.dataSize};
      if (used > room || rec.end() > end) {
        r.status = d88::Status::kOverlapping;
        r.record = k;
        break;
      }
      ++k;
    }
    if (r.ok() && walk != d88::Status::kEnd && walk != d88::Status::kTrackAbsent) {
      r.status = walk;
      r.record = k;
    }
  }
  if (r.ok()) r.track = -1;
  if (r.ok()) return true;
  sayRefusal(path, r, image.file);
  pointToFix(path, r.status, image.file);
  return false;
}

// One disk's bytes as they stand in the image: [at, at + size) of from.
struct DiskBytes {
  int from = -1;
  uint64_t at = 0;
  uint64_t size = 0;
};

cli::Outcome fillDiskBytes(int fd, void* context) {
  const DiskBytes& d = *static_cast<const DiskBytes*>(context);
  return cli::Outcome::failed(cli::copyRange(d.from, d.at, fd, 0, d.size));
}

int cmdSplit(Session& session, const std::string& cmd, const Args& args) {
  if (const auto s = positionalCount(args, cmd, 1, "IMAGE")) return *s;
  const std::string& path = args.positionals[0];
  const auto o = args.values.find("--output");
  std::string dir = o == args.values.end() ? "" : o->second;
  if (o != args.values.end() && dir.empty()) {
    return usage(cmd, "-o wants a directory");
  }
  OpenImage image;
  if (!session.openImage(path, &image)) return kExitFile;
  const int count = image.reader.diskCount();
  // Every disk is read, and refused as a whole, before any is written. A
  // disk of the directory is copied as its bytes stand, from its offset
  // for its disk size, through the system's copy: memory holds no disk.
  // Those past the 64th, which the strict reading does not reach, are
  // written from the forgiving reading.
  std::vector<DiskBytes> parts;
  for (int i = 0; i < count; ++i) {
    d88::DiskHeader header;
    if (!strictlyWhole(path, image, i, &header)) return kExitFile;
    parts.push_back(DiskBytes{image.file.fd(), header.offset, header.sizeField});
  }
  std::vector<d88::WriteDisk> more;
  if (const auto s = disksPast64(path, image.reader, image.file.source(), &more)) return *s;
  if (!session.readsWhole()) return kExitFile;
  if (count == 0) {
    say("%s: holds no disk", shown(path).c_str());
    pointToFix(path, d88::Status::kOk, image.file);
    return kExitFile;
  }
  if (!dir.empty() && dir.back() != '/') dir += '/';
  const std::string stem = stemOf(path);
  // Every name is checked before any is written.
  const size_t total = static_cast<size_t>(count) + more.size();
  std::vector<std::string> names;
  for (size_t i = 0; i < total; ++i) {
    names.push_back(splitName(dir, stem, i, total));
    if (!session.mayWrite(names.back(), args.has("--force"))) return kExitFile;
  }
  for (size_t i = 0; i < total; ++i) {
    const std::string& name = names[i];
    if (i < parts.size()) {
      if (!session.publish(name, args.has("--force"), fillDiskBytes, &parts[i])) return kExitFile;
    } else {
      Bytes bytes;
      if (!serialise(name, std::move(more[i - parts.size()]), &bytes)) return kExitFile;
      if (!session.writeFile(name, args.has("--force"), bytes)) return kExitFile;
    }
    cli::print(stdout, "%s\n", shown(name).c_str());
  }
  return kExitOk;
}

// What nextJoined needs, passed through DiskStream as a void pointer. It borrows the paths and the
// open images from cmdJoin, whose locals must therefore stay in place until publish returns.
struct JoinInputs {
  const std::vector<std::string>* paths = nullptr;
  std::vector<OpenImage>* images = nullptr;
  // Disk i of the output: (input, disk of that input).
  std::vector<std::pair<size_t, int>> order;
};

bool nextJoined(void* context, size_t i, d88::WriteDisk* disk) {
  JoinInputs& j = *static_cast<JoinInputs*>(context);
  const auto& at = j.order[i];
  OpenImage& image = (*j.images)[at.first];
  const std::string& path = (*j.paths)[at.first + 1];
  return loadStrict(path, image, at.second, disk);
}

int cmdJoin(Session& session, const std::string& cmd,
            const Args& args) {
  if (args.positionals.empty()) return usage(cmd, "missing OUT");
  if (args.positionals.size() < 2) return usage(cmd, "missing IMAGE");
  const std::string& out = args.positionals[0];
  std::vector<OpenImage> images(args.positionals.size() - 1);
  JoinInputs inputs;
  inputs.paths = &args.positionals;
  inputs.images = &images;
  for (size_t i = 1; i < args.positionals.size(); ++i) {
    const std::string& path = args.positionals[i];
    OpenImage& image = images[i - 1];
    if (!session.openImage(path, &image)) return kExitFile;
    std::string why;
    if (holdsPast64(image.reader, image.file.source(), &why)) {
      say("%s: cannot write: %s: %s", shown(out).c_str(), shown(path).c_str(),
          why.c_str());
      return kExitFile;
    }
    const int count = image.reader.diskCount();
    if (inputs.order.size() + static_cast<size_t>(count) >
        static_cast<size_t>(d88::kMaxDisks)) {
      say("%s: cannot write: more than %d disks in all", shown(out).c_str(),
          d88::kMaxDisks);
      return kExitFile;
    }
    for (int k = 0; k < count; ++k) inputs.order.emplace_back(i - 1, k);
  }
  if (!session.mayWrite(out, args.has("--force"))) return kExitFile;
  DiskStream stream;
  stream.out = &out;
  stream.next = nextJoined;
  stream.context = &inputs;
  stream.count = inputs.order.size();
  return session.publish(out, args.has("--force"), fillDisks, &stream) ? kExitOk : kExitFile;
}

int cmdSet(Session& session, const std::string& cmd,
            const Args& args) {
  int diskIndex = 0;
  const std::string* name = nullptr;
  if (const auto s = positionalCount(args, cmd, 1, "IMAGE")) return *s;
  if (const auto s = diskOption(args, cmd, &diskIndex)) return *s;
  if (const auto s = nameOption(args, cmd, &name)) return *s;
  int protect = -1;
  const auto p = args.values.find("--protect");
  if (p != args.values.end()) {
    if (p->second == "on") {
      protect = d88::kWriteProtectOn;
    } else if (p->second == "off") {
      protect = d88::kWriteProtectOff;
    } else {
      return usage(cmd, "--protect wants on or off, not '" + p->second + "'");
    }
  }
  int media = -1;
  const auto m = args.values.find("--media");
  if (m != args.values.end()) {
    uint8_t value = 0;
    if (!parseMedia(m->second, &value)) {
      return usage(cmd, "--media wants 2D, 2DD, 2HD, 1D, 1DD or a byte, not '" +
                            m->second + "'");
    }
    media = value;
  }
  if (name == nullptr && protect < 0 && media < 0) {
    return usage(cmd, "nothing to set (--name, --protect or --media)");
  }
  const std::string& path = args.positionals[0];
  InPlace edit;
  if (!session.openInPlace(path, &edit)) return kExitFile;
  d88::Reader& reader = edit.image.reader;
  d88::DiskHeader header;
  if (const auto s = selectDisk(path, reader, diskIndex, &header)) return *s;
  // The fields asked for, each by its name in the header read; every other
  // byte stays as it was.
  std::vector<d88::FieldPatch> fields;
  if (name != nullptr) {
    fields.push_back(d88::nameField(header, name->data(), name->size()));
  }
  if (protect >= 0) {
    fields.push_back(
        d88::writeProtectField(header, static_cast<uint8_t>(protect)));
  }
  if (media >= 0) {
    fields.push_back(d88::mediaField(header, static_cast<uint8_t>(media)));
  }
  for (const d88::FieldPatch& field : fields) {
    edit.patches.push_back(
        Patch{field.offset, Bytes(field.bytes, field.bytes + field.size)});
  }
  return session.writeInPlace(&edit) ? kExitOk : kExitFile;
}

// "R 1-3 5 7-16": sector numbers in increasing order, runs joined.
std::string rangesText(const std::vector<int>& numbers) {
  // For 1 2 3 5, j runs from the first entry to the third and gives "1-3"; then i moves to the
  // fourth, which stands alone as "5", for "R 1-3 5". The numbers must already be in increasing
  // order. An empty list gives a bare "R", which cmdExport avoids by testing first.
  std::string out = "R";
  for (size_t i = 0; i < numbers.size();) {
    size_t j = i;
    while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
    out += " " + std::to_string(numbers[i]);
    if (j > i) out += "-" + std::to_string(numbers[j]);
    i = j + 1;
  }
  return out;
}

// The plain image's shape: tracks of sectors 1 ... sectors, each of
// 128 << sizeCode bytes.
struct Geometry {
  int tracks = 0;
  int sectors = 0;
  int sizeCode = 0;
  size_t sectorSize() const { return size_t{128} << sizeCode; }
  uint64_t rawSize() const {
    return static_cast<uint64_t>(tracks) * static_cast<uint64_t>(sectors) *
           sectorSize();
  }
};

// The geometry of disk header's records, or format's when given: every
// record must be a sector of it (its size, its number 1 ... S, once on its
// track, on a track of it), else the disk is refused with the reason.
// Without a format the sector size and count are the records' (the highest
// sector number), the tracks the media's format's or up to the last track
// holding records, a whole cylinder.
bool diskGeometry(const std::string& path, int diskIndex, d88::Reader& reader,
                  const d88::DiskHeader& header, const Format* format,
                  Geometry* out) {
  const std::string where = shown(path) + ": disk " + std::to_string(diskIndex);
  int sizeCode = format != nullptr ? format->sizeCode : -1;
  int sectors = format != nullptr ? format->sectors : 0;
  int lastTrack = -1;
  for (int t = 0; t < d88::kTrackCount; ++t) {
    d88::RecordCursor cursor = reader.records(header, t);
    d88::Record rec;
    std::vector<bool> seen;
    while (cursor.next(&rec) == d88::Status::kOk) {
      lastTrack = t;
      if (rec.id.n > 7) {
        say("%s: not written: track %d R %d has size code %d: a plain image "
            "takes sectors of at most 16384 bytes",
            where.c_str(), t, rec.id.r, rec.id.n);
        return false;
      }
      if (sizeCode < 0) sizeCode = rec.id.n;
      if (rec.id.n != sizeCode && format != nullptr) {
        say("%s: not written: track %d R %d is a sector of %zu bytes, not of "
            "the %zu of the format %s",
            where.c_str(), t, rec.id.r, size_t{128} << rec.id.n,
            size_t{128} << sizeCode, format->name);
        return false;
      }
      if (rec.id.n != sizeCode) {
        say("%s: not written: track %d holds sectors of %zu bytes and of %zu "
            "(R %d): a plain image has one sector size",
            where.c_str(), t, size_t{128} << sizeCode, size_t{128} << rec.id.n,
            rec.id.r);
        return false;
      }
      if (rec.id.r == 0 || (format != nullptr && rec.id.r > format->sectors)) {
        say("%s: not written: track %d holds sector R %d, which has no place "
            "among sectors 1-%d",
            where.c_str(), t, rec.id.r, format != nullptr ? format->sectors : 255);
        return false;
      }
      if (seen.size() <= rec.id.r) seen.resize(rec.id.r + 1u, false);
      if (seen[rec.id.r]) {
        say("%s: not written: track %d holds sector R %d twice",
            where.c_str(), t, rec.id.r);
        return false;
      }
      seen[rec.id.r] = true;
      if (format == nullptr && rec.id.r > sectors) sectors = rec.id.r;
    }
  }
  int tracks = lastTrack + 1 + (lastTrack + 1) % 2;
  if (format != nullptr) {
    tracks = format->cylinders * format->heads;
    if (lastTrack >= tracks) {
      say("%s: not written: track %d holds sectors, past the %d tracks of %s",
          where.c_str(), lastTrack, tracks, format->name);
      return false;
    }
  } else if (const Format* media = formatForMedia(header.media)) {
    if (media->cylinders * media->heads > tracks) {
      tracks = media->cylinders * media->heads;
    }
  }
  if (lastTrack < 0 && format == nullptr) {
    say("%s: not written: it holds no sector; --format gives the plain image's "
        "shape", where.c_str());
    return false;
  }
  out->tracks = tracks;
  out->sectors = sectors;
  out->sizeCode = sizeCode < 0 ? 0 : sizeCode;
  if (out->rawSize() > d88::kMaxImageSize) {
    say("%s: not written: its plain image would be %llu bytes, past the %llu "
        "an image may be",
        where.c_str(), static_cast<unsigned long long>(out->rawSize()),
        static_cast<unsigned long long>(d88::kMaxImageSize));
    return false;
  }
  return true;
}

struct ExportWork {
  const Session* session = nullptr;
  const std::string* out = nullptr;
  d88::Reader* reader = nullptr;
  const d88::DiskHeader* header = nullptr;
  Geometry geometry;
  uint8_t fill = 0;
};

// Writes the plain image track by track: each track's records in their
// sectors' places, the rest filled, and each missing (not on the disk) or
// short sector said.
cli::Outcome fillExport(int fd, void* context) {
  const ExportWork& w = *static_cast<const ExportWork*>(context);
  const Geometry& g = w.geometry;
  const size_t size = g.sectorSize();
  Bytes track(static_cast<size_t>(g.sectors) * size);
  for (int t = 0; t < g.tracks; ++t) {
    // A failed read ends the export there, said once.
    if (!w.session->readsWhole()) return cli::Outcome::abandoned();
    std::fill(track.begin(), track.end(), w.fill);
    std::vector<bool> present(static_cast<size_t>(g.sectors) + 1, false);
    d88::RecordCursor cursor = w.reader->records(*w.header, t);
    d88::Record rec;
    const int c = t / 2;
    const int h = t % 2;
    while (cursor.next(&rec) == d88::Status::kOk) {
      // As diskGeometry found them; anything else is no sector of it.
      if (rec.id.n != g.sizeCode || rec.id.r == 0 || rec.id.r > g.sectors) continue;
      present[rec.id.r] = true;
      size_t got = 0;
      w.reader->readData(rec, track.data() + (rec.id.r - 1u) * size, size, &got);
      if (got < size) {
        say("%s: track %d (C %d H %d) R %d: only %zu of %zu bytes, the rest "
            "filled with 0x%02X",
            shown(*w.out).c_str(), t, c, h, rec.id.r, got, size, w.fill);
      }
    }
    std::vector<int> missing;
    for (int r = 1; r <= g.sectors; ++r) {
      if (!present[static_cast<size_t>(r)]) missing.push_back(r);
    }
    if (!missing.empty()) {
      say("%s: track %d (C %d H %d): %s missing, filled with 0x%02X",
          shown(*w.out).c_str(), t, c, h, rangesText(missing).c_str(), w.fill);
    }
    if (!w.session->readsWhole()) return cli::Outcome::abandoned();
    const int error = cli::writeAll(fd, track.data(), track.size());
    if (error != 0) return cli::Outcome::failed(error);
  }
  return cli::Outcome::done();
}

int cmdExport(Session& session, const std::string& cmd,
            const Args& args) {
  int diskIndex = 0;
  const Format* format = nullptr;
  uint8_t fill = 0;
  if (const auto s = positionalCount(args, cmd, 1, "IMAGE")) return *s;
  if (const auto s = diskOption(args, cmd, &diskIndex)) return *s;
  if (const auto s = formatOption(args, cmd, false, &format)) return *s;
  if (const auto s = optionalByte(args, cmd, "--fill", 0xE5, &fill)) return *s;
  const std::string* output = nullptr;
  if (const auto s = outputOption(args, cmd, "RAW", &output)) return *s;
  const std::string& path = args.positionals[0];
  const std::string& out = *output;
  OpenImage image;
  if (!session.openImage(path, &image)) return kExitFile;
  d88::Reader& reader = image.reader;
  d88::DiskHeader header;
  if (const auto s = selectDisk(path, reader, diskIndex, &header)) return *s;
  // What split refuses, export refuses: a disk the strict reading cannot
  // take whole is no disk to copy sectors from.
  if (!strictlyWhole(path, image, diskIndex, &header)) return kExitFile;
  ExportWork work;
  if (!diskGeometry(path, diskIndex, reader, header, format, &work.geometry)) {
    return kExitFile;
  }
  if (!session.readsWhole()) return kExitFile;
  if (!session.mayWrite(out, args.has("--force"))) return kExitFile;
  work.session = &session;
  work.out = &out;
  work.reader = &reader;
  work.header = &header;
  work.fill = fill;
  return session.publish(out, args.has("--force"), fillExport, &work) ? kExitOk : kExitFile;
}

// One sector of a put's run: where it is and which bytes of FILE go there.
struct RunPiece {
  // Held apart from id, because a record's C and H are whatever its header says, and the reader
  // looks a sector up by track as well as by ID.
  int track;
  d88::SectorId id;
  uint64_t at;       // file offset of the record's data
  size_t from;       // offset in FILE
  size_t length;
};

// The context for verifyPut. It points at locals of cmdPut, which stay alive because writeInPlace
// returns before they go out of scope.
struct PutCheck {
  const std::string* path = nullptr;
  int disk = 0;
  const std::vector<RunPiece>* pieces = nullptr;
  const Bytes* file = nullptr;
};

// Whether any piece covers a byte of [begin, begin + length): the first
// one that does, or null. byPlace is sorted by offset, pieces do not
// overlap (checked after).
const RunPiece* pieceOver(const std::vector<const RunPiece*>& byPlace,
                          uint64_t begin, uint64_t length) {
  auto it = std::lower_bound(byPlace.begin(), byPlace.end(), begin,
                             [](const RunPiece* p, uint64_t at) {
                               return p->at + p->length <= at;
                             });
  for (; it != byPlace.end() && (*it)->at < begin + length; ++it) {
    if ((*it)->length > 0) return *it;
  }
  return nullptr;
}

// The refusal of pieces that would cover any disk's header (its track
// table included) or any record's header, of every disk of the image.
std::optional<int> checkPutPieces(const std::string& path, OpenImage& image,
                                  const std::vector<RunPiece>& pieces) {
  std::vector<const RunPiece*> byPlace;
  for (const RunPiece& p : pieces) byPlace.push_back(&p);
  std::sort(byPlace.begin(), byPlace.end(),
            [](const RunPiece* a, const RunPiece* b) { return a->at < b->at; });
  d88::Reader& reader = image.reader;
  const auto refuse = [&](const RunPiece& p, const char* what, int disk,
                          uint64_t at) {
    say("%s: not written: track %d R %d's data holds the %s of disk %d (at "
        "offset %llu)",
        shown(path).c_str(), p.track, p.id.r, what, disk,
        static_cast<unsigned long long>(at));
    return kExitFile;
  };
  // Every disk's headers and records, by the strict reading.
  for (int i = 0; i < reader.diskCount(); ++i) {
    d88::DiskHeader disk;
    if (reader.readDisk(i, &disk) != d88::Status::kOk) continue;
    if (const RunPiece* p = pieceOver(byPlace, disk.offset, d88::kDiskHeaderSize)) {
      return refuse(*p, "header", i, disk.offset);
    }
    for (int t = 0; t < d88::kTrackCount; ++t) {
      d88::RecordCursor cursor = reader.records(disk, t);
      d88::Record rec;
      while (cursor.next(&rec) == d88::Status::kOk) {
        if (const RunPiece* p = pieceOver(byPlace, rec.offset, d88::kRecordHeaderSize)) {
          return refuse(*p, "record header", i, rec.offset);
        }
      }
    }
  }
  // And those the forgiving reading finds where the strict one does not.
  const d88::forgiving::Reading reading =
      d88::forgiving::read(reader, image.file.source());
  for (const auto& disk : reading.disks) {
    if (const RunPiece* p = pieceOver(byPlace, disk.header.offset, disk.headerSize)) {
      return refuse(*p, "header", disk.index, disk.header.offset);
    }
    for (const auto& track : disk.tracks) {
      for (const auto& rec : *track.records) {
        if (const RunPiece* p = pieceOver(byPlace, rec.offset, d88::kRecordHeaderSize)) {
          return refuse(*p, "record header", disk.index, rec.offset);
        }
      }
    }
  }
  return std::nullopt;
}

// Reads the run back from the new file as d88mus would: each sector found
// by its ID, its data the file's bytes.
cli::Outcome verifyPut(int fd, void* context) {
  const PutCheck& p = *static_cast<const PutCheck*>(context);
  d88::FileSource source;
  if (!sourceOver(fd, &source)) return cli::Outcome::failed(errno != 0 ? errno : EIO);
  d88::Reader reader(source);
  d88::DiskHeader header;
  bool good = reader.readDisk(p.disk, &header) == d88::Status::kOk;
  Bytes data;
  for (const RunPiece& piece : *p.pieces) {
    if (!good) break;
    d88::Record rec;
    size_t got = 0;
    data.assign(piece.length, 0);
    good = reader.findRecord(header, piece.track, piece.id, &rec) ==
               d88::Status::kOk &&
           rec.dataOffset() == piece.at &&
           reader.readData(rec, data.data(), piece.length, &got) ==
               d88::Status::kOk &&
           got == piece.length &&
           std::memcmp(data.data(), p.file->data() + piece.from, piece.length) == 0;
    if (!good) {
      say("%s: not written: track %d R %d does not read back as written",
          shown(*p.path).c_str(), piece.track, piece.id.r);
    }
  }
  if (!good && reader.readError() != 0) return cli::Outcome::failed(reader.readError());
  return good ? cli::Outcome::done() : cli::Outcome::abandoned();
}

int cmdPut(Session& session, const std::string& cmd,
            const Args& args) {
  int diskIndex = 0;
  if (const auto s = positionalCount(args, cmd, 2, "IMAGE or FILE")) return *s;
  if (const auto s = diskOption(args, cmd, &diskIndex)) return *s;
  long track = 0;
  long sector = 0;
  const auto t = args.values.find("--track");
  if (t == args.values.end()) return usage(cmd, "--track T is needed");
  if (!parseNumber(t->second, d88::kTrackCount - 1, &track)) {
    return usage(cmd, "--track wants a track, 0-163, not '" + t->second + "'");
  }
  const auto r = args.values.find("--sector");
  if (r == args.values.end()) return usage(cmd, "--sector R is needed");
  if (!parseNumber(r->second, 255, &sector)) {
    return usage(cmd, "--sector wants a sector number, 0-255, not '" +
                          r->second + "'");
  }
  long first = 1;
  long last = 16;
  const auto g = args.values.find("--range");
  if (g != args.values.end()) {
    const size_t dash = g->second.find('-');
    if (dash == std::string::npos ||
        !parseNumber(g->second.substr(0, dash), 255, &first) ||
        !parseNumber(g->second.substr(dash + 1), 255, &last) || first > last) {
      return usage(cmd, "--range wants FIRST-LAST, sector numbers 0-255, not '" +
                            g->second + "'");
    }
  }
  const std::string& path = args.positionals[0];
  const std::string& filePath = args.positionals[1];
  InPlace edit;
  if (!session.openInPlace(path, &edit)) return kExitFile;
  const uint64_t imageSize = edit.image.file.state().size;
  InputFile file;
  if (!session.readFile(filePath, imageSize, &file)) return kExitFile;
  d88::Reader& reader = edit.image.reader;
  d88::DiskHeader header;
  if (const auto s = selectDisk(path, reader, diskIndex, &header)) return *s;
  if (file.tooLarge) {
    say("%s: not written: %s is %llu bytes, longer than the image",
        shown(path).c_str(), shown(filePath).c_str(),
        static_cast<unsigned long long>(file.size));
    return kExitFile;
  }

  // The size code is that of the first record of the track with the first
  // sector's C, H and R.
  int t0 = static_cast<int>(track);
  int c = t0 / 2;
  int h = t0 % 2;
  int rr = static_cast<int>(sector);
  int n = -1;
  {
    d88::RecordCursor cursor = reader.records(header, t0);
    d88::Record rec;
    while (cursor.next(&rec) == d88::Status::kOk) {
      if (rec.id.c == c && rec.id.h == h && rec.id.r == rr) {
        n = rec.id.n;
        break;
      }
    }
  }
  if (n < 0) {
    say("%s: not written: track %d (C %d H %d) has no sector R %d",
        shown(path).c_str(), t0, c, h, rr);
    return kExitFile;
  }
  if (n > d88::kMaxSizeCode) {
    say("%s: not written: track %d R %d has size code %d", shown(path).c_str(),
        t0, rr, n);
    return kExitFile;
  }
  const size_t size = size_t{128} << n;
  // The run as d88mus reads it: each sector found by its ID on its track;
  // after sector last, sector first of the next track.
  std::vector<RunPiece> pieces;
  size_t done = 0;
  int tr = t0;
  while (done < file.bytes.size()) {
    if (tr >= d88::kTrackCount || c > 255 || rr > 255) {
      say("%s: not written: %s is %zu bytes, longer than the run holds (%zu)",
          shown(path).c_str(), shown(filePath).c_str(), file.bytes.size(), done);
      return kExitFile;
    }
    d88::Record rec;
    if (d88::findRunSector(reader, header, d88::RunStep{tr, c, h, rr}, n, &rec) !=
        d88::Status::kOk) {
      say("%s: not written: %s needs sector C %d H %d R %d N %d on track %d, "
          "which is absent",
          shown(path).c_str(), shown(filePath).c_str(), c, h, rr, n, tr);
      return kExitFile;
    }
    if (rec.dataSize < size || rec.dataOffset() + size > imageSize) {
      say("%s: not written: track %d R %d holds %zu bytes, not %zu",
          shown(path).c_str(), tr, rr,
          rec.dataOffset() + size > imageSize
              ? static_cast<size_t>(imageSize > rec.dataOffset()
                                        ? imageSize - rec.dataOffset()
                                        : 0)
              : size_t{rec.dataSize},
          size);
      return kExitFile;
    }
    const size_t piece = file.bytes.size() - done < size
                             ? file.bytes.size() - done
                             : size;
    pieces.push_back(RunPiece{tr, rec.id, rec.dataOffset(), done, piece});
    done += piece;
    const d88::RunStep next = d88::nextInRun(
        d88::RunStep{tr, c, h, rr}, static_cast<int>(first),
        static_cast<int>(last));
    tr = next.track;
    c = next.c;
    h = next.h;
    rr = next.r;
  }

  // Only data bytes of the sectors named are written: no piece may cover
  // the header or track table of any disk, nor a record's header on any
  // track of any disk (the strict directory's, and those the forgiving
  // reading finds besides), nor another piece.
  std::vector<const RunPiece*> byPlace;
  for (const RunPiece& p : pieces) byPlace.push_back(&p);
  std::sort(byPlace.begin(), byPlace.end(),
            [](const RunPiece* a, const RunPiece* b) { return a->at < b->at; });
  for (size_t k = 1; k < byPlace.size(); ++k) {
    const RunPiece& a = *byPlace[k - 1];
    const RunPiece& b = *byPlace[k];
    if (a.at + a.length > b.at) {
      say("%s: not written: track %d R %d and track %d R %d share their data",
          shown(path).c_str(), a.track, a.id.r, b.track, b.id.r);
      return kExitFile;
    }
  }
  if (const auto s = checkPutPieces(path, edit.image, pieces)) return *s;
  if (!session.readsWhole()) return kExitFile;
  for (const RunPiece& p : pieces) {
    const auto from = file.bytes.begin() + static_cast<long>(p.from);
    edit.patches.push_back(
        Patch{p.at, Bytes(from, from + static_cast<long>(p.length))});
  }
  PutCheck check;
  check.path = &path;
  check.disk = diskIndex;
  check.pieces = &pieces;
  check.file = &file.bytes;
  edit.verify = verifyPut;
  edit.verifyContext = &check;
  return session.writeInPlace(&edit) ? kExitOk : kExitFile;
}

// ---- fix ----

struct FixedDisks {
  std::vector<d88::WriteDisk>* disks = nullptr;
};

// Moves each disk out, so an index can be asked for once; a second request would get the blank
// disk left behind. Assigning that blank also frees whatever the move left, so memory shrinks as
// the output grows. There is nothing to fail here, hence the constant true.
bool nextFixed(void* context, size_t i, d88::WriteDisk* disk) {
  FixedDisks& f = *static_cast<FixedDisks*>(context);
  // Each disk is let go once it is written.
  *disk = std::move((*f.disks)[i]);
  (*f.disks)[i] = d88::WriteDisk();
  return true;
}

int cmdFix(Session& session, const std::string& cmd,
            const Args& args) {
  if (const auto s = positionalCount(args, cmd, 1, "IMAGE")) return *s;
  const std::string* output = nullptr;
  if (const auto s = outputOption(args, cmd, "OUT", &output)) return *s;
  const std::string& path = args.positionals[0];
  const std::string& out = *output;
  OpenImage image;
  if (!session.openImage(path, &image)) return kExitFile;
  if (!session.mayWrite(out, args.has("--force"))) return kExitFile;
  d88::Reader& reader = image.reader;
  const d88::forgiving::Reading reading =
      d88::forgiving::read(reader, image.file.source());
  d88::RepairOptions options;
  options.dedupe = args.has("--dedupe");
  d88::Repair repaired = d88::repair(reading, reader, options);
  if (!repaired.ok()) {
    say("%s: not written: %s", shown(path).c_str(),
        report::refusalText(repaired, reading).c_str());
    return kExitFile;
  }
  std::vector<d88::WriteDisk>& disks = repaired.disks;
  FixedDisks fixed;
  fixed.disks = &disks;
  DiskStream stream;
  stream.out = &out;
  stream.next = nextFixed;
  stream.context = &fixed;
  stream.count = disks.size();
  if (!session.publish(out, args.has("--force"), fillDisks, &stream)) return kExitFile;
  // The repairs, once they are made; on standard error when the image went
  // to standard output.
  std::FILE* report = out == "-" ? stderr : stdout;
  for (const d88::RepairLine& line : repaired.lines) {
    cli::print(report, "%s\n", ::report::repairLine(line, reading.disks.size()).c_str());
  }
  return kExitOk;
}

}  // namespace
}  // namespace d88edit
