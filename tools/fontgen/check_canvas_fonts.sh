#!/usr/bin/env bash
# Regenerates the shipped canvas fonts into a scratch folder and compares them
# with canvas/fonts/*.cpp byte for byte: the committed tables are what
# fontgen makes from the fonts setup.sh installs.
# Usage: tools/fontgen/check_canvas_fonts.sh PATH/TO/fontgen SCRATCH_DIR
set -euo pipefail
tool="${1:?usage: $0 PATH/TO/fontgen SCRATCH_DIR}"
scratch="${2:?usage: $0 PATH/TO/fontgen SCRATCH_DIR}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
rm -rf "$scratch"
"$root/tools/fontgen/canvas_fonts.sh" "$tool" "$scratch" 2>/dev/null
status=0
for f in "$root"/canvas/fonts/*.cpp; do
  name="$(basename "$f")"
  if [ ! -f "$scratch/$name" ]; then
    echo "check_canvas_fonts: $name is committed but no longer generated" >&2
    status=1
  elif ! cmp -s "$f" "$scratch/$name"; then
    echo "check_canvas_fonts: $name differs from what fontgen makes now:" >&2
    diff -u "$f" "$scratch/$name" | head -20 >&2 || true
    status=1
  fi
done
for f in "$scratch"/*.cpp; do
  [ -f "$root/canvas/fonts/$(basename "$f")" ] || { echo "check_canvas_fonts: $(basename "$f") not committed" >&2; status=1; }
done
[ "$status" = 0 ] && echo "check_canvas_fonts: $(ls "$scratch"/*.cpp | wc -l) fonts as committed"
exit "$status"
