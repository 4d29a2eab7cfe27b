// view.h: what d88info shows of an image, gathered once and then written
// as text (full or summary) or as one JSON document.

#ifndef D88MUS_INFO_VIEW_H_
#define D88MUS_INFO_VIEW_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "d88/forgiving.h"
#include "d88/reader.h"
#include "d88/yield.h"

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

// A disk of the reading and what it yields to d88mus (its blocks' bytes
// are not kept: the views show how many there are).
struct DiskView {
  const d88::forgiving::Disk* disk;
  d88::music::DiskYield yield;
};

struct ImageView {
  std::string path;  // as given
  d88::forgiving::Reading reading;
  std::vector<DiskView> disks;
  // The kind every disk is handled as (d88mus's DiskNo); kNone: its own.
  d88::music::DiskKind forced = d88::music::DiskKind::kNone;
  // d88edit fix would write the image (d88::repairWrites), asked
  // by readImage only when a disk is taken otherwise by the strict
  // reading: the text views then end such a disk with the fix to run.
  bool fixWrites = false;
  // A read that failed: the system's error number (0: none) and the first
  // byte that did not arrive. The views then say so, after what was read
  // before it (see readImage).
  int readError = 0;
  uint64_t readErrorOffset = 0;
};

// The yield of each disk of the reading (d88/yield.h): its first sector
// both ways, and the music blocks of its kind (forced, else as the
// forgiving reading recognises it) as d88mus reads them.
void gatherDisks(d88::Reader& reader, ImageView* view);

// Reads the image from source into view: the forgiving reading, then
// gatherDisks, then fixWrites. When a read fails, in either, the view keeps
// what the library's rule leaves (d88::music::keepBefore: the disks that end at
// or before the first byte that did not arrive, with their findings); readError
// and readErrorOffset say where. False when memory ran out.
bool readImage(d88::ByteSource& source, ImageView* view);

// Whether the reading holds no D88 disk: none at all, or a first header
// judged implausible. Such a file is "not a D88 image" to d88info and to
// the npm package.
bool holdsNoDisk(const d88::forgiving::Reading& reading);
// What is said of such a file: "not a D88 image", and ": the file is empty"
// after it when it is.
std::string noDiskText(const d88::forgiving::Reading& reading);

// Where the views write: called with pieces of the output in order, a disk
// (or a finding) at a time, so that the output is never held whole.
using Sink = std::function<void(const std::string&)>;

// Whether the strict reading (d88mus's) takes dv otherwise than the
// forgiving one: no disk of its index at its offset, another first sector,
// or a track it finds absent, unreachable or of another record count.
bool strictDiffers(const DiskView& dv);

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

// text (whole lines, as the views hand them to the sink) for a terminal of
// width columns: a line longer than width is folded at spaces, the rest
// going on lines indented by the line's own indent and four spaces more; a
// word longer than the room stays whole. A width below kMinFoldWidth is
// taken as kMinFoldWidth. The text views fold only for a terminal, so that
// what a pipe or a file gets keeps one finding to a line.
constexpr size_t kMinFoldWidth = 40;
std::string folded(const std::string& text, size_t width);

}  // namespace info

#endif  // D88MUS_INFO_VIEW_H_
