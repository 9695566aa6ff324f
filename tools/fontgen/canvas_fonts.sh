#!/usr/bin/env bash
# Makes the canvas's shipped fonts (canvas/fonts/*.cpp) from free fonts in
# Debian: fonts-dejavu-core, fonts-terminus-otb and xfonts-base (misc-fixed).
# Usage: tools/fontgen/canvas_fonts.sh PATH/TO/fontgen [OUTPUT_DIR]
# OUTPUT_DIR defaults to canvas/fonts; the test writes elsewhere and compares.
set -euo pipefail
tool="${1:?usage: $0 PATH/TO/fontgen [OUTPUT_DIR]}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
out="${2:-$root/canvas/fonts}"
dejavu=/usr/share/fonts/truetype/dejavu
terminus=/usr/share/fonts/opentype/terminus
misc=/usr/share/fonts/X11/misc
for f in "$dejavu/DejaVuSans.ttf" "$dejavu/DejaVuSansMono.ttf" "$terminus/terminus-normal.otb" \
         "$misc/6x13.pcf.gz" "$misc/7x14.pcf.gz"; do
  if [ ! -f "$f" ]; then
    echo "canvas_fonts: $f missing; apt-get install fonts-dejavu-core fonts-terminus-otb xfonts-base" >&2
    exit 1
  fi
done
mkdir -p "$out"

# Besides fontgen's default (ASCII, Latin-1, dashes, quotes, symbols, U+FFFD):
# modern Greek and the Cyrillic of Russian, Ukrainian, Belarusian, Serbian,
# Macedonian and Bulgarian, which the firmware carries too (flash cost in
# canvas/README.md).
latin="0x20-0x7e,0xa0-0xff,0x2013-0x2014,0x2018-0x201a,0x201c-0x201e,0x2022,0x2026,0x20ac,0x2190-0x2193"
greek="0x384-0x38a,0x38c,0x38e-0x3a1,0x3a3-0x3ce"
cyrillic="0x400-0x45f,0x490-0x491"
ranges="$latin,$greek,$cyrillic,0xfffd"

font() {  # NAME LABEL SOURCE PIXELS [more options]
  local name="$1" label="$2" src="$3" px="$4"
  shift 4
  "$tool" --from "$src" --pixels "$px" --name "$name" --label "$label" --ranges "$ranges" -o "$out/$name.cpp" "$@"
}
font dejavu_sans_12 "DejaVu Sans 12" "$dejavu/DejaVuSans.ttf" 12
font dejavu_sans_16 "DejaVu Sans 16" "$dejavu/DejaVuSans.ttf" 16
font dejavu_sans_24 "DejaVu Sans 24" "$dejavu/DejaVuSans.ttf" 24
font dejavu_sans_32 "DejaVu Sans 32" "$dejavu/DejaVuSans.ttf" 32
font dejavu_sans_mono_12 "DejaVu Sans Mono 12" "$dejavu/DejaVuSansMono.ttf" 12
font dejavu_sans_mono_20 "DejaVu Sans Mono 20" "$dejavu/DejaVuSansMono.ttf" 20
font terminus_16 "Terminus 16" "$terminus/terminus-normal.otb" 16
# The library's fonts carry ASCII themselves; their supplements the rest.
ranges="${latin#0x20-0x7e,},$greek,$cyrillic"
font supplement_1206 "font1206 supplement" "$misc/6x13.pcf.gz" 13 --cell 6x12
font supplement_1608 "font1608 supplement" "$misc/7x14.pcf.gz" 14 --cell 8x16
