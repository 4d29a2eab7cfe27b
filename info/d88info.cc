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
#include "d88/forgiving.h"
#include "report/report.h"
#include "d88/reader.h"
#include "d88/source.h"
#include "info/view.h"

#ifndef D88MUS_VERSION
#error "D88MUS_VERSION gives the project's version"
#endif

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoSuchDisk = 3;

constexpr char kUsage[] =
    "Usage: d88info [-s | --json] [-a] [-d N] [--] IMAGE\n";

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
};

int usageError(const std::string& what) {
  cli::print(stderr, "d88info: %s\n%s", what.c_str(), kUsage);
  return kExitUsage;
}

// A disk number: decimal digits only, no sign, no space.
bool parseDiskNumber(const char* text, int* out) {
  if (text == nullptr || *text == '\0') return false;
  long value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + (*p - '0');
    if (value > 1000000) return false;
  }
  *out = static_cast<int>(value);
  return true;
}

constexpr char kDiskWants[] = "-d wants a disk number (0, 1, ...)";

// Short options may be combined (-sd1, -sd 1); a long option takes its
// value after '=' or as the next word; "--" ends the options. Returns -1
// when the options are good, else the exit status to end with.
int parseOptions(int argc, char** argv, Options* options) {
  bool endOfOptions = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (endOfOptions || arg[0] != '-' || arg[1] == '\0') {
      if (options->image != nullptr) return usageError("one image at a time");
      options->image = arg;
      continue;
    }
    if (std::strcmp(arg, "--") == 0) {
      endOfOptions = true;
      continue;
    }
    if (arg[1] == '-') {
      const std::string word = arg + 2;
      const size_t eq = word.find('=');
      const std::string name = word.substr(0, eq);
      const bool hasValue = eq != std::string::npos;
      if (name == "disk") {
        const char* value = hasValue       ? arg + 2 + eq + 1
                            : i + 1 < argc ? argv[++i]
                                           : nullptr;
        if (!parseDiskNumber(value, &options->disk)) {
          return usageError(kDiskWants);
        }
        continue;
      }
      if (name != "summary" && name != "json" && name != "all" &&
          name != "help" && name != "version") {
        return usageError("unknown option '--" + name + "'");
      }
      if (hasValue) {
        return usageError("option '--" + name + "' takes no value");
      }
      if (name == "help") {
        cli::print(stdout, "%s", kHelp);
        return kExitOk;
      }
      if (name == "version") {
        cli::print(stdout, "d88info %s\n", D88MUS_VERSION);
        return kExitOk;
      }
      (name == "summary" ? options->summary
       : name == "json"  ? options->json
                         : options->all) = true;
      continue;
    }
    // A cluster of short options; -d takes the rest of the word, or the
    // next word when the rest is empty.
    for (const char* p = arg + 1; *p != '\0'; ++p) {
      if (*p == 's') {
        options->summary = true;
      } else if (*p == 'a') {
        options->all = true;
      } else if (*p == 'h') {
        cli::print(stdout, "%s", kHelp);
        return kExitOk;
      } else if (*p == 'V') {
        cli::print(stdout, "d88info %s\n", D88MUS_VERSION);
        return kExitOk;
      } else if (*p == 'd') {
        const char* value = p[1] != '\0'   ? p + 1
                            : i + 1 < argc ? argv[++i]
                                           : nullptr;
        if (!parseDiskNumber(value, &options->disk)) {
          return usageError(kDiskWants);
        }
        break;
      } else {
        return usageError(std::string("unknown option '-") + *p + "'");
      }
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

bool hasKind(const d88::forgiving::Reading& reading,
             d88::forgiving::FindingKind kind) {
  for (const auto& f : reading.findings) {
    if (f.kind == kind) return true;
  }
  return false;
}

int run(int argc, char** argv) {
  Options options;
  const int parsed = parseOptions(argc, argv, &options);
  if (parsed >= 0) return parsed;
  const std::string shown = report::escaped(options.image);

  d88::FileSource file;
  const d88::Status opened = file.open(options.image);
  if (opened == d88::Status::kNotRegular) {
    cli::print(stderr, "d88info: %s: not a regular file\n", shown.c_str());
    return kExitFailure;
  }
  if (opened != d88::Status::kOk) {
    cli::print(stderr, "d88info: %s: cannot open: %s\n", shown.c_str(),
               std::strerror(file.error()));
    return kExitFailure;
  }
  info::ImageView view;
  view.path = options.image;
  if (!info::readImage(file, &view)) throw std::bad_alloc();
  const bool readFailed = view.readError != 0;

  // A file that holds no disk (an empty one, one too short for a disk
  // header, one whose first header is implausible) is not a D88 image: the
  // view shows what was found, and standard error says so.
  const int disks = static_cast<int>(view.disks.size());
  const bool notD88 =
      !readFailed &&
      (disks == 0 ||
       hasKind(view.reading, d88::forgiving::FindingKind::kImplausibleHeader));
  const auto sayNotD88 = [&] {
    cli::flush(stdout);
    cli::print(stderr, "d88info: %s: not a D88 image%s\n", shown.c_str(),
               view.reading.imageSize == 0 ? ": the file is empty" : "");
    return kExitFailure;
  };
  if (notD88 && options.disk >= 0) return sayNotD88();
  if (options.disk >= disks && !readFailed) {
    cli::print(stderr, "d88info: %s: no disk %d (the image holds %d)\n",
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
    cli::print(stderr, "d88info: %s: cannot read: %s\n", shown.c_str(),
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
    cli::print(stderr, "d88info: out of memory\n");
    status = kExitFailure;
  } catch (const std::exception& e) {
    // Not expected: said, not aborted on.
    cli::flush(stdout);
    cli::print(stderr, "d88info: %s\n", e.what());
    status = kExitFailure;
  }
  const int streams = cli::finishStreams("d88info");
  return status != 0 ? status : streams;
}
