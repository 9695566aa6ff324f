#!/usr/bin/env bash
# The ARMv6 runtime of the 32-bit Pi build: the objects that every program
# and shared library links in statically, built for the ARM1176JZF-S of the
# Pi Zero and Pi 1 (ARM state, VFPv2). Debian's armhf cross toolchain ships
# them as ARMv7 Thumb-2 code, which those cores cannot run:
#   from glibc-source    Scrt1.o crt1.o crti.o crtn.o, and libc_nonshared.a
#                        (atexit, pthread_atfork, ...), plus a libc.so
#                        linker script that names this libc_nonshared.a
#   from gcc-12-source   crtbegin.o crtbeginS.o crtbeginT.o crtend.o crtendS.o,
#                        libgcc.a and libgcc_eh.a (libgcc, configured as
#                        Debian's cross compiler is)
# The folder is given to the compiler driver with -B, which looks there first
# for start files and libraries. Everything else a program needs at run time
# (libc.so.6, libstdc++.so.6, libgcc_s.so.1, ...) is the Pi's own.
#
#   build_runtime.sh DIR
# makes DIR a link to the runtime and prints DIR. The runtime is built once per
# key (a hash of this script, the source packages and the cross compiler;
# about 3 CPU-minutes) into the cache folder outside the clone
# (cached_build.sh), else found there; the build's output goes beside it.
set -euo pipefail
out="$1"
flags=(-marm -mcpu=arm1176jzf-s -mfpu=vfp -mfloat-abi=hard)
triplet=arm-linux-gnueabihf
glibc_tar=/usr/src/glibc/glibc-2.36.tar.xz
gcc_tar=/usr/src/gcc-12/gcc-12.2.0-dfsg.tar.xz
for f in "$glibc_tar" "$gcc_tar"; do
  [ -f "$f" ] || {
    echo "build_runtime: no $f (scripts/setup.sh installs glibc-source and gcc-12-source)" >&2
    exit 1
  }
done
command -v "$triplet-gcc" >/dev/null || {
  echo "build_runtime: no $triplet-gcc (scripts/setup.sh installs g++-arm-linux-gnueabihf)" >&2
  exit 1
}

key="$({
  sha256sum <"${BASH_SOURCE[0]}"
  stat -c '%n %s %Y' "$glibc_tar" "$gcc_tar"
  "$triplet-gcc" --version | head -1
  echo "${flags[*]}"
} | sha256sum | cut -c1-16)"
# shellcheck source-path=SCRIPTDIR source=cached_build.sh
source "$(dirname "${BASH_SOURCE[0]}")/cached_build.sh"
cached_build_start build_runtime "$out" "$key" "the ARMv6 start files"
cc="$triplet-gcc ${flags[*]}"

# glibc: configured for the Pi's paths, then only the start files and the
# objects of libc_nonshared.a.
(
  cd "$work"
  tar xJf "$glibc_tar"
  mkdir glibc-obj
  cd glibc-obj
  ../glibc-2.36/configure --host=$triplet --build=x86_64-linux-gnu --prefix=/usr \
    --with-headers=/usr/$triplet/include --disable-werror \
    libc_cv_slibdir=/lib/$triplet CC="$cc" CXX="$triplet-g++ ${flags[*]}"
  make -j"$jobs" csu/subdir_lib
) >"$log" 2>&1 || fail "building glibc's start files"
g="$work/glibc-obj"
nonshared=(csu/aeabi_lcsts csu/aeabi_sighandlers csu/aeabi_math csu/aeabi_read_tp
  stdlib/at_quick_exit stdlib/atexit nptl/pthread_atfork debug/stack_chk_fail_local)
(
  for o in "${nonshared[@]}"; do
    make -r -C "$work/glibc-2.36/${o%%/*}" objdir="$g" subdir="${o%%/*}" "$g/$o.oS"
  done
  cd "$g"
  "$triplet-ar" rcs "$out/libc_nonshared.a" "${nonshared[@]/%/.oS}"
  cp csu/Scrt1.o csu/crt1.o csu/crti.o csu/crtn.o "$out/"
) >>"$log" 2>&1 || fail "building libc_nonshared.a"
# What Debian's libc.so says, with this libc_nonshared.a.
cat >"$out/libc.so" <<EOF
/* GNU ld script: the Pi's libc.so.6 with the ARMv6 libc_nonshared.a. */
OUTPUT_FORMAT(elf32-littlearm)
GROUP ( /usr/$triplet/lib/libc.so.6 $out/libc_nonshared.a  AS_NEEDED ( /usr/$triplet/lib/ld-linux-armhf.so.3 ) )
EOF

