#!/usr/bin/env bash
# Builds the small arm64 kernel of the real-kernel test: Debian's
# linux-source-6.1, tinyconfig plus kernel.fragment, cross-compiled. The
# kernel's Image and the initramfs tool gen_init_cpio are kept outside the
# clone, once per key (a hash of this script, the fragment, the source
# package and the cross compiler; about 4 CPU-minutes to build), in the cache
# folder of cmake/armv6/cached_build.sh; DIR (a folder of the build tree) is
# made a link to them. Prints the path of the Image.
#   build_kernel.sh DIR
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
dir="$1"
tarball=/usr/src/linux-source-6.1.tar.xz
fragment="$here/kernel.fragment"
cc=aarch64-linux-gnu-
key="$({
  cat "${BASH_SOURCE[0]}" "$fragment"
  stat -c '%n %s %Y' "$tarball"
  "${cc}gcc" --version | head -1
} | sha256sum | cut -c1-16)"
# One build at a time (scripts/test.sh starts one early, ctest's
# real_kernel_image may meet it, so may another clone): the second waits,
# then finds it built.
# shellcheck source-path=SCRIPTDIR source=../../cmake/armv6/cached_build.sh
source "$here/../../cmake/armv6/cached_build.sh"
( cached_build_start build_kernel "$dir" "$key" "the test kernel" >/dev/null
  jobs="${INKPANEL_VM_JOBS:-$(( jobs < 8 ? jobs : 8 ))}"
  src="$work/linux-source-6.1"
  kmake=(make -C "$src" -s ARCH=arm64 CROSS_COMPILE="$cc" -j "$jobs")
  (
    tar -C "$work" -xJf "$tarball"
    "${kmake[@]}" tinyconfig
    cd "$src" && scripts/kconfig/merge_config.sh -m -O . .config "$fragment"
    "${kmake[@]}" olddefconfig
  ) >"$log" 2>&1 || fail "configuring the kernel"
  # Every option of the fragment must have survived (a missing dependency drops one silently).
  while IFS= read -r line; do
    case "$line" in CONFIG_*=*) grep -qx "$line" "$src/.config" || { echo "build_kernel: $line did not take" >&2; exit 1; } ;; esac
  done <"$fragment"
  echo "build_kernel: building the test kernel (tinyconfig + kernel.fragment, $jobs jobs)" >&2
  "${kmake[@]}" Image >>"$log" 2>&1 || fail "building the kernel"
  cp "$src/arch/arm64/boot/Image" "$src/usr/gen_init_cpio" "$out/"
  cached_build_done >/dev/null
) >&2
echo "$dir/Image"
