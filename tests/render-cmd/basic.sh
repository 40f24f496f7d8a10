#!/bin/sh
# A small render of the orbit example at 32x24: every frame the run wrote is
# rendered, to the same pixels as povray run directly on that frame; the
# video and the GIF hold exactly those frames. Then the ramp fixture, whose
# frames brighten one after the other, run first with 14 scenes and then
# with 12: the second video and GIF must hold the 12 new frames in numeric
# order (0, 1, 2, ... 11, not 0, 1, 10, 11, 2, ...) and none of the two
# frames left over from the first run.
#
# usage: basic.sh MERIDEX_RENDER SOURCE_DIR
# shellcheck source=tests/render-cmd/lib.sh
. "$(dirname "$0")/lib.sh"

copy_case orbit
cd "$work/orbit" || exit 1
run_render orbit -- +W32 +H24
if [ "$status" -ne 0 ]; then
  show_run
  fail "meridex-render orbit exited $status"
fi
frames=0
while [ -f "orbit_$frames.pov" ]; do frames=$((frames + 1)); done
[ "$frames" -eq 12 ] || fail "meridex wrote $frames frames of orbit, its num_scenes is 12"
direct_renders "$work/orbit" orbit 32 24
same_frames orbit "$work/direct"
[ ! -e "orbit_$frames.png" ] || fail "an image beyond the last frame: orbit_$frames.png"
[ "$(wc -l <orbit.rendered 2>/dev/null)" = 12 ] ||
  fail "orbit.rendered does not list the 12 frames"

facts=$(video_facts orbit.mp4 2>&1)
for fact in codec_name=h264 pix_fmt=yuv420p width=32 height=24 r_frame_rate=24/1 \
    nb_read_frames=12; do
  printf '%s\n' "$facts" | grep -qx "$fact" || fail "orbit.mp4: wanted $fact, ffprobe says: $facts"
done
[ "$(gif_frames orbit.gif)" = 12 ] || fail "orbit.gif has $(gif_frames orbit.gif) frames, not 12"
# meridex's value table is plotted, one line per numeric symbol.
[ -s orbit_values.csv ] || fail "no orbit_values.csv"
[ "$(identify -format '%m' orbit_values.png 2>/dev/null)" = PNG ] || fail "orbit_values.png is not a PNG"

# The ramp: a run with more scenes leaves frames 12 and 13 behind.
copy_case ramp
cd "$work/ramp" || exit 1
sed 's/^num_scenes = 12$/num_scenes = 14/' ramp.var >ramp14.var && cp ramp14.var ramp.var
run_render --no-video --no-gif --no-plot ramp -- +W8 +H6
[ "$status" -eq 0 ] || { show_run; fail "the 14-scene ramp exited $status"; }
[ -s ramp_13.png ] || fail "the 14-scene ramp left no ramp_13.png"
cp "$source_dir/tests/render-cmd/ramp/ramp.var" ramp.var
stale=$(image_stamps ramp 14 | tail -n 2)
run_render --fps 12 ramp -- +W8 +H6
[ "$status" -eq 0 ] || { show_run; fail "the 12-scene ramp exited $status"; }
[ "$(image_stamps ramp 14 | tail -n 2)" = "$stale" ] ||
  fail "ramp_12.png or ramp_13.png of the earlier run was touched"

# Each frame is a flat grey from black (frame 0) to white (frame 11), so in
# frame order the mean brightness rises from each frame to the next.
rising() {
  awk 'NR > 1 && $1 <= last { bad = 1 } { last = $1; n++ }
       END { exit (bad || n != 12) }'
}
facts=$(video_facts ramp.mp4 2>&1)
for fact in nb_read_frames=12 r_frame_rate=12/1; do
  printf '%s\n' "$facts" | grep -qx "$fact" || fail "ramp.mp4: wanted $fact, ffprobe says: $facts"
done
mkdir "$work/video"
ffmpeg -nostdin -v error -i ramp.mp4 "$work/video/%03d.png"
means=$(convert "$work"/video/*.png -format '%[fx:mean]\n' info:)
printf '%s\n' "$means" | rising ||
  fail "ramp.mp4 is not the 12 frames in order; mean brightness of its frames: $(printf '%s\n' "$means" | tr '\n' ' ')"
means=$(convert ramp.gif -coalesce -format '%[fx:mean]\n' info:)
printf '%s\n' "$means" | rising ||
  fail "ramp.gif is not the 12 frames in order; mean brightness of its frames: $(printf '%s\n' "$means" | tr '\n' ' ')"
# -delay 1x12 is stored in hundredths of a second.
[ "$(identify -format '%T\n' ramp.gif | sort -u)" = 8 ] ||
  fail "ramp.gif frames do not last 8/100 s at 12 frames per second"

finish "orbit renders like povray itself in 12 frames; video and GIF hold this run's frames in order"
