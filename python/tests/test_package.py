"""The package as a user gets it: the guide's example runs and prints what
the guide shows, mypy --strict accepts it, and a wheel builds without an
index."""

from __future__ import annotations

import importlib.util
import os
import re
import subprocess
import sys
import zipfile
from pathlib import Path
from typing import Dict, List, Tuple

import pytest

from conftest import ROOT, Programs

GUIDE = ROOT / "docs" / "python.md"


def guide_example() -> Tuple[str, str]:
    """The guide's script (its first ```python block) and what it prints
    (the ```text block after it)."""
    text = GUIDE.read_text(encoding="utf-8")
    found = re.search(r"```python\n(.*?)```.*?```text\n(.*?)```", text, re.S)
    assert found, f"{GUIDE} has no python example followed by its output"
    return found.group(1), found.group(2)


def test_the_guides_example_prints_what_it_shows(programs: Programs, tmp_path: Path) -> None:
    script, shown = guide_example()
    (tmp_path / "example.py").write_text(script, encoding="utf-8")
    # Run as the guide says: on the damaged sample, in a folder of its own.
    programs.run(programs.sample, "--damaged", tmp_path / "damaged.d88")
    done = subprocess.run([sys.executable, "example.py", "damaged.d88"], cwd=tmp_path,
                          capture_output=True, text=True)
    assert done.stderr == ""
    assert done.stdout == shown
    assert sorted(p.name for p in (tmp_path / "music").iterdir())


@pytest.mark.skipif(importlib.util.find_spec("mypy") is None,
                    reason="mypy is missing (Debian/Ubuntu: apt-get install -y mypy)")
def test_mypy_strict_accepts_the_example(tmp_path: Path) -> None:
    script, _ = guide_example()
    example = tmp_path / "example.py"
    example.write_text(script, encoding="utf-8")
    # A misuse it must catch, so that the check is known to look at d88's types.
    wrong = tmp_path / "wrong.py"
    wrong.write_text("import d88\nsize: str = d88.open('x').disks[0].size\n", encoding="utf-8")
    command = [sys.executable, "-m", "mypy", "--strict", "--cache-dir", os.devnull,
               "--no-error-summary"]
    done = subprocess.run(command + [str(example)], capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr
    done = subprocess.run(command + [str(wrong)], capture_output=True, text=True)
    assert done.returncode == 1 and "Incompatible types" in done.stdout, done.stdout


@pytest.mark.skipif(importlib.util.find_spec("build") is None,
                    reason="python3-build is missing (Debian/Ubuntu: apt-get install -y python3-build)")
def test_a_wheel_builds_without_an_index(tmp_path: Path) -> None:
    env: Dict[str, str] = dict(os.environ, PIP_NO_INDEX="1")
    done = subprocess.run([sys.executable, "-m", "build", "--no-isolation", "--wheel",
                           "--outdir", str(tmp_path), str(ROOT)],
                          capture_output=True, text=True, env=env)
    assert done.returncode == 0, done.stdout[-3000:] + done.stderr[-3000:]
    wheels: List[Path] = sorted(tmp_path.glob("d88-*.whl"))
    assert len(wheels) == 1
    names = zipfile.ZipFile(wheels[0]).namelist()
    for wanted in ("d88/__init__.py", "d88/py.typed", "d88/_d88.pyi"):
        assert wanted in names
    assert any(re.fullmatch(r"d88/_d88\..*\.so", n) for n in names), names
