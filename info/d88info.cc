// d88info: shows what is in a D88 image: its disks, their headers, their
// tracks and records, whether each carries a music-disk signature, and what
// looks wrong. It tells a user whose disk d88mus did not recognise why.
//
// Exit status: 0 shown; 1 the image cannot be opened or read; 2 a usage
// error; 3 the disk asked for with -d is not in the image.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "d88/d88_image.h"
#include "musicdisk/music_disk.h"

#ifndef D88MUS_VERSION
#error "D88MUS_VERSION gives the project's version"
#endif

namespace {

constexpr int kExitOk = 0;
constexpr int kExitCannotOpen = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoSuchDisk = 3;

constexpr char kHelp[] =
    "Usage: d88info [OPTION]... IMAGE\n"
    "Show the disks, tracks and records of the D88 image IMAGE, whether each\n"
    "disk carries a music-disk signature, and what looks wrong in it.\n"
    "\n"
    "  -d, --disk N   show disk N only (counted from 0)\n"
    "  -s, --summary  one line per disk, no tracks\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and exit\n"
    "\n"
    "Exit status: 0 shown; 1 the image cannot be opened or read;\n"
    "2 a usage error; 3 no such disk in the image.\n";

struct Options {
  const char* image = nullptr;
  int disk = -1;  // -1: every disk
  bool summary = false;
};

int usageError(const std::string& what) {
  std::fprintf(stderr, "d88info: %s\nTry 'd88info --help' for more.\n",
               what.c_str());
  return kExitUsage;
}

bool parseDiskNumber(const char* text, int* out) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || value > INT32_MAX) return false;
  *out = static_cast<int>(value);
  return true;
}

// Returns -1 when the options are good, else the exit status to end with.
int parseOptions(int argc, char** argv, Options* options) {
  bool endOfOptions = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!endOfOptions && arg.size() > 1 && arg[0] == '-') {
      if (arg == "--") {
        endOfOptions = true;
      } else if (arg == "-h" || arg == "--help") {
        std::fputs(kHelp, stdout);
        return kExitOk;
      } else if (arg == "-V" || arg == "--version") {
        std::printf("d88info %s\n", D88MUS_VERSION);
        return kExitOk;
      } else if (arg == "-s" || arg == "--summary") {
        options->summary = true;
      } else if (arg == "-d" || arg == "--disk" ||
                 arg.rfind("--disk=", 0) == 0) {
        const char* value = nullptr;
        if (arg.size() > 7 && arg[6] == '=') {
          value = argv[i] + 7;
        } else if (i + 1 < argc) {
          value = argv[++i];
        }
        if (!parseDiskNumber(value, &options->disk)) {
          return usageError("-d wants a disk number (0, 1, ...)");
        }
      } else {
        return usageError("unknown option '" + arg + "'");
      }
    } else if (options->image == nullptr) {
      options->image = argv[i];
    } else {
      return usageError("one image at a time");
    }
  }
  if (options->image == nullptr) return usageError("no image given");
  return -1;
}

// Printable ASCII as it is; quotes, backslashes and other bytes escaped.
std::string escaped(const char* text) {
  std::string out;
  char hex[8];
  for (const char* p = text; *p != '\0'; ++p) {
    const auto byte = static_cast<unsigned char>(*p);
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += static_cast<char>(byte);
    } else if (byte >= 0x20 && byte < 0x7F) {
      out += static_cast<char>(byte);
    } else {
      std::snprintf(hex, sizeof(hex), "\\x%02X", byte);
      out += hex;
    }
  }
  return out;
}

const char* mediaName(int media) {
  switch (media) {
    case 0x00:
      return "2D";
    case 0x10:
      return "2DD";
    case 0x20:
      return "2HD";
    case 0x30:
      return "1D";
    case 0x40:
      return "1DD";
    default:
      return nullptr;
  }
}

