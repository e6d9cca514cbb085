#!/usr/bin/env bash
# check_package.sh BUILD_DIR ZIP FILE... - build the Windows ZIP with CPack
# and check that it holds each FILE. (Debian packages are built from debian/,
# see check_debian_packages.sh.)
set -eu
build=$1 generator=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpack --config "$build/CPackConfig.cmake" -G "$generator" -B "$work" >/dev/null
package=$(ls "$work"/*.zip 2>/dev/null | head -n 1)
[ -n "$package" ] || { echo "FAIL: cpack made no package"; exit 1; }
listing=$(python3 -c 'import sys, zipfile; print("\n".join(zipfile.ZipFile(sys.argv[1]).namelist()))' "$package")
for f in "$@"; do
  grep -qE "(^|/)$f\$" <<<"$listing" || { echo "FAIL: $(basename "$package") lacks $f"; echo "$listing"; exit 1; }
done
echo "package ok: $(basename "$package") holds $*"
