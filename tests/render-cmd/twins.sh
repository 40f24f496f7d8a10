#!/bin/sh
# Frames whose scenes are the same are rendered once. Five frames, a grey
# that is light in frames 1 and 2 and dark in 0, 3 and 4 (cur_scene counts
# from 1): povray runs
# twice (counted by a wrapper on PATH that notes each call and hands it to
# the real povray), every frame gets an image file of its own with its own
# record line, and later runs treat each frame as usual.
#
# usage: twins.sh MERIDEX_RENDER SOURCE_DIR
# shellcheck source=tests/render-cmd/lib.sh
. "$(dirname "$0")/lib.sh"

real_povray=$(command -v povray)
mkdir -p "$work/bin" "$work/s"
cat >"$work/bin/povray" <<WRAPPER
#!/bin/sh
echo "\$*" >>"$work/povray.calls"
exec "$real_povray" "\$@"
WRAPPER
chmod +x "$work/bin/povray"
PATH=$work/bin:$PATH
export PATH
cd "$work/s" || exit 1
printf 'background { color rgb @level@ }\n' >g.pov
printf 'num_scenes = 5\nlevel = 0.2 + 0.6 * (cur_scene > 1) * (cur_scene < 4)\n' >g.var

# renders WHAT CALLS: a run, which must succeed with CALLS povray runs.
renders() {
  : >"$work/povray.calls"
  run_render --no-video --no-gif --no-plot g -- +W16 +H12
  [ "$status" -eq 0 ] || { show_run; fail "$1: exited $status"; }
  # Renders of frames; the check of povray's options before them is not one.
  calls=$(grep -c -e '+Ig_' "$work/povray.calls")
  [ "$calls" -eq "$2" ] || fail "$1: povray ran $calls times, wanted $2"
}

renders "first run" 2
grep -qx 'rendering 5 of 5 frames (3 copied from identical frames)' "$work/stdout" ||
  fail "first run: no count of the copies in: $(cat "$work/stdout")"
for pair in '0 3' '0 4' '1 2'; do
  # shellcheck disable=SC2086  # two frame numbers
  set -- $pair
  cmp -s "g_$1.png" "g_$2.png" || fail "g_$1.png and g_$2.png differ"
  [ "$(stat -c %i "g_$1.png")" != "$(stat -c %i "g_$2.png")" ] || fail "g_$1.png and g_$2.png are one file"
done
cmp -s g_0.png g_1.png && fail "the light and the dark frames have one image"
direct_render "$work/s/g_2.pov" "$work/direct_2.png" 16 12
same_pixels g_2.png "$work/direct_2.png" || fail "g_2.png is not povray's image of its scene"
lines=$(awk '{ print $1, $6 }' g.rendered | sort -u | wc -l)
[ "$lines" -eq 5 ] || fail "the record has $lines frames with their own image, wanted 5: $(cat g.rendered)"

renders "nothing changed" 0
grep -q '^nothing to render' "$work/stdout" || fail "nothing changed: $(cat "$work/stdout")"

# Frame 4 leaves its twins: it alone is rendered; then it joins them again
# and gets a copy of frame 0's image without a render.
before=$(image_stamps g 5)
sleep 0.02
printf 'num_scenes = 5\nlevel = 0.2 + 0.6 * (cur_scene > 1) * (cur_scene < 4) + 0.1 * (cur_scene > 4)\n' >g.var
renders "frame 4 changed" 1
got=$(changed_frames "$before" "$(image_stamps g 5)")
[ "$got" = 4 ] || fail "frame 4 changed: frames with new images: '$got', wanted: '4'"
cmp -s g_0.png g_4.png && fail "frame 4 changed: its image did not"
printf 'num_scenes = 5\nlevel = 0.2 + 0.6 * (cur_scene > 1) * (cur_scene < 4)\n' >g.var
renders "frame 4 back" 0
cmp -s g_0.png g_4.png || fail "frame 4 back: g_4.png is not frame 0's image"
renders "after the copy" 0

finish "identical frames are rendered once and each frame keeps its own image and record line"
