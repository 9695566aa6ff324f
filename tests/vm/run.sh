#!/usr/bin/env bash
# The real-kernel test: the rpi64 (and rpi, armhf) builds of inkpanel and
# inkpanel_demo_linux on a Linux 6.1 arm64 kernel in QEMU, over a genuine
# spidev node (spi-gpio on the virt board's PL061) and a gpio-sim chip named
# as the Pi's header. Builds the kernel once per key, kept outside the clone
# (build_kernel.sh), the device tree and the initramfs each run, then boots
# one VM per suite, in parallel, and checks what init.sh reports.
#   run.sh RPI64_BUILD_DIR RPI_BUILD_DIR WORK_DIR [HOST_INKPANEL SIM_PRELOAD]
#   run.sh --check RPI64_BUILD_DIR: one line, whether the test can run here
#   run.sh --kernel WORK_DIR: only builds the kernel (ctest's real_kernel_image,
#   which runs first, while the other tests run), skipped as the test would be
# With the host build's inkpanel and the LD_PRELOAD value of the simulated
# kernel (sim/linux), the SPI messages and bytes of the measured updates are
# also compared with that simulation's wire log of the same updates.
# Exit status 0 when every case passed, 1 when one failed, 77 (skipped) when
# the machine lacks what the test needs (one line says what).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
check_only=0
kernel_only=0
if [ "${1:-}" = --check ]; then
  check_only=1
  shift
elif [ "${1:-}" = --kernel ]; then
  kernel_only=1
  shift
fi
b64="$1"
b32="${2:-}"
work="${3:-}"
host_inkpanel="${4:-}"
sim_preload="${5:-}"
start_s=$(date +%s.%N)

skip() {
  echo "real-kernel test skipped: $*"
  exit 77
}
for tool in qemu-system-aarch64 aarch64-linux-gnu-gcc aarch64-linux-gnu-readelf dtc flex bison bc; do
  command -v "$tool" >/dev/null 2>&1 || skip "no $tool (scripts/setup.sh installs it)"
done
[ -f /usr/src/linux-source-6.1.tar.xz ] || skip "no /usr/src/linux-source-6.1.tar.xz (scripts/setup.sh installs linux-source-6.1)"
file_is_arm64() { [ -f "$1" ] && od -An -tx1 -j18 -N2 "$1" | grep -q 'b7 00'; }
file_is_arm64 /bin/busybox || skip "no arm64 /bin/busybox (scripts/setup.sh installs busybox-static:arm64)"
file_is_arm64 /usr/bin/gpioinfo || skip "no arm64 /usr/bin/gpioinfo (scripts/setup.sh installs gpiod:arm64)"
if [ $kernel_only = 1 ]; then
  mkdir -p "$b64"
  bash "$here/build_kernel.sh" "$b64/kernel" >/dev/null
  echo "real-kernel test: kernel ready in $b64/kernel ($(awk "BEGIN { printf \"%.0f\", $(date +%s.%N) - $start_s }") s)"
  exit 0
fi
[ -x "$b64/apps/inkpanel/inkpanel" ] && [ -x "$b64/linux/inkpanel_demo_linux" ] ||
  skip "no rpi64 build in $b64 (cmake --preset rpi64 && cmake --build --preset rpi64)"
if [ $check_only = 1 ]; then
  echo "real-kernel test: runs (ctest --preset host -R real_kernel), Linux 6.1 arm64 in QEMU"
  exit 0
fi
mkdir -p "$work"
armhf=1
[ -x "$b32/apps/inkpanel/inkpanel" ] && [ -x "$b32/linux/inkpanel_demo_linux" ] || armhf=0

image="$(bash "$here/build_kernel.sh" "$work/kernel")"
gen_init_cpio="$(dirname "$image")/gen_init_cpio"

