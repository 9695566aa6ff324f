#!/usr/bin/env bash
# check_armv6.sh against files it must refuse, and one it must pass: small
# objects made here with the cross assembler and compiler. Most carry ARMv6
# build attributes around an instruction an ARM1176 cannot run (written with
# .inst, so the assembler does not raise the attributes): the disassembly
# alone must catch those. The others are plain ARMv6 code whose attributes
# name a newer core or FPU, and Debian's own ARMv7 Thumb-2 start file.
#   check_armv6_faults.sh TOOL_PREFIX WORK_DIR
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
prefix="$1"
work="$2"
rm -rf "$work"
mkdir -p "$work"
armv6=(-marm -mcpu=arm1176jzf-s -mfpu=vfp -mfloat-abi=hard)
failed=0

# A case: its name, what the checker must print, the assembly of its code.
asm_case() {
  local name=$1 want=$2 code=$3
  printf '.syntax unified\n.arch armv6kz\n.fpu vfp\n.text\n.global f\nf:\n%s\n\tbx lr\n' "$code" >"$work/$name.s"
  "${prefix}as" -o "$work/$name.o" "$work/$name.s"
  expect_refused "$name" "$want" "$work/$name.o"
}
# A case compiled from C with the given options.
c_case() {
  local name=$1 want=$2
  shift 2
  printf 'float f(float a, float b) { return a / b; }\n' >"$work/$name.c"
  "${prefix}gcc" -O2 "$@" -c -o "$work/$name.o" "$work/$name.c"
  expect_refused "$name" "$want" "$work/$name.o"
}
expect_refused() {
  local name=$1 want=$2 file=$3 out
  if out="$(bash "$here/check_armv6.sh" "$prefix" "$file" 2>&1)"; then
    echo "FAIL $name: passed, but it holds $want"
    failed=1
  elif ! grep -qF -- "$want" <<<"$out"; then
    echo "FAIL $name: refused without naming '$want':"
    echo "$out"
    failed=1
  else
    echo "ok   $name: refused ($want)"
  fi
}

asm_case movw "ARMv6T2 or later: " $'\t.inst 0xe3001234 @ movw r1, #0x234'
asm_case movw_conditional "movweq" $'\t.inst 0x03001234 @ movweq r1, #0x234'
asm_case dmb "dmb" $'\t.inst 0xf57ff05b @ dmb ish'
asm_case sdiv "sdiv" $'\t.inst 0xe710f211 @ sdiv r0, r1, r2'
asm_case ubfx "ubfx" $'\t.inst 0xe7e20151 @ ubfx r0, r1, #2, #3'
asm_case vfma "vfma.f64" $'\t.inst 0xeea10b02 @ vfma.f64 d0, d1, d2'
asm_case d16 "a VFPv3-D32 or NEON register" $'\t.inst 0xee700ba1 @ vadd.f64 d16, d16, d17'
asm_case neon "vadd.i32" $'\t.inst 0xf2200842 @ vadd.i32 q0, q0, q1'
asm_case vmov_immediate "a VFPv3 immediate vmov" $'\t.inst 0xeeb70b00 @ vmov.f64 d0, #1.0'
asm_case thumb "Thumb code" $'\t.thumb\n\t.inst.n 0x4806 @ ldr r0, [pc, #24]\n\t.arm'
c_case armv7_attributes "Tag_CPU_arch v7 " -marm -march=armv7-a -mfpu=vfp -mfloat-abi=hard
c_case vfpv3_attributes "Tag_FP_arch VFPv3" -marm -mcpu=arm1176jzf-s -mfpu=vfpv3-d16 -mfloat-abi=hard
c_case neon_attributes "Tag_Advanced_SIMD_arch" -marm -march=armv7-a -mfpu=neon -mfloat-abi=hard
debian_crt="$("${prefix}gcc" -print-file-name=crtbeginS.o)"
expect_refused debian_crtbeginS "Tag_THUMB_ISA_use Thumb-2" "$debian_crt"
expect_refused debian_crtbeginS_code "Thumb code" "$debian_crt"
expect_refused missing_file "does not exist" "$work/no-such-file"

# The same C code for the ARM1176 passes, and so does a file of every kind of
# ARMv6 instruction the refused cases stand beside (VFPv2 on d0-d15, ldrex).
printf 'float f(float a, float b) { return a / b; }\n' >"$work/good.c"
"${prefix}gcc" -O2 "${armv6[@]}" -c -o "$work/good.o" "$work/good.c"
printf '.syntax unified\n.arch armv6kz\n.fpu vfp\n.text\n.global g\ng:\n%s\n\tbx lr\n' \
  $'\tldrex r0, [r1]\n\tstrex r2, r0, [r1]\n\tvadd.f64 d15, d14, d13\n\tvmov.f32 s0, s1\n\tmcr p15, 0, r0, c7, c10, 5' \
  >"$work/good_asm.s"
"${prefix}as" -o "$work/good_asm.o" "$work/good_asm.s"
for good in good good_asm; do
  if out="$(bash "$here/check_armv6.sh" "$prefix" "$work/$good.o" 2>&1)"; then
    echo "ok   $good: passed"
  else
    echo "FAIL $good: ARMv6 code refused:"
    echo "$out"
    failed=1
  fi
done
exit $failed
