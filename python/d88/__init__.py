"""Reads D88 floppy-disk images: the disks, tracks and sectors as d88mus
reads them, the forgiving reading of a damaged image as d88info shows it,
the music blocks d88mus cuts and the image ``d88edit fix`` writes.

    with d88.open("game.d88") as image:
        for disk in image.disks:
            print(disk.index, disk.name, disk.kind)
            for name, data in disk.music_blocks().items():
                ...

A source is a path (str or os.PathLike), a bytes-like object (bytes,
bytearray, memoryview: the image itself, read in place and not to be
changed while it is read), or a binary file object, read with seek() and
readinto() from where it stands (one that cannot seek, such as a pipe, is read whole first). No call prints; long calls release the GIL.
"""

from __future__ import annotations

import os
from typing import IO, List, Optional, Tuple, Union

from . import _d88
from ._d88 import Disk as Disk
from ._d88 import Finding as Finding
from ._d88 import Image as Image
from ._d88 import Reading as Reading
from ._d88 import Record as Record
from ._d88 import Track as Track

__all__ = [
    "Disk", "Error", "Finding", "FormatError", "Image", "Reading", "Record",
    "RepairError", "Source", "Track", "__version__", "extract_music", "fix",
    "open", "read_forgiving",
]

__version__: str = _d88.__version__

Source = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]", bytearray,
               memoryview, IO[bytes]]


class Error(ValueError):
    """An image d88 cannot take: the base of its own errors."""


class FormatError(Error):
    """The source holds no D88 disk (d88info's "not a D88 image")."""


class RepairError(Error):
    """fix() refused the image; the message says why."""


_Parts = Tuple[Optional[bytes], object, object, int, bytes]


def _parts(source: Source) -> _Parts:
    """The source as the compiled calls take it: (path, data, file, base,
    the path as d88info shows it)."""
    if isinstance(source, (str, os.PathLike)):
        path = os.fsencode(os.fspath(source))
        return path, None, None, 0, path
    if isinstance(source, (bytes, bytearray, memoryview)):
        # Bytes as they stand in memory (a non-contiguous view is refused).
        return None, memoryview(source).cast("B"), None, 0, b""
    if hasattr(source, "readinto") and hasattr(source, "seek"):
        if not source.seekable():
            # A pipe or a socket: read whole, once.
            return None, source.read(), None, 0, b""
        return None, None, source, source.tell(), b""
    raise TypeError("a source is a path, a bytes-like object or a binary file object, "
                    f"not {type(source).__name__}")


def open(source: Source) -> Image:  # noqa: A001 - shaped like zipfile's and tarfile's
    """Opens an image as d88mus reads it (the strict reading).

    Image.disks holds its disks. Use it as a context manager, or call
    close(). Raises FileNotFoundError (or the OSError the system gives) when
    a path cannot be opened, FormatError when the source holds no D88 disk,
    OSError with the offset when a read fails.
    """
    path, data, file, base, _ = _parts(source)
    return _d88.open_image(path, data, file, base)


def read_forgiving(source: Source) -> Reading:
    """The forgiving reading of an image, as d88info shows it: Reading.disks
    as it finds them, Reading.findings what it found odd, and to_json() the
    document of ``d88info --json``. Raises as open() does."""
    path, data, file, base, shown = _parts(source)
    return _d88.read_forgiving(path, data, file, base, shown)


def extract_music(source: Source, dest: Union[str, "os.PathLike[str]"] = ".",
                  kind: Optional[str] = None) -> List[str]:
    """Writes the music blocks of every disk into the folder dest, as d88mus
    writes them into the current folder: MUS00 ... MUS06 of a Disk A, MUS07
    of a Disk B, each to a temporary file renamed over its name (never
    through a link, never over the image). kind ("disk-a" or "disk-b")
    forces the kind of every disk, as d88mus's DiskNo 1 or 2.

    Returns the paths written, each once, in the order first written. When
    a read or a write fails the work goes on, as d88mus's does, and the
    first failure is raised at the end (an OSError). When nothing was
    written, a source that holds no D88 disk raises FormatError (the image
    is judged only then, so that the cut costs what d88mus's does).
    """
    path, data, file, base, _ = _parts(source)
    folder = os.fsencode(os.fspath(dest))
    prefix = os.path.join(folder, b"")
    written = _d88.extract_music(path, data, file, base, prefix, kind)
    return [os.fsdecode(p) for p in written]


def fix(source: Source, dedupe: bool = False) -> bytes:
    """The image ``d88edit fix`` writes (with dedupe, ``fix --dedupe``): the
    disks of the forgiving reading, framed as the strict reading reads them.
    Raises RepairError with the reason when it refuses the image, and as
    open() does."""
    path, data, file, base, _ = _parts(source)
    return _d88.fix(path, data, file, base, dedupe)
