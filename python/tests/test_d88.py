"""Every call of d88 against what d88mus, d88info and `d88edit fix` give on
the same images, the sources it takes, and the errors it raises."""

from __future__ import annotations

import errno
import io
import json
import os
import re
import struct
import threading
from pathlib import Path
from typing import Dict, List, Optional

import pytest

import d88
from conftest import ROOT, Programs, disk_bytes, music_disk

KINDS = [(None, None), ("disk-a", "1"), ("disk-b", "2")]


def escaped(raw: bytes) -> str:
    """A name as d88info's JSON shows it: printable ASCII as it is, a
    backslash doubled, every other byte as \\xNN."""
    out = []
    for b in raw:
        if b == 0x5C:
            out.append("\\\\")
        elif 0x20 <= b < 0x7F:
            out.append(chr(b))
        else:
            out.append(f"\\x{b:02X}")
    return "".join(out)


def media_of(disk_json: dict) -> object:
    return disk_json["media_name"] if disk_json["media_name"] is not None else disk_json["media"]


def files_of(disks: List[d88.Disk], kind: Optional[str]) -> Dict[str, bytes]:
    """The files d88mus leaves when it writes each disk's blocks in turn."""
    files: Dict[str, bytes] = {}
    for disk in disks:
        files.update(disk.music_blocks(kind))
    return files


# ---- open(): the strict reading, as d88mus reads the image ----

@pytest.mark.parametrize("kind,disk_no", KINDS)
def test_music_blocks_are_the_files_d88mus_writes(programs: Programs, images: Dict[str, Path],
                                                  tmp_path: Path, kind: Optional[str],
                                                  disk_no: Optional[str]) -> None:
    for name, image in images.items():
        expected = programs.mus_files(image, tmp_path / f"{name}-d88mus", disk_no)
        with d88.open(image) as opened:
            assert files_of(list(opened.disks), kind) == expected, name
        # extract_music writes the same files, and says which.
        dest = tmp_path / f"{name}-python"
        dest.mkdir()
        written = d88.extract_music(image, dest, kind)
        assert {p.name: p.read_bytes() for p in dest.iterdir()} == expected, name
        assert [Path(p).name for p in written] == sorted(expected), name
        assert all(Path(p).parent == dest for p in written)


def test_sample_yields_every_block_whole(images: Dict[str, Path]) -> None:
    with d88.open(images["sample"]) as image:
        (disk,) = image.disks
        blocks = disk.music_blocks()
    assert sorted(blocks) == [f"MUS0{i}" for i in range(7)]
    assert {len(b) for b in blocks.values()} == {2048}
    assert len(set(blocks.values())) == 7


def test_strict_disks_match_d88info(programs: Programs, images: Dict[str, Path]) -> None:
    for name, image in images.items():
        shown = json.loads(programs.info_json(image))
        by_index = {d["index"]: d for d in shown["disks"] if d["strict_same_offset"]}
        data = image.read_bytes()
        with d88.open(image) as opened:
            assert len(opened.disks) == shown["strict_disk_count"], name
            for disk in opened.disks:
                if disk.index not in by_index:
                    continue
                j = by_index[disk.index]
                assert (disk.offset, disk.size, disk.kind) == (
                    j["offset"], j["size_field"], j["strict_kind"]), name
                assert escaped(disk.raw_name) == j["name"]
                assert disk.media == media_of(j)
                assert disk.write_protected == (j["write_protect"] == 0x10)
                for t in j["tracks"]:
                    track = disk.tracks[t["index"]]
                    assert (track is not None) == (t["strict"]["status"] == "present"), name
                    if track is not None:
                        assert len(track.records) == t["strict"]["records"], name
                        for rec in track.records:
                            at = rec.offset + 16
                            assert rec.data == data[at:at + len(rec.data)]


def test_names_decode_from_shift_jis(images: Dict[str, Path]) -> None:
    with d88.open(images["mixed"]) as image:
        names = [(d.name, d.raw_name) for d in image.disks]
    assert names == [
        ("ALPHA", b"ALPHA"),
        ("\uff72\uff9d\uff84\uff9e", b"\xb2\xdd\xc4\xde"),  # half-width katakana
        ("\u3000\\xff\\x80", b"\x81\x40\xff\x80"),  # undecodable bytes escaped
        ("PLAIN", b"PLAIN"),
    ]


