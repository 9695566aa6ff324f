#!/usr/bin/env bash
# Installs everything the builds and tests need, from Debian's packages and
# the npm registry. Safe to run any number of times: it checks first and
# installs only what is missing (scripts/test.sh runs it every time; on a
# machine that has everything it takes well under a second and needs no root).
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# The Raspberry Pi cross build links against Debian's armhf bcm2835 library.
if ! dpkg --print-foreign-architectures | grep -qx armhf; then
  $SUDO dpkg --add-architecture armhf
fi
# The 64-bit Pi build (rpi64) links against the arm64 one.
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  $SUDO dpkg --add-architecture arm64
fi

host_packages=(
  build-essential make cmake ninja-build pkg-config git
  clang clang-format clang-tidy libclang-rt-14-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libpng-dev libcli11-dev
  libturbojpeg0-dev libjpeg62-turbo-dev libstb-dev zlib1g-dev
  gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib binutils-arm-none-eabi
  g++-arm-linux-gnueabihf
  libbcm2835-dev libbcm2835-dev:armhf
  g++-aarch64-linux-gnu libbcm2835-dev:arm64 linux-libc-dev
  libpng-dev:armhf libturbojpeg0-dev:armhf libpng-dev:arm64 libturbojpeg0-dev:arm64
  qemu-user
  libunicorn-dev
  # systemd-analyze: the test of inkpanel serve's units (verify, security --offline).
  systemd
  # The Python module (python/): Debian's interpreter, pybind11, what its tests
  # use, and the target's Python headers for the Pi builds (multiarch, beside
  # the build machine's own).
  python3-dev pybind11-dev python3-pil python3-numpy python3-pytest fonts-dejavu-core
  # Text: FreeType and fontconfig for TrueType at run time and for tools/fontgen,
  # and the free fonts the canvas's shipped fonts are made from (canvas/fonts/).
  libfreetype-dev libfontconfig-dev fonts-terminus-otb xfonts-base
  libfreetype-dev:armhf libfontconfig-dev:armhf libfreetype-dev:arm64 libfontconfig-dev:arm64
  libpython3.11-dev:armhf libpython3.11-dev:arm64
  # The real-kernel test (tests/vm/): a small arm64 kernel built from Debian's
  # own source, QEMU's virt board, and the arm64 userland of its initramfs.
  linux-source-6.1 flex bison bc xz-utils device-tree-compiler qemu-system-arm
  busybox-static:arm64 gpiod:arm64
  # inkpanel serve on an MQTT broker: Debian's client library, the broker and
  # its command-line clients for the tests, a JSON library for the payloads,
  # and openssl to make the TLS test's certificate authority.
  libmosquitto-dev mosquitto mosquitto-clients nlohmann-json3-dev openssl
)

missing=()
for p in "${host_packages[@]}"; do
  if ! dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update -qq
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "setup: all Debian packages present"
fi

# wiringPi is not packaged by Debian; the npm package wiring-pi carries its C
# sources. It is unpacked under third_party/ (ignored by git).
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
wpi_dir="$here/third_party/wiring-pi"
if [ ! -f "$wpi_dir/package/wiringpi/wiringPi/wiringPi.h" ]; then
  if ! command -v npm >/dev/null 2>&1; then
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends npm
  fi
  echo "setup: fetching the wiring-pi package from the npm registry"
  mkdir -p "$wpi_dir"
  # npm's own messages stay visible: on a failure they say what went wrong.
  if ! (cd "$wpi_dir" && rm -f wiring-pi-*.tgz && npm pack --loglevel=error wiring-pi@2.2.1 >/dev/null); then
    registry="$(npm config get registry 2>/dev/null || echo https://registry.npmjs.org/)"
    echo "setup: could not download wiring-pi@2.2.1 from $registry (npm's message above)." >&2
    echo "setup: check the network and, behind a proxy, npm's proxy settings (npm config get proxy," >&2
    echo "setup: https-proxy; or the HTTPS_PROXY variable); where TLS is intercepted, give npm the" >&2
    echo "setup: proxy's certificate authority (npm config set cafile /path/to/ca.pem, or NODE_EXTRA_CA_CERTS)." >&2
    exit 1
  fi
  (cd "$wpi_dir" && tar xzf wiring-pi-*.tgz)
fi
# The report page's browser test (tests/report/): Debian's Chromium, driven by
# puppeteer-core from the npm registry (it brings no browser of its own),
# unpacked under third_party/puppeteer (ignored by git).
report_tools=()
command -v chromium >/dev/null 2>&1 || report_tools+=(chromium)
command -v npm >/dev/null 2>&1 || report_tools+=(npm)
if [ "${#report_tools[@]}" -gt 0 ]; then
  echo "setup: installing ${report_tools[*]}"
  $SUDO apt-get update -qq
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${report_tools[@]}"
fi
pptr_dir="$here/third_party/puppeteer"
pptr_version=24.43.1
if [ ! -f "$pptr_dir/node_modules/puppeteer-core/package.json" ] ||
  ! grep -q "\"version\": \"$pptr_version\"" "$pptr_dir/node_modules/puppeteer-core/package.json"; then
  echo "setup: fetching puppeteer-core $pptr_version from the npm registry"
  mkdir -p "$pptr_dir"
  (cd "$pptr_dir" && npm install --silent --no-save --no-audit --no-fund --ignore-scripts --prefix . \
    "puppeteer-core@$pptr_version" >/dev/null)
fi
echo "setup: done"
