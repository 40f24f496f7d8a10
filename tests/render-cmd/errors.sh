#!/bin/sh
# povray's error, shared by several frames, is shown once, at the template
# line it came from, with the frames it hit. A block that only the first
# frames keep puts the broken line at another frame line in them than in
# the later frames; the template line is 9 in all of them.
#
# usage: errors.sh MERIDEX_RENDER SOURCE_DIR
# shellcheck source=tests/render-cmd/lib.sh
. "$(dirname "$0")/lib.sh"

mkdir "$work/errs" && cd "$work/errs" || exit 1
cat >errs.pov <<'SCENE'
#version 3.7;
camera { location <0, 0, -1> look_at <0, 0, 0> }
&early
// kept by the first frames
// and this too
&
background { color rgb @level@ }
&broken
sphere { 0, 1 oops }
&
SCENE
cat >errs.var <<'DEFS'
num_scenes = 10
level = cur_scene / num_scenes
early = cur_scene < 4
broken = (cur_scene > 1) * (cur_scene <> 6)
DEFS
run_render --no-plot errs -- +W8 +H6
[ "$status" -eq 1 ] || { show_run; fail "frames povray rejects: exit status $status, not 1"; }
# The fixture does what it is for: the broken line moves between frames.
a=$(grep -n oops errs_1.pov | cut -d: -f1)
b=$(grep -n oops errs_9.pov | cut -d: -f1)
if [ -z "$a" ] || [ "$a" = "$b" ]; then
  fail "the broken line is at frame line '$a' and '$b'"
fi

headline="errs.pov line 9: Parse Error: No matching } in 'sphere', undeclared identifier 'oops' found instead"
while IFS='|' read -r count line; do
  got=$(grep -cxF -- "$line" "$work/stderr")
  [ "$got" -eq "$count" ] || fail "'$line' is in standard error $got times, not $count"
done <<LINES
1|meridex-render: frames 1-4, 6-9 (povray exit status 1): $headline
1|  $headline
1|  Fatal error in parser: Cannot parse input.
LINES
[ "$(grep -c 'did not render (povray' "$work/stderr")" -eq 1 ] || fail "more than one frame's report is shown"
grep -q "^meridex-render: 8 of 10 frames did not render (frames 1-4, 6-9); " "$work/stderr" ||
  fail "the last line does not name the frames as ranges"
grep -q "File 'errs_" "$work/stderr" && fail "a place in a frame file is left unmapped"
[ "$failures" -eq 0 ] || show_run
finish "an error that frames share is shown once, at its template line, with the frames it hit"
