// d88/d88.h: the D88 library, one include for all of it.
//
// The values of an image (disk.h), the byte sources it is read from
// (source.h), the strict reading (reader.h) and its runs of sectors
// (run.h), the forgiving reading that names an image's quirks
// (forgiving.h), the writer (writer.h), the repair that writes the
// forgiving reading's disks (repair.h), what a music disk is (music.h) and
// what a disk of a reading yields to d88mus (yield.h). The library prints
// nothing and throws nothing: every call reports what happened.
//
// The older object with a selected disk, d88/d88_image.h, is kept for the
// callers who use it and is not included here.

#ifndef D88_D88_H_
#define D88_D88_H_

#include "d88/disk.h"
#include "d88/export.h"
#include "d88/forgiving.h"
#include "d88/music.h"
#include "d88/reader.h"
#include "d88/repair.h"
#include "d88/run.h"
#include "d88/source.h"
#include "d88/writer.h"
#include "d88/yield.h"

#endif  // D88_D88_H_