def test_header_fields(images: Dict[str, Path]) -> None:
    with d88.open(images["mixed"]) as image:
        got = [(d.kind, d.media, d.write_protected) for d in image.disks]
    assert got == [("disk-a", "2D", False), ("disk-b", "2HD", True),
                   ("disk-a", "2DD", False), (None, 0x77, False)]


def test_records_as_stored(images: Dict[str, Path]) -> None:
    with d88.open(images["short"]) as image:
        tracks = image.disks[0].tracks
    assert len(tracks) == 164
    assert [t.index for t in tracks if t is not None] == [0, 1, 2, 3, 4]
    assert tracks[5] is None
    flagged = tracks[0].records[9]
    assert (flagged.c, flagged.h, flagged.r, flagged.n) == (0, 0, 10, 1)
    assert (flagged.status, flagged.deleted, flagged.density) == (0xB0, True, "single")
    odd = tracks[3].records[2]
    assert (odd.r, odd.n, len(odd.data), odd.status, odd.density) == (3, 2, 512, 0xE0, "single")
    odd = tracks[4].records[5]
    assert (odd.deleted, odd.density) == (True, 7)
    plain = tracks[1].records[0]
    assert (plain.status, plain.deleted, plain.density, plain.count) == (0, False, "double", 16)


def chain_image(entries: List[int]) -> bytes:
    """A disk whose track entries lead into one chain of 65,535 empty
    records of the count 0xFFFF: the walks of the strict reading are as long
    as they can be."""
    chain = struct.pack("<4BHBBB5xH", 0, 0, 1, 1, 0xFFFF, 0, 0, 0, 0) * 65535
    table = list(entries) + [0] * (164 - len(entries))
    header = (b"CHAIN".ljust(16, b"\0") + bytes(12) + struct.pack("<I", 688 + len(chain))
              + struct.pack("<164I", *table))
    return header + chain


def test_tracks_of_one_start_share_their_records_and_are_bounded() -> None:
    with d88.open(chain_image([688] * 164)) as image:
        tracks = image.disks[0].tracks
        assert all(t is not None and t.records is tracks[0].records for t in tracks)
        assert len(tracks[0].records) == 65535
    with d88.read_forgiving(chain_image([688] * 164)) as reading:
        tracks = reading.disks[0].tracks
        kept = [t for t in tracks if t is not None]
        assert kept and all(t.records is kept[0].records for t in kept)
    # 164 walks from 164 places of the chain: more records than a disk's
    # tracks may hold.
    with d88.open(chain_image([688 + 16 * t for t in range(164)])) as image:
        with pytest.raises(d88.Error, match="more than 1048576 records"):
            image.disks[0].tracks


def test_read_sector(images: Dict[str, Path]) -> None:
    data = images["mixed"].read_bytes()
    with d88.open(images["mixed"]) as image:
        for disk in image.disks:
            for track in disk.tracks:
                for rec in track.records if track else ():
                    at = rec.offset + 16
                    assert disk.read_sector(rec.c, rec.h, rec.r) == data[at:at + len(rec.data)]
                    assert disk.read_sector(rec.c, rec.h, rec.r, rec.n) == rec.data
        disk = image.disks[0]
        for c, h, r, n in ((0, 0, 17, None), (0, 0, 1, 2), (40, 0, 1, None), (0, 2, 1, None),
                           (300, 0, 1, None)):
            with pytest.raises(KeyError):
                disk.read_sector(c, h, r, n)


def test_sources_give_the_same_image(images: Dict[str, Path], tmp_path: Path) -> None:
    image = images["mixed"]
    data = image.read_bytes()

    def summary(source: d88.Source) -> object:
        with d88.open(source) as opened:
            return [(d.offset, d.raw_name, d.music_blocks()) for d in opened.disks]

    expected = summary(str(image))
    assert summary(image) == expected
    assert summary(data) == expected
    assert summary(bytearray(data)) == expected
    assert summary(memoryview(data)) == expected
    assert summary(io.BytesIO(data)) == expected
    # A file object is read from where it stands.
    padded = tmp_path / "after-junk"
    padded.write_bytes(b"junk" * 100 + data)
    with padded.open("rb") as f:
        f.seek(400)
        assert summary(f) == expected
    assert d88.fix(io.BytesIO(data)) == d88.fix(image)
    # A file object that cannot seek is read whole.
    reader, writer = os.pipe()
    os.write(writer, data[:60000])
    os.close(writer)
    with os.fdopen(reader, "rb") as pipe:
        assert summary(pipe) == summary(data[:60000])
    with pytest.raises(TypeError):
        d88.open(memoryview(data)[::2])
    with pytest.raises(TypeError):
        d88.open(12)  # type: ignore[arg-type]


