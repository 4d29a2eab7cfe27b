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
// the program knows of its command: its help is the row's text, its options
// the row's list (besides --force, --help and --version).
const Command kCommands[] = {
    {"create",
     "Usage: d88edit create OUT --format 2D|2DD|2HD [--name TEXT] [--fill "
     "BYTE] [--force]\n"
     "Write a blank formatted one-disk image OUT: every sector present and\n"
     "filled with BYTE (default 0xE5), double density, status normal.\n"
     "  2D   40 cylinders x 2 heads x 16 sectors of 256 bytes, media 0x00\n"
     "  2DD  80 cylinders x 2 heads x 16 sectors of 256 bytes, media 0x10\n"
     "  2HD  77 cylinders x 2 heads x 8 sectors of 1024 bytes, media 0x20\n"
     "  --name TEXT  the disk's name, at most 16 bytes (default empty)\n"
     "OUT - writes the image to standard output.\n",
     {"--format", "--name", "--fill"},
     cmdCreate},
    {"split",
     "Usage: d88edit split IMAGE [-o DIR] [--force]\n"
     "Write each disk of IMAGE as an image of its own, DIR/STEM.N.d88, where\n"
     "STEM is IMAGE's file name without its extension and N the disk's index\n"
     "from 0, padded with zeros to the width of the highest index (STEM.00.d88\n"
     "... STEM.63.d88), so that the names sort in the disks' order. DIR\n"
     "defaults to the current directory. Every disk is read and every name\n"
     "checked before the first is written. Prints the names written.\n",
     {"--output"},
     cmdSplit},
    {"join",
     "Usage: d88edit join OUT IMAGE... [--force]\n"
     "Write every disk of each IMAGE, in the order given, into the one image\n"
     "OUT. More than 64 disks in all, or an IMAGE of more than 64, is refused\n"
     "and nothing is written.\n",
     {},
     cmdJoin},
    {"fix",
     "Usage: d88edit fix IMAGE -o OUT [--dedupe] [--force]\n"
     "Read IMAGE forgivingly, as it most plausibly is, and write it out clean:\n"
     "688-byte headers, exact disk sizes, absent tracks 0, each record's count\n"
     "the records on its track, no padding, shared records once, the standard\n"
     "track indexing. Every record the reading keeps is written, with its ID,\n"
     "flags and data, in order. Prints each repair, one line each (on standard\n"
     "error when OUT is -, standard output). Refuses an image of no plausible\n"
     "disk, or of more than 64 (see split).\n"
     "  --dedupe  remove exact duplicate records, and put a sound copy of an\n"
     "            ID before its flagged copies; one line per track changed\n",
     {"--output", "--dedupe"},
     cmdFix},
    {"set",
     "Usage: d88edit set IMAGE [-d N] [--name TEXT] [--protect on|off] "
     "[--media M]\n"
     "Change header fields of disk N (default 0) of IMAGE in place; every\n"
     "other byte stays as it was. The image's name is replaced by an edited\n"
     "copy with the image's mode (and, for root, owner); an edit of the same\n"
     "image running at the time is waited for, and an image changed by\n"
     "another program meanwhile is left alone (exit 1).\n"
     "  --name TEXT       the name, at most 16 bytes, zero-padded\n"
     "  --protect on|off  write protect 0x10 or 0x00\n"
     "  --media M         2D 0x00, 2DD 0x10, 2HD 0x20, 1D 0x30, 1DD 0x40, or "
     "a BYTE\n",
     {"--disk", "--name", "--protect", "--media"},
     cmdSet},
    {"export",
     "Usage: d88edit export IMAGE [-d N] -o RAW [--format F] [--fill BYTE] "
     "[--force]\n"
     "Write disk N (default 0) of IMAGE as a plain sector image RAW: track by\n"
     "track (cylinder 0 head 0, cylinder 0 head 1, ...), sectors 1 ... S of\n"
     "the format F (2D, 2DD or 2HD; default from the media byte). Each missing\n"
     "or short sector is filled with BYTE (default 0xE5) and reported. A disk\n"
     "that split refuses is refused. RAW - is standard output.\n",
     {"--disk", "--output", "--format", "--fill"},
     cmdExport},
    {"import",
     "Usage: d88edit import RAW -o OUT --format F [--name TEXT] [--force]\n"
     "Write the plain sector image RAW of format F (2D, 2DD or 2HD; its size\n"
     "must be the format's) as the one-disk D88 image OUT (- for standard\n"
     "output).\n",
     {"--output", "--format", "--name"},
     cmdImport},
    {"put",
     "Usage: d88edit put IMAGE [-d N] --track T --sector R [--range "
     "FIRST-LAST] FILE\n"
     "Write FILE's bytes, in place, into the data of consecutive sectors of\n"
     "disk N (default 0), starting at track T (cylinder T/2, head T%2),\n"
     "sector R, and going on after sector LAST with sector FIRST of the next\n"
     "track, as d88mus reads its runs (range default 1-16). The sector size\n"
     "is that of the first sector found. Refused, with the image untouched,\n"
     "when a sector of the run is absent or shorter than its size, or when\n"
     "FILE is longer than the run holds, or when a sector's data holds a\n"
     "record header of any track or bytes of another sector of the run. A\n"
     "shorter FILE changes only the bytes it covers. The run is read back\n"
     "before the image is replaced, as set replaces it.\n",
     {"--disk", "--track", "--sector", "--range"},
     cmdPut},
};
const size_t kCommandCount = sizeof kCommands / sizeof kCommands[0];

