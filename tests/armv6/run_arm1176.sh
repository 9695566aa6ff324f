#!/usr/bin/env bash
# The 32-bit Pi programs on the Pi Zero's core: qemu-arm -cpu arm1176 over
# ROOT (build_run_root.sh: the C and C++ runtime and the libraries the
# programs load, built for ARMv6), each run beside the same program on
# qemu-arm's default core over Debian's armhf libraries, which must give the
# same output, byte for byte:
#   - inkpanel --version, and inkpanel info over the simulated kernel;
#   - inkpanel --mqtt to a broker nobody runs (the MQTT client and TLS library);
#   - inkpanel_demo_linux over the simulated kernel (sim/linux, preloaded):
#     the whole demo, its console, wire log and every picture of the panel;
#   - inkpanel_demo_linux without a spidev node: its report and status 4;
#   - inkpanel_demo (bcm2835) without the Pi's peripherals: its failure line
#     (skipped where /dev/mem or /dev/gpiomem exists: the library would map
#     the machine's own registers).
# And Debian's armhf libraries on the arm1176 must stop with SIGILL, so the
# core really refuses ARMv7 code.
#   run_arm1176.sh ROOT WORK_DIR SIM_PRELOAD INKPANEL DEMO_LINUX DEMO_BCM2835
set -euo pipefail
root="$1"
work="$2"
preload="$3"
inkpanel="$4"
demo="$5"
bcm_demo="$6"
debian=/usr/arm-linux-gnueabihf
rm -rf "$work"
mkdir -p "$work"
failed=0
fail() {
  echo "FAIL $*"
  failed=1
}

# run NAME CORE ROOT [VAR=VALUE...] -- PROGRAM ARGS...: in a clean
# environment, output in WORK/NAME.out and .err, the status in .status.
run() {
  local name=$1 core=$2 lroot=$3
  shift 3
  local qemu=(qemu-arm -L "$lroot")
  [ "$core" = default ] || qemu+=(-cpu "$core")
  while [ "$1" != -- ]; do
    qemu+=(-E "$1")
    shift
  done
  shift
  local status=0
  # (bash's own line about a child killed by a signal, SIGILL here, is no
  # output of the program: dropped.)
  { env -i PATH=/usr/bin:/bin HOME="$work" LANG=C.UTF-8 TZ=UTC "${qemu[@]}" "$@" \
    >"$work/$name.out" 2>"$work/$name.err" </dev/null; } 2>/dev/null || status=$?
  echo "$status" >"$work/$name.status"
}
# same NAME WHAT: the arm1176 run and the default core's gave the same.
same() {
  local name=$1 what=$2 f
  for f in out err status; do
    if ! cmp -s "$work/$name.arm1176.$f" "$work/$name.default.$f"; then
      fail "$what: standard ${f/status/exit status} differs on the arm1176 (diff below)"
      diff "$work/$name.default.$f" "$work/$name.arm1176.$f" | head -n 20
      return 1
    fi
  done
}
status_is() { # NAME WANT WHAT
  local got
  got="$(cat "$work/$1.status")"
  if [ "$got" != "$2" ]; then
    fail "$3: exit status $got, expected $2; standard error: $(head -c 600 "$work/$1.err")"
    return 1
  fi
}
both() { # NAME [VAR=VALUE...] -- PROGRAM ARGS...: the run on each core
  local name=$1
  shift
  run "$name.arm1176" arm1176 "$root" "$@"
  run "$name.default" default "$debian" "$@"
}

# The core refuses Debian's ARMv7 code: without this, passing runs prove nothing.
run debian_libs arm1176 "$debian" -- "$inkpanel" --version
if [ "$(cat "$work/debian_libs.status")" = 132 ]; then
  echo "ok   Debian's armhf libraries stop on the arm1176 (SIGILL)"
else
  fail "Debian's armhf libraries on the arm1176: status $(cat "$work/debian_libs.status"), expected 132 (SIGILL)"
fi

both version -- "$inkpanel" --version
if status_is version.arm1176 0 "inkpanel --version" && same version "inkpanel --version"; then
  if [ -s "$work/version.arm1176.out" ]; then
    echo "ok   inkpanel --version: $(head -n 1 "$work/version.arm1176.out")"
  else
    fail "inkpanel --version printed nothing"
  fi
