#!/bin/sh
# Builds the Debian package with cpack into a scratch directory and runs
# lintian on it, printing everything lintian reports. Errors (E:) fail the
# test; warnings and the rest are shown but pass, so a new tag in a later
# lintian or a companion file added to the package is seen without breaking
# the build.
#
# usage: lintian.sh CPACK CPACK_CONFIG
set -u
if [ $# -ne 2 ]; then
  echo "usage: $0 CPACK CPACK_CONFIG" >&2
  exit 2
fi
cpack=$1
config=$2
# shellcheck source=tests/tools.sh
. "$(dirname "$0")/../tools.sh"
need lintian:lintian
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

build_deb "$cpack" "$config" "$work/out" || exit 1

# Every tag down to the informational and pedantic ones is printed; only
# errors decide. lintian exits 2 when it finds an error, but also when it
# dies on its own (a missing file), so a non-zero status without an E: line
# is a failed run, not a clean package. Its complaint about being run as
# root is left out.
status=0
lintian --display-info --pedantic --fail-on error "$deb" >"$work/report" 2>"$work/stderr" ||
  status=$?
grep -v 'running with root privileges is not recommended' "$work/stderr" >&2
echo "lintian $(lintian --print-version) on $(basename "$deb"):"
if [ -s "$work/report" ]; then
  cat "$work/report"
else
  echo "(nothing reported)"
fi
errors=$(grep -c '^E: ' "$work/report")
if [ "$errors" -ne 0 ]; then
  echo "FAIL: lintian reports $errors error(s)"
  exit 1
fi
if [ "$status" -ne 0 ]; then
  echo "FAIL: lintian did not finish (status $status)"
  exit 1
fi
echo "ok: no lintian errors"
