// d88edit: creates, splits, joins, repairs, converts and patches D88 images.
//
// Every command reads its images disk by disk, holding one disk at a time
// (fix: the disks it repairs), and writes each output as a new file that
// takes the output's name only when it is whole (edit/files.h), so that a
// failure leaves every file as it was. No output is ever an input, however
// it is named; an output that exists is replaced only with --force, and
// never when it is a directory, device or socket. In-place edits lock the
// image from their reading to their rename.
//
// Exit status: 0 done; 1 an image or file that cannot be read or written;
// 2 a usage error; 3 no such disk.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "d88/disk.h"
#include "d88/forgiving.h"
#include "d88/reader.h"
#include "d88/run.h"
#include "d88/source.h"
#include "d88/writer.h"
#include "edit/files.h"
#include "edit/repair.h"
#include "report/report.h"

#ifndef D88MUS_VERSION
#error "D88MUS_VERSION gives the project's version"
#endif

namespace d88edit {
namespace {

using report::findingLine;
using report::moreLine;

constexpr int kExitOk = 0;
constexpr int kExitFile = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoSuchDisk = 3;

constexpr char kProgram[] = "d88edit";

// ---- Messages ----

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void say(const char* format, ...) {
  std::fprintf(stderr, "%s: ", kProgram);
  va_list args;
  va_start(args, format);
  cli::vprint(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
}

// A usage error: the message and where help is. Returns kExitUsage.
int usage(const std::string& command, const std::string& what) {
  std::fprintf(stderr, "%s: %s\nTry '%s%s%s --help' for more.\n", kProgram,
               what.c_str(), kProgram, command.empty() ? "" : " ",
               command.c_str());
  return kExitUsage;
}

// ---- Help ----

constexpr char kProgramHelp[] =
    "Usage: d88edit COMMAND [ARGUMENT]... [OPTION]...\n"
    "Create, split, join, repair, convert and patch D88 disk images.\n"
    "\n"
    "Commands:\n"
    "  create OUT --format 2D|2DD|2HD [--name TEXT] [--fill BYTE]\n"
    "                       a blank formatted disk\n"
    "  split IMAGE [-o DIR]  one image per disk, DIR/STEM.NN.d88\n"
    "  join OUT IMAGE...     every disk of each image, in order, into one\n"
    "  fix IMAGE -o OUT      the image as it most plausibly is, written clean\n"
    "  set IMAGE [-d N] [--name TEXT] [--protect on|off] [--media M]\n"
    "                       changes header fields in place\n"
    "  export IMAGE [-d N] -o RAW [--format F] [--fill BYTE]\n"
    "                       a plain sector image\n"
    "  import RAW -o OUT --format F [--name TEXT]\n"
    "                       a one-disk image of a plain sector image\n"
    "  put IMAGE [-d N] --track T --sector R [--range FIRST-LAST] FILE\n"
    "                       writes FILE into consecutive sectors, in place\n"
    "\n"
    "Options may stand before or after the arguments. BYTE is decimal or\n"
    "0xNN; a media M is 2D, 2DD, 2HD, 1D, 1DD or a BYTE. -d N picks a disk,\n"
    "counted from 0 (default 0). An existing output is replaced only with\n"
    "--force, which may stand anywhere, and never when it is a directory,\n"
    "device or socket; no output is ever an input. -o - writes the output\n"
    "of create, fix, export and import to standard output. set and put\n"
    "replace the image's name with an edited copy (a hard link keeps the old\n"
    "bytes), keeping its mode and owner, one edit at a time. Images are read\n"
    "disk by disk: memory follows the largest disk, not the file (fix holds\n"
    "the repaired disks of the whole image).\n"
    "\n"
    "  -h, --help     show this help (or a command's) and exit\n"
    "  -V, --version  show the version and exit\n"
    "\n"
    "Exit status: 0 done; 1 an image or file that cannot be read or\n"
    "written; 2 a usage error; 3 no such disk in the image.\n";

struct CommandInfo {
  const char* name;
  const char* help;
};

const CommandInfo kCommands[] = {
    {"create",
     "Usage: d88edit create OUT --format 2D|2DD|2HD [--name TEXT] [--fill "
     "BYTE] [--force]\n"
     "Write a blank formatted one-disk image OUT: every sector present and\n"
     "filled with BYTE (default 0xE5), double density, status normal.\n"
     "  2D   40 cylinders x 2 heads x 16 sectors of 256 bytes, media 0x00\n"
     "  2DD  80 cylinders x 2 heads x 16 sectors of 256 bytes, media 0x10\n"
     "  2HD  77 cylinders x 2 heads x 8 sectors of 1024 bytes, media 0x20\n"
     "  --name TEXT  the disk's name, at most 16 bytes (default empty)\n"
     "OUT - writes the image to standard output.\n"},
    {"split",
     "Usage: d88edit split IMAGE [-o DIR] [--force]\n"
     "Write each disk of IMAGE as an image of its own, DIR/STEM.N.d88, where\n"
     "STEM is IMAGE's file name without its extension and N the disk's index\n"
     "from 0, padded with zeros to the width of the highest index (STEM.00.d88\n"
     "... STEM.63.d88), so that the names sort in the disks' order. DIR\n"
     "defaults to the current directory. Every disk is read and every name\n"
     "checked before the first is written. Prints the names written.\n"},
    {"join",
     "Usage: d88edit join OUT IMAGE... [--force]\n"
     "Write every disk of each IMAGE, in the order given, into the one image\n"
     "OUT. More than 64 disks in all, or an IMAGE of more than 64, is refused\n"
     "and nothing is written.\n"},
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
     "            ID before its flagged copies; one line per track changed\n"},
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
     "a BYTE\n"},
    {"export",
     "Usage: d88edit export IMAGE [-d N] -o RAW [--format F] [--fill BYTE] "
     "[--force]\n"
     "Write disk N (default 0) of IMAGE as a plain sector image RAW: track by\n"
     "track (cylinder 0 head 0, cylinder 0 head 1, ...), sectors 1 ... S of\n"
     "the format F (2D, 2DD or 2HD; default from the media byte). Each missing\n"
     "or short sector is filled with BYTE (default 0xE5) and reported. A disk\n"
     "that split refuses is refused. RAW - is standard output.\n"},
    {"import",
     "Usage: d88edit import RAW -o OUT --format F [--name TEXT] [--force]\n"
     "Write the plain sector image RAW of format F (2D, 2DD or 2HD; its size\n"
     "must be the format's) as the one-disk D88 image OUT (- for standard\n"
     "output).\n"},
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
     "before the image is replaced, as set replaces it.\n"},
};

