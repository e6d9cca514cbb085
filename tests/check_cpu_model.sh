#!/usr/bin/env bash
# check_cpu_model.sh BUILD_DIR MODEL SETS - the C/C++ suite's library tests
# (not the fuzzers) on an emulated CPU model, qemu-x86_64 -cpu MODEL: every
# program passes, the library chooses the widest of SETS (the kernel sets
# the model runs, e.g. portable,sse2,avx2), every test of a set outside SETS
# reports as skipped and every test of a set in it runs, and the workload
# gives the bits of the x86-64 build. qemu's warnings about features its
# emulator lacks go to a log; they are not failures. TOVRANE_QEMU names the
# emulator, TOVRANE_QEMU_SECONDS limits each program (default 600).
set -u
build=$1 model=$2 sets=$3
qemu=${TOVRANE_QEMU:-qemu-x86_64}
limit=${TOVRANE_QEMU_SECONDS:-600}
tests=$build/tests
log=$build/cpu-model-$model
mkdir -p "$log"
fail=0
complain() { echo "FAIL ($model): $*"; fail=1; }
runs() { [[ ",$sets," == *",$1,"* ]]; }

run() { # name, program and arguments
  local name=$1; shift
  timeout "$limit" "$qemu" -cpu "$model" "$@" >"$log/$name.out" 2>"$log/$name.err"
  local status=$?
  if [ $status = 124 ]; then
    complain "$name did not finish within $limit s"
  elif [ $status != 0 ]; then
    complain "$name exited with $status"
    tail -n 20 "$log/$name.out"
    grep -v '^qemu-x86_64: warning:' "$log/$name.err" | tail -n 20
  fi
  return $status
}

# qemu 7.2's emulated VMASKMOVPD faults on masked-off lanes that a real CPU
# never touches, so with AVX2 the guard-page tests would fault in the
# emulator, not in the library: they are left to real CPUs there.
filter=()
if runs avx2; then
  filter=(--gtest_filter=-GuardPages.*)
  echo "$model: the GuardPages tests are left out (the emulator's masked loads fault on masked-off lanes)"
fi

widest=${sets##*,}
# The eight-lane set on AVX2 halves (its own programs, only its cases) runs
# where the model runs the AVX2 set.
eight=()
for program in kernels_test_eight_lanes locadj_kernels_test_eight_lanes censearch_edges_test_eight_lanes; do
  [ -x "$tests/$program" ] && eight+=("$program")
done
for program in tovrane_tests threads_test kernels_test locadj_kernels_test environment_test cpu_choice_test \
               "${eight[@]}"; do
  args=()
  [ "$program" = tovrane_tests ] && args=("${filter[@]}")
  [[ $program == *_eight_lanes ]] && args=(--gtest_filter=*eight_lanes_on_avx2*)
  run "$program" "$tests/$program" "${args[@]}" || continue
  # Each parameterized test names its set last: .../sse2, .../avx2, .../avx512.
  for set in sse2 avx2 avx512 eight_lanes_on_avx2; do
    ran=$(grep -cE "^\[       OK \] .*/$set( |$)" "$log/$program.out")
    skipped=$(grep -cE "^\[  SKIPPED \] .*/$set( |$)" "$log/$program.out")
    if runs "${set/eight_lanes_on_avx2/avx2}"; then
      [ "$skipped" = 0 ] || complain "$program skipped $skipped test(s) of the $set set, which $model runs"
    else
      [ "$ran" = 0 ] || complain "$program ran $ran test(s) of the $set set, which $model lacks"
    fi
  done
done
chosen=$(sed -n 's/^chosen: \([a-z0-9]*\).*/\1/p' "$log/cpu_choice_test.out" 2>/dev/null)
[ "$chosen" = "$widest" ] || complain "the library chose '${chosen:-?}', want $widest"

hash=$(grep -m1 -E '^[0-9a-f]+$' "$(dirname "$0")/hosts/workload_bits.hash")
run workload_bits "$tests/workload_bits" "$build/src/libtovrane.so" "$hash"
run potential_order "$tests/potential_order_host" "$build/src/libtovrane.so"

[ $fail = 0 ] && echo "$model: every library test passed, the library chose $widest; sets run: $sets;" \
  "skipped: $(for s in sse2 avx2 avx512; do runs "$s" || printf '%s ' "$s"; done)"
exit $fail
