#!/bin/bash
# Benchmark, not a test: how closely INKPANEL_VIRTUAL_PACE follows the panel's
# timing for a person watching. Shows the README's photo on a fresh virtual
# panel at a few paces and prints, for each run, the whole process's real
# time against the virtual time of its last event times the pace. The
# process's own work outside the panel's timeline (start, decoding, writing
# the outputs at the end) is in the real time too.
#   pace_bench.sh [INKPANEL] [PICTURE]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-$here/../../../build/host-release/apps/inkpanel/inkpanel}
picture=${2:-$here/../doc/photo.jpg}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '%-6s %12s %12s %12s %8s\n' pace "virtual s" "x pace s" "real s" excess
for pace in 0.5 1 2; do
  for run in 1 2 3; do
    rm -rf "$work/panel"
    start=$(date +%s.%N)
    INKPANEL_VIRTUAL_PACE=$pace "$bin" --backend virtual --out "$work/panel" show "$picture"
    end=$(date +%s.%N)
    awk -v s="$start" -v e="$end" -v p="$pace" '/^[0-9]/ { t = $1 }
      END { v = t / 1e6; r = e - s; printf "%-6s %12.3f %12.3f %12.3f %+7.1f %%\n", p, v, v * p, r, 100 * (r / (v * p) - 1) }' \
      "$work/panel/events.txt"
  done
done
