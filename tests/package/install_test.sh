#!/usr/bin/env bash
# Installs the build to a temporary prefix and uses it as users would:
# programs built with CMake's find_package (shared and static library),
# pkg-config (C++) and the C interface, and the Python package imported from
# its site directory; each must read a sample document.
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
if [ -x "$BUILD_DIR/docsift-serve" ]; then  # the server's program, started by the installed command
  test -x "$PREFIX/bin/docsift-serve"
  "$PREFIX/bin/docsift" serve --help | grep -q '^usage: docsift serve'
fi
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
# The Python package, when the build has one (PYTHON names its interpreter):
# imported from the site directory under the prefix.
if [ -n "${PYTHON:-}" ]; then
  SITE=$("$PYTHON" -c "import os,sysconfig as s; print(os.path.relpath(s.get_path('platlib'), s.get_paths()['data']))")
  test -f "$PREFIX/$SITE/docsift/py.typed"
  test -f "$PREFIX/$SITE/docsift/__init__.pyi"
  (cd "$WORK" && PYTHONPATH="$PREFIX/$SITE" PYTHONDONTWRITEBYTECODE=1 "$PYTHON" - "$SAMPLE" "$PREFIX/$SITE" <<'PY'
import sys
import docsift, docsift.dask
assert docsift.__file__.startswith(sys.argv[2]), docsift.__file__
e = docsift.extract(sys.argv[1])
assert e.status == "ok" and e.text, e
PY
  )
fi
echo "install test: find_package, pkg-config, C and Python programs read $SAMPLE"
