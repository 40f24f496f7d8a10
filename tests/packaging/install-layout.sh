#!/bin/sh
# cmake --install --strip, as the README gives it, must put the program
# (stripped), its manual page, the copyright file and the examples' input
# files under the prefix, and the installed program must run.
#
# usage: install-layout.sh CMAKE BUILD_DIR SOURCE_DIR
set -u
if [ $# -ne 3 ]; then
  echo "usage: $0 CMAKE BUILD_DIR SOURCE_DIR" >&2
  exit 2
fi
cmake=$1
build=$2
source=$3
# shellcheck source=tests/tools.sh
. "$(dirname "$0")/../tools.sh"
need file:file
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

if ! "$cmake" --install "$build" --prefix "$prefix" --strip >"$prefix.log" 2>&1; then
  cat "$prefix.log"
  rm -f "$prefix.log"
  echo "FAIL: cmake --install --strip failed"
  exit 1
fi
rm -f "$prefix.log"

failed=0
for file in bin/meridex share/man/man1/meridex.1 share/doc/meridex/copyright; do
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
  kind=$(file -b "$prefix/bin/meridex")
  case $kind in
    *"not stripped"* | *debug_info*) echo "FAIL: bin/meridex is not stripped: $kind"; failed=1 ;;
  esac
fi
# The examples' inputs, without frames a run in the source tree left.
want=$(cd "$source/examples" && find . -type f \( -name '*.pov' -o -name '*.var' -o -name '*.dat' \) |
  grep -Ev '_[0-9]+\.pov$' | sort)
got=$(cd "$prefix/share/doc/meridex/examples" 2>/dev/null && find . ! -type d | sort)
if [ -z "$want" ] || [ "$want" != "$got" ]; then
  echo "FAIL: share/doc/meridex/examples holds:"
  printf '%s\n' "$got"
  echo "and not the source's example inputs:"
  printf '%s\n' "$want"
  failed=1
fi
[ "$failed" -eq 0 ] || { echo "installed:"; (cd "$prefix" && find . | sort); exit 1; }
echo "ok: stripped bin/meridex, its manual page, copyright and examples installed"
