#!/usr/bin/env bash
# check_no_fma.sh OBJDUMP LIB - no exact path of the library holds a fused
# multiply-add of any kind: x86 FMA3/FMA4 (vfmadd*, vfmsub*, vfnmadd*,
# vfnmsub*, vfmaddsub*, vfmsubadd*) and AArch64 scalar and vector forms
# (fmadd, fmsub, fnmadd, fnmsub, fmla, fmls). One there would mean a product
# and a sum were contracted into one rounding. Only the functions listed
# below may hold them, and the check says which do and how many.
#
# It needs the functions' names: run it on the static test library or an
# unstripped build, never on a stripped package.
set -u
objdump=$1 lib=$2

# The functions allowed fused multiply-adds (substrings of the demangled
# names), each with the reason. Nothing else may hold one.
allowed=(
  # locadj's AVX2 and AVX-512 pair pass: the direction quotients' correction
  # (reciprocal_pair, corrected_quotient, direction) is inlined into
  # it, since a call per vector costs more than the divisions it saves.
  'carried_rows_pass<tovrane::simd::(anonymous namespace)::V4,'
  'carried_rows_pass<tovrane::simd::(anonymous namespace)::V8,'
  # The same correction, where a build does not inline it (Debug).
  'tovrane::(anonymous namespace)::reciprocal_pair<'
  'tovrane::(anonymous namespace)::corrected_quotient<'
  'tovrane::(anonymous namespace)::direction<'
  # censearch's lower-bound filter: the dot products and joint norms of
  # the bound, which only decide which lanes are summed exactly.
  'tovrane::(anonymous namespace)::bound_tile<'
  'tovrane::(anonymous namespace)::bound_pair<'
  'tovrane::(anonymous namespace)::bound_step<'
  'tovrane::(anonymous namespace)::bound_rows<'
  'tovrane::(anonymous namespace)::bound_group<'
  # The same bound on short rows, a row a lane (short_bound and its steps).
  'tovrane::(anonymous namespace)::short_bound<'
  'tovrane::(anonymous namespace)::short_bound_step<'
  'tovrane::(anonymous namespace)::short_gap_step<'
  # The bound of a row against its current centre alone (pair_bound_above).
  'tovrane::(anonymous namespace)::pair_bound_above<'
  'tovrane::simd::(anonymous namespace)::fused_mul_add('
  'tovrane::simd::(anonymous namespace)::fused_neg_mul_add('
  'tovrane::simd::(anonymous namespace)::fused_neg_mul_add_where('
)

listing=$("$objdump" -d -C --no-show-raw-insn "$lib") || { echo "FAIL: cannot disassemble $lib"; exit 1; }
instructions=$(grep -cE '^ *[0-9a-f]+:\s' <<<"$listing")
[ "$instructions" -gt 0 ] || { echo "FAIL: only $instructions instructions in $lib"; exit 1; }

# Per function holding any: its count, then its name.
holders=$(awk '
  /^[0-9a-f]+ <.*>:$/ { name = substr($0, index($0, "<") + 1); sub(/>:$/, "", name); next }
  /^ *[0-9a-f]+:[ \t]+(vf(n?m(add|sub)|maddsub|msubadd)[0-9a-z]*|fn?m(add|sub)|fml[as])[ \t]/ { n[name]++ }
  END { for (f in n) printf "%d\t%s\n", n[f], f }' <<<"$listing" | sort -t$'\t' -k2)

status=0
if [ -n "$holders" ]; then
  while IFS=$'\t' read -r count name; do
    ok=0
    for a in "${allowed[@]}"; do
      [[ "$name" == *"$a"* ]] && { ok=1; break; }
    done
    if [ "$ok" = 1 ]; then
      echo "allowed: $count fused multiply-adds in $name"
    else
      echo "FAIL: $count fused multiply-adds in $name, which is not on the list"
      status=1
    fi
  done <<<"$holders"
fi
[ "$status" = 0 ] && echo "no fused multiply-add elsewhere in $instructions instructions of $(basename "$lib")"
exit $status