std::string mediaText(int media) {
  char buf[32];
  const char* name = mediaName(media);
  std::snprintf(buf, sizeof(buf), "0x%02X (%s)", static_cast<unsigned>(media),
                name != nullptr ? name : "unknown");
  return buf;
}

std::string writeProtectText(int flag) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), "0x%02X (%s)", static_cast<unsigned>(flag),
                flag == 0      ? "off"
                : flag == 0x10 ? "on"
                               : "unknown");
  return buf;
}

// What the first sector says: the signatures d88mus looks for.
std::string signatureText(d88::D88Image& image) {
  uint8_t sector[musicdisk::kFirstSectorSize];
  const int got = image.readSector(0, 0, 0, 1, 1, sector, sizeof(sector));
  if (got == 0) return "absent";
  const bool a = musicdisk::hasDiskASignature(sector, got);
  const bool b = musicdisk::hasDiskBSignature(sector, got);
  std::string text = a && b ? "both signatures (handled as Disk A)"
                     : a    ? "Disk A signature"
                     : b    ? "Disk B / User Disk signature"
                            : "neither signature";
  if (got < musicdisk::kFirstSectorSize) {
    text += " (only " + std::to_string(got) + " bytes)";
  }
  return text;
}

struct Track {
  int index;
  std::vector<d88::Record> records;
};

std::vector<d88::Record>& recordBuffer() {
  static std::vector<d88::Record> buffer(d88::kMaxRecordsPerWalk);
  return buffer;
}

// The present tracks, with anomalies appended to problems.
std::vector<Track> readTracks(d88::D88Image& image,
                              std::vector<std::string>* problems) {
  std::vector<Track> tracks;
  char line[160];
  for (int t = 0; t < d88::kTrackCount; ++t) {
    const int32_t entry = image.trackOffset(t);
    if (entry == 0) continue;
    if (entry > image.diskSize()) {
      std::snprintf(line, sizeof(line),
                    "track %d: offset %d is beyond the disk size %d (absent)",
                    t, entry, image.diskSize());
      problems->push_back(line);
      continue;
    }
    std::vector<d88::Record>& buffer = recordBuffer();
    const int n =
        image.listRecords(t, buffer.data(), static_cast<int>(buffer.size()));
    Track track{
        t, std::vector<d88::Record>(buffer.begin(), buffer.begin() + n)};
    std::set<int> counts;
    std::set<std::tuple<int, int, int, int>> seen;
    for (const d88::Record& s : track.records) {
      counts.insert(s.count);
      if (!seen.insert({s.id.c, s.id.h, s.id.r, s.id.n}).second) {
        std::snprintf(line, sizeof(line),
                      "track %d: duplicate ID C %d H %d R %d N %d", t, s.id.c,
                      s.id.h, s.id.r, s.id.n);
        problems->push_back(line);
      }
      if (s.id.n > d88::kMaxSizeCode) {
        std::snprintf(line, sizeof(line),
                      "track %d: R %d has the size code N %d", t, s.id.r,
                      s.id.n);
        problems->push_back(line);
      } else if (s.dataSize != (int64_t{128} << s.id.n)) {
        std::snprintf(line, sizeof(line),
                      "track %d: R %d has %d data bytes, not %lld (N %d)", t,
                      s.id.r, s.dataSize,
                      static_cast<long long>(int64_t{128} << s.id.n), s.id.n);
        problems->push_back(line);
      }
    }
    if (counts.size() > 1) {
      std::string text =
          "track " + std::to_string(t) + ": record counts disagree:";
      for (int c : counts) text += " " + std::to_string(c);
      problems->push_back(text);
    } else if (counts.size() == 1 && *counts.begin() != n) {
      problems->push_back("track " + std::to_string(t) + ": " +
                          std::to_string(*counts.begin()) +
                          " records announced, " + std::to_string(n) +
                          " found");
    } else if (n == 0) {
      problems->push_back("track " + std::to_string(t) +
                          ": no readable record");
    }
    tracks.push_back(std::move(track));
  }
  return tracks;
}

