# Sourced by the scripts that build a piece once per key and keep it outside
# the clone (build_runtime.sh, tests/armv6/build_run_root.sh,
# tests/vm/build_kernel.sh), so a fresh clone on a machine that built it
# before finds it at once.
#   cached_build_start NAME OUT KEY WHAT
# The piece lives in the cache folder, $INKPANEL_CACHE or else
# ${XDG_CACHE_HOME:-~/.cache}/inkpanel, as <basename of OUT>-KEY; OUT (in the
# build tree) is made a link to it. Takes the entry's lock (configures, tests
# and other clones may run side by side). If the entry was built for KEY,
# links OUT, prints OUT and ends the script. Else starts afresh: sets out (the
# entry), log (out.log), work (out.work, empty) and jobs, says "NAME: building
# WHAT into out", and defines fail, which ends the script with the end of the
# log, and cached_build_done, which marks the entry built, links OUT and
# prints it. Entries of the same piece unused for 30 days are removed.
cache_root="${INKPANEL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/inkpanel}"
cached_build_start() {
  local name="$1" what="$4"
  cached_build_link="$2"
  key="$3"
  local kind
  kind="$(basename "$cached_build_link")"
  out="$cache_root/$kind-$key"
  mkdir -p "$cache_root" "$(dirname "$cached_build_link")"
  exec 9>"$out.lock"
  flock 9
  if [ -f "$out/.done" ] && [ "$(cat "$out/.done")" = "$key" ]; then
    cached_build_link_out
    exit 0
  fi
  # Pieces of other keys that nothing used for 30 days.
  find "$cache_root" -maxdepth 1 -name "$kind-*.used" -mtime +30 -print 2>/dev/null | while IFS= read -r used; do
    rm -rf "${used%.used}" "${used%.used}.log" "${used%.used}.lock" "$used"
  done
  log="$out.log"
  work="$out.work"
  rm -rf "$out" "$work"
  mkdir -p "$work" "$out"
  jobs="$(nproc)"
  cached_build_name="$name"
  echo "$name: building $what into $out ($log)" >&2
}

# OUT, a link to the entry (a folder left there by an older tree goes).
cached_build_link_out() {
  touch "$out.used"
  if [ "$(readlink "$cached_build_link" 2>/dev/null)" != "$out" ]; then
    rm -rf "$cached_build_link"
    ln -s "$out" "$cached_build_link"
  fi
  echo "$cached_build_link"
}

cached_build_done() {
  rm -rf "$work"
  echo "$key" >"$out/.done"
  cached_build_link_out
}

fail() {
  echo "$cached_build_name: $1 failed; the end of $log:" >&2
  tail -n 30 "$log" | cut -c1-400 >&2
  exit 1
}
