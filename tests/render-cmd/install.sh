#!/bin/sh
# meridex-render is installed beside meridex, by cmake --install and in the
# Debian package, with its manual page; the installed copy carries the
# project's version and, with no meridex on PATH, renders with the meridex
# installed beside it.
#
# usage: install.sh CMAKE CPACK BUILD_DIR SOURCE_DIR VERSION
set -u
if [ $# -ne 5 ]; then
  echo "usage: $0 CMAKE CPACK BUILD_DIR SOURCE_DIR VERSION" >&2
  exit 2
fi
cmake=$1
cpack=$2
build=$3
source_dir=$4
version=$5
# shellcheck source=tests/tools.sh
. "$source_dir/tests/tools.sh"
need dpkg-deb:dpkg povray:povray parallel:parallel
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

prefix=$work/prefix
if ! "$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  echo "FAIL: cmake --install failed"
  exit 1
fi
[ -x "$prefix/bin/meridex-render" ] || fail "no executable bin/meridex-render under the prefix"
[ -f "$prefix/share/man/man1/meridex-render.1" ] ||
  fail "no share/man/man1/meridex-render.1 under the prefix"
printed=$("$prefix/bin/meridex-render" --version)
[ "$printed" = "meridex-render $version" ] ||
  fail "the installed --version says '$printed', the project is $version"

# A PATH of the system's folders only, checked to hold no meridex, so that
# only the neighbour in the prefix can have written the frames.
bare=/usr/local/bin:/usr/bin:/bin
if PATH=$bare command -v meridex >/dev/null 2>&1; then
  fail "a meridex is installed in $bare; this check needs a machine without one"
else
  cp -R "$source_dir/tests/render-cmd/ramp" "$work/ramp"
  if ! (cd "$work/ramp" && HOME=$work PATH=$bare "$prefix/bin/meridex-render" -q \
      --no-video --no-gif --no-plot ramp -- +W8 +H6) >"$work/run.log" 2>&1; then
    cat "$work/run.log"
    fail "the installed meridex-render did not render the ramp fixture"
  elif [ ! -s "$work/ramp/ramp_11.png" ]; then
    fail "the installed meridex-render left no ramp_11.png"
  fi
fi

# The Debian package holds the same two files.
if ! build_deb "$cpack" "$build/CPackConfig.cmake" "$work/deb"; then
  failed=1
else
  dpkg-deb -c "$deb" >"$work/contents" 2>&1 || fail "dpkg-deb cannot read $deb"
  grep -Eq '^-rwxr-xr-x .* \./usr/bin/meridex-render$' "$work/contents" ||
    fail "no executable ./usr/bin/meridex-render in the package"
  grep -Eq ' \./usr/share/man/man1/meridex-render\.1(\.gz)?$' "$work/contents" ||
    fail "no meridex-render manual page in the package"
  [ "$failed" -eq 0 ] || cat "$work/contents"
fi

[ "$failed" -eq 0 ] || exit 1
echo "ok: bin/meridex-render $version and its manual page installed and packaged; it renders with its neighbour"
