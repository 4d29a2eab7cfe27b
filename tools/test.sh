#!/usr/bin/env bash
# Sets up, builds and runs every test, from any folder:
#
#   tools/test.sh [BUILD_DIR [CMAKE_OPTION...]]
#
# 1. On Debian or Ubuntu, installs the packages the build and the tests need
#    that are missing (tools/setup.sh: apt-get as root, else through sudo -n;
#    when they cannot be installed it names them and fails).
# 2. Configures BUILD_DIR (default: build in the repository), failing when a
#    package is still missing (off Debian the configuration names the Debian
#    packages it lacks), and builds it. The CMAKE_OPTIONs go to the
#    configuration (-DCMAKE_BUILD_TYPE=Release, ...). The folder keeps no
#    requirement of its own: a plain configuration of it works afterwards,
#    even after a failed run.
# 3. Installs the Python package into a venv in BUILD_DIR and runs its tests
#    (pytest), then runs every other test with ctest, failing when there are
#    none.
#
# JOBS sets the number of parallel jobs (default: the number of processors).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
shift $(($# > 0 ? 1 : 0))
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

# What the build, the tests and the benchmarks need, by Debian package.
packages=(cmake g++ make pkg-config libgtest-dev libgmock-dev nlohmann-json3-dev libbenchmark-dev)
# The Python package's build and tests (Debian's own python3, no index).
packages+=(python3-dev python3-pybind11 python3-setuptools python3-pip python3-venv python3-pytest
  python3-build mypy)

"$root/tools/setup.sh" "${packages[@]}"

# The configuration with every package required, then the folder set back
# to the plain configuration's rule (a missing package leaves things out),
# whether or not it passed, so that a plain cmake -S . -B BUILD_DIR still
# configures it after a failed run.
configured=0
cmake -S "$root" -B "$build" -DD88MUS_REQUIRE_PACKAGES=ON "$@" && configured=1
cmake -S "$root" -B "$build" -DD88MUS_REQUIRE_PACKAGES=OFF >/dev/null 2>&1 || true
if ((!configured)); then
  echo "$0: the configuration failed; the packages it needs (Debian names): ${packages[*]}" >&2
  exit 1
fi
cmake --build "$build" -j "$jobs"

# The Python package d88, installed as its guide says (docs/python.md) into a
# venv of Debian's python3 in the build folder, with its own build beside it
# there, then its tests with pytest: nothing is written in the tree or in
# $TMPDIR.
python_build=$build/python-package
venv=$python_build/venv
[ -x "$venv/bin/python" ] || /usr/bin/python3 -m venv --system-site-packages "$venv"
D88_PYTHON_BUILD=$python_build JOBS=$jobs "$venv/bin/pip" install --quiet --no-index \
  --no-build-isolation --no-cache-dir --no-deps --force-reinstall "$root"
D88_BUILD=$build D88_PYTHON_BUILD=$python_build PYTHONDONTWRITEBYTECODE=1 \
  "$venv/bin/python" -m pytest -p no:cacheprovider --basetemp="$python_build/tests" \
  "$root/python/tests"

# Every test of the build, the README and guide examples among them (the
# Python guide's with the venv above).
ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs"