def test_closed_image_reads_no_more(images: Dict[str, Path]) -> None:
    with d88.open(images["sample"]) as image:
        disk = image.disks[0]
    assert image.closed
    for call in (lambda: disk.tracks, lambda: disk.music_blocks(), lambda: disk.read_sector(0, 0, 1)):
        with pytest.raises(ValueError):
            call()
    with pytest.raises(ValueError):
        d88.open(images["sample"]).disks[0].music_blocks(kind="disk-c")
    with d88.read_forgiving(images["sample"]) as reading:
        disk = reading.disks[0]
        assert disk.music_blocks()
    assert reading.closed
    with pytest.raises(ValueError):
        disk.music_blocks()
    assert json.loads(reading.to_json())["disks"]


# ---- read_forgiving(): the forgiving reading, as d88info shows it ----

def test_to_json_is_d88infos_document(programs: Programs, images: Dict[str, Path]) -> None:
    for name, image in images.items():
        reading = d88.read_forgiving(str(image))
        assert reading.to_json() == programs.info_json(image), name
        assert reading.to_json(all_records=True) == programs.info_json(image, "--all"), name
    assert json.loads(d88.read_forgiving(images["quirks"].read_bytes()).to_json())["image"] == ""
    # A path that is not UTF-8 is shown as d88info shows it.
    odd = images["quirks"].parent / os.fsdecode(b"odd-\xff.d88")
    odd.write_bytes(images["quirks"].read_bytes())
    assert d88.read_forgiving(odd).to_json() == programs.info_json(odd)
    odd.unlink()


def test_forgiving_disks_and_findings_match_d88info(programs: Programs,
                                                   images: Dict[str, Path]) -> None:
    for name, image in images.items():
        shown = json.loads(programs.info_json(image, "--all"))
        data = image.read_bytes()
        reading = d88.read_forgiving(image)
        assert len(reading.disks) == len(shown["disks"]), name
        for disk, j in zip(reading.disks, shown["disks"]):
            assert (disk.index, disk.offset, disk.size, disk.kind) == (
                j["index"], j["offset"], j["size"], j["kind"]), name
            assert escaped(disk.raw_name) == j["name"]
            assert disk.media == media_of(j)
            present = {t.index: t for t in disk.tracks if t is not None}
            assert sorted(present) == [t["index"] for t in j["tracks"]], name
            for t in j["tracks"]:
                track = present[t["index"]]
                assert track.offset == t["offset"]
                if t["shares_records_with"] is not None:
                    continue
                assert len(track.records) == t["record_count"]
                for rec, r in zip(track.records, t["records"]):
                    assert (rec.c, rec.h, rec.r, rec.n, rec.count, rec.status, rec.offset) == (
                        r["c"], r["h"], r["r"], r["n"], r["count"], r["status"], r["offset"])
                    assert rec.deleted == (r["deleted"] != 0)
                    assert rec.density == {0: "double", 0x40: "single"}.get(r["density"],
                                                                            r["density"])
                    at = rec.offset + 16
                    assert rec.data == data[at:at + r["data_size"]]
            # A sector by its ID: the first such record of the track that
            # holds its cylinder and head.
            for track in present.values():
                first: Dict[tuple, bytes] = {}
                for rec in track.records:
                    first.setdefault((rec.c, rec.h, rec.r, rec.n), rec.data)
                for (c, h, r, n), sector in first.items():
                    if 2 * c + h == track.index:
                        assert disk.read_sector(c, h, r, n) == sector, (name, c, h, r)
            # The blocks as d88info finds them: their bytes d88mus would write.
            blocks = disk.music_blocks()
            for b in j["music_blocks"]:
                assert len(blocks.get(b["name"], b"")) == b["bytes"], (name, b)
        fields = ("kind", "disk", "track", "record", "offset", "value", "expected", "message")
        got = sorted((tuple(getattr(f, k) for k in fields) for f in reading.findings), key=repr)
        want = sorted((tuple(f[k] for k in fields) for f in shown["findings"]), key=repr)
        assert got == want, name


