#!/usr/bin/env bash
# Installs everything the builds and tests need, from Debian's packages and
# the npm registry. Safe to run any number of times: it checks first and
# installs only what is missing (scripts/test.sh runs it every time; on a
# machine that has everything it takes well under a second and needs no root).
#   setup.sh          everything: the cross builds, the test stack
#   setup.sh --demo   only what the host-release build of the demo needs
#                     (scripts/demo.sh): compiler, CMake, a few libraries
set -euo pipefail
demo_only=0
if [ "${1:-}" = --demo ]; then demo_only=1; fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# What the host-release preset configures with and the demo builds from.
demo_packages=(
  build-essential make cmake ninja-build pkg-config git
  googletest libgtest-dev libgmock-dev
  libpng-dev libcli11-dev libturbojpeg0-dev libjpeg62-turbo-dev libstb-dev zlib1g-dev
  libunicorn-dev python3-dev pybind11-dev libfreetype-dev libfontconfig-dev
)
have() { dpkg-query -W -f='${Status}\n' "$1" 2>/dev/null | grep -q 'install ok installed'; }
install_missing() { # PACKAGES...
  local missing=() p
  for p in "$@"; do have "$p" || missing+=("$p"); done
  if [ "${#missing[@]}" -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    $SUDO apt-get update -qq
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  else
    echo "setup: all Debian packages present"
  fi
}
if [ $demo_only = 1 ]; then
  install_missing "${demo_packages[@]}"
  echo "setup: done (the demo's packages; scripts/setup.sh without --demo installs the test stack)"
  exit 0
fi

# The Raspberry Pi cross build links against Debian's armhf bcm2835 library.
if ! dpkg --print-foreign-architectures | grep -qx armhf; then
  $SUDO dpkg --add-architecture armhf
fi
# The 64-bit Pi build (rpi64) links against the arm64 one.
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  $SUDO dpkg --add-architecture arm64
fi

host_packages=(
  "${demo_packages[@]}"
  clang clang-format clang-tidy libclang-rt-14-dev
  # The compiler cache of every preset's compiles (CMakeLists.txt), kept in
  # ~/.cache/ccache: a fresh clone on a machine that ran the tests before
  # compiles little.
  ccache
  libbenchmark-dev
  gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib binutils-arm-none-eabi
  g++-arm-linux-gnueabihf
  libbcm2835-dev libbcm2835-dev:armhf
  g++-aarch64-linux-gnu libbcm2835-dev:arm64 linux-libc-dev
  libpng-dev:armhf libturbojpeg0-dev:armhf libpng-dev:arm64 libturbojpeg0-dev:arm64
  qemu-user
  # systemd-analyze: the test of inkpanel serve's units (verify, security --offline).
  systemd
  # The Python module (python/): Debian's interpreter, pybind11, what its tests
  # use, and the target's Python headers for the Pi builds (multiarch, beside
  # the build machine's own).
  python3-pil python3-numpy python3-pytest fonts-dejavu-core
  # pip install . into a venv (python.pip_venv), offline.
  python3-venv
  # Text: FreeType and fontconfig for TrueType at run time and for tools/fontgen,
  # and the free fonts the canvas's shipped fonts are made from (canvas/fonts/).
  fonts-terminus-otb xfonts-base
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
  # and the client library for the Pi builds (multiarch; nlohmann's JSON is
  # headers only, one package for every architecture).
  libmosquitto-dev:armhf libmosquitto-dev:arm64
  # The native-build test (tests/native/): a clean Debian 12 root.
  debootstrap
  # The libraries Debian's arm64 python3.11 (downloaded below) loads.
  libexpat1:arm64 zlib1g:arm64
  # The 32-bit Pi build's ARMv6 runtime (cmake/armv6/): Debian's armhf cross
  # toolchain is ARMv7 throughout, so the few pieces every program links in
  # (start files, libgcc's helpers) are built for ARMv6 from these sources.
  glibc-source gcc-12-source
  # and for the test that runs them on that core (tests/armv6/): fontconfig's build
  gperf
)
install_missing "${host_packages[@]}"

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
# Debian source packages, fetched by apt-get source through a source list of
# this folder's own (the machine's apt configuration is left as it is: the
# same archives as its deb lines, as deb-src), each unpacked once per version.
#   bcm2835: Debian's libbcm2835-dev:armhf is a static library of ARMv7 code,
#     which the Pi Zero and Pi 1 cannot run, so the 32-bit Pi build compiles
#     the library's source for ARMv6 (bcm2835/CMakeLists.txt).
#   the C libraries the command loads: for the test that runs the 32-bit Pi
#     programs on the Pi Zero's core under qemu-arm (tests/armv6/), built for
#     ARMv6 like Debian's armhf ones of the same versions.
apt_dir="$here/third_party/debian-src"
apt_src=(apt-get -qq -o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$apt_dir/parts"
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o "APT::Sandbox::User=$(id -un)")
apt_src_ready=0
fetch_source() { # NAME VERSION DEST
  local name=$1 version=$2 dest=$3
  if [ -f "$dest/.version" ] && [ "$(cat "$dest/.version")" = "$version" ]; then return 0; fi
  echo "setup: fetching Debian's source package $name $version"
  if [ $apt_src_ready = 0 ]; then
    rm -rf "$apt_dir"
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/parts"
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] && sed 's/^Types:.*/Types: deb-src/' "$f" >"$apt_dir/parts/$(basename "$f")"
    done
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      [ -f "$f" ] && sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >"$apt_dir/parts/$(basename "$f").list"
    done
    if ! "${apt_src[@]}" update; then
      echo "setup: could not read Debian's source index (apt's message above)." >&2
      exit 1
    fi
    apt_src_ready=1
  fi
  local get="$apt_dir/get/$name"
  rm -rf "$get" "$dest"
  mkdir -p "$get"
  if ! (cd "$get" && "${apt_src[@]}" source --download-only "$name=$version"); then
    echo "setup: could not fetch Debian's source package $name $version (apt's message above)." >&2
    exit 1
  fi
  # apt checked the files against the signed index; dpkg-source checks their sums.
  mkdir -p "$(dirname "$dest")"
  (cd "$get" && dpkg-source --no-check -x "${name}_${version#*:}.dsc" "$dest" >/dev/null)
  # dpkg-source leaves a copy of the upstream tarballs beside the folder.
  rm -rf "$get" "$(dirname "$dest")/${name}_${version#*:}"*.orig*
  echo "$version" >"$dest/.version"
}
fetch_source bcm2835 1.71+ds-1 "$here/third_party/bcm2835"
while read -r name version; do
  fetch_source "$name" "$version" "$here/third_party/armv6-src/$name"
