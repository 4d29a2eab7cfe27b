// musicdisk/music_disk.h: the older spelling of d88/music.h, kept for the
// callers not yet moved to it (the page's glue, d88edit's test); it goes
// when they include d88/music.h (or d88/yield.h).

#ifndef D88MUS_MUSICDISK_MUSIC_DISK_H_
#define D88MUS_MUSICDISK_MUSIC_DISK_H_

#include "d88/music.h"

namespace musicdisk = d88::music;

#endif  // D88MUS_MUSICDISK_MUSIC_DISK_H_
