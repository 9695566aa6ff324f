#!/usr/bin/env bash
# The main job: the Raspberry Pi program inkpanel_demo, built from the Pi's
# own sources against the simulated bcm2835 library, runs on the virtual
# panel. Its console appears here as it would on the Pi; the demo stages run
# in virtual time, then the clock stage shows the real local time for a few
# seconds of real time; then where the pictures, contact sheet, trace and
# log are.
#
#   scripts/demo.sh [seconds]        or   make demo [SECONDS=n]
#   DEMO_OUT=<folder>                where the run's files go (out/demo)
#   DEMO_WALL=virtual                clock stage in virtual time (instant)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

seconds="${1:-${DEMO_SECONDS:-5}}"
out="${DEMO_OUT:-$root/out/demo}"
wall="${DEMO_WALL:-real}"
build="$root/build/host-release"

# A fresh machine or a fresh clone: scripts/setup.sh installs the Debian
# packages and fetches the sources under third_party/ (it skips what is there).
setup_needed=0
[ -f "$build/CMakeCache.txt" ] || setup_needed=1
for p in cmake ninja-build g++ libpng-dev libcli11-dev libgtest-dev; do
  if ! dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q 'install ok installed'; then setup_needed=1; fi
done
if [ "$setup_needed" -eq 1 ]; then
  echo "demo: set-up (scripts/setup.sh)"
  bash scripts/setup.sh
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
  echo "demo: configuring the host-release preset"
  cmake --preset host-release >/dev/null
fi
echo "demo: building inkpanel_demo"
cmake --build --preset host-release --target inkpanel_demo >/dev/null

rm -rf "$out"
mkdir -p "$out"
echo "demo: inkpanel_demo on the virtual panel; clock stage for $seconds s ($wall time)"
echo "------------------------------------------------------------------------------"
status=0
INKPANEL_BCM2835_OUT="$out" INKPANEL_BCM2835_WALL="$wall" INKPANEL_BCM2835_CLOCK_S="$seconds" \
  "$build/bcm2835/inkpanel_demo" 2>"$out/sim.txt" | tee "$out/console.txt" || status=$?
echo "------------------------------------------------------------------------------"
if [ "$status" -ne 0 ]; then
  cat "$out/sim.txt" >&2
  echo "demo: inkpanel_demo ended with status $status" >&2
  exit "$status"
fi

frames=$(find "$out" -maxdepth 1 -name 'frame-*.png' | wc -l)
warnings=$(wc -l <"$out/warnings.txt" 2>/dev/null || echo 0)
rel() { realpath --relative-to="$PWD" "$1"; }
echo "demo: $(head -n 1 "$out/sim.txt")"
echo "  pictures       $(rel "$out")/frame-*.png ($frames refreshes), last.png (what the panel shows now)"
echo "  contact sheet  $(rel "$out")/contact.png"
echo "  trace          $(rel "$out")/trace.vcd (PulseView, GTKWave)"
echo "  log            $(rel "$out")/log.txt (decoded commands), warnings.txt ($warnings warnings)"
echo "  wire events    $(rel "$out")/events.txt; console copy $(rel "$out")/console.txt"
