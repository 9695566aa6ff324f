#!/bin/sh
# /init of the real-kernel test's initramfs (busybox sh, as PID 1). Sets the
# machine up as a Pi's udev rules would (spidev0.0 in group spi, the GPIO
# chips in group gpio, mode 0660, a user in both groups), makes a gpio-sim
# chip whose lines 17, 24 and 25 are named as on the Pi's header, runs the
# cases of one suite (kernel parameter suite=...) and powers off. Every line
# meant for the host starts with "IPVM ":
#   IPVM result NAME ok
#   IPVM result NAME FAIL what happened
#   IPVM figure NAME VALUE
#   IPVM done SUITE
/bin/busybox mkdir -p /proc /sys /dev /tmp /run /usr/sbin /sbin
/bin/busybox mount -t proc proc /proc
/bin/busybox --install -s /bin
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev 2>/dev/null
mount -t tmpfs tmpfs /tmp
mount -t tmpfs tmpfs /run
mount -t configfs configfs /sys/kernel/config
chmod 1777 /tmp
export PATH=/bin:/usr/bin
export LD_LIBRARY_PATH=/lib/aarch64-linux-gnu:/lib/arm-linux-gnueabihf
echo "IPVM figure boot_uptime_s $(cut -d' ' -f1 /proc/uptime)"
suite="${suite:-main}"

A64=/opt/a64/inkpanel
A32=/opt/a32/inkpanel
D64=/opt/a64/inkpanel_demo_linux
D32=/opt/a32/inkpanel_demo_linux
PY=/usr/bin/python3
SPI=/dev/spidev0.0
STATS=/sys/bus/spi/devices/spi0.0/statistics
CFG=/sys/kernel/config/gpio-sim/panel

# The gpio-sim chip: one bank of 28 lines, 17, 24 and 25 named.
make_chip() {
  mkdir -p $CFG/bank0
  echo 28 >$CFG/bank0/num_lines
  for l in 17 24 25; do
    mkdir -p $CFG/bank0/line$l
    echo GPIO$l >$CFG/bank0/line$l/name
  done
  echo 1 >$CFG/live
  CHIP=$(cat $CFG/bank0/chip_name)
  PULL=/sys/devices/platform/$(cat $CFG/dev_name)/$CHIP/sim_gpio24/pull
  busy_ready
}
busy_ready() { echo pull-down >"$PULL"; }
busy_stuck() { echo pull-up >"$PULL"; }

# What the Pi's udev rules do for these nodes.
udev_rules() {
  for n in /dev/spidev*; do [ -e "$n" ] && chgrp spi "$n" && chmod 0660 "$n"; done
  for n in /dev/gpiochip*; do chgrp gpio "$n" && chmod 0660 "$n"; done
}

make_chip
udev_rules
echo "IPVM figure chip $CHIP"

# "user COMMAND": as the user in groups spi and gpio (no root).
printf '%s\n' '#!/bin/sh' 'exec su -s /bin/sh user -c "cd /home/user && $*"' >/bin/user
chmod 755 /bin/user

# expect NAME STATUS REGEX COMMAND: the command's status and a line of its
# output (stdout and stderr) matching the extended regex.
expect() {
  _name=$1 _want=$2 _re=$3
  shift 3
  # Without the rpi build (run.sh says so) the armhf cases are left out.
  case "$*" in *"$A32"*) [ -x "$A32" ] || return 0 ;; esac
  _out=$(sh -c "$*" 2>&1)
  _st=$?
  if [ "$_st" = "$_want" ] && printf '%s\n' "$_out" | grep -Eq -- "$_re"; then
    echo "IPVM result $_name ok"
  else
    echo "IPVM result $_name FAIL status $_st (expected $_want, output matching: $_re): $(printf '%s' "$_out" | tr '\n\r' '| ' | cut -c1-600)"
  fi
}
ok() { echo "IPVM result $1 ok"; }
fail() { echo "IPVM result $1 FAIL $2"; }

stat_of() { cat $STATS/$1; }

