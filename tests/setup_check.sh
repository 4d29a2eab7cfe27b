#!/usr/bin/env bash
# The setup step of the demo and the test command (tools/setup.sh), run with
# stand-ins for dpkg-query, apt-get, id and sudo first in PATH: as root, as a
# user with sudo (without a password, or asking for one at a terminal), as a
# user with neither, with apt-get failing and off Debian; then tools/demo.sh and tools/test.sh stopping at a setup that
# cannot install, and tools/test.sh leaving a folder whose configuration
# failed as a plain configuration takes it.
#
#   setup_check.sh SOURCE_DIR WORK_DIR
#
# WORK_DIR is made afresh and removed at the end.
set -uo pipefail
root=$1
work=$2
rm -rf "$work"
mkdir -p "$work/fake" "$work/bare"
trap 'rm -rf "$work"' EXIT
log=$work/log
failures=0
fail() {
  echo "FAIL: $*"
  echo "--- out:"; cat "$work/out"
  echo "--- log:"; cat "$log" 2>/dev/null
  failures=$((failures + 1))
}

# The stand-ins. The package database knows FAKE_INSTALLED; apt-get and sudo
# write what they were asked to the log, after what the script printed so far
# (its output goes to the same log, so the order shows); id -u says FAKE_UID;
# sudo -n runs as root when FAKE_SUDO is ok, else wants a password.
cat >"$work/fake/dpkg-query" <<'EOF'
#!/usr/bin/env bash
pkg=${!#}
for p in $FAKE_INSTALLED; do
  [[ $p == "$pkg" ]] && { printf 'install ok installed'; exit 0; }
done
echo "dpkg-query: no packages found matching $pkg" >&2
exit 1
EOF
cat >"$work/fake/apt-get" <<'EOF'
#!/usr/bin/env bash
echo "apt-get $* (uid $(id -u), DEBIAN_FRONTEND=${DEBIAN_FRONTEND:-})" >>"$FAKE_LOG"
[[ ${FAKE_APT:-ok} == ok ]]
EOF
cat >"$work/fake/id" <<'EOF'
#!/usr/bin/env bash
[[ $1 == -u ]] && echo "$FAKE_UID"
EOF
cat >"$work/fake/sudo" <<'EOF'
#!/usr/bin/env bash
echo "sudo $*" >>"$FAKE_LOG"
if [[ $FAKE_SUDO != ok && $1 == -n ]]; then
  echo "sudo: a password is required" >&2
  exit 1
fi
# Without -n it stands for sudo at a terminal, given the right password.
[[ $1 == -n ]] && shift
FAKE_UID=0 exec "$@"
EOF
cat >"$work/fake/cmake" <<'EOF'
#!/usr/bin/env bash
echo "cmake $*" >>"$FAKE_LOG"
EOF
chmod +x "$work/fake/"*
# A PATH of only these and what the scripts need besides: no sudo, no
# cmake, no package tools unless linked in.
for tool in env bash true; do ln -s "$(type -P "$tool")" "$work/bare/$tool"; done
bare() { # bare TOOL...: a PATH of the bare folder and these stand-ins
  local dir=$work/path-$RANDOM$RANDOM
  mkdir -p "$dir"
  ln -s "$work/bare/"* "$dir/"
  for tool in "$@"; do ln -s "$work/fake/$tool" "$dir/$tool"; done
  echo "$dir"
}
export FAKE_LOG=$log

# setup EXPECTED_STATUS PATH UID SUDO INSTALLED [APT]: tools/setup.sh of cmake
# g++ make under these conditions; its output and the stand-ins' calls in
# order in $log, its standard error in $work/err.
setup() {
  local want=$1
  : >"$log"
  PATH=$2 FAKE_UID=$3 FAKE_SUDO=$4 FAKE_INSTALLED=$5 FAKE_APT=${6:-ok} \
    "$BASH" "$root/tools/setup.sh" cmake g++ make >>"$log" 2>"$work/err" </dev/null
  local got=$?
  cat "$log" "$work/err" >"$work/out"
  [[ $got == "$want" ]] || { fail "exit $got, not $want"; return 1; }
}
expect_log() { # expect_log WHAT: the log is exactly this
  diff -u <(printf '%s\n' "$@") "$log" >/dev/null || fail "the log is not: $(printf '\n  %s' "$@")"
}

debian=$(bare dpkg-query apt-get id sudo)
nosudo=$(bare dpkg-query apt-get id)

# Everything installed: nothing is run, whoever runs it.
for uid in 0 1000; do
  setup 0 "$nosudo" $uid no "cmake g++ make" &&
    expect_log "tools/setup.sh: installed already: cmake g++ make"
done

# Root: apt-get itself, for the missing ones only, after saying so.
setup 0 "$nosudo" 0 no "make" &&
  expect_log "tools/setup.sh: missing: cmake g++; installing them with apt-get, as root" \
    "apt-get update (uid 0, DEBIAN_FRONTEND=noninteractive)" \
    "apt-get install -y cmake g++ (uid 0, DEBIAN_FRONTEND=noninteractive)"

# A user with sudo without a password: the same through sudo -n.
setup 0 "$debian" 1000 ok "" &&
  expect_log "sudo -n true" \
    "tools/setup.sh: missing: cmake g++ make; installing them with sudo -n apt-get" \
    "sudo -n env DEBIAN_FRONTEND=noninteractive apt-get update" \
    "apt-get update (uid 0, DEBIAN_FRONTEND=noninteractive)" \
    "sudo -n env DEBIAN_FRONTEND=noninteractive apt-get install -y cmake g++ make" \
    "apt-get install -y cmake g++ make (uid 0, DEBIAN_FRONTEND=noninteractive)"

# A user whose sudo asks for a password, and one with no sudo: no apt-get,
# the packages and the command named, exit 1.
for path in "$debian" "$nosudo"; do
  if setup 1 "$path" 1000 password "g++"; then
    grep -q '^apt-get' "$log" && fail "apt-get ran without root"
    grep -qx 'tools/setup.sh: missing: cmake make' "$work/err" &&
      grep -qx '  apt-get update && apt-get install -y cmake make' "$work/err" ||
      fail "the packages and the command are not named"
  fi
done

# A user whose sudo asks for a password, at a terminal: sudo asks, then
# apt-get runs as root (script(1) gives the run a terminal; where it cannot
# make one, as in a chroot without /dev/pts, the case is left out).
if script=$(type -P script) && "$script" -qec true /dev/null >/dev/null 2>&1 </dev/null; then
  : >"$log"
  PATH=$debian SHELL=$BASH FAKE_UID=1000 FAKE_SUDO=password FAKE_INSTALLED="g++" \
    "$script" -qec "$BASH $root/tools/setup.sh cmake g++ make" /dev/null >"$work/out" 2>&1 </dev/null
  got=$?
  if [[ $got != 0 ]]; then
    fail "at a terminal, with sudo asking for a password: exit $got"
  elif ! grep -q 'installing them with sudo apt-get (sudo may ask for your password)' "$work/out" ||
       ! grep -qx 'sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y cmake make' "$log" ||
       ! grep -qx 'apt-get install -y cmake make (uid 0, DEBIAN_FRONTEND=noninteractive)' "$log"; then
    fail "at a terminal, sudo was not asked"
  fi
fi

# apt-get failing: the packages named, exit 1.
setup 1 "$nosudo" 0 no "cmake" fail &&
  { grep -qx 'tools/setup.sh: apt-get could not install: g++ make' "$work/err" || fail "no apt-get failure named"; }

# Off Debian: on with cmake there, a stop without it; no package tool run.
offdebian_cmake=$(bare cmake id)
setup 0 "$offdebian_cmake" 1000 no "" &&
  { grep -q 'not Debian or Ubuntu; .*: cmake g++ make$' "$log" || fail "off Debian with cmake: no note"; }
setup 1 "$(bare id)" 1000 no "" &&
  { grep -q 'not Debian or Ubuntu, and no cmake: .*: cmake g++ make$' "$work/err" || fail "off Debian without cmake: no stop"; }

# The demo and the test command stop at a setup that cannot install, before
# configuring anything (the real tools behind the stand-ins, sudo asking for
# a password).
for script in demo test; do
  : >"$log"
  PATH=$work/fake:$PATH FAKE_UID=1000 FAKE_SUDO=password FAKE_INSTALLED="" \
    "$BASH" "$root/tools/$script.sh" "$work/build-$script" >"$work/out" 2>&1 </dev/null
  got=$?
  if [[ $got != 1 ]]; then
    fail "tools/$script.sh: exit $got, not 1"
  elif ! grep -q '^  apt-get update && apt-get install -y .*cmake g++ make' "$work/out" ||
       grep -q '^cmake\|^apt-get' "$log" || [[ -e $work/build-$script ]]; then
    fail "tools/$script.sh went past a setup that could not install"
  elif [[ $script == demo ]] && ! grep -q '^  apt-get .* nlohmann-json3-dev$' "$work/out"; then
    fail "the demo's setup lacks nlohmann-json3-dev, which d88info needs"
  fi
done

# A run of the test command whose configuration fails (here: GoogleTest
# hidden from it) leaves a folder that a plain configuration takes.
: >"$log"
mkdir -p "$work/fake_installed"
ln -s "$work/fake/dpkg-query" "$work/fake/id" "$work/fake_installed/"
PATH=$work/fake_installed:$PATH FAKE_UID=0 FAKE_SUDO=no \
  FAKE_INSTALLED="cmake g++ make pkg-config libgtest-dev libgmock-dev nlohmann-json3-dev libbenchmark-dev" \
  "$BASH" "$root/tools/test.sh" "$work/build-failed" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$work/out" 2>&1 </dev/null
got=$?
if [[ $got != 1 ]] || ! grep -q 'the configuration failed' "$work/out"; then
  fail "tools/test.sh with GoogleTest hidden: exit $got, not the configuration's failure"
elif ! cmake -S "$root" -B "$work/build-failed" >"$work/out" 2>&1; then
  fail "a plain configuration after the failed test command fails"
fi

if ((failures)); then
  echo "$failures failed"
  exit 1
fi
echo "the setup step, the demo's and the test command's use of it: as expected"