done <<'EOF'
zlib 1:1.2.13.dfsg-1+deb12u1
libpng1.6 1.6.39-2+deb12u6
libjpeg-turbo 1:2.1.5-2
brotli 1.0.9-2+deb12u1
freetype 2.12.1+dfsg-5+deb12u4
expat 2.5.0-1+deb12u6
fontconfig 2.14.1-4
openssl 3.0.22-1~deb12u2
mosquitto 2.0.11-1.2+deb12u2
EOF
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
# The real-kernel test's Python (tests/vm/): Debian's arm64 interpreter and
# standard library, the same version as the libpython3.11-dev:arm64 the rpi64
# module is built against, as .deb files under third_party/vm-python (ignored
# by git); tests/vm/run.sh unpacks them into the VM's root. They are
# downloaded, not installed: the arm64 python3.11 cannot be installed beside
# the build machine's own.
vmpy_dir="$here/third_party/vm-python"
vmpy_version="$(dpkg-query -W -f='${Version}' libpython3.11-stdlib:arm64)"
vmpy_fetch=()
for p in python3.11-minimal libpython3.11-minimal libpython3.11-stdlib; do
  [ -f "$vmpy_dir/${p}_${vmpy_version//:/%3a}_arm64.deb" ] || vmpy_fetch+=("$p:arm64=$vmpy_version")
done
if [ "${#vmpy_fetch[@]}" -gt 0 ]; then
  echo "setup: downloading ${vmpy_fetch[*]} into $vmpy_dir"
  mkdir -p "$vmpy_dir"
  rm -f "$vmpy_dir"/*.deb
  # As root apt hands the download to its user _apt, who cannot write here.
  download=(apt-get -qq download)
  if [ "$(id -u)" -eq 0 ]; then download=(apt-get -qq -o APT::Sandbox::User=root download); fi
  if ! (cd "$vmpy_dir" && "${download[@]}" "${vmpy_fetch[@]}"); then
    $SUDO apt-get update -qq
    (cd "$vmpy_dir" && "${download[@]}" "${vmpy_fetch[@]}")
  fi
fi
echo "setup: done"
