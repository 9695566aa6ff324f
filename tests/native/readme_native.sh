#!/usr/bin/env bash
# The README's native build on a Pi, as written, in a clean Debian 12 root
# that has only the packages its list names: the three lines after "or
# natively on the Pi:" in README.md are taken from it and run in the root (a
# copy of the project's tracked files at /src), then `inkpanel text --font`
# draws a TrueType line on the virtual panel. This machine's architecture
# stands in for the Pi's: the same commands build natively there.
#
# The root (debootstrap --variant=minbase bookworm, then apt-get install of
# the README's list and sudo, which the lines call) is made once and kept in
# CACHE_DIR/<hash of the list>/; a later run reuses it, and the README's apt
# line then finds everything installed.
#   readme_native.sh [--prepare] SOURCE_DIR CACHE_DIR
# --prepare only makes the root (scripts/test.sh starts it first, in the
# background: it is mostly download, while the builds are mostly compiling).
# Skipped (status 77) when not root, without debootstrap, or when the Debian
# mirror cannot be reached for a root not yet made.
set -euo pipefail
prepare_only=0
if [ "${1:-}" = --prepare ]; then
  prepare_only=1
  shift
fi
src="$1"
cache="$2"
mirror=http://deb.debian.org/debian
skip() {
  echo "native build test skipped: $*"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "needs root (debootstrap and chroot)"
command -v debootstrap >/dev/null || skip "no debootstrap (scripts/setup.sh installs it)"

# The README's three lines.
lines=$(awk '/^# or natively on the Pi:$/ { on = 1; next } on && /^```/ { exit } on { print }' "$src/README.md")
[ "$(wc -l <<<"$lines")" -eq 3 ] || { echo "README.md: expected 3 lines after '# or natively on the Pi:', got:"; echo "$lines"; exit 1; }
apt_line=$(head -n 1 <<<"$lines")
case "$apt_line" in "sudo apt install "*) ;; *) echo "README.md: the first line is no 'sudo apt install': $apt_line"; exit 1 ;; esac
packages=${apt_line#sudo apt install }
key=$(sha256sum <<<"$packages sudo" | cut -c1-16)
root="$cache/$key"

mounted=()
unmount() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount "${mounted[$i]}" 2>/dev/null || true; done
}
trap unmount EXIT
mount_root() {
  local m
  for m in proc dev/pts; do
    mkdir -p "$root/$m"
    mountpoint -q "$root/$m" && continue
    case $m in
      proc) mount -t proc proc "$root/proc" ;;
      dev/pts) mount --bind /dev/pts "$root/dev/pts" ;;
    esac
    mounted+=("$root/$m")
  done
}

# One run at a time makes or uses a root (the test and a --prepare run may meet).
mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9
if [ ! -f "$root/.ready" ]; then
  start=$(date +%s)
  # A root cut short may still have its mounts: never into the host's /proc.
  umount "$root/dev/pts" "$root/proc" 2>/dev/null || true
  rm -rf --one-file-system "$root"
  mkdir -p "$cache"
  echo "making the clean root $root (debootstrap minbase bookworm; once per package list)"
  debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.debootstrap.log" 2>&1 ||
    skip "debootstrap from $mirror failed (no network?), see $root.debootstrap.log"
  mount_root
  # shellcheck disable=SC2086
  chroot "$root" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $packages sudo \
    >"$root.apt.log" 2>&1 || { tail -n 20 "$root.apt.log"; echo "apt-get install in the root failed"; exit 1; }
  chroot "$root" apt-get clean
  unmount
  mounted=()
  touch "$root/.ready"
  echo "clean root made in $(($(date +%s) - start)) s"
fi
[ $prepare_only = 0 ] || exit 0
mount_root

# The project's tracked files (a fresh clone's), no build tree, no third_party.
rm -rf "$root/src" "$root/tmp/native-out"
mkdir -p "$root/src"
git -C "$src" ls-files -z | (cd "$src" && tar --null -T - -cf -) | tar -C "$root/src" -xf -

start=$(date +%s)
printf '%s\n' "set -euo pipefail" "cd /src" "$lines" >"$root/tmp/readme-native.sh"
echo "running the README's lines in the root:"
echo "$lines" | sed 's/^/  /'
chroot "$root" env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
  ${CMAKE_BUILD_PARALLEL_LEVEL:+CMAKE_BUILD_PARALLEL_LEVEL=$CMAKE_BUILD_PARALLEL_LEVEL} \
  bash /tmp/readme-native.sh </dev/null >"$root/tmp/readme-native.log" 2>&1 ||
  { tail -n 40 "$root/tmp/readme-native.log"; echo "the README's native lines failed (above)"; exit 1; }
echo "built and installed in $(($(date +%s) - start)) s"
# What configure said it left out: nothing the command's options need.
sed -n '/^-- inkpanel .* build for/,/^-- $/p' "$root/tmp/readme-native.log"
if grep -q "^--   left out: TrueType" "$root/tmp/readme-native.log"; then
  echo "configure left the TrueType fonts out with the README's packages"
  exit 1
fi
chroot "$root" env -i PATH=/usr/local/bin:/usr/bin:/bin HOME=/root \
  inkpanel --backend virtual --out /tmp/native-out text --font "DejaVu Sans" --size 30 "native build" ||
  { echo "inkpanel text --font failed in the root"; exit 1; }
[ -s "$root/tmp/native-out/last.png" ] || { echo "no last.png from inkpanel text --font"; exit 1; }
echo "the README's native build works with its packages alone, and --font draws"
