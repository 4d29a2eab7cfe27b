#include "tool/d88mus.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "image/d88_image.h"
#include "tool/music_disk.h"

namespace d88mus {
namespace {

// Shift_JIS texts.
// "ファイルをオープンできません.\n" (cannot open the file)
constexpr char kCannotOpen[] =
    "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xF0\x83\x49\x81\x5B\x83\x76\x83\x93"
    "\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1.\n";
// "を認識しました.\n" (... recognised), after the kind's name.
constexpr char kRecognised[] =
    "\x82\xF0\x94\x46\x8E\xAF\x82\xB5\x82\xDC\x82\xB5\x82\xBD.\n";

static_assert(sizeof(kCannotOpen) - 1 == 30, "open-failure message bytes");
static_assert(sizeof(kRecognised) - 1 == 16, "recognition message tail");

constexpr char kProgramName[] = "d88mus";
constexpr int kSectorBufferSize = 0x50000;

// The program-wide objects: the one reader and the buffer that every sector
// read goes through, and the streams that messages go to.
d88::D88Image image;
uint8_t SectorBuffer[kSectorBufferSize];
std::FILE* progress = stdout;
std::FILE* messages = stderr;

enum class Extraction { kNothingRead, kWritten, kWriteFailed };

// Writes a message. The progress lines written so far go out first, so that
// the two streams keep their order when they go to one place (2>&1).
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void message(const char* format, ...) {
  std::fflush(progress);
  va_list args;
  va_start(args, format);
  std::vfprintf(messages, format, args);
  va_end(args);
}

void reportWriteFailure(const char* name, int error) {
  message("%s: cannot write: %s\n", name, std::strerror(error));
}

bool writeFile(const char* name, const uint8_t* data, size_t size) {
  errno = 0;
  std::FILE* out = std::fopen(name, "wb");
  if (out == nullptr) {
    reportWriteFailure(name, errno);
    return false;
  }
  const size_t written = size > 0 ? std::fwrite(data, 1, size, out) : 0;
  const int writeError = errno;
  if (std::fclose(out) != 0) {
    reportWriteFailure(name, errno);
    return false;
  }
  if (written != size) {
    reportWriteFailure(name, writeError != 0 ? writeError : EIO);
    return false;
  }
  return true;
}

// Reads skip + length bytes of sectors from c, h, r, n on track and writes
// the length bytes from byte skip to the file name. A run that yields no
// bytes writes nothing and says nothing; a short run writes only the bytes
// that were read, and says so.
Extraction extractFile(const char* name, int track, int c, int h, int r, int n,
                       int skip, int length) {
  const int got =
      image.readSectors(track, c, h, r, n, SectorBuffer, skip + length);
  if (got == 0) return Extraction::kNothingRead;
  std::fprintf(progress, "cutting ... %s\n", name);
  int size = got - skip;
  if (size < 0) size = 0;
  if (size < length) {
    message("%s: only %d of %d bytes could be read\n", name, size, length);
  }
  return writeFile(name, SectorBuffer + skip, static_cast<size_t>(size))
             ? Extraction::kWritten
             : Extraction::kWriteFailed;
}

Extraction extractSlot(const char* name, const ExtractionSlot& slot) {
  return extractFile(name, slot.track, slot.track / 2, slot.track % 2,
                     slot.sector, kSizeCode, 0, slot.length);
}

// Handles the selected disk. Returns false when an output file could not be
// written.
bool processDisk(int forcedKind) {
  const int got =
      image.readSector(0, 0, 0, 1, 1, SectorBuffer, kFirstSectorSize);
  DiskKind kind = static_cast<DiskKind>(forcedKind);
  if (kind == DiskKind::kNone) kind = recognize(SectorBuffer, got);

  bool ok = true;
  switch (kind) {
    case DiskKind::kDiskA: {
      message("Disk A %s", kRecognised);
      char name[16];
      for (int row = 0; kDiskATable[row].sector != 0; ++row) {
        std::snprintf(name, sizeof(name), "MUS%02d", row);
        if (extractSlot(name, kDiskATable[row]) == Extraction::kWriteFailed) {
          ok = false;
        }
      }
      break;
    }
    case DiskKind::kDiskB:
      message("Disk B / User Disk %s", kRecognised);
      if (extractSlot(kDiskBFileName, kDiskBSlot) == Extraction::kWriteFailed) {
        ok = false;
      }
      break;
    case DiskKind::kNone:
      break;
  }
  return ok;
}

int usage(const char* program) {
  message("Usage: %s [d88file] (DiskNo.)\n", program);
  return 1;
}

}  // namespace

int run(int argc, char** argv, std::FILE* out, std::FILE* err) {
  progress = out;
  messages = err;
  // With no words at all (which Linux hands over as one empty word) the
  // usage shows the program's own name.
  const char* program = argc > 0 && argv[0] != nullptr && argv[0][0] != '\0'
                            ? argv[0]
                            : kProgramName;
  if (argc < 2 || argc > 3) return usage(program);

  int forcedKind = 0;
  if (argc == 3) {
    // Only the first character counts: "17" is 1, "2x" is 2.
    forcedKind = argv[2][0] - '0';
    if (forcedKind != 1 && forcedKind != 2) return usage(program);
  }

  if (!image.open(argv[1])) {
    message("%s", kCannotOpen);
    return 1;
  }

  int status = 0;
  const int disks = image.diskCount();
  for (int i = 0; i < disks; ++i) {
    image.selectDisk(i);
    image.setSectorRange(1, 16);
    if (!processDisk(forcedKind)) status = 1;
  }
  return status;
}

}  // namespace d88mus
