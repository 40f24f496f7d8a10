# Shared by the shell tests; sourced, not run.
# shellcheck shell=sh

# need TOOL:PACKAGE ... ends the test, naming the Debian package, at the
# first tool that is not installed.
need() {
  for tool; do
    if ! command -v "${tool%%:*}" >/dev/null 2>&1; then
      echo "${tool%%:*} not found: install the Debian package ${tool#*:} (scripts/install-deps does)"
      exit 1
    fi
  done
}

# build_deb CPACK CPACK_CONFIG DIR builds the Debian package into DIR and
# sets deb to it; on failure it shows why and returns 1.
build_deb() {
  if ! "$1" --config "$2" -G DEB -B "$3" >"$3.log" 2>&1; then
    cat "$3.log"
    echo "FAIL: cpack -G DEB failed"
    return 1
  fi
  set -- "$3"/*.deb
  if [ $# -ne 1 ] || [ ! -f "$1" ]; then
    echo "FAIL: expected one .deb from cpack, found: $*"
    return 1
  fi
  # shellcheck disable=SC2034  # read by the test that sources this
  deb=$1
}