# python_cases NAME COMMAND...: a run of python_client.py, which prints its
# cases' lines itself; NAME is the run's own case (its status, its traceback),
# and NAME_s a figure (seconds, interpreter start included).
python_cases() {
  _name=$1
  shift
  _t0=$(cut -d' ' -f1 /proc/uptime)
  "$@" >/tmp/py.out 2>&1
  _st=$?
  grep '^IPVM ' /tmp/py.out
  echo "IPVM figure ${_name}_s $(echo "$(cut -d' ' -f1 /proc/uptime) $_t0" | awk '{print $1 - $2}')"
  if [ $_st = 0 ]; then ok "$_name"; else fail "$_name" "status $_st: $(grep -v '^IPVM ' /tmp/py.out | tr '\n' '|' | cut -c1-800)"; fi
}

# update_vs_wire NAME ARGS: the update on the kernel's node and the same
# update on the virtual panel (its own folder, the same history before): the
# bytes the node's statistics counted against the SPI bytes of the virtual
# panel's wire log. The messages are compared on the host, with the wire log
# of the simulated kernel, which frames each message as the kernel does.
update_vs_wire() {
  _name=$1
  shift
  m0=$(stat_of messages) b0=$(stat_of bytes)
  $A64 "$@" >/tmp/real.out 2>&1 || { fail "$_name" "real update: $(cat /tmp/real.out)"; return; }
  m1=$(stat_of messages) b1=$(stat_of bytes)
  $A64 --backend virtual --out /tmp/vp "$@" >/tmp/virt.out 2>&1 || { fail "$_name" "virtual: $(cat /tmp/virt.out)"; return; }
  wb=$(grep -c '^[0-9]* SPI ' /tmp/vp/events.txt)
  rm=$((m1 - m0)) rb=$((b1 - b0))
  echo "IPVM figure ${_name}_messages $rm"
  echo "IPVM figure ${_name}_bytes $rb"
  if [ "$rb" = "$wb" ] && [ "$rm" -gt 0 ]; then
    ok "$_name"
  else
    fail "$_name" "spidev statistics: $rm messages, $rb bytes; virtual panel's wire log: $wb bytes"
  fi
}

# start_held ARGS: inkpanel ARGS in the background (HPID), stopped (SIGSTOP)
# once it has requested the panel's lines, so it holds lock and lines for as
# long as a case needs; BUSY is held high until then (the power-on wait
# gives the time to see it), and ready when the command goes on (SIGCONT).
start_held() {
  busy_stuck
  $A64 "$@" >/tmp/held.out 2>&1 &
  HPID=$!
  _i=0
  until gpioinfo "$CHIP" 2>/dev/null | grep -q '"inkpanel"'; do
    _i=$((_i + 1))
    [ $_i -gt 500 ] && break
  done
  kill -STOP $HPID
  busy_ready
}

# wait_line FILE REGEX SECONDS
wait_line() {
  _i=0
  while ! grep -Eq -- "$2" "$1" 2>/dev/null; do
    _i=$((_i + 1))
    [ $_i -gt $(($3 * 10)) ] && return 1
    usleep 100000
  done
}

# run_demo NAME PROGRAM AS_USER: stages 1 to 7 and the first clock face, then
# SIGTERM ends it (143, the console up to that point complete).
run_demo() {
  _log=/tmp/demo-$1.txt
  if [ "$3" = user ]; then
    su -s /bin/sh user -c "exec $2" >"$_log" 2>&1 &
  else
    $2 >"$_log" 2>&1 &
  fi
  _pid=$!
  if wait_line "$_log" 'show time' 120; then
    # The first face: three busy waits after the stage's line.
    _i=0
    while [ "$(sed -n '/show time/,$p' "$_log" | grep -c 'Busy is Low')" -lt 3 ]; do
      _i=$((_i + 1))
      [ $_i -gt 200 ] && break
      usleep 100000
    done
    kill -TERM $_pid
    wait $_pid
    _st=$?
    if [ $_st = 143 ] && grep -q '^SPI /dev/spidev0.0 open' "$_log" && [ "$(sed -n '/show time/,$p' "$_log" | grep -c 'Busy is Low')" -ge 3 ]; then
      ok "$1"
    else
      fail "$1" "status $_st: $(tail -5 "$_log" | tr '\n\r' '| ')"
    fi
  else
    kill -KILL $_pid 2>/dev/null
    fail "$1" "no clock stage: $(tail -5 "$_log" | tr '\n\r' '| ')"
  fi
  echo "IPVM figure $1_console_lines $(wc -l <"$_log")"
}

