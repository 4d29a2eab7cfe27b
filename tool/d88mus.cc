#include "tool/d88mus.h"

#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "cli/cli.h"
#include "d88/disk.h"
#include "d88/reader.h"
#include "d88/source.h"
#include "d88/music.h"

namespace d88mus {
namespace {

using d88::music::DiskKind;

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
static_assert(d88::music::kBufferSize <= kSectorBufferSize,
              "one disk's blocks fit the sector buffer");

// Why an output name is refused when it is the image itself.
constexpr char kIsTheImage[] = "it is the image being read";

// The program-wide objects: the image file, the one reader, the buffer that
// every sector read goes through and the streams that messages go to.
d88::FileSource imageFile;
d88::Reader reader;
uint8_t SectorBuffer[kSectorBufferSize];
std::FILE* progress = stdout;
std::FILE* messages = stderr;

// Writes a message. The progress lines written so far go out first, so that
// the two streams keep their order when they go to one place (2>&1).
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
// Progress is best-effort: a failed write to it is kept by cli for the
// check at exit, and the work goes on.
void message(const char* format, ...) {
  cli::flush(progress);
  va_list args;
  va_start(args, format);
  cli::vprint(messages, format, args);
  va_end(args);
}

// Writes the file name by replacing the name (cli::replaceFile): a link or
// FIFO of that name is replaced, never written through, and a failed write
// leaves the old file as it was. A name that is the image itself (links
// followed) is refused, so that the image is never overwritten. No sync:
// the image stays, so a file a crash of the machine loses is made again by
// a second run, and a sync a file would cost more than all the rest.
bool writeFile(const char* name, const uint8_t* data, size_t size) {
  if (imageFile.isSameFile(name)) {
    message("%s: cannot write: %s\n", name, kIsTheImage);
    return false;
  }
  const int error = cli::replaceFile(name, data, size, /*sync=*/false);
  if (error != 0) {
    message("%s: cannot write: %s\n", name, std::strerror(error));
    return false;
  }
  return true;
}

// Handles disk: says what it was taken for and writes each block whose run
// yielded bytes. Returns false when an output file could not be written.
bool processDisk(const d88::DiskHeader& header, DiskKind forcedKind) {
  const d88::music::DiskBlocks disk =
      d88::music::extractDisk(reader, header, forcedKind, SectorBuffer);
  if (disk.kind == DiskKind::kNone) return true;
  message("%s %s", d88::music::kindName(disk.kind), kRecognised);
  bool ok = true;
  char note[64];
  for (int i = 0; i < disk.count; ++i) {
    const d88::music::Block& block = disk.blocks[i];
    if (!block.written()) continue;  // nothing read: no file, no word
    const char* name = block.place->name;
    cli::print(progress, "cutting ... %s\n", name);
    if (d88::music::shortfallNote(block, note, sizeof(note))) {
      message("%s: %s\n", name, note);
    }
    if (!writeFile(name, block.data, static_cast<size_t>(block.size))) {
      ok = false;
    }
  }
  return ok;
}

int usage(const char* program) {
  message("Usage: %s [d88file] (DiskNo.)\n", program);
  return 1;
}

}  // namespace

int run(int argc, char** argv, std::FILE* out, std::FILE* err,
        const RunHooks& hooks) {
  progress = out;
  messages = err;
  // With no words at all (which Linux hands over as one empty word) the
  // usage shows the program's own name.
  const char* program = argc > 0 && argv[0] != nullptr && argv[0][0] != '\0'
                            ? argv[0]
                            : kProgramName;
  if (argc < 2 || argc > 3) return usage(program);

  DiskKind forcedKind = DiskKind::kNone;
  if (argc == 3) {
    // Only the first character counts: "17" is 1, "2x" is 2.
    const int digit = argv[2][0] - '0';
    if (digit != 1 && digit != 2) return usage(program);
    forcedKind = static_cast<DiskKind>(digit);
  }

  const char* path = argv[1];
  if (imageFile.open(path) != d88::Status::kOk) {
    message("%s", kCannotOpen);
    return 1;
  }
  d88::ByteSource* source = &imageFile;
  if (hooks.source != nullptr) source = hooks.source(imageFile, hooks.context);
  reader.open(*source);

  int status = 0;
  bool readErrorReported = false;
  const int disks = reader.diskCount();
  for (int i = 0; i <= disks; ++i) {
    // A read error is reported once, after the disk (or the directory) whose
    // read failed; the disks that can still be read are handled all the same.
    if (reader.readError() != 0 && !readErrorReported) {
      message("%s: cannot read: %s\n", path, std::strerror(reader.readError()));
      readErrorReported = true;
      status = 1;
    }
    if (i == disks) break;
    // A disk whose header cannot be read is one with no tracks.
    d88::DiskHeader header;
    if (reader.readDisk(i, &header) != d88::Status::kOk) header = d88::DiskHeader{};
    if (!processDisk(header, forcedKind)) status = 1;
  }
  reader.close();
  imageFile.close();
  return status;
}

}  // namespace d88mus
