#!/usr/bin/env bash
# Installs the build to a temporary prefix and imports the installed Python
# package from the site directory under it, as users of `cmake --install` do.
set -euo pipefail
BUILD_DIR=$1
PYTHON=$2
SAMPLE=$3
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cmake --install "$BUILD_DIR" --prefix "$WORK/prefix" --component python >/dev/null
SITE=$("$PYTHON" -c "import os,sysconfig as s; print(os.path.relpath(s.get_path('platlib'), s.get_paths()['data']))")
test -f "$WORK/prefix/$SITE/docsift/py.typed"
test -f "$WORK/prefix/$SITE/docsift/__init__.pyi"
cd "$WORK"
PYTHONPATH="$WORK/prefix/$SITE" PYTHONDONTWRITEBYTECODE=1 "$PYTHON" - "$SAMPLE" "$WORK/prefix/$SITE" <<'PY'
import sys
import docsift, docsift.dask
assert docsift.__file__.startswith(sys.argv[2]), docsift.__file__
e = docsift.extract(sys.argv[1])
assert e.status == "ok" and e.text, e
print("installed package reads", sys.argv[1], "->", e.reader)
PY
