#!/bin/sh
# Builds the Debian package with cpack into a scratch directory and checks
# it with dpkg-deb: its control fields, that it holds the program and its
# manual page, and that the program taken out of it renders an example's
# frames.
#
# usage: deb-contents.sh CPACK CPACK_CONFIG EXAMPLE_DIR
set -u
if [ $# -ne 3 ]; then
  echo "usage: $0 CPACK CPACK_CONFIG EXAMPLE_DIR" >&2
  exit 2
fi
cpack=$1
config=$2
example=$3
if ! command -v dpkg-deb >/dev/null 2>&1; then
  echo "dpkg-deb not found: install the Debian package dpkg (scripts/install-deps does)"
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! "$cpack" --config "$config" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "FAIL: cpack -G DEB failed"
  exit 1
fi
set -- "$work"/out/*.deb
if [ $# -ne 1 ] || [ ! -f "$1" ]; then
  echo "FAIL: expected one .deb from cpack, found: $*"
  exit 1
fi
deb=$1
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

dpkg-deb -c "$deb" >"$work/contents" || fail "dpkg-deb -c cannot read $deb"
grep -Eq '^-rwxr-xr-x .* \./usr/bin/meridex$' "$work/contents" ||
  fail "no executable ./usr/bin/meridex in the package"
grep -Eq '^-rw-r--r-- .* \./usr/share/man/man1/meridex\.1$' "$work/contents" ||
  fail "no ./usr/share/man/man1/meridex.1 in the package"

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$config")
[ "$(dpkg-deb -f "$deb" Package)" = meridex ] || fail "Package is not meridex"
[ -n "$version" ] && [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] ||
  fail "Version is '$(dpkg-deb -f "$deb" Version)', the project's is '$version'"
[ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "no Maintainer"
[ -n "$(dpkg-deb -f "$deb" Description)" ] || fail "no Description"
case $(dpkg-deb -f "$deb" Depends) in
  *libc6*) ;;
  *) fail "Depends does not name libc6: '$(dpkg-deb -f "$deb" Depends)'" ;;
esac

# The packaged program, not the build tree's, writes the frames.
dpkg-deb -x "$deb" "$work/root" || fail "dpkg-deb -x cannot unpack $deb"
name=$(basename "$example")
cp -R "$example" "$work/$name"
if (cd "$work/$name" && "$work/root/usr/bin/meridex" "$name" >"$work/run.log" 2>&1); then
  [ -s "$work/$name/${name}_0.pov" ] || fail "the packaged meridex wrote no ${name}_0.pov"
else
  cat "$work/run.log"
  fail "the packaged meridex failed on the $name example"
fi

if [ "$failed" -ne 0 ]; then
  echo "package $deb:"
  dpkg-deb -I "$deb"
  cat "$work/contents"
  exit 1
fi
echo "ok: $(basename "$deb") holds usr/bin/meridex and its manual page"