fi

# The MQTT client (libmosquitto and OpenSSL on that core): a broker nobody
# runs is refused by the connection, as on the default core.
both mqtt -- "$inkpanel" --mqtt mqtt://127.0.0.1:1 --panel x --wait 1 clear
if status_is mqtt.arm1176 4 "inkpanel --mqtt" && same mqtt "inkpanel --mqtt"; then
  echo "ok   inkpanel --mqtt: $(head -n 1 "$work/mqtt.arm1176.err")"
fi

# Over the simulated kernel: the same folder for the session's files on both
# cores (the program names it), moved aside after each run.
sim=("LD_PRELOAD=$preload" "INKPANEL_LINUXSIM_EPOCH=1704110400" "INKPANEL_LINUXSIM_CLOCK_S=2"
  "INKPANEL_LINUXSIM_OUT=$work/panel")
both_sim() { # NAME PROGRAM ARGS...
  local name=$1 core lroot
  shift
  for core in arm1176 default; do
    lroot="$root"
    [ $core = arm1176 ] || lroot="$debian"
    rm -rf "$work/panel"
    mkdir -p "$work/panel"
    run "$name.$core" "$core" "$lroot" "${sim[@]}" -- "$@"
    mv "$work/panel" "$work/$name.$core.panel"
  done
}
both_sim info "$inkpanel" info
if status_is info.arm1176 0 "inkpanel info" && same info "inkpanel info"; then
  echo "ok   inkpanel info over the simulated kernel: $(wc -l <"$work/info.arm1176.out") lines, as on the default core"
fi

both_sim demo "$demo"
if status_is demo.arm1176 0 "inkpanel_demo_linux over the simulated kernel" &&
  same demo "inkpanel_demo_linux over the simulated kernel"; then
  pictures=0
  for f in "$work/demo.default.panel"/*; do
    b="$(basename "$f")"
    if ! cmp -s "$f" "$work/demo.arm1176.panel/$b"; then
      fail "inkpanel_demo_linux over the simulated kernel: $b differs on the arm1176"
    fi
    case "$b" in frame-*.png) pictures=$((pictures + 1)) ;; esac
  done
  if [ "$pictures" -lt 19 ]; then
    fail "inkpanel_demo_linux over the simulated kernel: $pictures pictures of the panel, expected the demo's 20"
  elif [ $failed = 0 ]; then
    echo "ok   inkpanel_demo_linux over the simulated kernel: the whole demo, $pictures pictures, wire log and console as on the default core"
  fi
fi

if [ -e /dev/spidev0.0 ]; then
  echo "skip inkpanel_demo_linux without a spidev node: this machine has /dev/spidev0.0"
else
  both nospi -- "$demo"
  if status_is nospi.arm1176 4 "inkpanel_demo_linux without a spidev node" &&
    same nospi "inkpanel_demo_linux without a spidev node"; then
    if grep -q '^inkpanel_demo_linux: no SPI node /dev/spidev0.0' "$work/nospi.arm1176.err"; then
      echo "ok   inkpanel_demo_linux without a spidev node: status 4 and its report"
    else
      fail "inkpanel_demo_linux without a spidev node: no report on standard error"
    fi
  fi
fi

if [ -e /dev/mem ] || [ -e /dev/gpiomem ]; then
  echo "skip inkpanel_demo without the Pi's peripherals: this machine has /dev/mem or /dev/gpiomem"
else
  both bcm2835 -- "$bcm_demo"
  if same bcm2835 "inkpanel_demo without the Pi's peripherals"; then
    if [ "$(cat "$work/bcm2835.arm1176.status")" != 0 ] &&
      cmp -s "$work/bcm2835.arm1176.out" <(printf 'bcm2835_init set failed  !!! \r\n'); then
      echo "ok   inkpanel_demo without the Pi's peripherals: its failure line and a failing status"
    else
      fail "inkpanel_demo without the Pi's peripherals: status $(cat "$work/bcm2835.arm1176.status"), output $(od -An -c "$work/bcm2835.arm1176.out" | head -n 2)"
    fi
  fi
fi
exit $failed
