#!/usr/bin/env bash
# check_dll_shape.sh DLL OBJDUMP [IMPORT_LIBRARY NM]
# The built DLL's own shape: exactly the five undecorated exports, imports
# from system DLLs only, entry point 0 (nothing runs at load or unload);
# and an import library without log1p, so that hosts linking it keep their
# C runtime's.
set -u
dll=$1
objdump=$2
fail=0
complain() { echo "FAIL: $*"; fail=1; }
dump=$("$objdump" -p "$dll") || { echo "FAIL: cannot read $dll"; exit 1; }

exports=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" | sed -n 's/^\s*\[ *[0-9]*\] \(.*\)$/\1/p' | sort | tr '\n' ' ')
want="censearch locadj log1p sdist tovraneversion "
[ "$exports" = "$want" ] || complain "exports are '$exports', want '$want'"

imports=$(sed -n 's/^\s*DLL Name: \(.*\)$/\1/p' <<<"$dump" | tr 'A-Z' 'a-z' | sort -u)
for i in $imports; do
  case $i in kernel32.dll|msvcrt.dll|ucrtbase.dll|api-ms-win-crt-*.dll) ;;
    *) complain "imports $i (only system DLLs allowed)";; esac
done
functions=$(sed -n '/DLL Name/,/^$/p' <<<"$dump" | awk '$1 ~ /^[0-9a-f]+$/ && NF >= 3 {print $3}' | sort -u | tr '\n' ' ')
for f in $functions; do
  case $f in atan|log|sqrt|IsProcessorFeaturePresent) ;; *) complain "imports function $f";; esac
done

entry=$(sed -n 's/^AddressOfEntryPoint\s*\([0-9a-fA-F]*\)$/\1/p' <<<"$dump")
[ "$((16#${entry:-1}))" = 0 ] || complain "entry point is $entry, want 0"

sections=$("$objdump" -h "$dll" | awk '$1 ~ /^[0-9]+$/ {print $2}')
for s in .data .bss .tls .CRT; do
  grep -qx -- "$s" <<<"$sections" && complain "has section $s"
done

# Arithmetic is SSE2: no x87 instruction computes anything (fld/fstp only
# carry the C runtime's and log1p's results in and out, as cdecl returns them).
x87=$("$objdump" -d "$dll" | grep -cE '\sf(add|sub|mul|div|sqrt|yl2x|patan|prem|scale|rndint)' || true)
[ "$x87" = 0 ] || complain "$x87 x87 arithmetic instructions"

if [ $# -ge 4 ]; then
  implib=$3 nm=$4
  imported=$("$nm" "$implib" | awk '$2 == "T" {print $3}' | sed 's/^_//' | sort | tr '\n' ' ')
  [ "$imported" = "censearch locadj sdist tovraneversion " ] \
    || complain "import library links '$imported', want everything but log1p"
fi

[ $fail = 0 ] && echo "dll shape ok: exports $exports; imports $(echo $imports) ($functions)"
exit $fail
