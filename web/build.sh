#!/usr/bin/env bash
# Builds the page: build-web/index.html, from the project root.
set -euo pipefail
cd "$(dirname "$0")/.."
# Debian's emscripten needs Debian's node modules; a node of another origin
# does not look in /usr/share/nodejs by itself. (web/CMakeLists.txt sees to
# the links as well; this covers the rest of emscripten's tools.)
if [[ -d /usr/share/nodejs && ":${NODE_PATH:-}:" != *:/usr/share/nodejs:* ]]; then
  export NODE_PATH=${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs
fi
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}
emcmake cmake -S . -B build-web -DCMAKE_BUILD_TYPE=Release
cmake --build build-web
ls -l build-web/index.html
