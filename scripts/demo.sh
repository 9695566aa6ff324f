#!/usr/bin/env bash
# The main job: the Raspberry Pi program inkpanel_demo, built from the Pi's
# own sources against the simulated bcm2835 library, runs on the virtual
# panel. Its console appears here as it would on the Pi; the demo stages run
# in virtual time, then the clock stage shows the real local time for a few
# seconds of real time; then where the report page, pictures, contact
# sheet, trace and log are.
#
#   scripts/demo.sh [seconds]        or   make demo [SECONDS=n]
#   DEMO_OUT=<folder>                where the run's files go (out/demo)
#   DEMO_WALL=virtual                clock stage in virtual time (instant)
#
# Runs on one output folder take turns (a lock beside it, <folder>.lock);
# builds take turns on build/host-release.lock. The folder is emptied only
# when it is the default out/demo, or a demo's own (it holds the
# .inkpanel-demo mark), or empty.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

seconds="${1:-${DEMO_SECONDS:-5}}"
out="${DEMO_OUT:-$root/out/demo}"
wall="${DEMO_WALL:-real}"
build="$root/build/host-release"
mark=".inkpanel-demo"

die() {
  echo "demo: $*" >&2
  exit 1
}

# Only a folder of our own is ever removed: never /, the project, the home
# folder or one of their parents, nor a folder with someone else's files.
out="$(realpath -m -- "$out")"
for p in / "$root" "${HOME:-/}"; do
  case "$(realpath -m -- "$p")/" in
    "$out"/*) die "refusing to use $out as the output folder (it holds $p); set DEMO_OUT to a folder of its own" ;;
  esac
done
if [ -e "$out" ] && [ ! -d "$out" ]; then die "$out is not a folder; set DEMO_OUT to a folder"; fi
foreign() { [ -n "${DEMO_OUT:-}" ] && [ -d "$out" ] && [ -n "$(ls -A -- "$out")" ] && [ ! -e "$out/$mark" ]; }
if foreign; then die "$out holds files that are not a demo's: set DEMO_OUT to an empty or new folder"; fi
mkdir -p "$(dirname "$out")" "$root/build" || die "cannot create $(dirname "$out")"

# One build at a time: two ninja runs in one build folder would collide.
exec 8>"$root/build/host-release.lock" || die "cannot create $root/build/host-release.lock"
if ! flock -n 8; then
  echo "demo: waiting for another demo's build"
  flock 8
fi

# A fresh machine or a fresh clone: scripts/setup.sh --demo installs the
# Debian packages the demo's build needs, not the test stack (it skips what
# is there).
# A first build cut short (Ctrl-C while configuring) leaves CMakeCache.txt
# without build.ninja: that is configured again.
setup_needed=0
[ -f "$build/build.ninja" ] || setup_needed=1
for p in cmake ninja-build g++ libpng-dev libcli11-dev libgtest-dev libunicorn-dev pybind11-dev libfreetype-dev; do
  if ! dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q 'install ok installed'; then setup_needed=1; fi
done
if [ "$setup_needed" -eq 1 ]; then
  echo "demo: set-up (scripts/setup.sh --demo)"
  bash scripts/setup.sh --demo
fi
if [ ! -f "$build/build.ninja" ]; then
  echo "demo: configuring the host-release preset"
  if ! cmake --preset host-release >/dev/null; then
    # A cache left by an interrupted configure can keep failing: start it afresh.
    echo "demo: configuring again from scratch"
    rm -rf -- "$build/CMakeCache.txt" "$build/CMakeFiles"
    cmake --preset host-release >/dev/null || die "cmake --preset host-release failed (see above)"
  fi
fi
echo "demo: building inkpanel_demo"
cmake --build --preset host-release --target inkpanel_demo >/dev/null || die "the build failed (see above)"
flock -u 8

# One run at a time on this folder.
exec 9>"$out.lock" || die "cannot create $out.lock"
if ! flock -n 9; then
  echo "demo: waiting for another demo run on $(realpath --relative-to="$PWD" "$out")"
  flock 9
fi
# Checked again under the lock: the folder may have changed while we waited.
if foreign; then die "$out holds files that are not a demo's: set DEMO_OUT to an empty or new folder"; fi
rm -rf -- "$out"
mkdir -p -- "$out" && : >"$out/$mark" || die "cannot create $out"

# The simulated library's messages go to a file outside the folder first:
# when the folder's disk is full they still reach the terminal.
sim_err="$(mktemp "${TMPDIR:-/tmp}/inkpanel-demo.XXXXXX")"
trap 'rm -f -- "$sim_err"' EXIT

echo "demo: inkpanel_demo on the virtual panel; clock stage for $seconds s ($wall time)"
echo "------------------------------------------------------------------------------"
set +e
INKPANEL_BCM2835_OUT="$out" INKPANEL_BCM2835_WALL="$wall" INKPANEL_BCM2835_CLOCK_S="$seconds" \
  "$build/bcm2835/inkpanel_demo" 2>"$sim_err" | tee "$out/console.txt"
statuses=("${PIPESTATUS[@]}")
set -e
status="${statuses[0]}"
echo "------------------------------------------------------------------------------"
saved=1
cp -- "$sim_err" "$out/sim.txt" 2>/dev/null || saved=0
if [ "$status" -ne 0 ]; then
  cat -- "$sim_err" >&2
  [ -s "$sim_err" ] || echo "demo: the program gave no message" >&2
  [ "$saved" -eq 1 ] || echo "demo: could not save these messages to $out/sim.txt either" >&2
  echo "demo: inkpanel_demo ended with status $status" >&2
  exit "$status"
fi
if [ "${statuses[1]}" -ne 0 ]; then die "could not write the console copy $out/console.txt (disk full?)"; fi
if [ "$saved" -eq 0 ]; then
  cat -- "$sim_err" >&2
  die "could not write $out/sim.txt (disk full?)"
fi

frames=$(find "$out" -maxdepth 1 -name 'frame-*.png' | wc -l)
# The virtual panel's own count (its summary line, as log.txt's): what
# warnings.txt lists, the run's end included.
warnings=$(sed -n 's/^virtual panel: .* \([0-9][0-9]*\) warning(s);.*/\1/p' "$sim_err" | tail -n 1)
rel() { realpath --relative-to="$PWD" "$1"; }
echo "demo: $(head -n 1 "$sim_err")"
echo "  report         $(rel "$out")/report.html (open it in a browser: frames, timeline, warnings, player)"
echo "  pictures       $(rel "$out")/frame-*.png ($frames refreshes), last.png (what the panel shows now)"
echo "  contact sheet  $(rel "$out")/contact.png"
echo "  trace          $(rel "$out")/trace.vcd (PulseView, GTKWave)"
echo "  log            $(rel "$out")/log.txt (decoded commands), warnings.txt (${warnings:-?} warning(s))"
echo "  wire events    $(rel "$out")/events.txt; console copy $(rel "$out")/console.txt"
