// repair.h: the forgiving reading of an image (d88/forgiving.h) as disks to
// write (d88/writer.h): what `d88edit fix` writes, and what its fuzz target
// checks.

#ifndef D88MUS_EDIT_REPAIR_H_
#define D88MUS_EDIT_REPAIR_H_

#include <string>
#include <vector>

#include "d88/forgiving.h"
#include "d88/reader.h"
#include "d88/writer.h"

namespace d88edit {

// Kinds whose repair changes how the image is framed (its header, sizes,
// entries, counts, where records end, what follows the last disk); the
// others describe records, which are kept as they are.
bool isFraming(d88::forgiving::FindingKind kind);

// The disks of reading (made from reader) as disks to write: each disk's
// name, reserved bytes, write protect and media as stored; each present
// track's records with their IDs, flags, reserved bytes and data, the data of a record that runs past its
// track's end cut at that end, and cut where the image ends. Tracks that
// share their records are written once, as the track that keeps them;
// stray entries are absent; a cylinder-indexed disk's track i is written
// as track 2i. Refuses, with the reason in *why and
// false, an implausible image, one of more than 64 disks, a reading that
// failed or kept fewer records than it found, or one whose copy would pass kMaxImageSize (counted before
// anything is copied, so memory stays within the image size bound).
bool repairedDisks(const d88::forgiving::Reading& reading, d88::Reader& reader,
                   std::vector<d88::WriteDisk>* out, std::string* why);

// Whether `d88edit fix` writes an image from reading (made from reader):
// repairedDisks makes its disks. The one rule of every hint that points at
// fix (d88edit's refusals, d88info's disks that the strict reading takes
// otherwise). Copies the disks to find out, and lets them go.
bool fixWrites(const d88::forgiving::Reading& reading, d88::Reader& reader);

// Disks [first, last) of reading as disks to write, as repairedDisks
// makes them, whatever their number: split's disks past the 64th.
bool copyDisks(const d88::forgiving::Reading& reading, d88::Reader& reader,
               size_t first, size_t last, std::vector<d88::WriteDisk>* out,
               std::string* why);

// fix --dedupe: on each track, removes records that repeat an earlier one
// exactly (ID, flags, reserved bytes, data), and puts the first sound copy
// (status normal) of an ID before its flagged first copy. One line per
// track it changed, saying so. Throws std::bad_alloc when memory runs out.
std::vector<std::string> dedupe(std::vector<d88::WriteDisk>* disks);

// Why an image of more than 64 disks is refused, pointing at split.
std::string past64Text(const d88::forgiving::Reading& reading);

}  // namespace d88edit

#endif  // D88MUS_EDIT_REPAIR_H_