@pytest.mark.parametrize("kind,disk_no", KINDS[1:])
def test_forgiving_blocks_of_a_forced_kind_are_d88infos(programs: Programs,
                                                       images: Dict[str, Path],
                                                       kind: str, disk_no: str) -> None:
    for name, image in images.items():
        shown = json.loads(programs.info_json(image, "--kind", disk_no))
        assert shown["forced_kind"] == kind
        for disk, j in zip(d88.read_forgiving(image).disks, shown["disks"]):
            blocks = disk.music_blocks(kind)
            assert sorted(blocks) == sorted(b["name"] for b in j["music_blocks"] if b["bytes"])
            for b in j["music_blocks"]:
                assert len(blocks.get(b["name"], b"")) == b["bytes"], (name, b)


def test_findings_of_the_quirks_sample(images: Dict[str, Path]) -> None:
    kinds = [(f.kind, f.level, f.disk, f.track)
             for f in d88.read_forgiving(images["quirks"]).findings]
    assert kinds == [("size-mismatch", "warning", 0, None), ("swapped-count", "warning", 0, 2),
                     ("crc-error", "damage", 0, 3), ("trailing-padding", "note", None, None)]


# ---- fix(): the image `d88edit fix` writes ----

@pytest.mark.parametrize("dedupe", [False, True])
def test_fix_is_d88edits_image(programs: Programs, images: Dict[str, Path], tmp_path: Path,
                               dedupe: bool) -> None:
    for name, image in images.items():
        out = tmp_path / f"{name}-fixed.d88"
        done = programs.run(programs.d88edit, "fix", image, "-o", out,
                            *(["--dedupe"] if dedupe else []))
        assert done.returncode == 0, done.stderr
        assert d88.fix(image, dedupe=dedupe) == out.read_bytes(), name
    assert d88.fix(images["duplicates"], dedupe=True) != d88.fix(images["duplicates"])


def test_fix_refusal_is_d88edits(programs: Programs, tmp_path: Path) -> None:
    # 65 disks: fix refuses an image of more than 64.
    many = tmp_path / "many.d88"
    many.write_bytes(disk_bytes({0: [(0, 0, 1, 1, bytes(256), 0, 0, 0)]}) * 65)
    done = programs.run(programs.d88edit, "fix", many, "-o", tmp_path / "out.d88")
    assert done.returncode != 0
    with pytest.raises(d88.RepairError) as raised:
        d88.fix(many)
    assert str(raised.value)
    assert f"not written: {raised.value}" in done.stderr.decode()
    assert isinstance(raised.value, d88.Error)


# ---- Errors ----

def test_errors_of_paths(tmp_path: Path) -> None:
    for call in (d88.open, d88.read_forgiving, d88.fix, d88.extract_music):
        with pytest.raises(FileNotFoundError) as raised:
            call(tmp_path / "missing.d88")  # type: ignore[operator]
        assert raised.value.errno == errno.ENOENT
        assert raised.value.filename == str(tmp_path / "missing.d88")
        with pytest.raises(IsADirectoryError):
            call(tmp_path)  # type: ignore[operator]
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    with pytest.raises(OSError, match="not a regular file"):
        d88.open(fifo)


@pytest.mark.parametrize("content,message", [
    (b"", "not a D88 image: the file is empty"),
    (b"short", "not a D88 image"),
    (b"plain text that is no disk at all\n" * 40, "not a D88 image"),
    (bytes([0xE5]) * 4096, "not a D88 image"),
])
def test_no_plausible_disk_is_a_format_error(programs: Programs, tmp_path: Path,
                                             content: bytes, message: str) -> None:
    path = tmp_path / "not.d88"
    path.write_bytes(content)
    done = programs.run(programs.d88info, path)
    assert done.returncode == 1 and b"not a D88 image" in done.stderr
    for call in (d88.open, d88.read_forgiving, d88.fix, d88.extract_music):
        for source in (path, content):
            with pytest.raises(d88.FormatError, match=f"^{message}$") as raised:
                call(source)  # type: ignore[operator]
            assert isinstance(raised.value, d88.Error)
            assert isinstance(raised.value, ValueError)


