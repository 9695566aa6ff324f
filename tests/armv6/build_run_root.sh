#!/usr/bin/env bash
# A root for running the 32-bit Pi programs under qemu-arm -cpu arm1176 (the
# Pi Zero's core): the C library, the dynamic loader, libm and libstdc++
# built for ARMv6 from Debian's glibc-source and gcc-12-source, and the
# libgcc_s.so.1 of cmake/armv6/build_runtime.sh.
# Debian's own armhf libraries are ARMv7 Thumb-2 code and stop at once on that
# core; on a Pi these libraries are Raspberry Pi OS's own. Only for the tests:
# nothing of it is installed or shipped.
#   build_run_root.sh ROOT START_FILES
# START_FILES is the folder of cmake/armv6/build_runtime.sh (the ARMv6 start
# files, given to the compiler with -B). Builds the root once per key (a hash
# of this script, the source packages and the cross compiler; about 8
# CPU-minutes) into the cache folder outside the clone (cached_build.sh), else
# finds it there; makes ROOT a link to it and prints ROOT.
set -euo pipefail
out="$1"
start_files="$2"
flags=(-marm -mcpu=arm1176jzf-s -mfpu=vfp -mfloat-abi=hard)
triplet=arm-linux-gnueabihf
glibc_tar=/usr/src/glibc/glibc-2.36.tar.xz
gcc_tar=/usr/src/gcc-12/gcc-12.2.0-dfsg.tar.xz
for f in "$glibc_tar" "$gcc_tar" "$start_files/crtbeginS.o" "$start_files/run/libgcc_s.so.1"; do
  [ -f "$f" ] || {
    echo "build_run_root: no $f" >&2
    exit 1
  }
