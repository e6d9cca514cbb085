#!/usr/bin/env bash
# check_debian_packages.sh SOURCE_DIR - build the Debian packages from
# debian/ in a scratch copy of the tree (dpkg-buildpackage -b -us -uc), run
# lintian on them (no error, no warning), check what each holds, unpack them
# into a temporary root (dpkg -x, nothing is installed) and build hosts
# against that tree in every way they link.
set -eu
src=$(cd "$1" && pwd)
read -r release interface < <(cmake -P "$src/cmake/TovraneVersion.cmake")
major=${interface%%.*}
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
work=$(mktemp -d)
[ -n "${KEEP_WORK:-}" ] || trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# The scratch copy: the tree as it is, without build trees or git data.
copy=$work/libtovrane-$release
mkdir "$copy"
tar -C "$src" --exclude='./build*' --exclude=./.git --exclude='./obj-*' --exclude=__pycache__ -cf - . | tar -C "$copy" -xf -
(cd "$copy" && dpkg-buildpackage -b -us -uc) >"$work/build.log" 2>&1 \
  || { tail -n 60 "$work/build.log"; fail "dpkg-buildpackage failed"; }
changes=$(ls "$work"/libtovrane_*.changes)
runtime=$(ls "$work"/libtovrane${major}_*.deb)
dev=$(ls "$work"/libtovrane-dev_*.deb)
dbgsym=$(ls "$work"/libtovrane${major}-dbgsym_*.*deb 2>/dev/null || true)
echo "built: $(cd "$work" && ls *.deb *.ddeb 2>/dev/null | tr '\n' ' ')"

# The verdict from a plain run; the listing shows the overrides too (with
# --show-overrides lintian exits non-zero for overridden tags).
status=0
lintian --fail-on error,warning "$changes" >/dev/null 2>&1 || status=$?
lintian --display-level ">=info" --show-overrides "$changes" >"$work/lintian.log" 2>&1 || true
echo "lintian ($(grep -cE '^E: ' "$work/lintian.log") errors, $(grep -cE '^W: ' "$work/lintian.log") warnings, overrides shown as O:):"
grep -v "running with root privileges" "$work/lintian.log" | sed 's/^/  /'
[ "$status" = 0 ] || fail "lintian reports errors or warnings (exit $status)"

[ "$(dpkg-deb -f "$runtime" Version)" = "$release-$(sed -n '1s/.*(.*-\([0-9]*\)).*/\1/p' "$copy/debian/changelog")" ] \
  || fail "package version $(dpkg-deb -f "$runtime" Version) is not VERSION's $release"
root=$work/root
for deb in "$runtime" "$dev"; do dpkg -x "$deb" "$root"; done
lib=$root/usr/lib/$multiarch
for f in "$lib/libtovrane.so.$release" "$root/usr/include/tovrane.h" "$lib/pkgconfig/tovrane.pc" \
         "$lib/cmake/tovrane/tovraneConfig.cmake" "$root/usr/share/doc/libtovrane$major/copyright"; do
  [ -f "$f" ] || fail "no ${f#$root}"
done
[ "$(readlink "$lib/libtovrane.so.$major")" = "libtovrane.so.$release" ] || fail "libtovrane.so.$major link"
[ "$(readlink "$lib/libtovrane.so")" = "libtovrane.so.$major" ] || fail "libtovrane.so link"
runtime_files=$(dpkg-deb -c "$runtime" | awk '{print $6}')
dev_files=$(dpkg-deb -c "$dev" | awk '{print $6}')
grep -q 'usr/lib/.*/libtovrane\.so$' <<<"$runtime_files" && fail "the runtime package holds the development link"
grep -q 'libtovrane\.so\.' <<<"$dev_files" && fail "the development package holds the shared library"

# Stripped, its debug symbols split off into the dbgsym package.
readelf -S -W "$lib/libtovrane.so.$release" | grep -qE '\] \.(symtab|debug_info) ' && fail "the shared library is not stripped"
readelf -S -W "$lib/libtovrane.so.$release" | grep -q '\.gnu_debuglink' || fail "no .gnu_debuglink"
[ -n "$dbgsym" ] && grep -q '/usr/lib/debug/\.build-id/.*\.debug$' <<<"$(dpkg-deb -c "$dbgsym")" \
  || fail "no debug symbols package"

# The control data: the ldconfig trigger, the symbols file with every export
# under the version node, a libc dependency that reaches glibc 2.31.
control=$work/control
dpkg-deb -e "$runtime" "$control"
grep -qx 'activate-noawait ldconfig' "$control/triggers" || fail "no ldconfig trigger"
for name in TOVRANE_$interface censearch locadj log1p sdist tovraneversion; do
  grep -q "^ $name@TOVRANE_$interface " "$control/symbols" || fail "symbols file lacks $name@TOVRANE_$interface"
done
libc=$(dpkg-deb -f "$runtime" Depends | grep -oE 'libc6 \(>= [0-9.]+\)' | grep -oE '[0-9.]+[0-9]')
[ "$(printf '%s\n2.31\n' "$libc" | sort -V | tail -n 1)" = 2.31 ] || fail "depends on libc6 >= $libc, newer than 2.31"

"$src/tests/shape/check_library_shape.sh" "$lib/libtovrane.so.$release" "TOVRANE_$interface"
"$src/tests/packaging/consumer/check_link_forms.sh" --prefix "$root/usr" "$interface"
echo "debian packages ok: $(basename "$runtime") (Depends: $(dpkg-deb -f "$runtime" Depends)), $(basename "$dev")"