const Command* findCommand(const std::string& name) {
  for (const Command& c : kCommands) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

bool Command::allows(const std::string& option) const {
  for (const char* o : options) {
    if (o != nullptr && option == o) return true;
  }
  return false;
}


namespace {

// BYTE: decimal 0-255 or 0xNN.
bool parseByte(const std::string& text, uint8_t* out) {
  return cli::parseByte(text.c_str(), out);
}

// A decimal number from 0 to max.
bool parseNumber(const std::string& text, long max, long* out) {
  unsigned long value = 0;
  if (!cli::parseNumber(text.c_str(), static_cast<unsigned long>(max), &value)) {
    return false;
  }
  *out = static_cast<long>(value);
  return true;
}

struct Format {
  const char* name;
  uint8_t media;
  int cylinders;
  int heads;
  int sectors;
  uint8_t sizeCode;
  size_t sectorSize() const { return size_t{128} << sizeCode; }
  size_t rawSize() const {
    return static_cast<size_t>(cylinders) * static_cast<size_t>(heads) *
           static_cast<size_t>(sectors) * sectorSize();
  }
};

const Format kFormats[] = {
    {"2D", 0x00, 40, 2, 16, 1},
    {"2DD", 0x10, 80, 2, 16, 1},
    {"2HD", 0x20, 77, 2, 8, 3},
};

const Format* findFormat(const std::string& name) {
  for (const Format& f : kFormats) {
    if (name == f.name) return &f;
  }
  return nullptr;
}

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
    if (text == m.name) {
      *out = m.value;
      return true;
    }
  }
  return parseByte(text, out);
}

// Reads the common options. Each returns -1 when good, else the status.
int optionalByte(const Args& args, const std::string& command,
                 const char* name, uint8_t fallback, uint8_t* out) {
  *out = fallback;
  const auto it = args.values.find(name);
  if (it == args.values.end()) return -1;
  if (!parseByte(it->second, out)) {
    return usage(command, std::string(name) + " wants a byte, 0-255 or 0xNN, not '" +
                              it->second + "'");
  }
  return -1;
}

int diskOption(const Args& args, const std::string& command, int* disk) {
  *disk = 0;
  const auto it = args.values.find("--disk");
  if (it == args.values.end()) return -1;
  long value = 0;
  if (!parseNumber(it->second, 1000000, &value)) {
    return usage(command, "-d wants a disk number (0, 1, ...), not '" +
                              it->second + "'");
  }
  *disk = static_cast<int>(value);
  return -1;
}

