#!/bin/sh
# The tests of meridex-render and its benchmark are POSIX shell scripts in
# which shellcheck finds nothing.
#
# usage: shellcheck.sh SOURCE_DIR
set -u
if [ $# -ne 1 ]; then
  echo "usage: $0 SOURCE_DIR" >&2
  exit 2
fi
cd "$1" || exit 1
# shellcheck source=tests/tools.sh
. tests/tools.sh
need shellcheck:shellcheck
set -- tests/tools.sh tests/render-cmd/*.sh tests/render-cmd/fakes/* bench/render \
  bench/render-overhead bench/render-watch
if shellcheck --shell=sh --external-sources "$@"; then
  echo "ok: shellcheck finds nothing in $*"
else
  echo "FAIL: shellcheck reports the above"
  exit 1
fi
