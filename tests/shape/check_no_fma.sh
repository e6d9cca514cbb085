#!/usr/bin/env bash
# check_no_fma.sh OBJDUMP LIB - the library's code holds no fused
# multiply-add of any kind: x86 FMA3/FMA4 (vfmadd*, vfmsub*, vfnmadd*,
# vfnmsub*, vfmaddsub*, vfmsubadd*) and AArch64 scalar and vector forms
# (fmadd, fmsub, fnmadd, fnmsub, fmla, fmls). One would mean a product and a
# sum were contracted into one rounding.
set -u
objdump=$1 lib=$2
listing=$("$objdump" -d --no-show-raw-insn "$lib") || { echo "FAIL: cannot disassemble $lib"; exit 1; }
instructions=$(grep -cE '^ *[0-9a-f]+:\s' <<<"$listing")
[ "$instructions" -gt 0 ] || { echo "FAIL: only $instructions instructions in $lib"; exit 1; }
fused=$(grep -E '^ *[0-9a-f]+:\s+(vf(n?m(add|sub)|maddsub|msubadd)[0-9a-z]*|fn?m(add|sub)|fml[as])\s' <<<"$listing")
if [ -n "$fused" ]; then
  echo "FAIL: fused multiply-add in $lib:"
  head -n 20 <<<"$fused"
  exit 1
fi
echo "no fused multiply-add in $instructions instructions of $(basename "$lib")"
