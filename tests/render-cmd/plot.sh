#!/bin/sh
# The value table is plotted, one panel per symbol that changes. In the lift
# fixture, lift is taken only in frames 2 and 3, so its cells in the other
# frames are empty: gnuplot must take them as missing, not as 0 and not as
# an error; size keeps one value and is listed, not drawn; a symbol that no
# frame took gets no panel, and is named. The plot is also made when a frame
# fails to render, since it needs no image.
#
# usage: plot.sh MERIDEX_RENDER SOURCE_DIR
# shellcheck source=tests/render-cmd/lib.sh
. "$(dirname "$0")/lib.sh"

copy_case lift
cd "$work/lift" || exit 1
run_render --no-video --no-gif lift -- +W16 +H12
[ "$status" -eq 0 ] || { show_run; fail "lift exited $status"; }
header=$(head -n 1 lift_values.csv)
case ,$header, in
  *,lift,*) ;;
  *) fail "lift_values.csv has no lift column: $header" ;;
esac
[ "$(tail -n +2 lift_values.csv | wc -l)" -eq 6 ] || fail "lift_values.csv does not have 6 frame rows"
# The lift column, frame by frame: empty but in frames 2 and 3.
column=$(printf '%s\n' "$header" | tr , '\n' | grep -nx lift | cut -d: -f1)
cells=$(tail -n +2 lift_values.csv | cut -d, -f "$column" | tr '\n' '/')
[ "$cells" = "//0.500000/1.000000///" ] || fail "the lift column is '$cells'"
# cur_scene, lift, spin and up change; size does not; num_scenes and x are
# taken by no frame.
grep -qx "lift_values.png: 4 values plotted, one panel each; constant: size; taken in no frame: num_scenes x" \
  "$work/stdout" || fail "no line saying which values were plotted: $(cat "$work/stdout")"
[ "$(identify -format '%m %w' lift_values.png 2>/dev/null)" = "PNG 960" ] ||
  fail "lift_values.png is not a 960 pixel wide PNG"
# Each panel is framed by a top and a bottom border: a pixel row that is
# mostly dark. Counted as runs of such rows, in case a border is two thick.
borders=$(convert lift_values.png -colorspace Gray -threshold 60% -negate -scale '1x!' -depth 8 txt:- |
  awk -F '[(,)]' 'NR > 1 { dark = $4 + 0 > 150; if (dark && !was) n++; was = dark } END { print n + 0 }')
[ "$borders" -eq 8 ] || fail "lift_values.png has $borders panel borders, not 8 (4 panels)"
# meridex's warning about lift, a recurrence some frames skip, is passed on;
# gnuplot's own warnings would be too, and an empty cell must not cause one.
lift_warning='^meridex: lift.var:5: warning: "lift" refers to itself'
grep -q "$lift_warning" "$work/stderr" || fail "meridex's warning about lift not passed on"
others=$(grep -v "$lift_warning" "$work/stderr")
[ -z "$others" ] || fail "warnings while plotting: $others"

# The panels' left and right borders, pixel columns that are mostly dark,
# lie where the job page marks the frame axis (plot_frame_axes), within a
# pixel: the panels are laid out in pixels, not in the font's characters.
borders() {
  convert "$1" -colorspace Gray -threshold 60% -negate -scale 'x1!' -depth 8 txt:- |
    awk -F '[(,):]' 'NR > 1 && $5 + 0 > 150 { printf "%s ", $1 }'
}
# near FOUND WANTED: as many numbers, each within 1 of the one wanted.
near() {
  awk -v found="$1" -v wanted="$2" 'BEGIN { n = split(found, f, " "); if (n != split(wanted, w, " ")) exit 1
    for (i = 1; i <= n; i++) if (f[i] - w[i] > 1 || w[i] - f[i] > 1) exit 1 }'
}
found=$(borders lift_values.png)
near "$found" "100 939" || fail "lift_values.png's panel borders are at $found, not 100 and 939"
# Eleven panels: two columns.
mkdir "$work/wide"
cd "$work/wide" || exit 1
{
  echo 'num_scenes = 4'
  for i in 1 2 3 4 5 6 7 8 9 10 11; do echo "v$i = cur_scene * $i"; done
} >wide.var
{
  echo 'background { color rgb 0 }'
  for i in 1 2 3 4 5 6 7 8 9 10 11; do echo "// @v$i@"; done
} >wide.pov
run_render --no-video --no-gif --no-sheet wide -- +W8 +H8
[ "$status" -eq 0 ] || { show_run; fail "wide exited $status"; }
found=$(borders wide_values.png)
near "$found" "100 629 730 1259" || fail "wide_values.png's panel borders are at $found, not 100, 629, 730 and 1259"

# A failed render still leaves the plot.
copy_case bad
cd "$work/bad" || exit 1
run_render --no-video --no-gif bad -- +W16 +H12
[ "$status" -ne 0 ] || fail "the bad fixture rendered"
[ -s bad_values.png ] || fail "no bad_values.png when a frame failed"

finish "the value table, empty cells and all, is plotted with one line per symbol"
