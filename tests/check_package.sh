#!/usr/bin/env bash
# check_package.sh BUILD_DIR GENERATOR FILE... - build the package with CPack
# and check that it holds each FILE.
set -eu
build=$1 generator=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpack --config "$build/CPackConfig.cmake" -G "$generator" -B "$work" >/dev/null
package=$(ls "$work"/*.deb "$work"/*.zip 2>/dev/null | head -n 1)
[ -n "$package" ] || { echo "FAIL: cpack made no package"; exit 1; }
case $generator in
  DEB) listing=$(dpkg-deb -c "$package" | awk '{print $6}');;
  ZIP) listing=$(python3 -c 'import sys, zipfile; print("\n".join(zipfile.ZipFile(sys.argv[1]).namelist()))' "$package");;
esac
for f in "$@"; do
  grep -qE "(^|/)$f\$" <<<"$listing" || { echo "FAIL: $(basename "$package") lacks $f"; echo "$listing"; exit 1; }
done
echo "package ok: $(basename "$package") holds $*"