void showSummary(d88::D88Image& image, int k) {
  std::vector<std::string> problems;
  const std::vector<Track> tracks = readTracks(image, &problems);
  const char* media = mediaName(image.mediaType());
  char mediaHex[8];
  std::snprintf(mediaHex, sizeof(mediaHex), "0x%02X",
                static_cast<unsigned>(image.mediaType()));
  std::printf(
      "disk %d  offset %d  size %d  %s  wp %s  %d tracks  %d "
      "anomalies  %s  \"%s\"\n",
      k, image.diskBase(), image.diskSize(),
      media != nullptr ? media : mediaHex,
      image.writeProtect() == 0 ? "off" : "on", static_cast<int>(tracks.size()),
      static_cast<int>(problems.size()), signatureText(image).c_str(),
      escaped(image.diskName()).c_str());
}

void showDisk(d88::D88Image& image, int k) {
  std::vector<std::string> problems;
  const std::vector<Track> tracks = readTracks(image, &problems);
  std::printf("disk %d\n", k);
  std::printf("  offset         %d (0x%08X)\n", image.diskBase(),
              static_cast<unsigned>(image.diskBase()));
  std::printf("  name           \"%s\"\n", escaped(image.diskName()).c_str());
  std::printf("  write protect  %s\n",
              writeProtectText(image.writeProtect()).c_str());
  std::printf("  media          %s\n", mediaText(image.mediaType()).c_str());
  std::printf("  size           %d (0x%08X)\n", image.diskSize(),
              static_cast<unsigned>(image.diskSize()));
  std::printf("  first sector   %s\n", signatureText(image).c_str());
  std::printf("  tracks         %d present\n", static_cast<int>(tracks.size()));
  if (!tracks.empty()) {
    std::printf("  track    C   H  recs  N      R in image order\n");
  }
  for (const Track& t : tracks) {
    std::string sizes, rs;
    std::set<int> sizeSeen;
    for (const d88::Record& s : t.records) {
      if (sizeSeen.insert(s.id.n).second) {
        sizes += (sizes.empty() ? "" : ",") + std::to_string(s.id.n);
      }
      rs += " " + std::to_string(s.id.r);
    }
    std::printf("  %5d  %3d %3d  %4d  %-5s %s\n", t.index, t.index / 2,
                t.index % 2, static_cast<int>(t.records.size()),
                sizes.empty() ? "-" : sizes.c_str(), rs.c_str());
  }
  if (problems.empty()) {
    std::printf("  anomalies      none\n");
  } else {
    std::printf("  anomalies      %d\n", static_cast<int>(problems.size()));
    for (const std::string& p : problems) std::printf("    %s\n", p.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  const int parsed = parseOptions(argc, argv, &options);
  if (parsed >= 0) return parsed;

  d88::D88Image image;
  if (!image.open(options.image)) {
    std::fprintf(stderr, "d88info: %s: cannot open or read the image\n",
                 options.image);
    return kExitCannotOpen;
  }
  const int disks = image.diskCount();
  if (options.disk >= disks) {
    std::fprintf(stderr, "d88info: %s: no disk %d (the image holds %d)\n",
                 options.image, options.disk, disks);
    return kExitNoSuchDisk;
  }
  if (!options.summary) {
    std::printf("%s: %d disk%s\n", options.image, disks, disks == 1 ? "" : "s");
  }
  for (int k = 0; k < disks; ++k) {
    if (options.disk >= 0 && k != options.disk) continue;
    if (!image.selectDisk(k)) {
      std::fprintf(stderr, "d88info: %s: disk %d cannot be read\n",
                   options.image, k);
      return kExitCannotOpen;
    }
    if (options.summary) {
      showSummary(image, k);
    } else {
      showDisk(image, k);
    }
  }
  return kExitOk;
}