int formatOption(const Args& args, const std::string& command, bool required,
                 const Format** out) {
  *out = nullptr;
  const auto it = args.values.find("--format");
  if (it == args.values.end()) {
    if (required) return usage(command, "--format 2D, 2DD or 2HD is needed");
    return -1;
  }
  *out = findFormat(it->second);
  if (*out == nullptr) {
    return usage(command,
                 "--format wants 2D, 2DD or 2HD, not '" + it->second + "'");
  }
  return -1;
}

int nameOption(const Args& args, const std::string& command,
               const std::string** out) {
  *out = nullptr;
  const auto it = args.values.find("--name");
  if (it == args.values.end()) return -1;
  if (it->second.size() > static_cast<size_t>(d88::kDiskNameSize)) {
    return usage(command, "--name holds at most 16 bytes");
  }
  *out = &it->second;
  return -1;
}

// The -o option that a command cannot do without; what names the value in
// the message ("OUT", "RAW").
int outputOption(const Args& args, const std::string& command, const char* what,
                 const std::string** out) {
  const auto it = args.values.find("--output");
  if (it == args.values.end()) {
    return usage(command, std::string("-o ") + what + " is needed");
  }
  *out = &it->second;
  return -1;
}

int positionalCount(const Args& args, const std::string& command, size_t want,
                    const char* what) {
  if (args.positionals.size() < want) {
    return usage(command, std::string("missing ") + what);
  }
  if (args.positionals.size() > want) {
    return usage(command, "unexpected argument '" + args.positionals[want] + "'");
  }
  return -1;
}

// ---- The commands ----

