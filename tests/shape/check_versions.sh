#!/usr/bin/env bash
# check_versions.sh SOURCE_DIR LIB RELEASE INTERFACE - every version in the
# tree derives from VERSION (the release, 2.1.N) and the header's
# TOVRANE_VERSION_MAJOR/MINOR (the interface, 2.1), which the build read as
# RELEASE and INTERFACE; the files that must spell them out agree, and the
# built library carries them.
set -u
src=$1 lib=$2 release=$3 interface=$4
readelf=${READELF:-readelf}
major=${interface%%.*}
fail=0
complain() { echo "FAIL: $*"; fail=1; }

[ "$(tr -d '[:space:]' <"$src/VERSION")" = "$release" ] || complain "VERSION is not $release"
[[ $release == "$interface".* ]] || complain "release $release does not start with the interface version $interface"

# Debian: the changelog's upstream version is the release; the runtime
# package and the symbols file follow the SONAME and the version node.
changelog=$(head -n 1 "$src/debian/changelog")
[[ $changelog =~ ^libtovrane\ \(([^-\)]+)-[0-9]+\) ]] || complain "debian/changelog starts '$changelog'"
[ "${BASH_REMATCH[1]:-}" = "$release" ] || complain "debian/changelog has ${BASH_REMATCH[1]:-?}, VERSION has $release"
grep -qx "Package: libtovrane$major" "$src/debian/control" || complain "debian/control has no package libtovrane$major"
symbols=$src/debian/libtovrane$major.symbols
grep -q "^libtovrane\.so\.$major libtovrane$major " "$symbols" || complain "$symbols is not for libtovrane.so.$major"
nodes=$(grep -oE '@TOVRANE_[0-9.]+' "$symbols" | sort -u | tr '\n' ' ')
[ "$nodes" = "@TOVRANE_$interface " ] || complain "$symbols names version nodes '$nodes', want TOVRANE_$interface"

# A literal version in the Python package, if it keeps one, is the release.
if [ -f "$src/python/pyproject.toml" ]; then
  python_version=$(sed -n 's/^version *= *"\(.*\)"/\1/p' "$src/python/pyproject.toml")
  [ -z "$python_version" ] || [ "$python_version" = "$release" ] \
    || complain "python/pyproject.toml has version $python_version, VERSION has $release"
fi

# The built library: file name, SONAME and version node.
[ "$(basename "$lib")" = "libtovrane.so.$release" ] || complain "library file is $(basename "$lib")"
"$readelf" -d "$lib" | grep -q "(SONAME).*\[libtovrane\.so\.$major\]" || complain "SONAME is not libtovrane.so.$major"
"$readelf" -V -W "$lib" | grep -q "Name: TOVRANE_$interface\$" || complain "no version node TOVRANE_$interface"

[ $fail = 0 ] && echo "versions agree: release $release, interface $interface (TOVRANE_$interface, libtovrane.so.$major)"
exit $fail
