#!/bin/sh
# Runs meridex on every example under EXAMPLES and renders each frame it
# writes with povray at 80x60, in a scratch directory. Fails when meridex
# fails, when it writes another number of frames than the example's
# num_scenes asks for, when a frame does not render, or when two consecutive
# frames have the same pixels: every example is made to move in every frame,
# so a still pair means a value stopped reaching the scene.
#
# usage: render-examples.sh MERIDEX EXAMPLES
set -u
if [ $# -ne 2 ]; then
  echo "usage: $0 MERIDEX EXAMPLES" >&2
  exit 2
fi
# Both are used after changing directory, so they are made absolute.
case $1 in /*) meridex=$1 ;; *) meridex=$(pwd)/$1 ;; esac
examples=$(cd "$2" && pwd) || exit 1
# shellcheck source=tests/tools.sh
. "$(dirname "$0")/../tools.sh"
need povray:povray

width=80
height=60
# A P6 image with 255 as its largest value ends in 3 bytes per pixel; the
# header before them carries comments with the render time, so only the
# pixels are compared.
pixel_bytes=$((width * height * 3))

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM
passed=0
failed=0

problem() {
  echo "FAIL $name: $*"
  bad=1
}

# Renders frames 0 .. $1-1 of $name in the current directory, all at once:
# povray spends most of a small render waiting, not computing.
render_frames() {
  i=0
  while [ "$i" -lt "$1" ]; do
    povray "+I${name}_$i.pov" "+O${name}_$i.ppm" +FP "+W$width" "+H$height" \
      -A -D -V -GS -GR +WT1 >"${name}_$i.log" 2>&1 &
    eval "pid_$i=\$!"
    i=$((i + 1))
  done
  i=0
  while [ "$i" -lt "$1" ]; do
    frame=${name}_$i
    if ! eval "wait \$pid_$i" || [ ! -f "$frame.ppm" ]; then
      problem "$frame.pov did not render:"
      tail -n 6 "$frame.log"
    elif [ "$(head -c 2 "$frame.ppm")" != "P6" ] ||
        [ "$(wc -c <"$frame.ppm")" -lt "$pixel_bytes" ]; then
      problem "$frame.ppm is not a ${width}x$height P6 image"
    else
      tail -c "$pixel_bytes" "$frame.ppm" >"$frame.pixels"
      if [ "$i" -gt 0 ] && [ -f "${name}_$((i - 1)).pixels" ] &&
          cmp -s "${name}_$((i - 1)).pixels" "$frame.pixels"; then
        problem "${name}_$((i - 1)) and $frame rendered the same pixels"
      fi
    fi
    i=$((i + 1))
  done
}

for dir in "$examples"/*/; do
  name=$(basename "$dir")
  bad=0
  if [ ! -f "$dir/$name.pov" ] || [ ! -f "$dir/$name.var" ]; then
    problem "no $name.pov and $name.var in $dir"
  else
    cp -R "$dir" "$work/$name"
    cd "$work/$name" || exit 1
    if ! "$meridex" "$name" >meridex.log 2>&1; then
      problem "meridex failed:"
      cat meridex.log
    else
      # The last count statement of the definition file wins.
      wanted=$(sed -n 's/^num_scenes *= *\([0-9][0-9]*\).*/\1/p' "$name.var" | tail -n 1)
      frames=0
      while [ -f "${name}_$frames.pov" ]; do frames=$((frames + 1)); done
      if [ -z "$wanted" ]; then
        problem "$name.var has no num_scenes line to check the frame count against"
      elif [ "$frames" -ne "$wanted" ]; then
        problem "meridex wrote $frames frames, $name.var asks for $wanted"
      elif [ "$frames" -lt 2 ]; then
        problem "an animation needs at least 2 frames, got $frames"
      else
        render_frames "$frames"
      fi
    fi
    cd "$work" || exit 1
  fi
  if [ "$bad" -eq 0 ]; then
    echo "ok $name: $frames frames rendered, each unlike the one before"
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
  fi
done

if [ $((passed + failed)) -eq 0 ]; then
  echo "no examples found under $examples"
  exit 1
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
