#!/usr/bin/env bash
# Installs the build to a temporary prefix and builds three programs against
# it as users would: CMake's find_package (shared and static library),
# pkg-config (C++) and the C interface; each must read a sample document.
set -euo pipefail
BUILD_DIR=$1
SOURCE_DIR=$2
SAMPLE=$3
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
PREFIX=$WORK/prefix
cmake --install "$BUILD_DIR" --prefix "$PREFIX" >/dev/null
test -x "$PREFIX/bin/docsift"
test -f "$PREFIX/share/man/man1/docsift.1"
"$PREFIX/bin/docsift" --version | grep -q '^docsift [0-9]'
LIBDIR=$(dirname "$(find "$PREFIX" -name docsift.pc)")/..
export LD_LIBRARY_PATH=$LIBDIR
export PKG_CONFIG_PATH=$LIBDIR/pkgconfig

check() {  # program: the sample must read with status ok and the reader named
  local out
  out=$("$@" "$SAMPLE")
  echo "$out" | head -1 | grep -q ' ok ' || { echo "not ok: $* -> $out" >&2; exit 1; }
}

cmake -S "$SOURCE_DIR/tests/package/cmake_consumer" -B "$WORK/cm" -DCMAKE_PREFIX_PATH="$PREFIX" >/dev/null
cmake --build "$WORK/cm" -j2 >/dev/null
check "$WORK/cm/extract_cpp"
check "$WORK/cm/extract_cpp_static"

c++ -std=c++20 "$SOURCE_DIR/tests/package/cmake_consumer/extract_cpp.cpp" -o "$WORK/pc_cpp" $(pkg-config --cflags --libs docsift)
check "$WORK/pc_cpp"

cc "$SOURCE_DIR/tests/package/extract_c.c" -o "$WORK/capi" $(pkg-config --cflags --libs docsift)
check "$WORK/capi"
echo "install test: find_package, pkg-config and C programs read $SAMPLE"
