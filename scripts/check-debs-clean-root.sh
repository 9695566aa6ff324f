#!/usr/bin/env bash
# The arm64 packages in a clean Debian 12 root with only what they declare:
# a minimal system (debootstrap --variant=minbase) gets the arm64
# architecture, CMake, make and the aarch64 cross compiler (no pkg-config);
# apt installs inkpanel and libinkpanel-dev with their declared dependencies
# alone (libfontconfig-dev's brings pkg-config along: the CMake builds below
# are pointed at none). Then programs of one's own are built against the library: the one of
# canvas/README.md ("A program of your own on Linux", taken from the README)
# and tests/consumer with find_package(inkpanel COMPONENTS virtual) (CMake
# alone), the consumer again with pkg-config inkpanel-virtual once that is
# installed; the command and the programs run under qemu-aarch64 on the
# virtual panel, with the root's libraries.
#
#   sudo bash scripts/check-debs-clean-root.sh [ROOT]     (default: a new folder in /tmp)
#
# Needs root, debootstrap, the network to deb.debian.org, qemu-user and the
# packages of the rpi64 build:
#   cmake --preset rpi64 && cmake --build --preset rpi64 && (cd build/rpi64 && cpack)
# Not part of the test command (it downloads a system); it prints what it did
# and ends non-zero at the first step that fails. Given the ROOT of an earlier
# run, it removes the packages (and pkg-config) from it and checks again.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
die() {
  echo "check-debs: $*" >&2
  exit 1
}
[ "$(id -u)" -eq 0 ] || die "run as root (debootstrap and chroot)"
command -v debootstrap >/dev/null || die "debootstrap is missing: apt-get install debootstrap"
command -v qemu-aarch64 >/dev/null || die "qemu-aarch64 is missing: apt-get install qemu-user"
debs=()
for p in inkpanel libinkpanel-dev; do
  f=$(ls "$here"/build/rpi64/${p}_*_arm64.deb 2>/dev/null | tail -n 1 || true)
  [ -n "$f" ] || die "no $p arm64 package in build/rpi64: (cd build/rpi64 && cpack) first"
  debs+=("$f")
done
root="${1:-$(mktemp -d /tmp/inkpanel-clean-root.XXXXXX)}"
# A root's / is 755 (mktemp makes 700, which apt's _apt user cannot enter).
chmod 755 "$root"

if [ ! -x "$root/usr/bin/apt-get" ]; then
  echo "check-debs: debootstrap of Debian 12 (minbase) into $root"
  debootstrap --variant=minbase bookworm "$root" http://deb.debian.org/debian >"$root.debootstrap.log" 2>&1 ||
    die "debootstrap failed (see $root.debootstrap.log)"
fi
mkdir -p "$root/root/check"
cp -- "${debs[@]}" "$root/root/check/"
cp -- "$here/apps/inkpanel/tests/consumer/CMakeLists.txt" "$here/apps/inkpanel/tests/consumer/consumer.cpp" \
  "$root/root/check/"
# The README's program: its section's first cmake block and first cpp block.
readme_block() {
  awk -v lang="$1" '/^## A program of your own on Linux$/ { on = 1; next }
    on && /^## / { exit }
    on && !done && $0 == "```" lang { inside = 1; next }
    inside && $0 == "```" { inside = 0; done = 1; exit }
    inside { print }' "$here/canvas/README.md"
}
mkdir -p "$root/root/check/readme"
readme_block cmake >"$root/root/check/readme/CMakeLists.txt"
readme_source=$(sed -n 's/^add_executable(\([A-Za-z0-9_]*\) \([A-Za-z0-9_.]*\))$/\2/p' "$root/root/check/readme/CMakeLists.txt")
readme_program=$(sed -n 's/^add_executable(\([A-Za-z0-9_]*\) .*/\1/p' "$root/root/check/readme/CMakeLists.txt")
[ -n "$readme_source" ] || die "canvas/README.md: no program in \"A program of your own on Linux\""
readme_block cpp >"$root/root/check/readme/$readme_source"
cat >"$root/root/check/aarch64.cmake" <<'EOF'
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
EOF
cat >"$root/root/check/inside.sh" <<'EOF'
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
cd /root/check
dpkg --add-architecture arm64
apt-get update -qq
# A root of an earlier run: back to before the packages (what they and the
# pkg-config step brought goes with them).
# dpkg-query exits 1 when one of them is not installed (a fresh root): its
# list, not its status, says what is there.
again=$({ dpkg-query -W -f='${binary:Package} ${db:Status-Status}\n' inkpanel libinkpanel-dev pkg-config pkgconf \
  2>/dev/null || true; } | awk '$2 == "installed" { print $1 }')