class FailingFile(io.BytesIO):
    """A file whose byte at fail_at cannot be read: a read that reaches it
    gives the bytes before it, the next one fails."""

    def __init__(self, data: bytes, fail_at: int) -> None:
        super().__init__(data)
        self.fail_at = fail_at

    def readinto(self, buffer: object) -> int:  # type: ignore[override]
        view = memoryview(buffer)  # type: ignore[arg-type]
        start = self.tell()
        if start == self.fail_at:
            raise OSError(errno.EIO, "Input/output error")
        if start < self.fail_at < start + len(view):
            view = view[:self.fail_at - start]
        return super().readinto(view)


def test_a_read_error_names_its_offset(images: Dict[str, Path]) -> None:
    data = images["mixed"].read_bytes()
    second = len(disk_bytes(music_disk("a", 1), name=b"ALPHA"))
    # Inside R 11 of the second disk's track 0, which its block MUS07 reads.
    fail_at = second + 688 + 272 * 10 + 40
    calls = [lambda f: d88.open(f).disks[1].tracks, d88.read_forgiving, d88.fix,
             lambda f: d88.extract_music(f, "/nonexistent-folder-of-no-one")]
    for call in calls:
        with pytest.raises(OSError) as raised:
            call(FailingFile(data, fail_at))
        assert raised.value.errno == errno.EIO
        assert re.search(f"\\boffset {fail_at}\\b", str(raised.value)), str(raised.value)
    # The disk before the failure is read whole.
    with d88.open(FailingFile(data, fail_at)) as image:
        assert image.disks[0].music_blocks() == d88.open(data).disks[0].music_blocks()
    # Another exception of the file object is raised as it is.

    class Broken(io.BytesIO):
        def readinto(self, buffer: object) -> int:  # type: ignore[override]
            raise RuntimeError("broken file object")

    with pytest.raises(RuntimeError, match="broken file object"):
        d88.open(Broken(data))

    class Wrong(io.BytesIO):
        def readinto(self, buffer: object) -> str:  # type: ignore[override]
            return "no count"

    with pytest.raises(TypeError, match="readinto"):
        d88.read_forgiving(Wrong(data))


def test_extract_music_writes_safely(images: Dict[str, Path], tmp_path: Path) -> None:
    dest = tmp_path / "out"
    dest.mkdir()
    # A link of a block's name is replaced, not written through.
    outside = tmp_path / "outside"
    outside.write_bytes(b"keep")
    (dest / "MUS00").symlink_to(outside)
    # The image itself under a block's name is refused; the rest is written.
    image = dest / "MUS03"
    image.write_bytes(images["sample"].read_bytes())
    with pytest.raises(OSError, match="it is the image being read") as raised:
        d88.extract_music(image, dest)
    assert raised.value.filename == str(dest / "MUS03")
    assert outside.read_bytes() == b"keep"
    assert not (dest / "MUS00").is_symlink()
    assert image.read_bytes() == images["sample"].read_bytes()
    assert sorted(p.name for p in dest.iterdir()) == [f"MUS0{i}" for i in range(7)]
    with pytest.raises(OSError) as raised:
        d88.extract_music(images["sample"], tmp_path / "no-such-folder")
    assert raised.value.errno == errno.ENOENT


def test_no_call_prints(images: Dict[str, Path], tmp_path: Path,
                        capfd: pytest.CaptureFixture[str]) -> None:
    for image in images.values():
        with d88.open(image) as opened:
            for disk in opened.disks:
                disk.music_blocks()
                disk.tracks
        reading = d88.read_forgiving(image)
        reading.to_json()
        d88.fix(image)
        d88.extract_music(image, tmp_path)
    for bad in (b"", b"x" * 1000):
        with pytest.raises(d88.Error):
            d88.read_forgiving(bad)
    assert capfd.readouterr() == ("", "")


