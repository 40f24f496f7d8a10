#!/bin/sh
# cmake --install must put the program and its manual page under the prefix,
# and the installed program must run.
#
# usage: install-layout.sh CMAKE BUILD_DIR
set -u
if [ $# -ne 2 ]; then
  echo "usage: $0 CMAKE BUILD_DIR" >&2
  exit 2
fi
cmake=$1
build=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

if ! "$cmake" --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1; then
  cat "$prefix.log"
  rm -f "$prefix.log"
  echo "FAIL: cmake --install failed"
  exit 1
fi
rm -f "$prefix.log"

failed=0
for file in bin/meridex share/man/man1/meridex.1; do
  if [ ! -f "$prefix/$file" ]; then
    echo "FAIL: no $file under the prefix"
    failed=1
  fi
done
if [ -f "$prefix/bin/meridex" ]; then
  if [ ! -x "$prefix/bin/meridex" ]; then
    echo "FAIL: bin/meridex is not executable"
    failed=1
  else
    # Without a root name it prints its usage and fails.
    status=0
    first=$("$prefix/bin/meridex" | head -n 1) || true
    "$prefix/bin/meridex" >/dev/null || status=$?
    if [ "$first" != "MERIDEX <root file>" ] || [ "$status" -ne 1 ]; then
      echo "FAIL: installed meridex printed '$first' and exited $status without arguments"
      failed=1
    fi
  fi
fi
[ "$failed" -eq 0 ] || { echo "installed:"; (cd "$prefix" && find . | sort); exit 1; }
echo "ok: bin/meridex and share/man/man1/meridex.1 installed"
