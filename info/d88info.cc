// d88info: shows what is in a D88 image: its disks, their headers, their
// tracks and records as the forgiving reading (d88/forgiving.h) sees them,
// what it found odd and repaired, where the strict reading that d88mus uses
// differs, whether each disk carries a music-disk signature, and which
// sectors of each music block are missing, short or flagged.
//
// Exit status: 0 shown; 1 the image cannot be opened or read, is not a D88
// image (holds no disk), memory ran out, or the output could not be written;
// 2 a usage error; 3 the disk asked for with -d is not in the image.

#include <sys/stat.h>
#include <sys/types.h>
#ifndef _WIN32
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/cli.h"
#include "cli/options.h"
#include "d88/forgiving.h"
#include "d88/reader.h"
#include "d88/source.h"
#include "d88mus/version.h"
#include "info/view.h"
#include "report/report.h"

namespace {

using cli::kExitFailure;
using cli::kExitNoSuchDisk;
using cli::kExitOk;

constexpr char kProgram[] = "d88info";

constexpr char kUsage[] =
    "Usage: d88info [-s | --json] [-a] [-d N] [--kind 1|2] [--] IMAGE\n";

// The options, one row each: the rules they are read by and their lines in
// the help, which is made from these rows.
struct OptionRow {
  cli::OptionRule rule;
  const char* value;  // the value's word in the help, null for a flag
  const char* help;   // its description; further lines indented by the help
};

const OptionRow kOptionRows[] = {
    {{"disk", 'd', true}, "N", "show disk N only (counted from 0)"},
    {{"summary", 's', false}, nullptr, "one line per disk and its findings, no tracks"},
    {{"json", 0, false}, nullptr, "one JSON document instead of text"},
    {{"all", 'a', false}, nullptr,
     "list every record of a track, not the first 64 (not\nwith -s)"},
    {{"kind", 0, true}, "K",
     "the music blocks d88mus cuts with DiskNo K: 1 as a\nDisk A, 2 as a Disk B / User Disk"},
    {{"help", 'h', false}, nullptr, "show this help and exit"},
    {{"version", 'V', false}, nullptr, "show the version and exit"},
};
constexpr size_t kOptionCount = sizeof kOptionRows / sizeof kOptionRows[0];

std::string helpText() {
  std::string out =
      "Usage: d88info [OPTION]... [--] IMAGE\n"
      "Show the disks, tracks and records of the D88 image IMAGE as a forgiving\n"
      "reading sees them, what it found odd and repaired, where the strict\n"
      "reading of d88mus differs, and the music blocks of a music disk.\n"
      "\n";
  constexpr size_t kColumn = 17;
  for (const OptionRow& row : kOptionRows) {
    std::string line = "  ";
    line += row.rule.letter != 0 ? std::string("-") + row.rule.letter + ", " : "    ";
    line += std::string("--") + row.rule.name;
    if (row.value != nullptr) line += std::string(" ") + row.value;
    line.append(line.size() < kColumn ? kColumn - line.size() : 1, ' ');
    for (const char* c = row.help; *c != '\0'; ++c) {
      line += *c;
      if (*c == '\n') line.append(kColumn, ' ');
    }
    out += line + "\n";
  }
  out +=
      "\n"
      "Exit status: 0 shown; 1 the image cannot be opened or read, is not a\n"
      "D88 image, or the output failed; 2 a usage error; 3 no such disk.\n";
  return out;
}

struct Options {
  const char* image = nullptr;
  int disk = -1;  // -1: every disk
  bool summary = false;
  bool json = false;
  bool all = false;
  d88::music::DiskKind kind = d88::music::DiskKind::kNone;  // --kind
};

int usageError(const std::string& what) {
  return cli::usage(kProgram, what.c_str(), kUsage);
}

constexpr char kDiskWants[] = "-d wants a disk number (0, 1, ...)";
constexpr char kKindWants[] =
    "--kind wants 1 (Disk A) or 2 (Disk B / User Disk)";

// The largest disk number taken; a larger one is no disk of any image.
constexpr unsigned long kMaxDiskNumber = 1000000;

// The options by cli/options.h's rules, taken in order: help and version
// end the parsing where they stand. Gives nothing to go on when the options
// are good, else the exit status to end with.
std::optional<int> parseOptions(int argc, char** argv, Options* options) {
  cli::OptionRule rules[kOptionCount];
  for (size_t i = 0; i < kOptionCount; ++i) rules[i] = kOptionRows[i].rule;
  cli::OptionReader words(rules, kOptionCount,
                          argc > 1 ? argv + 1 : argv,
                          argc > 1 ? static_cast<size_t>(argc - 1) : 0);
  for (cli::Word w = words.next(); w.kind != cli::WordKind::kEnd;
       w = words.next()) {
    switch (w.kind) {
      case cli::WordKind::kArgument:
        if (options->image != nullptr) return usageError("one image at a time");
        options->image = w.word;
        continue;
      case cli::WordKind::kUnknown:
        if (w.letter != 0) {
          return usageError(std::string("unknown option '-") + w.letter + "'");
        }
        return usageError("unknown option '--" +
                          std::string(w.name, w.nameLength) + "'");
      case cli::WordKind::kUnwantedValue:
        return usageError(std::string("option '--") + w.option->name +
                          "' takes no value");
      case cli::WordKind::kMissingValue:
        return usageError(w.option->letter == 'd' ? kDiskWants : kKindWants);
      case cli::WordKind::kOption:
      case cli::WordKind::kEnd:
        break;
    }
    const char letter = w.option->letter;
    if (w.option->takesValue && letter == 0) {  // --kind, d88mus's DiskNo
      unsigned long kind = 0;
      if (!cli::parseNumber(w.value, 2, &kind) || kind == 0) {
        return usageError(kKindWants);
      }
      options->kind = static_cast<d88::music::DiskKind>(kind);
    } else if (letter == 'd') {
      unsigned long disk = 0;
      if (!cli::parseNumber(w.value, kMaxDiskNumber, &disk)) {
        return usageError(kDiskWants);
      }
      options->disk = static_cast<int>(disk);
    } else if (letter == 'h') {
      cli::print(stdout, "%s", helpText().c_str());
      return kExitOk;
    } else if (letter == 'V') {
      cli::print(stdout, "d88info %s\n", D88MUS_VERSION);
      return kExitOk;
    } else {
      (letter == 's' ? options->summary
       : letter == 'a' ? options->all
                       : options->json) = true;
    }
  }
  if (options->summary && options->json) {
    return usageError("--summary and --json do not go together");
  }
  if (options->summary && options->all) {
    return usageError("--summary and --all do not go together");
  }
  if (options->image == nullptr) return usageError("no image given");
  return std::nullopt;
}

// The columns of the terminal standard output is, 0 when it is none (or
// they cannot be known): the text views fold their long lines to them.
size_t terminalColumns() {
#ifndef _WIN32
  winsize size{};
  if (isatty(STDOUT_FILENO) == 1 &&
      ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0) {
    return size.ws_col;
  }
#endif
  return 0;
}

// A failure after the options were read, as said on standard error and,
// with --json, as the document's "error" member: its kind (a stable word),
// the words said, and the file offset it is about when there is one.
struct Failure {
  const char* kind;
  std::string message;
  int64_t offset = -1;
};

Failure outOfMemory() {
  return {"out-of-memory", d88::statusText(d88::Status::kOutOfMemory)};
}

// The document of a failure that shows no image: the members every
// document opens with, then "error".
std::string errorDocument(const char* image, const Failure& f) {
  nlohmann::ordered_json error;
  error["kind"] = f.kind;
  error["message"] = f.message;
  if (f.offset >= 0) error["offset"] = f.offset;
  nlohmann::ordered_json doc;
  doc["schema"] = info::kJsonSchema;
  doc["version"] = D88MUS_VERSION;
  doc["image"] = report::utf8OrEscaped(image);
  doc["error"] = error;
  return doc.dump(1) + "\n";
}

// A shown document with "error" put after the opening members, laid out
// as the view lays it out.
std::string withError(const std::string& shownDocument, const Failure& f) {
  const nlohmann::ordered_json shown = nlohmann::ordered_json::parse(shownDocument);
  nlohmann::ordered_json error;
  error["kind"] = f.kind;
  error["message"] = f.message;
  if (f.offset >= 0) error["offset"] = f.offset;
  nlohmann::ordered_json doc;
  for (const auto& item : shown.items()) {
    if (item.key() == "disks" && !doc.contains("error")) doc["error"] = error;
    doc[item.key()] = item.value();
  }
  if (!doc.contains("error")) doc["error"] = error;
  return doc.dump(1) + "\n";
}

// Says the failure on standard error and, with --json, writes its document;
// gives status.
int fail(const Options& options, const std::string& shown, const Failure& f,
         int status) {
  if (options.json) {
    const std::string doc = errorDocument(options.image, f);
    cli::print(stdout, "%s", doc.c_str());
  }
  cli::flush(stdout);
  cli::say(kProgram, "%s: %s", shown.c_str(), f.message.c_str());
  return status;
}

// Whether standard output is the image's own file (its device and inode):
// nothing is then written to it.
bool outputIsTheImage(const d88::FileSource& file) {
#ifdef _WIN32
  (void)file;
  return false;
#else
  struct stat out;
  struct stat image;
  return ::fstat(1, &out) == 0 && ::fstat(file.descriptor(), &image) == 0 &&
         out.st_dev == image.st_dev && out.st_ino == image.st_ino;
#endif
}

int show(const Options& options, const std::string& shown);

int run(int argc, char** argv) {
  Options options;
  if (const auto parsed = parseOptions(argc, argv, &options)) return *parsed;
  const std::string shown = report::escaped(options.image);
  try {
    return show(options, shown);
  } catch (const std::bad_alloc&) {
    return fail(options, shown, outOfMemory(), kExitFailure);
  }
}

// Shows the image options name: the exit status.
int show(const Options& options, const std::string& shown) {
  d88::FileSource file;
  const d88::Status opened = file.open(options.image);
  if (opened == d88::Status::kNotRegular) {
    return fail(options, shown, {"not-regular", d88::statusText(opened)},
                kExitFailure);
  }
  if (opened != d88::Status::kOk) {
    return fail(options, shown,
                {"cannot-open", std::string("cannot open: ") + std::strerror(file.error())},
                kExitFailure);
  }
  if (outputIsTheImage(file)) {
    cli::say(kProgram, "standard output: cannot write: it is the input %s",
             shown.c_str());
    return kExitFailure;
  }
  info::ImageView view;
  view.path = options.image;
  view.forced = options.kind;
  if (!info::readImage(file, &view)) {
    return fail(options, shown, outOfMemory(), kExitFailure);
  }
  const bool readFailed = view.readError != 0;

  // A file that holds no disk (an empty one, one too short for a disk
  // header, one whose first header is implausible) is not a D88 image: the
  // view shows what was found, and standard error says so.
  const int disks = static_cast<int>(view.disks.size());
  const bool notD88 = !readFailed && info::holdsNoDisk(view.reading);
  const Failure notAnImage{"not-d88", info::noDiskText(view.reading)};
  if (notD88 && options.disk >= 0) {
    return fail(options, shown, notAnImage, kExitFailure);
  }
  if (options.disk >= disks && !readFailed) {
    return fail(options, shown,
                {"no-such-disk", "no disk " + std::to_string(options.disk) +
                                     " (the image holds " + std::to_string(disks) + ")"},
                kExitNoSuchDisk);
  }
  // The document of an image that is none is held and given its error; it
  // holds no disk and a few findings.
  std::string held;
  const bool hold = options.json && notD88;
  const size_t columns = options.json ? 0 : terminalColumns();
  const info::Sink sink = [&](const std::string& piece) {
    if (hold) {
      held += piece;
    } else {
      const std::string text =
          columns > 0 ? info::folded(piece, columns) : piece;
      cli::print(stdout, "%.*s", static_cast<int>(text.size()), text.data());
    }
  };
  const info::Records listed =
      options.all ? info::Records::kAll : info::Records::kCapped;
  if (options.json) {
    info::jsonText(view, options.disk, sink, listed);
  } else if (options.summary) {
    info::summaryText(view, options.disk, sink);
  } else {
    info::fullText(view, options.disk, sink, listed);
  }
  if (hold) {
    const std::string doc = withError(held, notAnImage);
    cli::print(stdout, "%s", doc.c_str());
  }

  if (readFailed) {
    cli::flush(stdout);
    cli::say(kProgram, "%s: cannot read: %s", shown.c_str(),
             std::strerror(view.readError));
    return kExitFailure;
  }
  if (notD88) {
    cli::flush(stdout);
    cli::say(kProgram, "%s: %s", shown.c_str(), notAnImage.message.c_str());
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  cli::guardStandardDescriptors();
  cli::setUpSignals();
  int status;
  try {
    status = run(argc, argv);
  } catch (const std::bad_alloc&) {
    cli::flush(stdout);
    cli::say(kProgram, "%s", d88::statusText(d88::Status::kOutOfMemory));
    status = kExitFailure;
  } catch (const std::exception& e) {
    // Not expected: said, not aborted on.
    cli::flush(stdout);
    cli::say(kProgram, "%s", e.what());
    status = kExitFailure;
  }
  const int streams = cli::finishStreams(kProgram);
  return status != 0 ? status : streams;
}