const CommandInfo* findCommand(const std::string& name) {
  for (const CommandInfo& c : kCommands) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

// ---- The command line ----

struct Args {
  std::vector<std::string> positionals;
  std::map<std::string, std::string> values;  // by long name, "--format"
  bool force = false;
  bool dedupe = false;  // fix --dedupe
};

struct ValueOption {
  const char* longName;
  char shortName;  // 0: none
};

const ValueOption kValueOptions[] = {
    {"--output", 'o'}, {"--disk", 'd'},  {"--format", 0}, {"--name", 0},
    {"--fill", 0},     {"--protect", 0}, {"--media", 0},  {"--track", 0},
    {"--sector", 0},   {"--range", 0},
};

// The options each command takes, besides --force, --help and --version.
const std::map<std::string, std::set<std::string>> kAllowed = {
    {"create", {"--format", "--name", "--fill"}},
    {"split", {"--output"}},
    {"join", {}},
    {"fix", {"--output"}},
    {"set", {"--disk", "--name", "--protect", "--media"}},
    {"export", {"--disk", "--output", "--format", "--fill"}},
    {"import", {"--output", "--format", "--name"}},
    {"put", {"--disk", "--track", "--sector", "--range"}},
};

// Whether word is a value option whose value is the next word ("-o",
// "--name"; not "-oX" nor "--name=X").
bool takesNextWord(const std::string& word) {
  if (word.size() < 2 || word[0] != '-') return false;
  for (const ValueOption& option : kValueOptions) {
    if (word == option.longName) return true;
    if (option.shortName != 0 && word.size() == 2 && word[1] == option.shortName) {
      return true;
    }
  }
  return false;
}

// Parses words[from, end) for command. Returns -1 when good, else the exit
// status (help and version print and give 0).
int parseArgs(const std::string& command, const std::vector<std::string>& words,
              size_t from, Args* args) {
  const CommandInfo* info = findCommand(command);
  // --help and --version win wherever they stand before "--", as words of
  // their own: the value of an option is never one.
  for (size_t i = from; i < words.size() && words[i] != "--"; ++i) {
    if (takesNextWord(words[i]) && i + 1 < words.size()) {
      ++i;
      continue;
    }
    if (words[i] == "-h" || words[i] == "--help") {
      std::fputs(info->help, stdout);
      return kExitOk;
    }
    if (words[i] == "-V" || words[i] == "--version") {
      std::printf("%s %s\n", kProgram, D88MUS_VERSION);
      return kExitOk;
    }
  }
  const std::set<std::string>& allowed = kAllowed.at(command);
  bool endOfOptions = false;
  for (size_t i = from; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (endOfOptions || word.size() < 2 || word[0] != '-') {
      args->positionals.push_back(word);
      continue;
    }
    if (word == "--") {
      endOfOptions = true;
      continue;
    }
    if (word == "--force") {
      args->force = true;
      continue;
    }
    if (word == "--dedupe" && command == "fix") {
      args->dedupe = true;
      continue;
    }
    std::string name;
    std::string value;
    bool hasValue = false;
    if (word[1] == '-') {
      const size_t eq = word.find('=');
      name = word.substr(0, eq);
      if (eq != std::string::npos) {
        value = word.substr(eq + 1);
        hasValue = true;
      }
    } else {
      for (const ValueOption& option : kValueOptions) {
        if (option.shortName == word[1]) name = option.longName;
      }
      if (name.empty()) return usage(command, "unknown option '" + word + "'");
      if (word.size() > 2) {
        value = word.substr(2);
        hasValue = true;
      }
    }
    if (allowed.count(name) == 0) {
      return usage(command, "unknown option '" + word + "' for " + command);
    }
    if (!hasValue) {
      if (i + 1 >= words.size()) {
        return usage(command, "option '" + name + "' wants a value");
      }
      value = words[++i];
    }
    args->values[name] = value;
  }
  return -1;
}

// BYTE: decimal 0-255 or 0xNN.
bool parseByte(const std::string& text, uint8_t* out) {
  if (text.empty()) return false;
  const bool hex = text.size() > 2 && text[0] == '0' &&
                   (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  if (digits.empty() || digits.size() > (hex ? 2u : 3u)) return false;
  unsigned value = 0;
  for (char ch : digits) {
    unsigned d;
    if (ch >= '0' && ch <= '9') {
      d = static_cast<unsigned>(ch - '0');
    } else if (hex && ch >= 'a' && ch <= 'f') {
      d = static_cast<unsigned>(ch - 'a' + 10);
    } else if (hex && ch >= 'A' && ch <= 'F') {
      d = static_cast<unsigned>(ch - 'A' + 10);
    } else {
      return false;
    }
    value = value * (hex ? 16u : 10u) + d;
  }
  if (value > 255) return false;
  *out = static_cast<uint8_t>(value);
  return true;
}

// A decimal number from 0 to max.
bool parseNumber(const std::string& text, long max, long* out) {
  if (text.empty() || text.size() > 9) return false;
  long value = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return false;
    value = value * 10 + (ch - '0');
  }
  if (value > max) return false;
  *out = value;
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

// ---- Inputs and outputs ----

// What a fill or check returns when it has said what went wrong itself.
constexpr int kSaid = -1000;

// A path as the messages show it, as d88info shows paths: printable ASCII
// as it is, a quote or backslash escaped, every other byte as \xNN (so that
// no escape sequence or line break of a name reaches the terminal).
std::string shown(const std::string& path) { return report::escaped(path); }

// The test seams, from the environment variable D88EDIT_TEST_SEAM, words
// joined by commas: "no-link" publishes new names as on a file system
// without RENAME_NOREPLACE or hard links (FAT); "pause=MS" waits MS
// milliseconds just before an output is published (an in-place edit: before
// it checks its image), so that a test can race it.
struct Seams {
  bool noLink = false;
  long pauseMs = 0;
};
Seams gSeams;

void readSeams() {
  const char* seam = std::getenv("D88EDIT_TEST_SEAM");
  if (seam == nullptr) return;
  const std::string text = seam;
  for (size_t at = 0; at <= text.size();) {
    size_t end = text.find(',', at);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(at, end - at);
    if (word == "no-link") gSeams.noLink = true;
    if (word.compare(0, 6, "pause=") == 0) {
      long ms = 0;
      if (parseNumber(word.substr(6), 60000, &ms)) gSeams.pauseMs = ms;
    }
    at = end + 1;
  }
}

int pauseSeam(void*) {
  if (gSeams.pauseMs > 0) pauseFor(gSeams.pauseMs);
  return 0;
}

// The files read so far, so that no output is ever one of them.
std::vector<std::pair<std::string, FileId>> gInputs;

// A small input read whole (a raw image, a file to put); limit bounds it.
bool readFile(const std::string& path, uint64_t limit, InputFile* out) {
  std::string error;
  if (!readInput(path, limit, out, &error)) {
    say("%s: cannot read: %s", shown(path).c_str(), error.c_str());
    return false;
  }
  gInputs.emplace_back(path, out->id);
  return true;
}

void sayWaiting(void* context) {
  say("%s: waiting for another edit of it to finish",
      shown(*static_cast<const std::string*>(context)).c_str());
}

// An image read through its file, disk by disk, never whole.
struct OpenImage {
  ImageFile file;
  d88::Reader reader;
};

// Opens path as an image; with lock, holds the edit lock (ImageFile::open).
bool openImage(const std::string& path, OpenImage* image, bool lock = false,
               const std::string* lockPath = nullptr) {
  std::string error;
  const std::string& at = lockPath != nullptr ? *lockPath : path;
  if (!image->file.open(at, lock, sayWaiting, const_cast<std::string*>(&path),
                        &error)) {
    say("%s: cannot read: %s", shown(path).c_str(), error.c_str());
    return false;
  }
  gInputs.emplace_back(path, image->file.state().id);
  if (!image->reader.open(image->file.source())) {
    say("%s: cannot read: %s", shown(path).c_str(),
        std::strerror(image->reader.readError()));
    return false;
  }
  return true;
}

// Whether path may be written as a new output: it is no input (links
// followed), it is nothing an output may not replace (a directory, a
// device, a socket), and it does not exist unless force. "-" is standard
// output. Checked again, as far as the system allows, at the rename.
bool mayWrite(const std::string& path, bool force) {
  if (path == "-") return true;
  const Existing e = lookAt(path);
  if (e.resolved) {
    for (const auto& input : gInputs) {
      if (input.second == e.id) {
        say("%s: cannot write: it is the input %s", shown(path).c_str(),
            shown(input.first).c_str());
        return false;
      }
    }
  }
  if (e.exists && *e.notReplaceable != '\0') {
    say("%s: cannot write: it is %s, and only regular files are replaced",
        shown(path).c_str(), e.notReplaceable);
    return false;
  }
  if (e.exists && !force) {
    say("%s: cannot write: it exists (--force replaces it)", shown(path).c_str());
    return false;
  }
  return true;
}

// Says why writing path failed, unless it was said. True when error is 0.
bool reportWrite(const std::string& path, int error, bool force) {
  if (error == 0) return true;
  if (error == kSaid) return false;
  if (error == EEXIST && !force) {
    say("%s: cannot write: it exists (--force replaces it)", shown(path).c_str());
  } else if (error == cli::kNotRegularFile) {
    const Existing e = lookAt(path);
    say("%s: cannot write: it is %s, and only regular files are replaced",
        shown(path).c_str(),
        *e.notReplaceable != '\0' ? e.notReplaceable : "no regular file");
  } else {
    say("%s: cannot write: %s", shown(path).c_str(), std::strerror(error));
  }
  return false;
}

int fillBytes(int fd, void* context) {
  const Bytes& bytes = *static_cast<const Bytes*>(context);
  return writeAll(fd, bytes.data(), bytes.size());
}

// Writes a new output made by fill: to standard output for "-", else to a
// new file published under path only while the name is free (unless
// force), never over a directory, device or socket, flushed to the disk.
bool publish(const std::string& path, bool force, cli::FillFile fill,
             void* context) {
  if (path == "-") {
    if (!cli::flush(stdout)) return true;  // finishStreams reports it
    const int error = fill(1, context);
    if (error == 0 || error == kSaid) return error == 0;
    say("standard output: cannot write: %s", std::strerror(error));
    return false;
  }
  cli::NewFileOptions options;
  options.keepExisting = !force;
  options.regularOnly = true;
  options.noLinkOrNoReplace = gSeams.noLink;
  if (gSeams.pauseMs > 0) options.beforePublish = pauseSeam;
  return reportWrite(path, cli::writeNewFile(path.c_str(), fill, context, options),
                     force);
}

bool writeFile(const std::string& path, bool force, const Bytes& bytes) {
  return publish(path, force, fillBytes, const_cast<Bytes*>(&bytes));
}

// Where a failed load or write happened, in words.
std::string where(const d88::WriteResult& r) {
  std::string out;
  char buf[64];
  if (r.disk >= 0) {
    std::snprintf(buf, sizeof buf, "disk %d", r.disk);
    out += buf;
  }
  if (r.track >= 0) {
    std::snprintf(buf, sizeof buf, " track %d", r.track);
    out += buf;
  }
  if (r.record >= 0) {
    std::snprintf(buf, sizeof buf, " record %ld", r.record);
    out += buf;
  }
  return out;
}

void sayWriteError(const std::string& path, const d88::WriteResult& r) {
  const std::string what = d88::statusText(r.status);
  const std::string at = where(r);
  say("%s: %s%s%s", shown(path).c_str(), at.c_str(), at.empty() ? "" : ": ",
      what.c_str());
}

// Whether `d88edit fix` would write path with a disk in it: its forgiving
// reading makes disks to write. Read afresh, on the way to a refusal only.
bool fixCanHelp(const std::string& path) {
  OpenImage image;
  std::string error;
  if (!image.file.open(path, false, nullptr, nullptr, &error)) return false;
  image.reader.open(image.file.source());
  const d88::forgiving::Reading reading =
      d88::forgiving::read(image.reader, image.file.source());
  std::vector<d88::WriteDisk> disks;
  std::string why;
  return repairedDisks(reading, image.reader, &disks, &why) && !disks.empty();
}

// Loads disk index of an image by the strict reading; on a refusal says
// why, and points to fix when fix can help. The refusal split and export
// share.
bool loadStrict(const std::string& path, d88::Reader& reader, int index,
                d88::WriteDisk* disk) {
  const d88::WriteResult r = d88::loadDisk(reader, index, disk);
  if (r.ok()) return true;
  sayWriteError(path, r);
  if (r.status != d88::Status::kOutOfMemory && fixCanHelp(path)) {
    say("%s: 'd88edit fix' may repair it", shown(path).c_str());
  }
  return false;
}

// The image of one disk.
bool serialise(const std::string& path, d88::WriteDisk disk, Bytes* out) {
  std::vector<d88::WriteDisk> one;
  one.push_back(std::move(disk));
  const d88::WriteResult r = d88::writeImage(one, out);
  if (!r.ok()) {
    sayWriteError(path, r);
    return false;
  }
  return true;
}

bool serialise(const std::string& path, const std::vector<d88::WriteDisk>& disks,
               Bytes* out) {
  const d88::WriteResult r = d88::writeImage(disks, out);
  if (!r.ok()) {
    sayWriteError(path, r);
    return false;
  }
  return true;
}

// Disks written one after another, each made, written and let go in
// turn, so that memory holds one disk's image at a time. A D88 image is
// its disks' images end to end.
struct DiskStream {
  const std::string* out = nullptr;
  // Makes disk i into *disk; false (having said why) to stop.
  bool (*next)(void* context, size_t i, d88::WriteDisk* disk) = nullptr;
  void* context = nullptr;
  size_t count = 0;
};

int fillDisks(int fd, void* context) {
  const DiskStream& s = *static_cast<const DiskStream*>(context);
  uint64_t total = 0;
  for (size_t i = 0; i < s.count; ++i) {
    d88::WriteDisk disk;
    if (!s.next(s.context, i, &disk)) return kSaid;
    Bytes bytes;
    if (!serialise(*s.out, std::move(disk), &bytes)) return kSaid;
    total += bytes.size();
    if (total > d88::kMaxImageSize) {
      say("%s: cannot write: %s", shown(*s.out).c_str(),
          d88::statusText(d88::Status::kImageTooLarge));
      return kSaid;
    }
    const int error = writeAll(fd, bytes.data(), bytes.size());
    if (error != 0) return error;
  }
  return 0;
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


int cmdCreate(const std::string& cmd, const Args& args) {
  int s;
  const Format* format = nullptr;
  const std::string* name = nullptr;
  uint8_t fill = 0;
  if ((s = positionalCount(args, cmd, 1, "OUT")) >= 0) return s;
  if ((s = formatOption(args, cmd, true, &format)) >= 0) return s;
  if ((s = nameOption(args, cmd, &name)) >= 0) return s;
  if ((s = optionalByte(args, cmd, "--fill", 0xE5, &fill)) >= 0) return s;
  const std::string& out = args.positionals[0];
  if (!mayWrite(out, args.force)) return kExitFile;
  std::vector<d88::WriteDisk> disks{formattedDisk(*format, fill, nullptr)};
  if (name != nullptr) disks[0].setName(name->data(), name->size());
  Bytes bytes;
  if (!serialise(out, disks, &bytes)) return kExitFile;
  return writeFile(out, args.force, bytes) ? kExitOk : kExitFile;
}

int cmdImport(const std::string& cmd, const Args& args) {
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
  if (!readFile(rawPath, format->rawSize(), &raw)) return kExitFile;
  if (!mayWrite(out, args.force)) return kExitFile;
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
  return writeFile(out, args.force, bytes) ? kExitOk : kExitFile;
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
  std::string why;
  if (!copyDisks(reading, reader, strict, reading.disks.size(), more, &why)) {
    say("%s: %s", shown(path).c_str(), why.c_str());
    return kExitFile;
  }
  return -1;
}

// An image of more than 64 disks, which join cannot write whole.
bool holdsPast64(d88::Reader& reader, d88::ByteSource& source,
                 std::string* why) {
  if (reader.diskCount() < d88::kMaxDisks) return false;
  const d88::forgiving::Reading reading = d88::forgiving::read(reader, source);
  if (reading.disks.size() <= static_cast<size_t>(d88::kMaxDisks)) return false;
  *why = past64Text(reading);
  return true;
}

int cmdSplit(const std::string& cmd, const Args& args) {
  int s;
  if ((s = positionalCount(args, cmd, 1, "IMAGE")) >= 0) return s;
  const std::string& path = args.positionals[0];
  const auto o = args.values.find("--output");
  std::string dir = o == args.values.end() ? "" : o->second;
  if (o != args.values.end() && dir.empty()) {
    return usage(cmd, "-o wants a directory");
  }
  OpenImage image;
  if (!openImage(path, &image)) return kExitFile;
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
    if (!mayWrite(names.back(), args.force)) return kExitFile;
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
    if (!writeFile(name, args.force, bytes)) return kExitFile;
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

int cmdJoin(const std::string& cmd, const Args& args) {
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
    if (!openImage(path, &image)) return kExitFile;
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
  if (!mayWrite(out, args.force)) return kExitFile;
  DiskStream stream;
  stream.out = &out;
  stream.next = nextJoined;
  stream.context = &inputs;
  stream.count = inputs.order.size();
  return publish(out, args.force, fillDisks, &stream) ? kExitOk : kExitFile;
}

// The disk asked for, read strictly.
int selectDisk(const std::string& path, d88::Reader& reader, int index,
               d88::DiskHeader* header) {
  const d88::Status s = reader.readDisk(index, header);
  if (s == d88::Status::kNoSuchDisk) {
    say("%s: no disk %d (the image holds %d)", shown(path).c_str(), index,
        reader.diskCount());
    return kExitNoSuchDisk;
  }
  if (s != d88::Status::kOk) {
    say("%s: disk %d: %s", shown(path).c_str(), index, d88::statusText(s));
    return kExitFile;
  }
  return -1;
}

// ---- In-place edits ----

// An edit of an image in place: bytes to write over the image's, kept to
// the file's size. The copy is made from the image's data extents, so a
// sparse image stays sparse where the system can.
struct Patch {
  uint64_t at;
  Bytes bytes;
};

struct InPlace {
  std::string path;      // as given, for the messages
  std::string resolved;  // the file replaced (links resolved)
  OpenImage image;       // locked from before its reading to the rename
  std::vector<Patch> patches;
  // Reads the copy back (descriptor of the new file) before it is
  // published: 0, or kSaid when it is not as meant.
  int (*verify)(int fd, void* context) = nullptr;
  void* verifyContext = nullptr;
};

int fillInPlace(int fd, void* context) {
  InPlace& p = *static_cast<InPlace*>(context);
  int error = copyFileData(p.image.file.fd(), fd, p.image.file.state().size);
  for (const Patch& patch : p.patches) {
    if (error == 0) error = writeAt(fd, patch.at, patch.bytes.data(), patch.bytes.size());
  }
  if (error == 0 && p.verify != nullptr) error = p.verify(fd, p.verifyContext);
  return error;
}

int checkInPlace(void* context) {
  InPlace& p = *static_cast<InPlace*>(context);
  pauseSeam(nullptr);
  std::string why;
  if (!p.image.file.unchanged(p.resolved, &why)) {
    say("%s: not written: %s while it was edited", shown(p.path).c_str(),
        why.c_str());
    return kSaid;
  }
#ifdef _WIN32
  // Windows renames no file over one that is open; the lock ends here.
  p.image.file.close();
#endif
  return 0;
}

// Opens the image at path for an edit in place, holding its lock.
bool openInPlace(const std::string& path, InPlace* p) {
  p->path = path;
  p->resolved = resolvedPath(path);
  return openImage(path, &p->image, true, &p->resolved);
}

// Writes the edited copy over the image's name, with the image's mode (and,
// for root, owner and group), after checking that nothing changed it.
bool writeInPlace(InPlace* p) {
  const FileState& state = p->image.file.state();
  cli::NewFileOptions options;
  options.regularOnly = true;
  options.noLinkOrNoReplace = gSeams.noLink;
  options.mode = static_cast<int>(state.mode);
  if (runsAsRoot()) {
    options.owner = state.owner;
    options.group = state.group;
  }
  options.beforePublish = checkInPlace;
  options.context = p;
  const int error =
      cli::writeNewFile(p->resolved.c_str(), fillInPlace, p, options);
  return reportWrite(p->path, error, true);
}

int cmdSet(const std::string& cmd, const Args& args) {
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
  if (!openInPlace(path, &edit)) return kExitFile;
  d88::Reader& reader = edit.image.reader;
  d88::DiskHeader header;
  if ((s = selectDisk(path, reader, diskIndex, &header)) >= 0) return s;
  // The header was read whole, so its first bytes lie inside the image:
  // the name, the bytes after it, write protect and media.
  Patch patch{header.offset, Bytes(0x1C)};
  uint8_t reserved[d88::kDiskReservedSize];
  if (d88::loadDiskReserved(reader, header, reserved) != d88::Status::kOk) {
    say("%s: cannot read: %s", shown(path).c_str(),
        std::strerror(reader.readError() != 0 ? reader.readError() : EIO));
    return kExitFile;
  }
  uint8_t* at = patch.bytes.data();
  std::memcpy(at, header.name, d88::kDiskNameSize);
  std::memcpy(at + d88::kDiskNameSize, reserved, d88::kDiskReservedSize);
  at[0x1A] = header.writeProtect;
  at[0x1B] = header.media;
  if (name != nullptr) {
    std::memset(at, 0, d88::kDiskNameSize);
    if (!name->empty()) std::memcpy(at, name->data(), name->size());
  }
  if (protect >= 0) at[0x1A] = static_cast<uint8_t>(protect);
  if (media >= 0) at[0x1B] = static_cast<uint8_t>(media);
  edit.patches.push_back(std::move(patch));
  return writeInPlace(&edit) ? kExitOk : kExitFile;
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

int cmdExport(const std::string& cmd, const Args& args) {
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
  if (!openImage(path, &image)) return kExitFile;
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
  if (!mayWrite(out, args.force)) return kExitFile;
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
  return writeFile(out, args.force, raw) ? kExitOk : kExitFile;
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

int cmdPut(const std::string& cmd, const Args& args) {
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
  if (!openInPlace(path, &edit)) return kExitFile;
  const uint64_t imageSize = edit.image.file.state().size;
  InputFile file;
  if (!readFile(filePath, imageSize, &file)) return kExitFile;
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
  return writeInPlace(&edit) ? kExitOk : kExitFile;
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

int cmdFix(const std::string& cmd, const Args& args) {
  int s;
  if ((s = positionalCount(args, cmd, 1, "IMAGE")) >= 0) return s;
  const std::string* output = nullptr;
  if ((s = outputOption(args, cmd, "OUT", &output)) >= 0) return s;
  const std::string& path = args.positionals[0];
  const std::string& out = *output;
  OpenImage image;
  if (!openImage(path, &image)) return kExitFile;
  if (!mayWrite(out, args.force)) return kExitFile;
  d88::Reader& reader = image.reader;
  const d88::forgiving::Reading reading =
      d88::forgiving::read(reader, image.file.source());
  std::vector<d88::WriteDisk> disks;
  std::string why;
  if (!repairedDisks(reading, reader, &disks, &why)) {
    say("%s: not written: %s", shown(path).c_str(), why.c_str());
    return kExitFile;
  }
  std::vector<std::string> deduped;
  if (args.dedupe) deduped = dedupe(&disks);
  FixedDisks fixed;
  fixed.disks = &disks;
  DiskStream stream;
  stream.out = &out;
  stream.next = nextFixed;
  stream.context = &fixed;
  stream.count = disks.size();
  if (!publish(out, args.force, fillDisks, &stream)) return kExitFile;
  // The repairs, once they are made; on standard error when the image went
  // to standard output.
  std::FILE* report = out == "-" ? stderr : stdout;
  for (const auto& f : reading.findings) {
    if (isFraming(f.kind)) cli::print(report, "%s\n", findingLine(f, reading.disks.size()).c_str());
  }
  for (const auto& m : reading.omitted) {
    if (isFraming(m.kind)) cli::print(report, "%s\n", moreLine(m, reading.disks.size()).c_str());
  }
  for (const std::string& line : deduped) {
    cli::print(report, "%s\n", line.c_str());
  }
  return kExitOk;
}

int run(int argc, char** argv) {
  std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  // --force may stand before the command word too.
  bool leadingForce = false;
  size_t at = 0;
  while (at < words.size() && words[at] == "--force") {
    leadingForce = true;
    ++at;
  }
  if (at >= words.size()) return usage("", "no command given");
  const std::string& command = words[at];
  if (command == "-h" || command == "--help") {
    std::fputs(kProgramHelp, stdout);
    return kExitOk;
  }
  if (command == "-V" || command == "--version") {
    std::printf("%s %s\n", kProgram, D88MUS_VERSION);
    return kExitOk;
  }
  if (findCommand(command) == nullptr) {
    return usage("", "unknown command '" + command + "'");
  }
  readSeams();
  Args args;
  args.force = leadingForce;
  const int s = parseArgs(command, words, at + 1, &args);
  if (s >= 0) return s;
  if (command == "create") return cmdCreate(command, args);
  if (command == "split") return cmdSplit(command, args);
  if (command == "join") return cmdJoin(command, args);
  if (command == "fix") return cmdFix(command, args);
  if (command == "set") return cmdSet(command, args);
  if (command == "export") return cmdExport(command, args);
  if (command == "import") return cmdImport(command, args);
  return cmdPut(command, args);
}

}  // namespace
}  // namespace d88edit

int main(int argc, char** argv) {
  cli::guardStandardDescriptors();
  cli::ignoreSignals();
  int status;
  try {
    status = d88edit::run(argc, argv);
  } catch (const std::bad_alloc&) {
    d88edit::say("%s", std::strerror(ENOMEM));
    status = d88edit::kExitFile;
  }
  const int streams = cli::finishStreams(d88edit::kProgram);
  return status == 0 && streams != 0 ? d88edit::kExitFile : status;
}