done
key="$({
  cat "${BASH_SOURCE[0]}" "$(dirname "${BASH_SOURCE[0]}")/../../cmake/arm-linux-gnueabihf.cmake" | sha256sum
  cat "$(dirname "${BASH_SOURCE[0]}")"/../../third_party/armv6-src/*/.version
  stat -c '%n %s %Y' "$glibc_tar" "$gcc_tar"
  "$triplet-gcc" --version | head -1
  cat "$start_files/.done"
} | sha256sum | cut -c1-16)"
# shellcheck source-path=SCRIPTDIR source=../../cmake/armv6/cached_build.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../cmake/armv6/cached_build.sh"
cached_build_start build_run_root "$out" "$key" "an ARMv6 C and C++ runtime"
mkdir -p "$out/lib/$triplet"
cc="$triplet-gcc ${flags[*]} -B$start_files/"
cxx="$triplet-g++ ${flags[*]} -B$start_files/"
lib="$out/lib/$triplet"

# Everything below is built side by side, each part with its own log: glibc,
# libstdc++, and the libraries the programs load beside them.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
srcs="$root/third_party/armv6-src"
per_job=$(((jobs + 3) / 4))
pids=()
names=()
start_build() { # NAME COMMAND...
  names+=("$1")
  ("${@:2}" >"$work/$1.log" 2>&1) &
  pids+=($!)
}

# glibc, configured with Debian's paths (the loader looks in /lib/<triplet>).
glibc() {
  cd "$work"
  tar xJf "$glibc_tar"
  mkdir glibc-obj
  cd glibc-obj
  ../glibc-2.36/configure --host=$triplet --build=x86_64-linux-gnu --prefix=/usr \
    --libdir=/usr/lib/$triplet --with-headers=/usr/$triplet/include --disable-werror \
    --disable-nscd --disable-build-nscd --disable-timezone-tools --disable-mathvec \
    libc_cv_slibdir=/lib/$triplet libc_cv_rtlddir=/lib CC="$cc" CXX="$cxx"
  # Only the three libraries the root holds: libc.so and ld.so (make's lib),
  # then libm.so by its folder's own rule. The rest of a whole glibc build (its
  # programs, iconv modules, other libraries) is a third of the time.
  make -j"$jobs" lib
  make -r -C ../glibc-2.36/math objdir="$PWD" subdir=math "$PWD/math/libm.so"
  cp elf/ld.so "$out/lib/ld-linux-armhf.so.3"
  cp libc.so "$lib/libc.so.6"
  cp math/libm.so "$lib/libm.so.6"
}
start_build glibc glibc

# libstdc++, with its own configure, beside the thread header that libgcc's
# configure would have put in its folder; libgcc_s.so.1 is the one built with
# the start files.
libstdcxx() {
  cd "$work"
  tar xJf "$gcc_tar" --exclude='gcc-12.2.0/libstdc++-v3/testsuite/*/*' \
    --exclude='gcc-12.2.0/libstdc++-v3/doc/html' --exclude='gcc-12.2.0/libstdc++-v3/doc/xml' \
    gcc-12.2.0/libgcc gcc-12.2.0/libiberty \
    gcc-12.2.0/gcc/BASE-VER gcc-12.2.0/gcc/DATESTAMP gcc-12.2.0/gcc/DEV-PHASE \
    gcc-12.2.0/libstdc++-v3 gcc-12.2.0/include gcc-12.2.0/config gcc-12.2.0/config.guess gcc-12.2.0/config.sub \
    gcc-12.2.0/install-sh gcc-12.2.0/mkinstalldirs gcc-12.2.0/missing gcc-12.2.0/depcomp \
    gcc-12.2.0/config-ml.in gcc-12.2.0/ltmain.sh gcc-12.2.0/libtool.m4 gcc-12.2.0/config.rpath
  mkdir -p gcc-obj/$triplet/libgcc gcc-obj/$triplet/libstdc++-v3
  cp gcc-12.2.0/libgcc/gthr-posix.h gcc-obj/$triplet/libgcc/gthr-default.h
  cp "$start_files/run/libgcc_s.so.1" "$lib/"
  cd gcc-obj/$triplet/libstdc++-v3
  # Debian's options for its libstdc++ (gcc -v).
  ../../../gcc-12.2.0/libstdc++-v3/configure --build=x86_64-linux-gnu --host=$triplet --target=$triplet \
    --prefix=/usr --enable-shared --disable-multilib --enable-clocale=gnu --enable-libstdcxx-time=yes \
    --with-default-libstdcxx-abi=new --disable-libstdcxx-pch \
    CC="$cc" CXX="$cxx -nostdinc++" CFLAGS="-g -O2" CXXFLAGS="-g -O2"
  make -j"$jobs"
  cp src/.libs/libstdc++.so.6 "$lib/"
}
start_build libstdc++ libstdcxx

# The libraries the command and the simulated kernel load beside those, from
# Debian's source packages of the versions of its armhf ones (scripts/setup.sh
# unpacks them into third_party/armv6-src), each built on its own, side by
# side; they link against Debian's armhf libraries (the same names and
# versions), and each shared library goes into ROOT under its soname. The
# CMake ones use this project's own toolchain file.
configure_cmake() { # NAME SOURCE [CMAKE OPTIONS]
  local name=$1 src=$2
  shift 2
  cmake -G Ninja -S "$src" -B "$work/$name" --toolchain "$root/cmake/arm-linux-gnueabihf.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON "$@"
}
build_cmake() { # NAME TARGETS
  # shellcheck disable=SC2086  # a list of targets
  ninja -C "$work/$1" -j "$per_job" $2
  install_sonames "$work/$1"
}
cmake_lib() { # NAME SOURCE TARGETS [CMAKE OPTIONS]
  local name=$1 src=$2 targets=$3
  shift 3
  configure_cmake "$name" "$src" "$@"
  build_cmake "$name" "$targets"
}
install_sonames() { # FOLDER: each shared library in it, under its soname
  local f soname
  while IFS= read -r f; do
    soname="$("$triplet-readelf" -d "$f" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')"
    [ -n "$soname" ] && cp "$f" "$lib/$soname"
  done < <(find "$1" -name 'lib*.so*' -type f)
}
# zlib's own configure: Debian's source leaves out the Windows files its
# CMakeLists.txt names.
zlib() {
  cp -a "$srcs/zlib" "$work/zlib"
  cd "$work/zlib"
  CHOST=$triplet CC="$cc" CFLAGS="-O2" ./configure --prefix=/usr --shared
  make -j "$per_job" shared
  install_sonames .
}
start_build zlib zlib
start_build libpng cmake_lib libpng "$srcs/libpng1.6" png -DPNG_STATIC=OFF -DPNG_TESTS=OFF \
  -DPNG_EXECUTABLES=OFF -DPNG_ARM_NEON=off
