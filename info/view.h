// view.h: what d88info shows of an image, gathered once and then written
// as text (full or summary) or as one JSON document.

#ifndef D88MUS_INFO_VIEW_H_
#define D88MUS_INFO_VIEW_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "d88/forgiving.h"
#include "d88/reader.h"
#include "musicdisk/music_disk.h"

namespace info {

// Caps of what is written, whatever the image: the R numbers (text) and
// records (JSON) listed per track, and the findings of one kind listed per
// disk and track; the rest are counted ("... and N more"). Records::kAll
// lifts the first cap: every record the reading keeps is listed (at most
// d88::forgiving::kMaxKeptRecords over the image).
constexpr size_t kListedRecords = 64;
constexpr uint64_t kListedFindings = 10;
enum class Records { kCapped, kAll };

// The layout of the JSON document, its "schema" member: raised when a
// member changes its meaning or goes away, not when one is added.
constexpr int kJsonSchema = 1;

// One sector of a music block, as d88mus would read it.
struct BlockSector {
  int track;
  int r;
  enum class State { kPresent, kMissing, kShort, kFlagged } state;
  int got;          // data bytes there (kShort)
  uint8_t status;   // the status byte (kFlagged: not normal, or
  uint8_t deleted;  // the deleted-data byte is not 0)
};

struct MusicBlock {
  char name[8];
  const musicdisk::BlockPlace* place;  // its name, start and length
  std::vector<BlockSector> sectors;  // each sector of the block, in order
  int bytes;  // what d88mus writes: whole sectors up to the first bad one
};

// What the first sector (track 0, C 0, H 0, R 1, N 1) carries.
struct FirstSector {
  int got = 0;  // bytes delivered, 0 when absent
  bool diskA = false;
  bool diskB = false;
  musicdisk::DiskKind kind = musicdisk::DiskKind::kNone;
};

struct DiskView {
  const d88::forgiving::Disk* disk;
  FirstSector first;   // as the forgiving reading finds it
  FirstSector strict;  // as the strict reading (d88mus) finds it
  std::vector<MusicBlock> blocks;
};

struct ImageView {
  std::string path;  // as given
  d88::forgiving::Reading reading;
  std::vector<DiskView> disks;
  // A read that failed: the system's error number (0: none) and the first
  // byte that did not arrive. The views then say so, after what was read
  // before it (see readImage).
  int readError = 0;
  uint64_t readErrorOffset = 0;
};

// Reads the first sector of each disk of the reading, both ways, and the
// music blocks of its kind (as the forgiving reading recognises it) as
// d88mus would read them: through the strict reading.
void gatherDisks(d88::Reader& reader, ImageView* view);

// Reads the image from source into view: the forgiving reading, then
// gatherDisks. When a read fails, in either, the view keeps only the disks
// that end at or before the first byte that did not arrive, with their
// findings (the image's own findings go too), so that nothing shown is
// built from bytes that did not arrive; readError and readErrorOffset say
// where. False when memory ran out.
bool readImage(d88::ByteSource& source, ImageView* view);

// Whether the reading holds no D88 disk: none at all, or a first header
// judged implausible. Such a file is "not a D88 image" to d88info and to
// the npm package.
bool holdsNoDisk(const d88::forgiving::Reading& reading);

// Where the views write: called with pieces of the output in order, a disk
// (or a finding) at a time, so that the output is never held whole.
using Sink = std::function<void(const std::string&)>;

// The text views; disk < 0 shows every disk and the image's own findings
// (those whose disk index names no disk of the reading, shown as "image").
void fullText(const ImageView& view, int disk, const Sink& sink,
              Records listed = Records::kCapped);
void summaryText(const ImageView& view, int disk, const Sink& sink);
// The JSON document, laid out as nlohmann::json's dump(1); the image's own
// findings have "disk": null; a failed read adds "error" (its offset and
// message).
void jsonText(const ImageView& view, int disk, const Sink& sink,
              Records listed = Records::kCapped);
// The same document whole, as one string: for the bindings, which hand it
// over at once.
std::string jsonDocument(const ImageView& view, int disk = -1,
                         Records listed = Records::kCapped);

}  // namespace info

#endif  // D88MUS_INFO_VIEW_H_
