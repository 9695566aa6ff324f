#!/usr/bin/env bash
# Checks that 32-bit ARM ELF files hold code an ARM1176JZF-S (Pi Zero, Pi 1)
# runs: ARMv6 or older, ARM state, VFPv2 at most, no NEON.
#   check_armv6.sh TOOL_PREFIX PATH...
# TOOL_PREFIX is the binutils prefix (arm-linux-gnueabihf-). Each PATH is an
# ELF file (program, shared object, object, archive), which must exist, or a
# folder whose ARM ELF files and archives (not those of its subfolders) are
# checked. A file named twice is checked once.
# Two looks at each file, since either alone can be fooled:
#   - its build attributes (readelf -A): Tag_CPU_arch v6KZ or older, no
#     Thumb-2, Tag_FP_arch VFPv2 or older, no Advanced SIMD;
#   - every instruction (objdump -d): ARM state only, no instruction that
#     came with ARMv6T2 or ARMv7 or later (movw, movt, dmb, ubfx, sdiv, ...),
#     no VFPv3 or NEON (d16-d31, q registers, vmov immediates, integer
#     vector types, fused multiply-add, half-precision conversion).
# Exit status 0 when every file passes, 1 with one line per fault (at most a
# few per file) when one does not.
set -euo pipefail
prefix="$1"
shift
readelf="${prefix}readelf"
objdump="${prefix}objdump"

files=()
for p in "$@"; do
  if [ -d "$p" ]; then
    while IFS= read -r -d '' f; do
      # ELF, 32-bit, little-endian, machine 40 (ARM); or an archive of such.
      case "$(head -c 8 "$f" | od -An -c | tr -d ' ')" in
        177ELF*) [ "$(od -An -tx1 -j18 -N2 "$f" | tr -d ' ')" = 2800 ] && files+=("$f") ;;
        '!<arch>\n') files+=("$f") ;;
      esac
    done < <(find "$p" -maxdepth 1 -type f -print0 | sort -z)
  elif [ -f "$p" ]; then
    files+=("$p")
  else
    echo "check_armv6: $p does not exist" >&2
    exit 1
  fi
done
if [ ${#files[@]} -gt 0 ]; then
  mapfile -t files < <(realpath -- "${files[@]}" | sort -u)
fi
if [ ${#files[@]} -eq 0 ]; then
  echo "check_armv6: no ARM ELF file in $*" >&2
  exit 1
fi

bad=0
instructions=0
for f in "${files[@]}"; do
  attrs="$("$readelf" -A "$f" 2>&1)" || {
    echo "$f: readelf failed: $attrs"
    bad=1
    continue
  }
  faults="$(awk -v file="$f" '
    /^File: / { member = $2 }
    { where = (member != "" ? member : file) }
    /Tag_CPU_arch:/ {
      seen++
      v = $2
      if (v !~ /^(Pre-v4|v4|v4T|v5T|v5TE|v5TEJ|v6|v6KZ|v6K)$/) print where ": Tag_CPU_arch " v " (ARMv6KZ at most)"
    }
    /Tag_CPU_arch_profile:/ && /Microcontroller/ { print where ": Tag_CPU_arch_profile Microcontroller" }
    /Tag_THUMB_ISA_use:/ && /Thumb-2/ { print where ": Tag_THUMB_ISA_use Thumb-2" }
    /Tag_FP_arch:/ { v = $2; if (v !~ /^(VFPv1|VFPv2)$/) print where ": Tag_FP_arch " v " (VFPv2 at most)" }
    /Tag_Advanced_SIMD_arch:/ { print where ": Tag_Advanced_SIMD_arch " $2 " (the ARM1176 has no NEON)" }
    END { if (!seen) print file ": no Tag_CPU_arch (no ARM build attributes)" }
  ' <<<"$attrs" | sort -u | head -n 5)"
  # The disassembly: mapping symbols tell code from data, ARM from Thumb.
  # Instruction lines are "addr:<TAB>encoding<TAB>mnemonic<TAB>operands".
  # objdump names each archive member on a line "In archive ...".
  dis="$(awk -F'\t' -v file="$f" '
    BEGIN {
      n = split("movw movt dmb dsb isb ubfx sbfx bfi bfc rbit sdiv udiv mls ldrht strht ldrsbt ldrsht " \
                "pldw lda ldab ldah ldaex ldaexb ldaexh ldaexd stl stlb stlh stlex stlexb stlexh stlexd " \
                "crc32b crc32h crc32w crc32cb crc32ch crc32cw vfma vfms vfnma vfnms vcvtb vcvtt vcvta vcvtn " \
                "vcvtp vcvtm vsel vseleq vselge vselgt vselvs vrinta vrintn vrintp vrintm vrintx vrintz vrintr " \
                "vmaxnm vminnm eret hvc smc sevl", list, " ")
      for (i = 1; i <= n; i++) newer[list[i]] = 1
      conds = "eq ne cs hs cc lo mi pl vs vc hi ls ge lt gt le al"
      m = split(conds, c, " ")
      for (i = 1; i <= m; i++) cond[c[i]] = 1
    }
    /^In archive / { next }
    /^[^ \t].*:[ \t]+file format / { sub(/:[ \t]+file format.*/, ""); obj = $0; next }
    /^ *[0-9a-f]+:\t/ {
      enc = $2; gsub(/ +$/, "", enc)
      mn = $3; ops = $4
      count++
      if (mn ~ /^\./) next                       # .word, .short: data
      what = ""
      if (enc !~ /^[0-9a-f]{8}$/) what = "Thumb code"
      else {
        base = mn; sub(/\..*/, "", base)
        stem = substr(base, 1, length(base) - 2)
        if (base in newer || (length(base) > 2 && stem in newer && substr(base, length(base) - 1) in cond))
          what = "an instruction of ARMv6T2 or later"
        else if (base ~ /^v/ && ops ~ /(^|[^a-z0-9_])d(1[6-9]|2[0-9]|3[01])([^0-9]|$)/) what = "a VFPv3-D32 or NEON register"
        else if (base ~ /^v/ && ops ~ /(^|[^a-z0-9_])q([0-9]|1[0-5])([^0-9]|$)/) what = "a NEON register"
        else if (mn ~ /\.(i8|i16|i32|i64|p8|p16|p64)(\.|$)/) what = "a NEON integer vector type"
        else if (base ~ /^vmov/ && ops ~ /^[sd][0-9]+, #/) what = "a VFPv3 immediate vmov"
        else if (base ~ /^vcvt/ && ops ~ /, #[0-9]+$/) what = "a VFPv3 fixed-point vcvt"
      }
      if (what != "" && bad[what]++ < 2)
        print (obj != "" ? obj : file) ": " what ": " $1 " " enc " " mn " " ops
    }
    END { print "COUNT " count + 0 }
  ' < <("$objdump" -d "$f" 2>/dev/null))"
  count="$(sed -n 's/^COUNT //p' <<<"$dis")"
  instructions=$((instructions + count))
  dis="$(sed '/^COUNT /d' <<<"$dis")"
  if [ -n "$faults$dis" ]; then
    [ -n "$faults" ] && echo "$faults"
    [ -n "$dis" ] && echo "$dis"
    bad=1
  fi
done
if [ $bad -ne 0 ]; then
  echo "check_armv6: code above is not for the ARM1176JZF-S (ARMv6KZ, ARM state, VFPv2)"
  exit 1
fi
echo "check_armv6: ${#files[@]} files, $instructions instructions: ARMv6KZ or older, ARM state, VFPv2, no NEON"