if [ -n "$again" ]; then
  apt-get purge -y -qq $again >/dev/null
  apt-get autoremove --purge -y -qq >/dev/null
  echo "removed from an earlier run: $(echo $again)"
fi
apt-get install -y -qq --no-install-recommends cmake make g++-aarch64-linux-gnu >/dev/null
if command -v pkg-config >/dev/null; then echo "pkg-config is already there"; exit 1; fi
apt-get install -y -qq --no-install-recommends ./inkpanel_*_arm64.deb ./libinkpanel-dev_*_arm64.deb >/dev/null
echo "installed with their declared dependencies: $(dpkg-query -W -f='${Package}:${Architecture} ' inkpanel libinkpanel-dev)"
# libfontconfig-dev depends on pkg-config, so it is there now: the CMake
# builds are pointed at none (as where it is missing), and so use CMake alone.
echo "pkg-config: $(command -v pkg-config || echo 'not installed') (the CMake builds run without it)"
no_pc=-DPKG_CONFIG_EXECUTABLE=/nonexistent/pkg-config
rm -rf cmake-build readme-build
cmake -S . -B cmake-build -DCMAKE_TOOLCHAIN_FILE=/root/check/aarch64.cmake $no_pc >cmake.log 2>&1 || { cat cmake.log; exit 1; }
cmake --build cmake-build >>cmake.log 2>&1 || { cat cmake.log; exit 1; }
echo "find_package(inkpanel): built cmake-build/consumer"
cmake -S readme -B readme-build -DCMAKE_TOOLCHAIN_FILE=/root/check/aarch64.cmake $no_pc >>cmake.log 2>&1 || { cat cmake.log; exit 1; }
cmake --build readme-build >>cmake.log 2>&1 || { cat cmake.log; exit 1; }
echo "find_package(inkpanel): built the program of canvas/README.md in readme-build"
apt-get install -y -qq --no-install-recommends pkg-config >/dev/null
flags=$(PKG_CONFIG_LIBDIR=/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig pkg-config --cflags --libs inkpanel-virtual)
aarch64-linux-gnu-g++ -std=c++17 consumer.cpp -o consumer-pc $flags
echo "pkg-config inkpanel-virtual: built consumer-pc ($flags)"
EOF
echo "check-debs: in the root: arm64, cmake, make, the cross compiler; then the packages"
# apt and dpkg in the root want /proc and a terminal's /dev/pts.
mounted=()
unmount() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount "${mounted[$i]}" 2>/dev/null || true; done
}
trap unmount EXIT
for m in proc dev/pts; do
  mkdir -p "$root/$m"
  if ! mountpoint -q "$root/$m"; then
    case $m in
      proc) mount -t proc proc "$root/proc" ;;
      dev/pts) mount --bind /dev/pts "$root/dev/pts" ;;
    esac
    mounted+=("$root/$m")
  fi
done
chroot "$root" bash /root/check/inside.sh || die "the check in $root failed (its output above)"

out="$(mktemp -d /tmp/inkpanel-clean-root-run.XXXXXX)"
for prog in cmake-build/consumer consumer-pc; do
  qemu-aarch64 -L "$root" "$root/root/check/$prog" "$out/$prog" || die "$prog did not run"
done
# The README's program picks the virtual panel in its working folder (no SPI node).
mkdir -p "$out/readme"
(cd "$out/readme" && INKPANEL_SPIDEV="$out/no-spidev" INKPANEL_GPIOCHIP="$out/no-gpiochip" \
  qemu-aarch64 -L "$root" "$root/root/check/readme-build/$readme_program") || die "$readme_program did not run"
[ -s "$out/readme/inkpanel-virtual/last.png" ] || die "$readme_program left no $out/readme/inkpanel-virtual/last.png"
qemu-aarch64 -L "$root" "$root/usr/bin/inkpanel" --version || die "inkpanel --version did not run"
qemu-aarch64 -L "$root" "$root/usr/bin/inkpanel" --backend virtual --out "$out/command" text "clean root" ||
  die "inkpanel text on the virtual panel failed"
[ -s "$out/command/last.png" ] || die "the command left no $out/command/last.png"
echo "check-debs: both packages work in $root with their declared dependencies (outputs in $out)"
