#!/usr/bin/env bash
# Installs the Debian packages named that are missing, for the demo and the
# test command on a fresh Debian or Ubuntu machine:
#
#   tools/setup.sh PACKAGE...
#
# It says what it will do before doing it:
# - every package installed: says so, installs nothing;
# - some missing, as root: apt-get update and apt-get install -y of those;
# - some missing, as a user who may use sudo without a password: the same
#   through sudo -n; at a terminal (standard input), through sudo, which may
#   ask for the password;
# - some missing and neither (sudo absent, or asking for a password with no
#   terminal to ask at): names the packages with the command to run, and
#   exits 1;
# - apt-get failing: names the packages and exits 1.
# Off Debian (no dpkg-query or no apt-get) it names the packages by their
# Debian names and exits 0 when cmake is there (the configuration then says
# what is missing), 1 when it is not.
set -euo pipefail
me=tools/setup.sh

installed() {
  [[ $(dpkg-query -W -f='${Status}' "$1" 2>/dev/null) == 'install ok installed' ]]
}

if ! command -v dpkg-query >/dev/null 2>&1 || ! command -v apt-get >/dev/null 2>&1; then
  if command -v cmake >/dev/null 2>&1; then
    echo "$me: not Debian or Ubuntu; if the build lacks something, install the equivalents of: $*"
    exit 0
  fi
  echo "$me: not Debian or Ubuntu, and no cmake: install the equivalents of these Debian packages: $*" >&2
  exit 1
fi

missing=()
for pkg in "$@"; do
  installed "$pkg" || missing+=("$pkg")
done
if ((${#missing[@]} == 0)); then
  echo "$me: installed already: $*"
  exit 0
fi

if [[ $(id -u) == 0 ]]; then
  as_root=()
  how="apt-get, as root"
elif command -v sudo >/dev/null 2>&1 && sudo -n true >/dev/null 2>&1; then
  as_root=(sudo -n)
  how="sudo -n apt-get"
elif command -v sudo >/dev/null 2>&1 && [[ -t 0 ]]; then
  # At a terminal sudo can ask for the password itself.
  as_root=(sudo)
  how="sudo apt-get (sudo may ask for your password)"
else
  echo "$me: missing: ${missing[*]}" >&2
  echo "$me: cannot install them: not root, and no sudo that can run here. As root, run" >&2
  echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
  echo "(or the same through sudo), then run this command again." >&2
  exit 1
fi
echo "$me: missing: ${missing[*]}; installing them with $how"
if ! { "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update &&
       "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"; }; then
  echo "$me: apt-get could not install: ${missing[*]}" >&2
  exit 1
fi
