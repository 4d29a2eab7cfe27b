// d88info: shows what is in a D88 image: its disks, their headers, their
// tracks and records as the forgiving reading (d88/forgiving.h) sees them,
// what it found odd and repaired, where the strict reading that d88mus uses
// differs, whether each disk carries a music-disk signature, and which
// sectors of each music block are missing, short or flagged.
//
// Exit status: 0 shown; 1 the image cannot be opened or read, is not a D88
// image (holds no disk), memory ran out, or the output could not be written;
// 2 a usage error; 3 the disk asked for with -d is not in the image.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>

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

constexpr char kHelp[] =
    "Usage: d88info [OPTION]... [--] IMAGE\n"
    "Show the disks, tracks and records of the D88 image IMAGE as a forgiving\n"
    "reading sees them, what it found odd and repaired, where the strict\n"
    "reading of d88mus differs, and the music blocks of a music disk.\n"
    "\n"
    "  -d, --disk N   show disk N only (counted from 0)\n"
    "  -s, --summary  one line per disk and its findings, no tracks\n"
    "      --json     one JSON document instead of text\n"
    "  -a, --all      list every record of a track, not the first 64 (not\n"
    "                 with -s)\n"
    "      --kind K   the music blocks d88mus cuts with DiskNo K: 1 as a\n"
    "                 Disk A, 2 as a Disk B / User Disk\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and exit\n"
    "\n"
    "Exit status: 0 shown; 1 the image cannot be opened or read, is not a\n"
    "D88 image, or the output failed; 2 a usage error; 3 no such disk.\n";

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

const cli::OptionRule kOptions[] = {
    {"disk", 'd', true},     {"summary", 's', false}, {"json", 0, false},
    {"all", 'a', false},     {"help", 'h', false},    {"version", 'V', false},
    {"kind", 0, true},
};

// The options by cli/options.h's rules, taken in order: help and version
// end the parsing where they stand. Returns -1 when the options are good,
// else the exit status to end with.
int parseOptions(int argc, char** argv, Options* options) {
  cli::OptionReader words(kOptions, sizeof kOptions / sizeof kOptions[0],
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
      cli::print(stdout, "%s", kHelp);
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
  return -1;
}

int run(int argc, char** argv) {
  Options options;
  const int parsed = parseOptions(argc, argv, &options);
  if (parsed >= 0) return parsed;
  const std::string shown = report::escaped(options.image);

  d88::FileSource file;
  const d88::Status opened = file.open(options.image);
  if (opened == d88::Status::kNotRegular) {
    cli::say(kProgram, "%s: not a regular file", shown.c_str());
    return kExitFailure;
  }
  if (opened != d88::Status::kOk) {
    cli::say(kProgram, "%s: cannot open: %s", shown.c_str(),
             std::strerror(file.error()));
    return kExitFailure;
  }
  info::ImageView view;
  view.path = options.image;
  view.forced = options.kind;
  if (!info::readImage(file, &view)) throw std::bad_alloc();
  const bool readFailed = view.readError != 0;

  // A file that holds no disk (an empty one, one too short for a disk
  // header, one whose first header is implausible) is not a D88 image: the
  // view shows what was found, and standard error says so.
  const int disks = static_cast<int>(view.disks.size());
  const bool notD88 = !readFailed && info::holdsNoDisk(view.reading);
  const auto sayNotD88 = [&] {
    cli::flush(stdout);
    cli::say(kProgram, "%s: not a D88 image%s", shown.c_str(),
               view.reading.imageSize == 0 ? ": the file is empty" : "");
    return kExitFailure;
  };
  if (notD88 && options.disk >= 0) return sayNotD88();
  if (options.disk >= disks && !readFailed) {
    cli::say(kProgram, "%s: no disk %d (the image holds %d)",
               shown.c_str(), options.disk, disks);
    return kExitNoSuchDisk;
  }
  const info::Sink sink = [](const std::string& piece) {
    cli::print(stdout, "%.*s", static_cast<int>(piece.size()), piece.data());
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

  if (readFailed) {
    cli::flush(stdout);
    cli::say(kProgram, "%s: cannot read: %s", shown.c_str(),
             std::strerror(view.readError));
    return kExitFailure;
  }
  return notD88 ? sayNotD88() : kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  cli::guardStandardDescriptors();
  cli::ignoreSignals();
  int status;
  try {
    status = run(argc, argv);
  } catch (const std::bad_alloc&) {
    cli::flush(stdout);
    cli::say(kProgram, "out of memory");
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
