#!/usr/bin/env bash
# The project's test command: builds every preset and runs every test.
# On a fresh machine it first installs what is missing (scripts/setup.sh,
# which checks and skips what is there), so it works on its own.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/setup.sh
# Tests run side by side, one a core: those that need more say so (ctest's
# PROCESSORS), those that cannot share what they touch hold a RESOURCE_LOCK.
jobs="$(nproc)"
# What this script starts in the background ends with it.
trap 'jobs -pr | xargs -r kill 2>/dev/null || true' EXIT
# The clean Debian root of the native-build test is mostly a download: made
# now, beside the compiling, once per package list (kept under build/).
if [ -f tests/native/readme_native.sh ]; then
  mkdir -p build
  bash tests/native/readme_native.sh --prepare "$PWD" "$PWD/build/native-root" >build/native-root.log 2>&1 &
  native_root=$!
fi
# The real-kernel test's kernel (tests/vm/) needs none of the builds: it
# compiles beside them, a little behind them (nice), and is ready before ctest
# would wait for it (its test real_kernel_image then finds it built).
if [ -f tests/vm/run.sh ]; then
  mkdir -p build/host/tests/vm
  nice -n 5 bash tests/vm/run.sh --kernel "$PWD/build/host/tests/vm" >build/kernel.log 2>&1 &
  kernel=$!
fi

# Cross builds first: host tests check the firmware image and the Pi binaries.
for preset in stm32 rpi; do
  if [ -f "cmake/$( [ $preset = stm32 ] && echo arm-none-eabi || echo arm-linux-gnueabihf ).cmake" ]; then
    cmake --preset "$preset"
    cmake --build --preset "$preset"
  fi
done
if [ -f cmake/arm-linux-gnueabihf.cmake ]; then
  ctest --preset rpi --parallel "$jobs"
fi
# The Pi programs for 64-bit Raspberry Pi OS, their tests under qemu-aarch64.
if [ -f cmake/aarch64-linux-gnu.cmake ]; then
  cmake --preset rpi64
  cmake --build --preset rpi64
  ctest --preset rpi64 --parallel "$jobs"
fi

# The optimised tree without sanitizers: the benchmarks, the demo and the
# install tree live there, so every one of its targets must build too (GCC
# warns differently at -O3). Its tests are the host ones and are not run here.
cmake --preset host-release
cmake --build --preset host-release

cmake --preset host
cmake --build --preset host
# The real-kernel test (ctest's real_kernel, tests/vm/) says whether it runs here.
bash tests/vm/run.sh --check build/rpi64 || true
if [ -n "${native_root:-}" ]; then wait "$native_root" || true; fi
if [ -n "${kernel:-}" ]; then wait "$kernel" || true; fi
ctest --preset host --parallel "$jobs"