# The node's own answers to the sizes run.sh asks about (kernel parameter
# probe=...), for the host to hold against the simulated kernel's.
if [ -n "${probe:-}" ]; then
  # shellcheck disable=SC2046 # one request a word
  spidev_probe $SPI $(echo "$probe" | tr ',' ' ') | sed 's/^/IPVM probe /'
fi

case "$suite" in
main)
  # What a user sees on a machine set up right.
  expect info_root 0 'no problems found' "$A64 info"
  expect info_names_chip 0 "GPIO chip: /dev/$CHIP" "$A64 info"
  expect info_user 0 'no problems found' "user $A64 info"
  expect show_png_root 0 '' "$A64 show /data/vorlane.png"
  update_vs_wire full_update text --full "Full update"
  update_vs_wire partial_update text --partial --at 0,106 "Back at five"
  expect show_jpeg_text_user 0 '' "user $A64 show /data/photo.jpg --text Hello"
  expect text_partial_user 0 '' "user $A64 text --partial --at 0,106 Back"
  expect text_user 0 '' "user $A64 text Hello"
  expect clear_user 0 '' "user $A64 clear"
  expect sleep_user 0 '' "user $A64 sleep"
  expect clear_root 0 '' "$A64 clear"
  expect sleep_root 0 '' "$A64 sleep"

  # The lines' consumer while a command runs (held still meanwhile).
  start_held text consumer
  gpioinfo "$CHIP" >/tmp/gi.txt 2>&1
  n=$(grep -cE 'line +(17|24|25):.*"inkpanel"' /tmp/gi.txt)
  kill -CONT $HPID
  wait $HPID
  st=$?
  if [ "$n" = 3 ] && [ $st = 0 ]; then ok consumer_inkpanel; else fail consumer_inkpanel "status $st, $n of 3 lines: $(tr '\n' '|' </tmp/gi.txt | cut -c1-500)"; fi

  # BUSY stuck high: the panel never becomes ready.
  busy_stuck
  expect busy_stuck 5 'did not become ready' "$A64 text stuck"
  busy_ready

  # Line 24 held by another program.
  gpioset --mode=signal "$CHIP" 24=0 &
  gpid=$!
  usleep 300000
  expect held_by_gpioset 4 'GPIO line 24 \(GPIO24\) on /dev/gpiochip[0-9]+ is in use by "gpioset"' "$A64 text held"
  expect held_by_gpioset_info 4 "BUSY line 24 is used by 'gpioset'" "$A64 info"
  expect held_by_gpioset_demo 4 'in use by "gpioset"' "$D64"
  kill $gpid
  wait $gpid 2>/dev/null
  gpiomon "$CHIP" 24 >/dev/null &
  gpid=$!
  usleep 300000
  expect held_by_gpiomon 4 'is in use by "gpiomon"' "$A64 text held"
  kill $gpid
  wait $gpid 2>/dev/null
  expect free_again 0 '' "$A64 text free"

  # Two invocations at once on the kernel's node.
  start_held text first
  expect second_fails 6 'in use by pid [0-9]+ \(inkpanel text first\)' "$A64 --wait 0 text second"
  $A64 --wait 20 text waiting >/tmp/second.out 2>&1 &
  pid2=$!
  usleep 500000
  kill -CONT $HPID
  wait $HPID
  st1=$?
  wait $pid2
  st2=$?
  if [ $st1 = 0 ] && [ $st2 = 0 ]; then ok second_waits; else fail second_waits "first $st1: $(cat /tmp/held.out); second $st2: $(cat /tmp/second.out)"; fi

  # SIGTERM during a command: it finishes its step, puts the panel to sleep, 143.
  start_held text term
  kill -TERM $HPID
  kill -CONT $HPID
  wait $HPID
  st=$?
  if [ $st = 143 ]; then ok sigterm; else fail sigterm "status $st: $(cat /tmp/held.out)"; fi
  gpioinfo "$CHIP" >/tmp/gi.txt 2>&1
  if grep -qE 'line +(17|24|25):.*"inkpanel"' /tmp/gi.txt; then fail sigterm_released "$(tr '\n' '|' </tmp/gi.txt)"; else ok sigterm_released; fi

  # inkpanel serve on the kernel's node: it holds the panel, the commands
  # hand it their updates, the controller stays awake between them. Its
  # socket in /run/inkpanel, made as the package's tmpfiles.d/inkpanel.conf
  # makes it (root:spi 2770), so the users of group spi reach it too.
  mkdir -p /run/inkpanel && chgrp spi /run/inkpanel && chmod 2770 /run/inkpanel
  $A64 serve --idle-sleep 30 >/tmp/serve.out 2>&1 &
  SPID=$!
  _i=0
  until $A64 info 2>/dev/null | grep -q '^service: pid'; do
    _i=$((_i + 1))
    [ $_i -gt 100 ] && break
    usleep 100000
  done
  expect serve_info 0 "service: pid $SPID holds the panel, since .*, 0 updates" "$A64 info"
  expect serve_text 0 '' "$A64 text served"
  expect serve_partial 0 'partial refresh of X bytes 13\.\.14' "$A64 -v text --partial --at 200,106 12:34"
  $A64 -v text --partial --at 200,106 12:35 >/tmp/kept.out 2>&1
  st=$?
  if [ $st = 0 ] && grep -qx 'inkpanel: partial refresh of X bytes 13\.\.14, lines 11\.\.16' /tmp/kept.out &&
    ! grep -q 'set register' /tmp/kept.out; then
    ok serve_kept_up
  else
    fail serve_kept_up "status $st: $(tr '\n\r' '| ' </tmp/kept.out | cut -c1-600)"
  fi
  expect serve_second 6 "the panel is in use by pid $SPID \(inkpanel serve" "$A64 serve"
  expect serve_direct_waits 6 "in use by pid $SPID \(inkpanel serve" "$A64 --wait 0 demo --seconds 0"
  expect serve_updates 0 'service: pid .*, 3 updates' "$A64 info"
  if [ -x $PY ]; then
    # Python's module through the service, as the user (the socket's group
    # spi), then the panel's faults through it as root: BUSY stuck, and the
    # service ended (SIGTERM) under an open panel.
    python_cases py_service user $PY /data/python_client.py service $SPID
    expect py_serve_info 0 "service: pid $SPID holds the panel, since .*, 6 updates" "$A64 info"
    python_cases py_faults $PY /data/python_client.py faults $SPID "$PULL"
  fi
  # (Ended already by py_faults when it ran whole: then this does nothing.)
  kill -TERM $SPID 2>/dev/null
  wait $SPID
  st=$?
  if [ $st = 143 ] && grep -q 'terminated (the panel was put to sleep)' /tmp/serve.out; then
    ok serve_sigterm
  else
    fail serve_sigterm "status $st: $(tr '\n' '|' </tmp/serve.out)"
  fi
  gpioinfo "$CHIP" >/tmp/gi.txt 2>&1
  if grep -qE 'line +(17|24|25):.*"inkpanel"' /tmp/gi.txt; then fail serve_released "$(tr '\n' '|' </tmp/gi.txt)"; else ok serve_released; fi
  expect serve_then_direct 0 'RAM restored from the cache' "$A64 -v text --partial --at 200,106 12:36"
  if [ -x $PY ]; then python_cases py_direct user $PY /data/python_client.py direct; fi

  # The SPI node not permitted to the user.
  chmod 0600 $SPI
  expect spi_denied 4 'no permission to open /dev/spidev0.0: add yourself to group spi' "user $A64 text x"
  expect spi_denied_linux 4 'no permission to open /dev/spidev0.0: add yourself to group spi' "user $A64 --backend linux text x"
  expect spi_denied_info 4 'no access to /dev/spidev0.0' "user $A64 info"
  expect spi_denied_demo 4 'no permission to open /dev/spidev0.0: add yourself to group spi' "user $D64"
  chmod 0660 $SPI

  # Only the panel's chip not permitted, then every chip.
  chmod 0600 /dev/$CHIP
  expect chip_denied_info 4 "problem: no permission to open /dev/$CHIP, so the chip with the panel's lines cannot be found" "user $A64 info"
  expect chip_denied_info_group 4 'to do: add yourself to group gpio' "user $A64 info"
  expect chip_denied_text 4 "no permission to open /dev/$CHIP \(the only chip.*group gpio" "user $A64 text x"
  chmod 0600 /dev/gpiochip*
  expect chips_denied_text 4 "no permission to open /dev/gpiochip0, /dev/gpiochip1 \(one of them" "user $A64 text x"
  expect chips_denied_demo 4 "no permission to open /dev/gpiochip0, /dev/gpiochip1" "user $D64"
  chmod 0660 /dev/gpiochip*

  # spidev unbound: the node is gone, the panel's lines are there (a Pi with SPI off).
  echo spi0.0 >/sys/bus/spi/drivers/spidev/unbind
  if [ -e $SPI ]; then fail unbound "$SPI still there"; else ok unbound; fi
  expect spi_off_text 4 'no SPI node /dev/spidev0.0.*enable SPI' "$A64 text x"
  expect spi_off_text_user 4 'no SPI node /dev/spidev0.0.*enable SPI' "user $A64 text x"
  expect spi_off_linux 4 'no SPI node /dev/spidev0.0.*enable SPI' "$A64 --backend linux text x"
  expect spi_off_info 4 'does not exist' "$A64 info"
  expect spi_off_info_backend 4 'back end: linux \(a GPIO chip names the panel' "$A64 info"
  expect spi_off_demo 4 'enable SPI' "$D64"

  # The GPIO chip gone as well: a machine without the panel (quiet fallback).
  echo 0 >$CFG/live
  expect no_chip_no_spi 0 'there is no SPI node /dev/spidev0.0: showing on the virtual panel' "cd /tmp && $A64 text x"
  expect no_chip_no_spi_info 0 'back end: virtual' "cd /tmp && $A64 info"
  # The SPI node back, the chip still gone.
  echo spi0.0 >/sys/bus/spi/drivers/spidev/bind
  udev_rules
  expect no_chip_text 4 'no GPIO chip has lines named GPIO17, GPIO25, GPIO24' "$A64 text x"
  expect no_chip_info 4 'GPIO chip: none found' "$A64 info"
  expect no_chip_demo 4 'no GPIO chip has lines named' "$D64"
  echo 1 >$CFG/live
  CHIP=$(cat $CFG/bank0/chip_name)
  PULL=/sys/devices/platform/$(cat $CFG/dev_name)/$CHIP/sim_gpio24/pull
  busy_ready
  udev_rules
  expect chip_back 0 'no problems found' "$A64 info"

  # The 32-bit build on the 64-bit kernel (compat ioctls).
  expect armhf_info 0 'no problems found' "$A32 info"
  expect armhf_show 0 '' "$A32 show /data/photo.jpg --text Hello"
  expect armhf_partial 0 '' "$A32 text --partial --at 0,106 Back"
  expect armhf_user 0 '' "user $A32 text Hello"
  expect armhf_clear 0 '' "user $A32 clear"
  gpioset --mode=signal "$CHIP" 24=0 &
  gpid=$!
  usleep 300000
  expect armhf_held 4 'is in use by "gpioset"' "$A32 text held"
  kill $gpid
  wait $gpid 2>/dev/null
  ;;
