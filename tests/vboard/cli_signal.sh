#!/usr/bin/env bash
# inkpanel-vboard stopped by SIGINT while the firmware still runs: exit
# status 130, the outputs written as after any stop.
#   cli_signal.sh <inkpanel-vboard> <firmware.elf> <output folder>
set -u
board=$1 elf=$2 out=$3
rm -rf "$out"
# An idle limit and a run limit that are never reached: only the signal ends it.
timeout --preserve-status -s INT 1 "$board" "$elf" -o "$out" --idle-ms 4000000000 --limit-ms 18446744073 \
  >"$out.stdout" 2>&1
rc=$?
cat "$out.stdout"
[ "$rc" -eq 130 ] || { echo "exit status $rc, not 130"; exit 1; }
grep -q '^stopped: interrupted' "$out.stdout" || { echo "no 'stopped: interrupted' line"; exit 1; }
for f in console.txt events.txt log.txt trace.vcd contact.png; do
  [ -f "$out/$f" ] || { echo "missing $out/$f"; exit 1; }
done
[ -s "$out/events.txt" ] || { echo "empty events.txt"; exit 1; }
