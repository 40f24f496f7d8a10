#!/bin/sh
# --clean. The ramp fixture renders 12 frames, then 8 with --clean: the
# scene files and images of frames 8 to 11 go, each named, and so do their
# lines in the record; what merely looks like them stays: a name with a
# leading zero or another ending, another root's frame, a frame of this run,
# a folder, a link (neither it nor what it points to is touched), and a
# frame's name that no run made (no line in the record, or a line for
# another image or scene), which is named on standard error.
# Without --clean they are only warned about. Back at 12 frames, the
# cleaned ones are rendered and recorded again.
#
# usage: clean.sh MERIDEX_RENDER SOURCE_DIR
# shellcheck source=tests/render-cmd/lib.sh
. "$(dirname "$0")/lib.sh"

copy_case ramp
cd "$work/ramp" || exit 1
# Only the frames: nothing to assemble.
quick() { run_render --no-video --no-gif --no-sheet --no-plot "$@" ramp -- +W8 +H6; }
quick
[ "$status" -eq 0 ] || { show_run; fail "12 frames: exit status $status"; }

echo 'mine' >"$work/outside.png"
ln -s "$work/outside.png" ramp_20.png
mkdir ramp_30.png
for name in ramp_09.pov ramp_9.pov.bak ramp_9.PNG other_9.pov ramp_9; do echo keep >"$name"; done
# Names of frames past the last that no run made: no line in the record
# for them, or a line for another file (an image replaced by a copy, a scene
# file edited since it was rendered).
echo mine >ramp_2024.png
echo mine >ramp_100.pov
cp ramp_11.png "$work/copy.png" && mv "$work/copy.png" ramp_11.png
echo '// mine' >>ramp_11.pov
sed 's/^num_scenes = 12$/num_scenes = 8/' "$fixtures/ramp/ramp.var" >ramp.var

# Without --clean: a warning, nothing removed.
quick
[ "$status" -eq 0 ] || { show_run; fail "8 frames: exit status $status"; }
grep -q 'ramp_8.pov to ramp_11.pov are left over' "$work/stderr" || { show_run; fail "no warning of the leftovers"; }
if ! { [ -f ramp_11.pov ] && [ -f ramp_11.png ]; }; then fail "a run without --clean removed leftovers"; fi

quick --clean
[ "$status" -eq 0 ] || { show_run; fail "--clean: exit status $status"; }
cat >"$work/want" <<'WANT'
removed ramp_8.png (past the last frame, 7)
removed ramp_8.pov (past the last frame, 7)
removed ramp_9.png (past the last frame, 7)
removed ramp_9.pov (past the last frame, 7)
removed ramp_10.png (past the last frame, 7)
removed ramp_10.pov (past the last frame, 7)
removed the lines of frames 8-11 from ramp.rendered
WANT
grep '^removed' "$work/stdout" >"$work/got"
cmp -s "$work/want" "$work/got" || { show_run; fail "--clean did not list what it removed as expected"; }
for k in 8 9 10; do
  if ! { [ ! -e "ramp_$k.pov" ] && [ ! -e "ramp_$k.png" ]; }; then fail "ramp_$k.pov or ramp_$k.png is still there"; fi
done
for name in ramp_09.pov ramp_9.pov.bak ramp_9.PNG other_9.pov ramp_9 ramp_7.pov ramp_7.png \
  ramp_2024.png ramp_100.pov ramp_11.png ramp_11.pov; do
  [ -f "$name" ] || fail "--clean removed $name"
done
for name in ramp_2024.png ramp_100.pov ramp_11.png ramp_11.pov; do
  [ "$(grep -c "^meridex-render: --clean: $name is left alone: not a file a run made\$" "$work/stderr")" -eq 1 ] ||
    { show_run; fail "$name left alone is not named once"; }
done
if ! { [ -L ramp_20.png ] && [ "$(cat "$work/outside.png")" = mine ]; }; then fail "--clean touched the link ramp_20.png or its target"; fi
[ -d ramp_30.png ] || fail "--clean removed the folder ramp_30.png"
grep -q 'ramp_20.png is left alone: it is not a plain file' "$work/stderr" || fail "the link left alone is not named"
! grep -q 'left over' "$work/stderr" || fail "--clean still warns of leftovers"
awk '$1 >= 8' ramp.rendered | grep -q . && fail "the record keeps lines past the last frame: $(cat ramp.rendered)"
[ "$(wc -l <ramp.rendered)" -eq 8 ] || fail "the record lost lines of this run's frames"

# A second --clean has nothing to remove; back at 12 frames, 4 to render.
quick --clean
! grep -q '^removed' "$work/stdout" || fail "a second --clean removed: $(cat "$work/stdout")"
cp "$fixtures/ramp/ramp.var" ramp.var
quick
[ "$status" -eq 0 ] || { show_run; fail "back at 12: exit status $status"; }
for k in 8 9 10 11; do
  if ! { [ -f "ramp_$k.png" ] && grep -q "^$k " ramp.rendered; }; then fail "back at 12: frame $k is not rendered and recorded"; fi
done

# With --images and --pad the images past the last are those of the images'
# folder, under their padded names; the scene files stay beside the root.
quick --images imgs --pad
[ "$status" -eq 0 ] || { show_run; fail "--images --pad: exit status $status"; }
[ -f imgs/ramp_11.png ] || fail "--images --pad did not write imgs/ramp_11.png"
sed 's/^num_scenes = 12$/num_scenes = 8/' "$fixtures/ramp/ramp.var" >ramp.var
quick --images imgs --pad --clean
[ "$status" -eq 0 ] || { show_run; fail "--images --pad --clean: exit status $status"; }
for k in 08 09 10 11; do
  if ! { [ ! -e "ramp_${k#0}.pov" ] && [ ! -e "imgs/ramp_$k.png" ]; }; then
    fail "--images: ramp_${k#0}.pov or imgs/ramp_$k.png is still there"
  fi
  grep -q "^removed imgs/ramp_$k.png " "$work/stdout" || { show_run; fail "--images: imgs/ramp_$k.png not named"; }
done
[ -f imgs/ramp_07.png ] || fail "--images --pad --clean removed frame 7's image"
awk '$1 >= 8' imgs/ramp.rendered | grep -q . && fail "imgs/ramp.rendered keeps lines past the last frame"

finish "--clean removes only the files of frames past the last"
