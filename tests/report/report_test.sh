#!/usr/bin/env bash
# The report page in a real browser: runs the demo program on the virtual
# panel (the Pi program over the simulated bcm2835 library, clock in virtual
# time) and two inkpanel invocations, then report_browser.js opens each
# report.html in headless Chromium.
#   report_test.sh <inkpanel_demo> <inkpanel> <node> <chromium> <puppeteer folder> <output folder>
# Skips with one line when node, Chromium or puppeteer-core is missing.
set -euo pipefail
demo="$1" inkpanel="$2" node="$3" chromium="$4" pptr="$5" out="$6"

if [ -z "$node" ] || ! command -v "$node" >/dev/null 2>&1; then
  echo "SKIPPED: no node (scripts/setup.sh installs npm and node)"
  exit 0
fi
if [ ! -x "$chromium" ]; then
  echo "SKIPPED: no Chromium at $chromium (scripts/setup.sh installs Debian's chromium)"
  exit 0
fi
if [ ! -f "$pptr/node_modules/puppeteer-core/package.json" ]; then
  echo "SKIPPED: puppeteer-core is not in $pptr (scripts/setup.sh installs it)"
  exit 0
fi

rm -rf -- "$out"
mkdir -p -- "$out/demo" "$out/inkpanel"
INKPANEL_BCM2835_OUT="$out/demo" INKPANEL_BCM2835_WALL=virtual INKPANEL_BCM2835_CLOCK_S=5 \
  "$demo" >"$out/demo/console.txt" 2>"$out/demo/sim.txt"
# Two invocations on one panel: the second is a partial update over the first.
"$inkpanel" --backend virtual --out "$out/inkpanel" text "report" "page" >/dev/null
# -v: what the command says it sent, which the page must count alike.
"$inkpanel" --backend virtual --out "$out/inkpanel" -v text --partial "partial" >/dev/null 2>"$out/inkpanel/verbose.txt"
exec "$node" "$(dirname "$0")/report_browser.js" "$pptr" "$chromium" "$out/screenshots" "$out/demo" "$out/inkpanel"