start_build libjpeg-turbo cmake_lib libjpeg-turbo "$srcs/libjpeg-turbo" turbojpeg -DWITH_SIMD=0 \
  -DENABLE_STATIC=0
start_build brotli cmake_lib brotli "$srcs/brotli" "brotlicommon brotlidec" -DBROTLI_DISABLE_TESTS=ON
# expat's CMake writes XML_DTD and XML_NS defined empty; its code (and
# Debian's patches) test them as numbers, as its autotools build defines them.
expat() {
  configure_cmake expat "$srcs/expat/expat" -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF \
    -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF -DEXPAT_SHARED_LIBS=ON
  sed -i 's/^#define XML_DTD$/#define XML_DTD 1/; s/^#define XML_NS$/#define XML_NS 1/' "$work/expat/expat_config.h"
  build_cmake expat expat
}
start_build expat expat
start_build freetype cmake_lib freetype "$srcs/freetype" freetype -DFT_REQUIRE_ZLIB=ON -DFT_REQUIRE_PNG=ON \
  -DFT_REQUIRE_BROTLI=ON -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_HARFBUZZ=ON
fontconfig() {
  cp -a "$srcs/fontconfig" "$work/fontconfig"
  cd "$work/fontconfig"
  ./configure --host=$triplet --build=x86_64-linux-gnu --prefix=/usr --sysconfdir=/etc --localstatedir=/var \
    --disable-docs --disable-cache-build --disable-nls CC="$cc" \
    PKG_CONFIG_LIBDIR=/usr/lib/$triplet/pkgconfig:/usr/share/pkgconfig
  make -j "$per_job" -C src
  install_sonames src/.libs
}
start_build fontconfig fontconfig
# The MQTT client library (--mqtt) and the TLS library it loads: OpenSSL
# without its assembler (C throughout, no probe of the core's extensions at
# load), then libmosquitto alone against it.
mqtt_libs() {
  cp -a "$srcs/openssl" "$work/openssl"
  cd "$work/openssl"
  ./Configure linux-armv4 no-asm shared no-tests --prefix=/usr --libdir=lib/$triplet \
    --cross-compile-prefix= CC="$cc"
  make -j "$per_job" build_libs
  cp libcrypto.so.3 libssl.so.3 "$lib/"
  configure_cmake mosquitto "$srcs/mosquitto" -DWITH_BROKER=OFF -DWITH_APPS=OFF -DWITH_PLUGINS=OFF \
    -DDOCUMENTATION=OFF -DWITH_CJSON=OFF -DWITH_LIB_CPP=OFF -DWITH_STATIC_LIBRARIES=OFF -DWITH_SRV=OFF \
    -DOPENSSL_ROOT_DIR="$work/openssl" -DOPENSSL_INCLUDE_DIR="$work/openssl/include" \
    -DOPENSSL_CRYPTO_LIBRARY="$work/openssl/libcrypto.so" -DOPENSSL_SSL_LIBRARY="$work/openssl/libssl.so"
  build_cmake mosquitto libmosquitto
}
start_build mqtt mqtt_libs
# Every part to its end (none left writing into WORK), then their logs into
# ROOT.log, the failed one last.
failed=""
: >"$log"
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    cat "$work/${names[$i]}.log" >>"$log"
  elif [ -z "$failed" ]; then
    failed="${names[$i]}"
  fi
done
if [ -n "$failed" ]; then
  cat "$work/$failed.log" >>"$log"
  fail "building $failed"
fi

cached_build_done
