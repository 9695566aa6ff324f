# Sourced by the scripts that build ARMv6 pieces once and keep them under
# build/ (build_runtime.sh, tests/armv6/build_run_root.sh).
#   cached_build_start NAME OUT KEY WHAT
# Takes OUT.lock (configures and tests may run side by side). If OUT was
# built for KEY, prints OUT and ends the script. Else starts afresh: sets
# log (OUT.log), work (OUT.work, empty) and jobs, makes OUT empty, says
# "NAME: building WHAT into OUT", and defines fail, which ends the script
# with the end of the log.
cached_build_start() {
  local name="$1" what="$4"
  out="$2"
  key="$3"
  mkdir -p "$(dirname "$out")"
  exec 9>"$out.lock"
  flock 9
  if [ -f "$out/.done" ] && [ "$(cat "$out/.done")" = "$key" ]; then
    echo "$out"
    exit 0
  fi
  log="$out.log"
  work="$out.work"
  rm -rf "$out" "$work"
  mkdir -p "$work" "$out"
  jobs="$(nproc)"
  cached_build_name="$name"
  echo "$name: building $what into $out ($log)" >&2
}

fail() {
  echo "$cached_build_name: $1 failed; the end of $log:" >&2
  tail -n 30 "$log" | cut -c1-400 >&2
  exit 1
}
