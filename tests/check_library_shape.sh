#!/usr/bin/env bash
# check_library_shape.sh LIB [--sanitized]
# The built shared library's own shape: exactly the five undecorated exports
# under the library's version node, no C++ runtime, nothing that runs at
# load or unload, no writable data of its own.
set -u
lib=$1
sanitized=${2:-}
fail=0
complain() { echo "FAIL: $*"; fail=1; }

exports=$(nm -D --defined-only "$lib" | awk '$2 != "A" {print $3}' | sort | tr '\n' ' ')
want="censearch@@TOVRANE_2.1 locadj@@TOVRANE_2.1 log1p@@TOVRANE_2.1 sdist@@TOVRANE_2.1 tovraneversion@@TOVRANE_2.1 "
[ "$exports" = "$want" ] || complain "exports are '$exports', want '$want'"

if [ -z "$sanitized" ]; then
  needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
  for n in $needed; do
    case $n in libc.so.6|libm.so.6) ;; *) complain "needs $n (only libc and libm allowed)";; esac
  done
  sections=$(readelf -S -W "$lib" | sed -n 's/^ *\[ *[0-9]*\] \([^ ]*\).*/\1/p')
  for s in .init .fini .init_array .fini_array .ctors .dtors .preinit_array .data .bss .tbss .tdata; do
    if grep -qx -- "$s" <<<"$sections"; then complain "has section $s"; fi
  done
  readelf -d "$lib" | grep -qE '\((INIT|FINI)(_ARRAY)?\)' && complain "has INIT/FINI dynamic entries"
  undefined=$(nm -D --undefined-only "$lib" | awk '{print $2}' | grep -v '^__cxa_finalize' | grep -vE '^(_ITM_|__gmon_start__)')
  for u in $undefined; do
    case ${u%@*} in atan|log|sqrt|__x86_get_cpuid_feature_leaf) ;; *) complain "imports $u";; esac
  done
fi

[ $fail = 0 ] && echo "library shape ok: $exports"
exit $fail