def test_one_image_from_many_threads(images: Dict[str, Path]) -> None:
    with d88.open(images["mixed"]) as image:
        expected = [(d.music_blocks(), d.read_sector(1, 0, 5)) for d in image.disks]
    with d88.open(images["mixed"]) as image:
        results: List[object] = []

        def work() -> None:
            for _ in range(50):
                results.append([(d.music_blocks(), d.read_sector(1, 0, 5)) for d in image.disks])

        threads = [threading.Thread(target=work) for _ in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    assert len(results) == 200 and all(r == expected for r in results)


def test_version_is_the_librarys(programs: Programs) -> None:
    done = programs.run(programs.d88info, "--version")
    assert done.stdout.decode().split() == ["d88info", d88.__version__]


# ---- Images of your own: D88_IMAGES=FOLDER checks each *.d88 in it ----
# The suite builds its images in code; a collection is checked against the
# programs only when named.

OWN = Path(os.environ["D88_IMAGES"]) if os.environ.get("D88_IMAGES") else None
REAL = sorted(OWN.glob("*.d88")) if OWN is not None and OWN.is_dir() else []


@pytest.mark.skipif(not REAL, reason="D88_IMAGES names no folder of *.d88 images")
@pytest.mark.parametrize("image", REAL, ids=[p.name for p in REAL])
def test_real_image(programs: Programs, image: Path, tmp_path: Path) -> None:
    assert d88.read_forgiving(str(image)).to_json() == programs.info_json(image)
    with d88.open(image) as opened:
        assert files_of(list(opened.disks), None) == programs.mus_files(image, tmp_path / "m")
        tracks = [t for d in opened.disks for t in d.tracks if t is not None]
        assert tracks and all(len(r.data) == 128 << r.n for t in tracks for r in t.records)
    out = tmp_path / "fixed.d88"
    programs.run(programs.d88edit, "fix", image, "-o", out)
    assert d88.fix(image) == out.read_bytes()


# ---- Damaged images: each call against the programs, whatever the bytes ----

def mutations(data: bytes, seed: int) -> bytes:
    """data with a few of its framing bytes changed, or cut short: header
    fields, track entries, record headers, a run of the header, the end."""
    import random
    rng = random.Random(seed)
    out = bytearray(data)
    for _ in range(rng.randint(1, 4)):
        where = rng.choice(["size", "entry", "record", "media", "cut", "any", "header"])
        if where == "header":
            at = rng.randrange(0x1A, 0x2B0 - 64)
            out[at:at + 64] = bytes(rng.randrange(256) for _ in range(64))
        elif where == "size":
            out[0x1C + rng.randrange(4)] = rng.randrange(256)
        elif where == "entry":
            at = 0x20 + 4 * rng.randrange(164) + rng.randrange(2)
            out[at] = rng.randrange(256)
        elif where == "record":
            at = 688 + 272 * rng.randrange(80) + rng.choice([2, 3, 4, 5, 6, 7, 8, 14, 15])
            if at < len(out):
                out[at] = rng.randrange(256)
        elif where == "media":
            out[0x1A + rng.randrange(2)] = rng.choice([0, 0x10, 0x20, 0x30, 0x40, 0x99])
        elif where == "cut":
            del out[rng.randrange(len(out) // 2, len(out)):]
        else:
            at = rng.randrange(len(out))
            out[at] = rng.randrange(256)
    return bytes(out)


def test_damaged_images_give_what_the_programs_give(programs: Programs, images: Dict[str, Path],
                                                    tmp_path: Path) -> None:
    sources = [images["sample"], images["mixed"], images["short"], images["quirks"]]
    for seed in range(80):
        image = tmp_path / f"damaged-{seed}.d88"
        image.write_bytes(mutations(sources[seed % len(sources)].read_bytes(), seed))
        info = programs.run(programs.d88info, "--json", image)
        if b"not a D88 image" in info.stderr:
            with pytest.raises(d88.FormatError):
                d88.read_forgiving(image)
            with pytest.raises(d88.FormatError):
                d88.open(image)
            continue
        assert info.returncode == 0, (seed, info.stderr)
        assert d88.read_forgiving(str(image)).to_json() == info.stdout.decode(), seed
        expected = programs.mus_files(image, tmp_path / f"mus-{seed}")
        with d88.open(image) as opened:
            assert files_of(list(opened.disks), None) == expected, seed
        out = tmp_path / f"fixed-{seed}.d88"
        fixed = programs.run(programs.d88edit, "fix", image, "-o", out)
        if fixed.returncode == 0:
            assert d88.fix(image) == out.read_bytes(), seed
        else:
            with pytest.raises(d88.RepairError) as raised:
                d88.fix(image)
            assert f"not written: {raised.value}" in fixed.stderr.decode(), seed