# The machine, the same for dumpdtb and for every boot.
machine=(-M virt -cpu cortex-a53 -smp 1 -m 256 -nographic -nic none -no-reboot)
qemu-system-aarch64 "${machine[@]/#virt/virt,dumpdtb=$work/virt.dtb}" >/dev/null 2>&1
dtc -q -I dtb -O dts -o "$work/virt.dts" "$work/virt.dtb"
cat "$work/virt.dts" "$here/spi-gpio.dtsi" | dtc -q -I dts -O dtb -o "$work/panel.dtb" -

# The initramfs: busybox, the gpiod tools, the programs and the libraries they load.
rm -rf "$work/root"
mkdir -p "$work/root"/{bin,usr/bin,lib/aarch64-linux-gnu,lib/arm-linux-gnueabihf,opt/a64,opt/a32,data,etc,home/user}
cp /bin/busybox "$work/root/bin/"
ln -s busybox "$work/root/bin/sh"
cp /usr/bin/gpioinfo /usr/bin/gpioset /usr/bin/gpiomon /usr/bin/gpiodetect "$work/root/usr/bin/"
cp "$b64/apps/inkpanel/inkpanel" "$b64/linux/inkpanel_demo_linux" "$work/root/opt/a64/"
if [ $armhf = 1 ]; then cp "$b32/apps/inkpanel/inkpanel" "$b32/linux/inkpanel_demo_linux" "$work/root/opt/a32/"; fi
cp "$root/apps/inkpanel/doc/photo.jpg" "$root/assets/vorlane.png" "$work/root/data/"
aarch64-linux-gnu-gcc -static -O2 -Wall -Werror -o "$work/root/bin/spidev_probe" "$here/spidev_probe.c"
cp "$here/init.sh" "$work/root/init"
chmod 755 "$work/root/init"
# NEEDED libraries, recursively, from the cross sysroot or the multiarch
# folders, into DEST; those the initramfs's root already has are left out.
copy_libs() { # DEST ARCH_TRIPLET LOADER FILES...
  local dest=$1 triplet=$2 loader=$3
  shift 3
  local dirs=("/usr/$triplet/lib" "/lib/$triplet" "/usr/lib/$triplet")
  local todo=("$@") seen=" "
  mkdir -p "$dest/lib/$triplet"
  while [ ${#todo[@]} -gt 0 ]; do
    local f=${todo[0]}
    todo=("${todo[@]:1}")
    local lib
    for lib in $(aarch64-linux-gnu-readelf -d "$f" 2>/dev/null | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
      case "$seen" in *" $lib "*) continue ;; esac
      seen="$seen$lib "
      [ -e "$work/root/lib/$triplet/$lib" ] && continue
      local d found=""
      for d in "${dirs[@]}"; do
        if [ -e "$d/$lib" ]; then found="$d/$lib"; break; fi
      done
      [ -n "$found" ] || { echo "real-kernel test: $lib ($triplet) not found" >&2; exit 1; }
      cp -L "$found" "$dest/lib/$triplet/$lib"
      todo+=("$found")
    done
  done
  [ -e "$work/root/lib/$loader" ] && return
  local d
  for d in "${dirs[@]}"; do
    if [ -e "$d/$loader" ]; then cp -L "$d/$loader" "$dest/lib/$loader"; return; fi
  done
  echo "real-kernel test: $loader not found" >&2
  exit 1
}
copy_libs "$work/root" aarch64-linux-gnu ld-linux-aarch64.so.1 "$work/root/opt/a64/"* "$work/root/usr/bin/"*
if [ $armhf = 1 ]; then copy_libs "$work/root" arm-linux-gnueabihf ld-linux-armhf.so.3 "$work/root/opt/a32/"*; fi
cat >"$work/root/etc/passwd" <<'EOF'
root:x:0:0:root:/root:/bin/sh
user:x:1000:1000:user:/home/user:/bin/sh
EOF
cat >"$work/root/etc/group" <<'EOF'
root:x:0:
spi:x:999:user
gpio:x:997:user
user:x:1000:
EOF
# The lines of gen_init_cpio's list for the tree DIR, owned by root.
cpio_list() { # DIR
  (cd "$1" && find . -mindepth 1 -printf '%y %P %m %l\n') | LC_ALL=C sort -k2,2 |
    while read -r type p mode target; do
      case "$type" in
        l) echo "slink /$p $target 0777 0 0" ;;
        d) echo "dir /$p $mode 0 0" ;;
        *) echo "file /$p $1/$p $mode 0 0" ;;
      esac
    done
}
{
  echo "dir /dev 0755 0 0"
  echo "nod /dev/console 0600 0 0 c 5 1"
  cpio_list "$work/root" | sed 's|^dir /home/user \(.*\) 0 0$|dir /home/user \1 1000 1000|'
} >"$work/initramfs.list"
"$gen_init_cpio" "$work/initramfs.list" | gzip -1 >"$work/initramfs.cpio.gz"

