#!/usr/bin/env bash
# Rewrites Inc/Display_Lib_fonts.h from the X11 misc-fixed fonts 6x13 and 7x14.
# Needs the font and converter packages: apt-get install xfonts-base pcf2bdf
# Usage: tools/fontgen/regenerate.sh PATH/TO/fontgen [more fontgen options]
set -euo pipefail
tool="${1:?usage: $0 PATH/TO/fontgen [--preview fonts.png] [--ascii fonts.txt]}"
shift
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
misc=/usr/share/fonts/X11/misc

for f in 6x13 7x14; do
  if [ ! -f "$misc/$f.pcf.gz" ]; then
    echo "regenerate: $misc/$f.pcf.gz missing; apt-get install xfonts-base" >&2
    exit 1
  fi
done
if ! command -v pcf2bdf >/dev/null; then
  echo "regenerate: pcf2bdf missing; apt-get install pcf2bdf" >&2
  exit 1
fi

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
# The package ships the fonts as compressed PCF; pcf2bdf reads them as they are.
pcf2bdf -o "$tmp/6x13.bdf" "$misc/6x13.pcf.gz"
pcf2bdf -o "$tmp/7x14.bdf" "$misc/7x14.pcf.gz"
"$tool" --font1206 "$tmp/6x13.bdf" --font1608 "$tmp/7x14.bdf" -o "$root/Inc/Display_Lib_fonts.h" "$@"
echo "regenerate: wrote $root/Inc/Display_Lib_fonts.h"
