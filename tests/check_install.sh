#!/usr/bin/env bash
# check_install.sh BUILD_DIR SOURCE_DIR - install into a temporary prefix
# and build a small C host against it twice: through find_package and
# through pkg-config. Then move the prefix: pkg-config must follow it.
set -eu
build=$1 source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "FAIL: $*"; exit 1; }
[ -f "$prefix/lib/libtovrane.so.2.1.0" ] || fail "no lib/libtovrane.so.2.1.0"
[ "$(readlink "$prefix/lib/libtovrane.so")" = libtovrane.so.2 ] || fail "libtovrane.so does not link to libtovrane.so.2"
readelf -d "$prefix/lib/libtovrane.so.2.1.0" | grep -q 'SONAME.*\[libtovrane.so.2\]' || fail "SONAME is not libtovrane.so.2"
[ -f "$prefix/include/tovrane.h" ] || fail "no include/tovrane.h"

# find_package
cmake -S "$source/tests/consumer" -B "$work/cmake-consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-consumer" >/dev/null
"$work/cmake-consumer/consumer"

# pkg-config, from a moved prefix
mv "$prefix" "$work/moved"
export PKG_CONFIG_PATH="$work/moved/lib/pkgconfig"
[ "$(pkg-config --modversion tovrane)" = 2.1.0 ] || fail "pkg-config version"
flags=$(pkg-config --cflags --libs tovrane)
for dir in $(printf '%s\n' $flags | sed -n 's/^-[IL]//p'); do
  case $(realpath "$dir") in "$work"/moved/*) ;; *) fail "pkg-config path $dir is outside the moved prefix";; esac
done
cc -o "$work/pc-consumer" "$source/tests/consumer/consumer.c" $flags -Wl,-rpath,"$work/moved/lib"
"$work/pc-consumer"
echo "install ok: find_package and pkg-config ($flags)"