# Python, for the main suite: Debian's arm64 python3.11 and its standard
# library (the .deb files scripts/setup.sh downloads), unpacked and compiled
# once into the build tree, and the rpi64 build of the module in the
# interpreter's site folder (as the python3-inkpanel package puts it), in
# archives appended to the main suite's initramfs only: the kernel unpacks
# one after the other.
py_debs="$root/third_party/vm-python"
python=1
for p in python3.11-minimal libpython3.11-minimal libpython3.11-stdlib; do
  compgen -G "$py_debs/${p}_*_arm64.deb" >/dev/null || python=0
done
py_ext="$b64/python/inkpanel/_inkpanel.cpython-311-aarch64-linux-gnu.so"
[ -f "$py_ext" ] || python=0
if [ $python = 1 ]; then
  # Made again when the packages or this script change.
  py_cache="$work/python-$(cat "$py_debs"/*_arm64.deb "$0" | sha256sum | cut -c1-16)"
  if [ ! -f "$py_cache/.done" ]; then
    rm -rf "$work"/python-*
    mkdir -p "$py_cache/debs" "$py_cache/root/usr/bin" "$py_cache/root/usr/lib" "$py_cache/root/etc"
    for d in "$py_debs"/*_arm64.deb; do dpkg-deb -x "$d" "$py_cache/debs"; done
    cp -a "$py_cache/debs/usr/bin/python3.11" "$py_cache/root/usr/bin/"
    ln -s python3.11 "$py_cache/root/usr/bin/python3"
    cp -a "$py_cache/debs/usr/lib/python3.11" "$py_cache/root/usr/lib/"
    cp -a "$py_cache/debs/etc/python3.11" "$py_cache/root/etc/"
    lib="$py_cache/root/usr/lib/python3.11"
    # Not what a program runs: the interpreter's own tests, the tools for
    # building and converting Python, the help texts.
    rm -rf "$lib"/{test,lib2to3,distutils,ensurepip,pydoc_data,idlelib,tkinter,turtledemo} "$lib"/lib-dynload/_test*
    # Of the C modules, those that load no library beyond what the
    # interpreter itself loads (the C library, libz, libexpat).
    for so in "$lib"/lib-dynload/*.so; do
      if aarch64-linux-gnu-readelf -d "$so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' |
        grep -qvxE 'lib(c|m|z|expat)\.so\.[0-9]+|ld-linux-aarch64\.so\.1'; then
        rm -f "$so"
      fi
    done
    # Compiled here, where it is fast (the byte code does not depend on the
    # machine); sitecustomize.py is a link to /etc, resolved only in the VM.
    if [ "$(/usr/bin/python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])' 2>/dev/null)" = 3.11 ]; then
      /usr/bin/python3 -m compileall -q -j 0 --invalidation-mode unchecked-hash -x 'sitecustomize' \
        -s "$py_cache/root" -p / "$lib" >/dev/null
    fi
    rm -rf "$py_cache/debs"
    cpio_list "$py_cache/root" >"$py_cache/python.list"
    "$gen_init_cpio" "$py_cache/python.list" | gzip -1 >"$py_cache/python.cpio.gz"
    touch "$py_cache/.done"
  fi
  # Each run: the module, the client and the libraries they load beyond the
  # base root's, in a third archive.
  rm -rf "$work/pyroot"
  site="$work/pyroot/usr/lib/python3/dist-packages/inkpanel"
  mkdir -p "$site" "$work/pyroot/data"
  cp "$b64"/python/inkpanel/{__init__.py,__init__.pyi,py.typed} "$py_ext" "$site/"
  cp "$here/python_client.py" "$work/pyroot/data/"
  copy_libs "$work/pyroot" aarch64-linux-gnu ld-linux-aarch64.so.1 "$py_cache/root/usr/bin/python3.11" "$py_ext" \
    "$py_cache/root/usr/lib/python3.11/lib-dynload/"*.so
  cpio_list "$work/pyroot" >"$work/pyroot.list"
  "$gen_init_cpio" "$work/pyroot.list" | gzip -1 >"$work/pyroot.cpio.gz"
  cat "$work/initramfs.cpio.gz" "$py_cache/python.cpio.gz" "$work/pyroot.cpio.gz" >"$work/initramfs-main.cpio.gz"
fi

# One VM per suite, all at once; each prints its IPVM lines on the console.
suites=(main bufsiz64 bufsiz200 demo64root demo64user)
if [ $armhf = 1 ]; then suites+=(demo32user); fi
declare -A bufsiz=([main]=4096 [bufsiz64]=64 [bufsiz200]=200)
# The sizes spidev_probe asks the node about at each bufsiz: the rounding of
# each SPI_IOC_MESSAGE transfer to 128 bytes, and write() without it.
probe=m1,m64,m127,m128,m129,m200,m64+64,m2000+2048,m2000+2049,m4096,m4097,w1,w64,w65,w200,w201,w4096,w4097
pids=()
for s in "${suites[@]}"; do
  append="console=ttyAMA0 quiet panic=-1 suite=$s"
  if [ -n "${bufsiz[$s]:-}" ]; then append="$append spidev.bufsiz=${bufsiz[$s]} probe=$probe"; fi
  (
    t0=$(date +%s.%N)
    initrd="$work/initramfs.cpio.gz"
    if [ $s = main ] && [ $python = 1 ]; then initrd="$work/initramfs-main.cpio.gz"; fi
    timeout 300 qemu-system-aarch64 "${machine[@]}" -kernel "$image" -dtb "$work/panel.dtb" \
      -initrd "$initrd" -append "$append" </dev/null 2>&1 |
      while IFS= read -r line; do
        line=${line%$'\r'}
        case "$line" in
          "IPVM figure boot_uptime_s "*)
            echo "$line"
            echo "IPVM figure boot_wall_s $(echo "$(date +%s.%N) - $t0" | bc)"
            ;;
          *) echo "$line" ;;
        esac
      done >"$work/console-$s.txt"
  ) &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p" || true; done

failed=0
host_checks=0
for s in "${suites[@]}"; do
  log="$work/console-$s.txt"
  if ! grep -q "^IPVM done $s\$" "$log"; then
    echo "FAIL suite $s did not finish; console ($log):"
    tail -20 "$log"
    failed=1
  fi
  grep '^IPVM result ' "$log" | sed 's/^IPVM result /  /' || true
  if grep -q '^IPVM result .* FAIL' "$log"; then failed=1; fi
done
if [ $python = 1 ] && ! grep -q '^IPVM result py_service ' "$work/console-main.txt"; then
  echo "  python_in_vm FAIL the main suite ran no Python case (is /usr/bin/python3 in its initramfs?)"
  failed=1
fi
# The same updates over the simulated kernel: its wire log frames each SPI
# message with chip select, so messages and bytes must match the kernel's
# statistics of the update exactly.
sim_update() { # DIR NAME ARGS...: one invocation; prints "messages bytes"
  local dir=$1 name=$2
  shift 2
  env LD_PRELOAD="$sim_preload" INKPANEL_LINUXSIM_OUT="$dir/$name" XDG_RUNTIME_DIR="$dir/rt" \
    ${sim_bufsiz:+INKPANEL_LINUXSIM_BUFSIZ=$sim_bufsiz} "$host_inkpanel" --backend linux "$@" \
    >"$dir/$name.out" 2>&1 || { echo "FAIL simulated $name: $(cat "$dir/$name.out")" >&2; echo "- -"; return; }
  echo "$(grep -c '^[0-9]* CS 0$' "$dir/$name/events.txt") $(grep -c '^[0-9]* SPI ' "$dir/$name/events.txt")"
}
compare() { # SUITE NAME "messages bytes" of the simulation
  local real
  real="$(sed -n "s/^IPVM figure $2_messages //p" "$work/console-$1.txt") $(sed -n "s/^IPVM figure $2_bytes //p" "$work/console-$1.txt")"
  host_checks=$((host_checks + 1))
  if [ "$real" = "$3" ]; then
    echo "  $2_vs_simulated_kernel ok"
  else
    echo "  $2_vs_simulated_kernel FAIL kernel statistics (messages bytes): $real; simulated kernel's wire log: $3"
    failed=1
  fi
}
if [ -n "$host_inkpanel" ] && [ -x "$host_inkpanel" ] && [ -n "$sim_preload" ]; then
  sim="$work/sim"
  rm -rf "$sim"
  mkdir -p "$sim/main/rt" "$sim/b200/rt"
  chmod 700 "$sim/main/rt" "$sim/b200/rt"
  sim_bufsiz=
  sim_update "$sim/main" show show "$root/assets/vorlane.png" >/dev/null
  full="$(sim_update "$sim/main" full text --full "Full update")"
  partial="$(sim_update "$sim/main" partial text --partial --at 0,106 "Back at five")"
  compare main full_update "$full"
  compare main partial_update "$partial"
  sim_bufsiz=200
  full="$(sim_update "$sim/b200" full text --full "Full update")"
  partial="$(sim_update "$sim/b200" partial text --partial --at 0,106 "Back at five")"
  compare bufsiz200 bufsiz200_full "$full"
  compare bufsiz200 bufsiz200_partial "$partial"
  # The simulated kernel answers the probe's sizes as the kernel did.
  gcc -O2 -Wall -Werror -o "$sim/spidev_probe" "$here/spidev_probe.c"
  for s in main bufsiz64 bufsiz200; do
    kernel="$(sed -n 's/^IPVM probe //p' "$work/console-$s.txt")"
    simulated="$(env LD_PRELOAD="$sim_preload" INKPANEL_LINUXSIM_OUT="$sim/probe-$s" \
      INKPANEL_LINUXSIM_BUFSIZ="${bufsiz[$s]}" "$sim/spidev_probe" /dev/spidev0.0 ${probe//,/ } 2>/dev/null)"
    host_checks=$((host_checks + 1))
    if [ -n "$kernel" ] && [ "$kernel" = "$simulated" ]; then
      echo "  sizes_at_bufsiz_${bufsiz[$s]}_as_the_kernel ok"
    else
      echo "  sizes_at_bufsiz_${bufsiz[$s]}_as_the_kernel FAIL kernel: $(echo $kernel); simulated: $(echo $simulated)"
      failed=1
    fi
  done
else
  echo "  (no host build given: the messages were not compared with the simulated kernel)"
fi
echo "figures:"
for s in "${suites[@]}"; do
  grep '^IPVM figure ' "$work/console-$s.txt" | sed "s/^IPVM figure /  $s: /" || true
done
[ $armhf = 1 ] || echo "  (no rpi build in $b32: the armhf cases did not run)"
[ $python = 1 ] || echo "  (no arm64 Python (scripts/setup.sh downloads it into $py_debs) or no rpi64 module in $b64/python: the Python cases did not run)"
n=$(cat "$work"/console-*.txt | grep -c '^IPVM result ' || true)
echo "real-kernel test: $n cases in ${#suites[@]} VMs and $host_checks against the simulated kernel, $(echo "$(date +%s.%N) - $start_s" | bc | cut -c1-6) s in all"
exit $failed
