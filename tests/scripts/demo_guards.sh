#!/usr/bin/env bash
# scripts/demo.sh refuses output folders that are not its own before it
# builds or removes anything: /, the project, the home folder, a parent of
# them, a file, and a folder holding someone else's files (left intact).
#
# The script runs as a copy in a scratch project with a scratch home folder:
# should a guard ever break, the copy has no build and no set-up script, so
# it stops before it could remove anything.
set -uo pipefail
source_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
scratch="$(mktemp -d)"
trap 'rm -rf -- "$scratch"' EXIT
root="$scratch/project"
mkdir -p "$root/scripts" "$scratch/home"
cp "$source_root/scripts/demo.sh" "$root/scripts/demo.sh"
export HOME="$scratch/home"
fail=0
expect_refused() {  # DEMO_OUT value, words the message must hold
  local out status
  out="$(DEMO_OUT="$1" bash "$root/scripts/demo.sh" 0 2>&1)"
  status=$?
  if [ "$status" -eq 0 ] || ! grep -q -- "$2" <<<"$out"; then
    echo "FAIL: DEMO_OUT=$1: status $status, expected a refusal with '$2'; got:"
    echo "$out"
    fail=1
  fi
}
expect_refused / "refusing to use /"
expect_refused "$root" "refusing to use"
expect_refused "$root/.." "refusing to use"
expect_refused "$HOME" "refusing to use"
: >"$scratch/a-file"
expect_refused "$scratch/a-file" "is not a folder"
mkdir -p "$scratch/theirs"
echo keep >"$scratch/theirs/notes.txt"
expect_refused "$scratch/theirs" "holds files that are not a demo's"
if [ "$(cat "$scratch/theirs/notes.txt" 2>/dev/null)" != keep ]; then
  echo "FAIL: a folder with someone else's files was touched"
  fail=1
fi
exit "$fail"
