#!/bin/sh
# Builds the Debian package with cpack into a scratch directory and checks
# it with dpkg-deb: its control fields (both commands described, what
# meridex-render needs for a video recommended); both programs, meridex stripped; every manual page
# compressed as Debian policy asks (gzip -9n) and meridex's the same text as
# the source; the copyright file and a changelog whose newest entry is the
# package's version; the examples' input files and nothing else of them; and
# that the packaged program writes the frames of every packaged example.
#
# usage: deb-contents.sh CPACK CPACK_CONFIG SOURCE_DIR
set -u
if [ $# -ne 3 ]; then
  echo "usage: $0 CPACK CPACK_CONFIG SOURCE_DIR" >&2
  exit 2
fi
cpack=$1
config=$2
source=$3
# shellcheck source=tests/tools.sh
. "$(dirname "$0")/../tools.sh"
need dpkg-deb:dpkg file:file gzip:gzip od:coreutils
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

build_deb "$cpack" "$config" "$work/out" || exit 1
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

dpkg-deb -c "$deb" >"$work/contents" || fail "dpkg-deb -c cannot read $deb"
dpkg-deb -x "$deb" "$work/root" || fail "dpkg-deb -x cannot unpack $deb"
root=$work/root
doc=$root/usr/share/doc/meridex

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
# Both commands described; what meridex-render needs for a video
# recommended, the tools of other machines and clusters only suggested.
description=$(dpkg-deb -f "$deb" Description)
for command in meridex meridex-render; do
  printf '%s\n' "$description" | grep -q "^ $command " || fail "the Description does not describe $command"
done
listed() { dpkg-deb -f "$deb" "$1" | tr ',' '\n' | sed 's/^ *//; s/ .*//' | grep -qx "$2"; }
for package in povray ffmpeg imagemagick fonts-dejavu-core gnuplot-nox; do
  listed Recommends "$package" || fail "Recommends lacks $package: '$(dpkg-deb -f "$deb" Recommends)'"
done
for package in parallel openssh-client rsync slurm-client; do
  listed Suggests "$package" || fail "Suggests lacks $package: '$(dpkg-deb -f "$deb" Suggests)'"
  ! listed Recommends "$package" || fail "$package is recommended, only suggested is meant"
done

# The program: executable, and without its symbol table and debug
# information, which the default build keeps.
for program in meridex meridex-render; do
  grep -Eq "^-rwxr-xr-x .* \\./usr/bin/$program\$" "$work/contents" ||
    fail "no executable ./usr/bin/$program in the package"
done
if [ -f "$root/usr/bin/meridex" ]; then
  kind=$(file -b "$root/usr/bin/meridex")
  case $kind in
    *"not stripped"* | *debug_info*) fail "usr/bin/meridex is not stripped: $kind" ;;
    ELF*", stripped"*) ;;
    *) fail "usr/bin/meridex is not a stripped ELF program: $kind" ;;
  esac
fi

# Manual pages, every one in the package whichever rule installed it: none
# left uncompressed, and each .gz made with -9 (extra flags 2) and -n (no
# file name, flag bit 8, and no time stamp, bytes 4 to 7).
if grep -E '^[^d].* \./usr/share/man/.*[^/]$' "$work/contents" | sed 's/ -> .*$//' |
  grep -Ev '\.gz$'; then
  fail "the manual pages above are not compressed"
fi
grep -Eq '^-rw-r--r-- .* \./usr/share/man/man1/meridex\.1\.gz$' "$work/contents" ||
  fail "no ./usr/share/man/man1/meridex.1.gz in the package"
for gz in $(cd "$root" && find usr/share/man usr/share/doc -type f -name '*.gz' 2>/dev/null); do
  header=$(od -An -tu1 -N9 "$root/$gz" | tr -s ' \n' '  ')
  set -- $header
  if [ "$#" -ne 9 ] || [ "$1 $2 $3" != "31 139 8" ]; then
    fail "$gz is not a gzip file: $header"
  elif [ $(($4 & 8)) -ne 0 ] || [ "$5 $6 $7 $8" != "0 0 0 0" ] || [ "$9" -ne 2 ]; then
    fail "$gz was not made with gzip -9n (header: $header)"
  fi
done
if [ -f "$root/usr/share/man/man1/meridex.1.gz" ]; then
  gzip -dc "$root/usr/share/man/man1/meridex.1.gz" | cmp -s - "$source/man/meridex.1" ||
    fail "usr/share/man/man1/meridex.1.gz does not hold man/meridex.1"
fi

# Copyright and changelog.
if [ -f "$doc/copyright" ]; then
  cmp -s "$doc/copyright" "$source/packaging/copyright" ||
    fail "usr/share/doc/meridex/copyright differs from packaging/copyright"
  head -n 1 "$doc/copyright" |
    grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "usr/share/doc/meridex/copyright is not in the machine-readable format"
else
  fail "no usr/share/doc/meridex/copyright"
fi
if [ -f "$doc/changelog.gz" ]; then
  top=$(gzip -dc "$doc/changelog.gz" | head -n 1)
  [ "$top" = "meridex ($version) unstable; urgency=medium" ] ||
    fail "the changelog's newest entry is '$top', not version $version: add an entry to packaging/changelog"
else
  fail "no usr/share/doc/meridex/changelog.gz"
fi

# Examples: each input of the source tree, and no frame (R_0.pov, ...) or
# other file that a run there may have left.
(cd "$source/examples" && find . -type f \( -name '*.pov' -o -name '*.var' -o -name '*.dat' \) |
  grep -Ev '_[0-9]+\.pov$' | sed 's|^\./||' | sort) >"$work/examples.want"
(cd "$doc/examples" 2>/dev/null && find . ! -type d | sed 's|^\./||' | sort) >"$work/examples.got"
[ -s "$work/examples.want" ] || fail "no example inputs found under $source/examples"
if ! cmp -s "$work/examples.want" "$work/examples.got"; then
  diff "$work/examples.want" "$work/examples.got"
  fail "usr/share/doc/meridex/examples differs from the source's inputs (< source, > package)"
fi

# The packaged program, not the build tree's, writes the frames of each
# packaged example, run in a copy as a user would.
for dir in "$doc"/examples/*/; do
  [ -d "$dir" ] || continue
  name=$(basename "$dir")
  cp -R "$dir" "$work/$name"
  if (cd "$work/$name" && "$root/usr/bin/meridex" "$name" >"$work/run.log" 2>&1); then
    [ -s "$work/$name/${name}_0.pov" ] || fail "the packaged meridex wrote no ${name}_0.pov"
  else
    cat "$work/run.log"
    fail "the packaged meridex failed on the packaged $name example"
  fi
done

if [ "$failed" -ne 0 ]; then
  echo "package $deb:"
  dpkg-deb -I "$deb"
  cat "$work/contents"
  exit 1
fi
echo "ok: $(basename "$deb") holds a stripped usr/bin/meridex, compressed manual pages, copyright, changelog and examples"
