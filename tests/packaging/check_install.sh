#!/usr/bin/env bash
# check_install.sh BUILD_DIR SOURCE_DIR RELEASE INTERFACE - install into a
# temporary prefix, check what lands there, build hosts against it in every
# way they link (tests/packaging/consumer/check_link_forms.sh). Then move the prefix:
# pkg-config must follow it.
set -eu
build=$1 source=$2 release=$3 interface=$4
major=${interface%%.*}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$prefix/$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$build/CMakeCache.txt")

fail() { echo "FAIL: $*"; exit 1; }
[ -f "$libdir/libtovrane.so.$release" ] || fail "no libtovrane.so.$release in $libdir"
[ "$(readlink "$libdir/libtovrane.so.$major")" = "libtovrane.so.$release" ] || fail "libtovrane.so.$major does not link to libtovrane.so.$release"
[ "$(readlink "$libdir/libtovrane.so")" = "libtovrane.so.$major" ] || fail "libtovrane.so does not link to libtovrane.so.$major"
readelf -d "$libdir/libtovrane.so.$release" | grep -q "SONAME.*\[libtovrane.so.$major\]" || fail "SONAME is not libtovrane.so.$major"
[ -f "$prefix/include/tovrane.h" ] || fail "no include/tovrane.h"

"$source/tests/packaging/consumer/check_link_forms.sh" --prefix "$prefix" "$interface"

# pkg-config, from a moved prefix
mv "$prefix" "$work/moved"
export PKG_CONFIG_PATH="${libdir/#$prefix/$work/moved}/pkgconfig"
[ "$(pkg-config --modversion tovrane)" = "$release" ] || fail "pkg-config version is $(pkg-config --modversion tovrane)"
flags=$(pkg-config --cflags --libs tovrane)
for dir in $(printf '%s\n' $flags | sed -n 's/^-[IL]//p'); do
  case $(realpath "$dir") in "$work"/moved/*) ;; *) fail "pkg-config path $dir is outside the moved prefix";; esac
done
cc -o "$work/pc-consumer" "$source/tests/packaging/consumer/consumer.c" $flags -ldl -Wl,-rpath,"${libdir/#$prefix/$work/moved}"
"$work/pc-consumer"
echo "install ok: $release, find_package and pkg-config ($flags), also moved"
