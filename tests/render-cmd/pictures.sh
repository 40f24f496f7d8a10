#!/bin/sh
# The GIF and the contact sheet. The hop example at 80x60: each GIF frame is
# its PNG with one palette for all frames and no dithering, so no pixel
# strays far from the PNG's (dither specks do) and the flat sky stays one
# colour; the sheet holds its 16 frames in a 4x4 grid of labelled tiles.
# The ramp fixture at 30 frames, each a flat grey brighter than the last:
# the sheet holds every 2nd frame, in order. A sheet that montage botches
# does not replace the one there; --no-sheet makes none.
#
# usage: pictures.sh MERIDEX_RENDER SOURCE_DIR
# shellcheck source=tests/render-cmd/lib.sh
. "$(dirname "$0")/lib.sh"

copy_case hop
cd "$work/hop" || exit 1
run_render --no-video --no-plot hop -- +W80 +H60
[ "$status" -eq 0 ] || { show_run; fail "hop exited $status"; }

# The GIF, frame by frame against the PNGs. Dithering moves a pixel by up
# to a few palette steps (4 to 7 % here); the nearest colour of a palette
# made from the frames stays within 3 %.
convert hop.gif -coalesce "$work/gif_%d.png"
k=0
while [ "$k" -lt 16 ]; do
  peak=$(compare -metric PAE "$work/gif_$k.png" "hop_$k.png" null: 2>&1 | sed 's/.*(\(.*\))/\1/')
  awk -v p="$peak" 'BEGIN { exit !(p + 0 <= 0.03) }' ||
    fail "hop.gif frame $k: a pixel differs from hop_$k.png by $peak of full scale"
  sky=$(convert "$work/gif_$k.png" -crop 80x12+0+0 +repage -unique-colors -format '%w' info:)
  [ "$sky" -eq 1 ] || fail "hop.gif frame $k: the flat sky has $sky colours"
  k=$((k + 1))
done

# The sheet: 4 tiles across, each 80 pixels and a border of 4 on each side;
# each row of tiles has its label below.
grep -qx 'hop_sheet.png: 16 frames in a 4x4 grid (0 to 15)' "$work/stdout" ||
  fail "no line about the contact sheet: $(cat "$work/stdout")"
size=$(identify -format '%m %w' hop_sheet.png 2>&1)
height=$(identify -format '%h' hop_sheet.png 2>/dev/null || echo 0)
if [ "$size" != "PNG 352" ] || [ $((height % 4)) -ne 0 ] || [ "$height" -le $((4 * 68)) ]; then
  fail "hop_sheet.png is '$size' by $height, not a PNG of 4x4 tiles of 88x68 with labels"
fi
# Tile 5 (second row, second column) is frame 5: its frame's pixels at the
# tile's place, below one row of cells.
cell_height=$((height / 4))
convert hop_sheet.png -crop "80x60+92+$((cell_height + 4))" +repage "$work/tile5.png"
same_pixels "$work/tile5.png" hop_5.png || fail "the second tile of the second row of hop_sheet.png is not hop_5.png"

# A sheet montage got wrong does not replace the one there.
mkdir "$work/fake"
ln -s "$fixtures/fakes/montage" "$work/fake/montage"
cp hop_sheet.png "$work/sheet.before"
status=0
PATH=$work/fake:$PATH "$render" -f --no-video --no-gif --no-plot hop -- +W80 +H60 \
  >"$work/stdout" 2>"$work/stderr" </dev/null || status=$?
[ "$status" -eq 1 ] || fail "a botched sheet: exit status $status, not 1"
grep -q '^meridex-render: montage made a wrong hop_sheet.png: ' "$work/stderr" ||
  fail "a botched sheet is not reported: $(cat "$work/stderr")"
cmp -s hop_sheet.png "$work/sheet.before" || fail "a botched sheet replaced hop_sheet.png"

# --no-sheet makes none.
rm hop_sheet.png
run_render --no-video --no-gif --no-plot --no-sheet hop -- +W80 +H60
[ "$status" -eq 0 ] || { show_run; fail "--no-sheet exited $status"; }
[ ! -e hop_sheet.png ] || fail "--no-sheet made hop_sheet.png"

# Every 2nd frame of 30, in order: the ramp's frame k is a flat grey, so the
# middle of tile t shows frame 2t's grey.
copy_case ramp
cd "$work/ramp" || exit 1
sed 's/^num_scenes = 12$/num_scenes = 30/' "$fixtures/ramp/ramp.var" >ramp.var
run_render --no-video --no-gif --no-plot ramp -- +W8 +H6
[ "$status" -eq 0 ] || { show_run; fail "the 30-frame ramp exited $status"; }
grep -qx 'ramp_sheet.png: 15 frames in a 4x4 grid (0 to 28 in steps of 2)' "$work/stdout" ||
  fail "no line about the 30-frame sheet: $(cat "$work/stdout")"
cell_height=$(($(identify -format '%h' ramp_sheet.png) / 4))
t=0
while [ "$t" -lt 15 ]; do
  x=$((t % 4 * 16 + 8))
  row=$((t / 4))
  y=$((row * cell_height + 7))
  got=$(convert ramp_sheet.png -crop "1x1+$x+$y" -depth 8 rgb:- | od -An -tu1 | tr -s ' ')
  want=$(convert "ramp_$((t * 2)).png" -crop 1x1+4+3 -depth 8 rgb:- | od -An -tu1 | tr -s ' ')
  [ "$got" = "$want" ] || fail "ramp_sheet.png tile $t is ($got), not frame $((t * 2)) ($want)"
  t=$((t + 1))
done

finish "the GIF keeps flat areas flat; the contact sheet holds every Nth frame in a labelled grid"
