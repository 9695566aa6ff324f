#!/usr/bin/env bash
# `pip install .` from the clone into fresh virtual environments, offline (no
# package index): once with --no-build-isolation (pip, cmake and the compiler
# from Debian's packages), once with pip's own isolated build (the build back
# end asks for nothing). Then the module of each venv is the one imported, its
# version is the project's, it is linked against the system's libraries, and
# it draws a TrueType line on the virtual panel.
#   pip_venv.sh SOURCE_DIR WORK_DIR VERSION
set -euo pipefail
root="$1"
work="$2"
version="$3"
python=/usr/bin/python3
if ! "$python" -c 'import ensurepip, venv' 2>/dev/null; then
  echo "SKIPPED: no venv with pip for $python (apt-get install python3-venv; scripts/setup.sh does)"
  exit 0
fi
rm -rf "$work"
mkdir -p "$work"
export PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_NO_CACHE_DIR=1 PYTHONDONTWRITEBYTECODE=1
export INKPANEL_PIP_BUILD_DIR="$work/build"
jobs=$(nproc)
[ "$jobs" -le 4 ] || jobs=4
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs
# The build must not be this ctest's sanitizer run-time.
unset LD_PRELOAD ASAN_OPTIONS
cd "$work"

check_venv() { # VENV
  local venv=$1 out="$1-panel"
  "$venv/bin/python" - "$venv" "$version" "$out" <<'PY'
import importlib.metadata, os, sys
venv, version, out = sys.argv[1:]
import inkpanel
where = os.path.realpath(inkpanel.__file__)
assert where.startswith(os.path.realpath(venv) + "/"), f"imported {where}, not the venv's"
got = importlib.metadata.version("inkpanel")
assert got == version, f"version {got}, the project's is {version}"
canvas = inkpanel.Canvas()
canvas.rect(0, 0, 250, 122)
canvas.text(6, 20, "from a venv", font=inkpanel.Font("DejaVu Sans", 28))
with inkpanel.open(backend="virtual", out=out) as panel:
    panel.show(canvas, mode="full")
print(f"{venv}: inkpanel {got} from {where}")
PY
  [ -s "$out/last.png" ] || { echo "$venv: no $out/last.png"; exit 1; }
  local so
  so=$(ls "$venv"/lib/python3*/site-packages/inkpanel/_inkpanel*.so)
  local libs
  libs=$(ldd "$so")
  for lib in libpng16 libturbojpeg libfreetype libfontconfig; do
    grep -q "$lib\.so.* => /" <<<"$libs" || { echo "$so is not linked against the system's $lib:"; echo "$libs"; exit 1; }
  done
}

"$python" -m venv "$work/venv-no-isolation"
"$work/venv-no-isolation/bin/pip" install -q --no-build-isolation "$root"
check_venv "$work/venv-no-isolation"
"$python" -m venv "$work/venv-isolated"
"$work/venv-isolated/bin/pip" install -q "$root"
check_venv "$work/venv-isolated"
echo "pip install . works offline, with and without build isolation"
