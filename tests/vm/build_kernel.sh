#!/usr/bin/env bash
# Builds the small arm64 kernel of the real-kernel test into DIR (a folder of
# the build tree): Debian's linux-source-6.1 unpacked once, tinyconfig plus
# kernel.fragment, cross-compiled. The kernel is rebuilt only when the
# fragment (or the source package) changes. Prints the path of the Image.
#   build_kernel.sh DIR
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
dir="$1"
tarball=/usr/src/linux-source-6.1.tar.xz
fragment="$here/kernel.fragment"
jobs="${INKPANEL_VM_JOBS:-$(( $(nproc) < 8 ? $(nproc) : 8 ))}"
mkdir -p "$dir"
# One build at a time (scripts/test.sh starts one early, ctest's
# real_kernel_image may meet it): the second waits, then finds it built.
exec 9>"$dir/.lock"
flock 9
src="$dir/linux-source-6.1"
# Unpacked again (and built again) only when Debian's source package changes.
source_id="$(stat -c '%s %Y' "$tarball")"
if [ ! -f "$dir/.unpacked" ] || [ "$(cat "$dir/.unpacked")" != "$source_id" ]; then
  echo "unpacking $tarball into $dir" >&2
  rm -rf "$src" "$dir/.config-sha"
  tar -C "$dir" -xJf "$tarball"
  echo "$source_id" >"$dir/.unpacked"
fi
want="$(sha256sum "$fragment" | cut -d' ' -f1)"
image="$src/arch/arm64/boot/Image"
if [ -f "$dir/.config-sha" ] && [ "$(cat "$dir/.config-sha")" = "$want" ] && [ -f "$image" ]; then
  echo "$image"
  exit 0
fi
cc=aarch64-linux-gnu-
kmake=(make -C "$src" -s ARCH=arm64 CROSS_COMPILE="$cc" -j "$jobs")
if command -v ccache >/dev/null 2>&1; then kmake+=(CC="ccache ${cc}gcc"); fi
echo "building the test kernel in $dir (tinyconfig + kernel.fragment, $jobs jobs)" >&2
"${kmake[@]}" tinyconfig >/dev/null
(cd "$src" && scripts/kconfig/merge_config.sh -m -O . .config "$fragment" >/dev/null)
"${kmake[@]}" olddefconfig >/dev/null
# Every option of the fragment must have survived (a missing dependency drops one silently).
while IFS= read -r line; do
  case "$line" in CONFIG_*=*) grep -qx "$line" "$src/.config" || { echo "build_kernel: $line did not take" >&2; exit 1; } ;; esac
done <"$fragment"
"${kmake[@]}" Image >&2
echo "$want" >"$dir/.config-sha"
echo "$image"