demo64root) run_demo demo_arm64_root "$D64" root ;;
demo64user) run_demo demo_arm64_user "$D64" user ;;
demo32user) run_demo demo_armhf_user "$D32" user ;;
bufsiz64)
  # Every transfer is rounded up to 128 bytes first: none fits in 64.
  expect bufsiz64_text 4 'bufsiz 64\) is too small for any transfer.*spidev.bufsiz=' "$A64 text x"
  expect bufsiz64_armhf 4 'bufsiz 64\) is too small for any transfer' "$A32 text x"
  expect bufsiz64_info 4 'too small for any transfer' "$A64 info"
  expect bufsiz64_demo 4 'too small for any transfer.*spidev.bufsiz=' "$D64"
  ;;
bufsiz200)
  # One 128-byte piece fits in 200 (a 200-byte one would not).
  expect bufsiz200_info 0 'up to 128 bytes a transfer' "$A64 info"
  update_vs_wire bufsiz200_full text --full "Full update"
  update_vs_wire bufsiz200_partial text --partial --at 0,106 "Back at five"
  expect bufsiz200_armhf 0 '' "$A32 text --full Hello"
  expect bufsiz200_armhf_user 0 '' "user $A32 show /data/photo.jpg --text Hello"
  ;;
*) fail suite "unknown suite $suite" ;;
esac
echo "IPVM figure suite_uptime_s $(cut -d' ' -f1 /proc/uptime)"
echo "IPVM done $suite"
poweroff -f
