#!/usr/bin/env bash
# check_link_forms.sh --prefix PREFIX INTERFACE
# check_link_forms.sh --subdirectory SOURCE_DIR INTERFACE
# Build and run consumer.c linked at build time in each way a host links the
# library, with GNU ld and lld, with and without --as-needed:
#   --prefix: an installed (or unpacked) tree: cc ... $(pkg-config --cflags
#     --libs tovrane), and find_package(tovrane INTERFACE) with
#     tovrane::tovrane and tovrane::tovrane m;
#   --subdirectory: the source tree through add_subdirectory, tovrane::tovrane.
# Every host must keep the C library's log1p and reach the library's through
# a handle. A control linked the wrong way (-ltovrane before -lm) must be
# caught by the same host.
set -eu
mode=$1 tree=$2 interface=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

linkers=(bfd)
command -v ld.lld >/dev/null && linkers+=(lld)
lld_option=-DTOVRANE_WITH_LLD=$([ ${#linkers[@]} = 2 ] && echo ON || echo OFF)
ran=()
control=""

cmake_forms() { # extra cmake args...
  cmake -S "$here" -B "$work/cmake" -G Ninja -DTOVRANE_INTERFACE_VERSION="$interface" "$lld_option" "$@" \
    >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "consumer project did not configure"; }
  cmake --build "$work/cmake" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "consumers did not build"; }
  for exe in "$work"/cmake/consumer_*; do
    "$exe" >/dev/null || fail "$(basename "$exe") (CMake)"
    ran+=("cmake:${exe##*/consumer_}")
  done
}

case $mode in
  --prefix)
    pc=$(find "$tree" -name tovrane.pc -path '*/pkgconfig/*' | head -n 1)
    [ -n "$pc" ] || fail "no tovrane.pc under $tree"
    export PKG_CONFIG_PATH=$(dirname "$pc")
    flags=$(pkg-config --cflags --libs tovrane)
    libdir=$(dirname "$(dirname "$pc")")
    for linker in "${linkers[@]}"; do
      for needed in "" -Wl,--as-needed; do
        cc -fuse-ld="$linker" $needed -o "$work/pc" "$here/consumer.c" $flags -ldl -Wl,-rpath,"$libdir"
        "$work/pc" >/dev/null || fail "pkg-config link ($linker ${needed:-default}): $flags"
        ran+=("pkg-config:$linker${needed:+:as_needed}")
      done
      # The control: the library before libm binds the host's log1p to it.
      cc -fuse-ld="$linker" -o "$work/wrong" "$here/consumer.c" -I"$tree/include" $(pkg-config --cflags tovrane) \
        -L"$libdir" -ltovrane -lm -ldl -Wl,-rpath,"$libdir"
      "$work/wrong" --expect-displaced >/dev/null || fail "the control (-ltovrane -lm, $linker) went unnoticed"
      control="; the control linked -ltovrane -lm caught"
    done
    cmake_forms -DCMAKE_PREFIX_PATH="$tree" ;;
  --subdirectory)
    cmake_forms -DTOVRANE_SOURCE_DIR="$tree" ;;
  *) fail "unknown mode $mode";;
esac
echo "link forms ok: ${ran[*]}$control"