d88::WriteDisk formattedDisk(const Format& f, uint8_t fill, const Bytes* raw) {
  d88::WriteDisk disk;
  disk.media = f.media;
  size_t at = 0;
  for (int c = 0; c < f.cylinders; ++c) {
    for (int h = 0; h < f.heads; ++h) {
      std::vector<d88::WriteRecord>& track = disk.tracks[c * f.heads + h];
      for (int r = 1; r <= f.sectors; ++r) {
        d88::WriteRecord rec;
        rec.id = d88::SectorId{static_cast<uint8_t>(c), static_cast<uint8_t>(h),
                               static_cast<uint8_t>(r), f.sizeCode};
        if (raw != nullptr) {
          rec.data.assign(raw->begin() + static_cast<long>(at),
                          raw->begin() + static_cast<long>(at + f.sectorSize()));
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
  int s;
  const Format* format = nullptr;
  const std::string* name = nullptr;
  uint8_t fill = 0;
  if ((s = positionalCount(args, cmd, 1, "OUT")) >= 0) return s;
  if ((s = formatOption(args, cmd, true, &format)) >= 0) return s;
  if ((s = nameOption(args, cmd, &name)) >= 0) return s;
  if ((s = optionalByte(args, cmd, "--fill", 0xE5, &fill)) >= 0) return s;
  const std::string& out = args.positionals[0];
  if (!session.mayWrite(out, args.force)) return kExitFile;
  std::vector<d88::WriteDisk> disks{formattedDisk(*format, fill, nullptr)};
  if (name != nullptr) disks[0].setName(name->data(), name->size());
  Bytes bytes;
  if (!serialise(out, disks, &bytes)) return kExitFile;
  return session.writeFile(out, args.force, bytes) ? kExitOk : kExitFile;
}

int cmdImport(Session& session, const std::string& cmd,
            const Args& args) {
  int s;
  const Format* format = nullptr;
  const std::string* name = nullptr;
  if ((s = positionalCount(args, cmd, 1, "RAW")) >= 0) return s;
  if ((s = formatOption(args, cmd, true, &format)) >= 0) return s;
  if ((s = nameOption(args, cmd, &name)) >= 0) return s;
  const std::string* output = nullptr;
  if ((s = outputOption(args, cmd, "OUT", &output)) >= 0) return s;
  const std::string& rawPath = args.positionals[0];
  const std::string& out = *output;
  InputFile raw;
  if (!session.readFile(rawPath, format->rawSize(), &raw)) return kExitFile;
  if (!session.mayWrite(out, args.force)) return kExitFile;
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
  return session.writeFile(out, args.force, bytes) ? kExitOk : kExitFile;
}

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
  const std::string highest = std::to_string(count - 1);
  std::string number = std::to_string(index);
  number.insert(0, highest.size() - number.size(), '0');
  return dir + stem + "." + number + ".d88";
}

// The disks past the 64th that the forgiving reading finds after a full
// strict directory: what split writes besides the strict disks. -1, or the
// exit status of a failure it has reported.
int disksPast64(const std::string& path, d88::Reader& reader,
                d88::ByteSource& source, std::vector<d88::WriteDisk>* more) {
  if (reader.diskCount() < d88::kMaxDisks) return -1;
  const d88::forgiving::Reading reading = d88::forgiving::read(reader, source);
  const size_t strict = static_cast<size_t>(reader.diskCount());
  if (reading.disks.size() <= strict) return -1;
  d88::RepairOptions part;
  part.firstDisk = strict;
  d88::Repair repaired = d88::repair(reading, reader, part);
  if (!repaired.ok()) {
    say("%s: %s", shown(path).c_str(), report::refusalText(repaired, reading).c_str());
    return kExitFile;
  }
  *more = std::move(repaired.disks);
  return -1;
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

int cmdSplit(Session& session, const std::string& cmd, const Args& args) {
  int s;
  if ((s = positionalCount(args, cmd, 1, "IMAGE")) >= 0) return s;
  const std::string& path = args.positionals[0];
  const auto o = args.values.find("--output");
  std::string dir = o == args.values.end() ? "" : o->second;
  if (o != args.values.end() && dir.empty()) {
    return usage(cmd, "-o wants a directory");
  }
  OpenImage image;
  if (!session.openImage(path, &image)) return kExitFile;
  const int count = image.reader.diskCount();
  // Every disk is read, and refused as a whole, before any is written; one
  // disk is held at a time (those past the 64th, which the strict reading
  // does not reach, are held from the forgiving reading).
  for (int i = 0; i < count; ++i) {
    d88::WriteDisk disk;
    if (!loadStrict(path, image.reader, i, &disk)) return kExitFile;
  }
  std::vector<d88::WriteDisk> more;
  if ((s = disksPast64(path, image.reader, image.file.source(), &more)) >= 0) return s;
  if (image.reader.readError() != 0) {
    say("%s: cannot read: %s", shown(path).c_str(),
        std::strerror(image.reader.readError()));
    return kExitFile;
  }
  if (count == 0) {
    say("%s: holds no disk", shown(path).c_str());
    if (fixCanHelp(path)) say("%s: 'd88edit fix' may repair it", shown(path).c_str());
    return kExitFile;
  }
  if (!dir.empty() && dir.back() != '/') dir += '/';
  const std::string stem = stemOf(path);
  // Every name is checked before any is written.
  const size_t total = static_cast<size_t>(count) + more.size();
  std::vector<std::string> names;
  for (size_t i = 0; i < total; ++i) {
    names.push_back(splitName(dir, stem, i, total));
    if (!session.mayWrite(names.back(), args.force)) return kExitFile;
  }
  for (size_t i = 0; i < total; ++i) {
    const std::string& name = names[i];
    d88::WriteDisk disk;
    if (i < static_cast<size_t>(count)) {
      if (!loadStrict(path, image.reader, static_cast<int>(i), &disk)) return kExitFile;
    } else {
      disk = std::move(more[i - static_cast<size_t>(count)]);
    }
    Bytes bytes;
    if (!serialise(name, std::move(disk), &bytes)) return kExitFile;
    if (!session.writeFile(name, args.force, bytes)) return kExitFile;
    cli::print(stdout, "%s\n", shown(name).c_str());
  }
  return kExitOk;
}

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
  const d88::WriteResult r = d88::loadDisk(image.reader, at.second, disk);
  if (r.ok()) return true;
  sayWriteError(path, r);
  if (r.status != d88::Status::kOutOfMemory && fixCanHelp(path)) {
    say("%s: 'd88edit fix' may repair it", shown(path).c_str());
  }
  return false;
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
  if (!session.mayWrite(out, args.force)) return kExitFile;
  DiskStream stream;
  stream.out = &out;
  stream.next = nextJoined;
  stream.context = &inputs;
  stream.count = inputs.order.size();
  return session.publish(out, args.force, fillDisks, &stream) ? kExitOk : kExitFile;
}

int cmdSet(Session& session, const std::string& cmd,
            const Args& args) {
  int s;
  int diskIndex = 0;
  const std::string* name = nullptr;
  if ((s = positionalCount(args, cmd, 1, "IMAGE")) >= 0) return s;
  if ((s = diskOption(args, cmd, &diskIndex)) >= 0) return s;
  if ((s = nameOption(args, cmd, &name)) >= 0) return s;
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
  if ((s = selectDisk(path, reader, diskIndex, &header)) >= 0) return s;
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

int cmdExport(Session& session, const std::string& cmd,
            const Args& args) {
  int s;
  int diskIndex = 0;
  const Format* format = nullptr;
  uint8_t fill = 0;
  if ((s = positionalCount(args, cmd, 1, "IMAGE")) >= 0) return s;
  if ((s = diskOption(args, cmd, &diskIndex)) >= 0) return s;
  if ((s = formatOption(args, cmd, false, &format)) >= 0) return s;
  if ((s = optionalByte(args, cmd, "--fill", 0xE5, &fill)) >= 0) return s;
  const std::string* output = nullptr;
  if ((s = outputOption(args, cmd, "RAW", &output)) >= 0) return s;
  const std::string& path = args.positionals[0];
  const std::string& out = *output;
  OpenImage image;
  if (!session.openImage(path, &image)) return kExitFile;
  d88::Reader& reader = image.reader;
  d88::DiskHeader header;
  if ((s = selectDisk(path, reader, diskIndex, &header)) >= 0) return s;
  {
    // What split refuses, export refuses: a disk the strict reading cannot
    // take whole is no disk to copy sectors from.
    d88::WriteDisk disk;
    if (!loadStrict(path, reader, diskIndex, &disk)) return kExitFile;
  }
  if (format == nullptr) {
    format = formatForMedia(header.media);
    if (format == nullptr) {
      say("%s: disk %d: media 0x%02X has no plain format; give --format",
          shown(path).c_str(), diskIndex, header.media);
      return kExitUsage;
    }
  }
  if (!session.mayWrite(out, args.force)) return kExitFile;
  Bytes raw(format->rawSize(), fill);
  const size_t size = format->sectorSize();
  size_t at = 0;
  for (int c = 0; c < format->cylinders; ++c) {
    for (int h = 0; h < format->heads; ++h) {
      const int track = c * format->heads + h;
      std::vector<int> missing;
      for (int r = 1; r <= format->sectors; ++r, at += size) {
        const d88::SectorId id{static_cast<uint8_t>(c), static_cast<uint8_t>(h),
                               static_cast<uint8_t>(r), format->sizeCode};
        d88::Record rec;
        size_t got = 0;
        if (reader.findRecord(header, track, id, &rec) == d88::Status::kOk) {
          reader.readData(rec, raw.data() + at, size, &got);
        }
        if (got == size) continue;
        if (got == 0) {
          missing.push_back(r);
        } else {
          say("%s: track %d (C %d H %d) R %d: only %zu of %zu bytes, the rest "
              "filled with 0x%02X",
              shown(out).c_str(), track, c, h, r, got, size, fill);
        }
      }
      if (!missing.empty()) {
        say("%s: track %d (C %d H %d): %s missing, filled with 0x%02X",
            shown(out).c_str(), track, c, h, rangesText(missing).c_str(), fill);
      }
    }
  }
  if (reader.readError() != 0) {
    say("%s: cannot read: %s", shown(path).c_str(),
        std::strerror(reader.readError()));
    return kExitFile;
  }
  return session.writeFile(out, args.force, raw) ? kExitOk : kExitFile;
}

// One sector of a put's run: where it is and which bytes of FILE go there.
struct RunPiece {
  int track;
  d88::SectorId id;
  uint64_t at;       // file offset of the record's data
  size_t from;       // offset in FILE
  size_t length;
};

struct PutCheck {
  const std::string* path = nullptr;
  int disk = 0;
  const std::vector<RunPiece>* pieces = nullptr;
  const Bytes* file = nullptr;
};

// Reads the run back from the new file as d88mus would: each sector found
// by its ID, its data the file's bytes.
int verifyPut(int fd, void* context) {
  const PutCheck& p = *static_cast<const PutCheck*>(context);
  DescriptorSource source(fd);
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
  if (!good && reader.readError() != 0) return reader.readError();
  return good ? 0 : kSaid;
}

int cmdPut(Session& session, const std::string& cmd,
            const Args& args) {
  int s;
  int diskIndex = 0;
  if ((s = positionalCount(args, cmd, 2, "IMAGE or FILE")) >= 0) return s;
  if ((s = diskOption(args, cmd, &diskIndex)) >= 0) return s;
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
  if ((s = selectDisk(path, reader, diskIndex, &header)) >= 0) return s;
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
  // a record's header, on any track of the disk, nor another piece.
  std::vector<uint64_t> headers;
  for (int k = 0; k < d88::kTrackCount; ++k) {
    d88::RecordCursor cursor = reader.records(header, k);
    d88::Record rec;
    while (cursor.next(&rec) == d88::Status::kOk) headers.push_back(rec.offset);
  }
  std::sort(headers.begin(), headers.end());
  for (const RunPiece& p : pieces) {
    // A header at o overlaps [at, at + length) when o < at + length and
    // o + 16 > at.
    const uint64_t low = p.at >= d88::kRecordHeaderSize
                             ? p.at - d88::kRecordHeaderSize + 1
                             : 0;
    const auto hit = std::lower_bound(headers.begin(), headers.end(), low);
    if (hit != headers.end() && *hit < p.at + p.length) {
      say("%s: not written: track %d R %d's data holds the header of another "
          "record (at offset %llu)",
          shown(path).c_str(), p.track, p.id.r,
          static_cast<unsigned long long>(*hit));
      return kExitFile;
    }
  }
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
  if (reader.readError() != 0) {
    say("%s: cannot read: %s", shown(path).c_str(),
        std::strerror(reader.readError()));
    return kExitFile;
  }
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

bool nextFixed(void* context, size_t i, d88::WriteDisk* disk) {
  FixedDisks& f = *static_cast<FixedDisks*>(context);
  // Each disk is let go once it is written.
  *disk = std::move((*f.disks)[i]);
  (*f.disks)[i] = d88::WriteDisk();
  return true;
}

int cmdFix(Session& session, const std::string& cmd,
            const Args& args) {
  int s;
  if ((s = positionalCount(args, cmd, 1, "IMAGE")) >= 0) return s;
  const std::string* output = nullptr;
  if ((s = outputOption(args, cmd, "OUT", &output)) >= 0) return s;
  const std::string& path = args.positionals[0];
  const std::string& out = *output;
  OpenImage image;
  if (!session.openImage(path, &image)) return kExitFile;
  if (!session.mayWrite(out, args.force)) return kExitFile;
  d88::Reader& reader = image.reader;
  const d88::forgiving::Reading reading =
      d88::forgiving::read(reader, image.file.source());
  d88::RepairOptions options;
  options.dedupe = args.dedupe;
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
  if (!session.publish(out, args.force, fillDisks, &stream)) return kExitFile;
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