# libgcc, with its own configure and Makefile, over the target headers of a
# configured gcc tree (the compiler itself is not built): its crtbegin and
# crtend objects first (the link of libgcc_s.so.1 needs them), then libgcc.a
# and libgcc_eh.a. libgcc_s.so.1 goes to run/, for tests/armv6/ only: the
# programs load the Pi's own.
(
  cd "$work"
  tar xJf "$gcc_tar" --exclude='gcc-12.2.0/gcc/testsuite' \
    gcc-12.2.0/gcc gcc-12.2.0/libgcc gcc-12.2.0/include gcc-12.2.0/libiberty gcc-12.2.0/config \
    gcc-12.2.0/config.guess gcc-12.2.0/config.sub gcc-12.2.0/install-sh gcc-12.2.0/move-if-change \
    gcc-12.2.0/mkinstalldirs gcc-12.2.0/missing gcc-12.2.0/depcomp gcc-12.2.0/config-ml.in
  mkdir -p gcc-obj/gcc gcc-obj/build-x86_64-linux-gnu/libiberty gcc-obj/$triplet/libgcc
  cd gcc-obj/build-x86_64-linux-gnu/libiberty
  ../../../gcc-12.2.0/libiberty/configure --build=x86_64-linux-gnu --host=x86_64-linux-gnu
  make -j"$jobs"
  cd ../../gcc
  # Debian's configuration of its armhf cross compiler (gcc -v), less what
  # only the compiler proper or other libraries read.
  ../../gcc-12.2.0/gcc/configure --build=x86_64-linux-gnu --host=x86_64-linux-gnu --target=$triplet \
    --prefix=/usr --libexecdir=/usr/lib --libdir=/usr/lib --includedir=/usr/$triplet/include \
    --with-sysroot=/ --enable-shared --enable-linker-build-id --enable-threads=posix \
    --enable-gnu-unique-object --enable-default-pie --enable-multiarch --disable-sjlj-exceptions \
    --enable-checking=release --with-glibc-version=2.36 --enable-languages=c \
    --with-as=/usr/bin/$triplet-as --with-ld=/usr/bin/$triplet-ld --with-gnu-as --with-gnu-ld
  make -j"$jobs" tconfig.h tm.h tm_p.h options.h arm-isa.h arm-cpu.h insn-modes.h insn-constants.h
  # What gcc's Makefile writes into libgcc.mvars for libgcc's build (its own
  # rule wants the compiler built first).
  printf 'mvars:\n\t@echo GCC_CFLAGS = $(GCC_CFLAGS)\n\t@echo INHIBIT_LIBC_CFLAGS = $(INHIBIT_LIBC_CFLAGS)\n\t@echo TARGET_SYSTEM_ROOT = $(TARGET_SYSTEM_ROOT)\n\t@echo NO_PIE_CFLAGS = -fno-PIE\n' >mvars.mk
  make -s -f Makefile -f mvars.mk mvars >libgcc.mvars
  mkdir -p include
  cd ../$triplet/libgcc
  ../../../gcc-12.2.0/libgcc/configure --build=x86_64-linux-gnu --host=$triplet --target=$triplet \
    --prefix=/usr --enable-shared --with-glibc-version=2.36 CC="$cc -B$out/" CFLAGS="-g -O2"
  crt=(crtbegin.o crtbeginS.o crtbeginT.o crtend.o crtendS.o)
  make -j"$jobs" "${crt[@]}"
  cp "${crt[@]}" "$out/"
  make -j"$jobs" libgcc.a libgcc_eh.a libgcc_s.so
  cp libgcc.a libgcc_eh.a "$out/"
  mkdir -p "$out/run"
  cp libgcc_s.so.1 "$out/run/"
) >>"$log" 2>&1 || fail "building libgcc"

cached_build_done
