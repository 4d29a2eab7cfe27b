"""What the tests of d88 share: the project's programs (from the build
folder D88_BUILD, which tools/test.sh sets), the images they are checked on
(the sample program's and small ones built here), and the programs' own
answers to compare with."""

from __future__ import annotations

import json
import os
import struct
import subprocess
from pathlib import Path
from typing import Dict, List, Optional, Sequence, Tuple

import pytest

ROOT = Path(__file__).resolve().parents[2]

# ---- Images built in code ----

DISK_A_SIGNATURE = (203, b"S E L E C T   V 2 - M O D E ! !  ")
DISK_B_SIGNATURE = (98, b"S E T   N 8 8 - M O D E ! !")

# (c, h, r, n, data, status, deleted, density)
Rec = Tuple[int, int, int, int, bytes, int, int, int]


def pattern(tag: int, c: int, h: int, r: int, size: int) -> bytes:
    """Sector data that differs from disk to disk and sector to sector."""
    return bytes((tag * 31 + c * 7 + h * 3 + r * 11 + i) & 0xFF for i in range(size))


def record(c: int, h: int, r: int, n: int = 1, data: Optional[bytes] = None,
           status: int = 0, deleted: int = 0, density: int = 0, tag: int = 0) -> Rec:
    return (c, h, r, n, pattern(tag, c, h, r, 128 << n) if data is None else data,
            status, deleted, density)


def standard_track(track: int, tag: int = 0, sectors: int = 16) -> List[Rec]:
    return [record(track // 2, track % 2, r, tag=tag) for r in range(1, sectors + 1)]


def disk_bytes(tracks: Dict[int, List[Rec]], name: bytes = b"", media: int = 0,
               write_protect: int = 0) -> bytes:
    """One disk as the D88 layout has it: a 688-byte header, then the
    tracks in index order, each record a 16-byte header and its data."""
    body = bytearray()
    table = [0] * 164
    for index in sorted(tracks):
        table[index] = 688 + len(body)
        recs = tracks[index]
        for (c, h, r, n, data, status, deleted, density) in recs:
            body += struct.pack("<4BHBBB5xH", c, h, r, n, len(recs), density, deleted,
                                status, len(data)) + data
    header = (name.ljust(16, b"\0")[:16] + bytes(10) + bytes([write_protect, media])
              + struct.pack("<I", 688 + len(body)) + struct.pack("<164I", *table))
    assert len(header) == 688
    return header + bytes(body)


def music_disk(kind: str, tag: int = 0, name: bytes = b"") -> Dict[int, List[Rec]]:
    """Tracks 0-4 of a music disk of kind ('a', 'b', 'ab' or ''), whose
    first sector carries the signatures asked for."""
    tracks = {t: standard_track(t, tag) for t in range(5)}
    first = bytearray(tracks[0][0][4])
    for letter, (at, text) in (("a", DISK_A_SIGNATURE), ("b", DISK_B_SIGNATURE)):
        if letter in kind:
            first[at:at + len(text)] = text
    c, h, r, n, _, status, deleted, density = tracks[0][0]
    tracks[0][0] = (c, h, r, n, bytes(first), status, deleted, density)
    return tracks


# ---- The programs ----

class Programs:
    """The project's programs in the build folder, run as a user runs them."""

    def __init__(self, build: Path) -> None:
        self.build = build
        self.d88mus = build / "tool" / "d88mus"
        self.d88info = build / "info" / "d88info"
        self.d88edit = build / "edit" / "d88edit"
        self.sample = build / "sample" / "d88mus_sample"
        self.benchimages = build / "bench" / "d88mus_benchimages"

    def run(self, *args: object, cwd: Optional[Path] = None) -> subprocess.CompletedProcess:
        return subprocess.run([str(a) for a in args], cwd=cwd, capture_output=True)

    def info_json(self, image: Path, *options: str) -> str:
        done = self.run(self.d88info, "--json", *options, image)
        return done.stdout.decode("utf-8")

    def mus_files(self, image: Path, out: Path, disk_no: Optional[str] = None) -> Dict[str, bytes]:
        """The files d88mus writes into the empty folder out."""
        out.mkdir()
        args: List[object] = [self.d88mus, image.resolve()]
        if disk_no is not None:
            args.append(disk_no)
        self.run(*args, cwd=out)
        return {p.name: p.read_bytes() for p in sorted(out.iterdir())}


@pytest.fixture(scope="session")
def programs() -> Programs:
    build = os.environ.get("D88_BUILD")
    if not build:
        pytest.fail("D88_BUILD names no build folder: run the tests through tools/test.sh")
    found = Programs(Path(build))
    for p in (found.d88mus, found.d88info, found.d88edit, found.sample):
        if not p.is_file():
            pytest.fail(f"{p} is missing: build the project first")
    return found


@pytest.fixture(scope="session")
def images(programs: Programs, tmp_path_factory: pytest.TempPathFactory) -> Dict[str, Path]:
    """The images every call is checked on, by name."""
    folder = tmp_path_factory.mktemp("images")
    made: Dict[str, Path] = {}
    for name, option in (("sample", None), ("damaged", "--damaged"), ("quirks", "--quirks")):
        path = folder / f"{name}.d88"
        programs.run(programs.sample, *([option] if option else []), path)
        assert path.is_file()
        made[name] = path

    def write(name: str, data: bytes) -> None:
        made[name] = folder / f"{name}.d88"
        made[name].write_bytes(data)

    # Disk A, Disk B, both signatures, neither; protected, 2HD, a name in
    # Shift_JIS (katakana), one with bytes that do not decode.
    write("mixed", disk_bytes(music_disk("a", 1), name=b"ALPHA")
          + disk_bytes(music_disk("b", 2), name=b"\xb2\xdd\xc4\xde", media=0x20,
                       write_protect=0x10)
          + disk_bytes(music_disk("ab", 3), name=b"\x81\x40\xff\x80", media=0x10)
          + disk_bytes(music_disk("", 4), name=b"PLAIN", media=0x77, write_protect=0x03))
    # A Disk B whose block falls short: track 0 ends after R 12, R 10 is
    # flagged, and single density and a deleted mark elsewhere.
    short = music_disk("b", 5)
    short[0] = short[0][:12]
    c, h, r, n, data, _, _, _ = short[0][9]
    short[0][9] = (c, h, r, n, data, 0xB0, 0x10, 0x40)
    short[3][2] = record(1, 1, 3, n=2, status=0xE0, density=0x40)
    short[4][5] = record(2, 0, 6, deleted=0x01, density=0x07)  # bytes of no known value
    write("short", disk_bytes(short, name=b"SHORT B"))
    # A duplicate sector and a flagged first copy: what fix --dedupe mends.
    dup = music_disk("a", 6)
    dup[1].insert(3, dup[1][2])
    flagged = dup[2][4]
    dup[2][4] = flagged[:5] + (0xB0,) + flagged[6:]
    dup[2].append(flagged)
    write("duplicates", disk_bytes(dup, name=b"DUPES"))
    return made


def all_images(images: Dict[str, Path]) -> Sequence[Path]:
    return list(images.values())


def parse_json(text: str) -> dict:
    return json.loads(text)
