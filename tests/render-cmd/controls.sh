#!/bin/sh
# The animator's controls, with the real programs behind a povray wrapper on
# PATH that notes each call:
#   1. a povray option mistake (+Wx, an animation +KFF2) is told in a few
#      lines with povray's reason and starts no frame; a good run checks
#      the options once, and not again until they, povray or a povray.ini
#      change;
#   2. --frames renders the frames listed only, keeps the others and their
#      record lines, and leaves the video, GIF and sheet until the set is
#      complete (saying which were not made at all), and speaks of the
#      frames it selects; a failure before any frame has no summary;
#   3. the summary line ends every run (not with -q), and the time left is
#      weighed by the recorded times (a frame that sleeps 3 s, first);
#   4. --images puts everything made in its folder (made if missing, also
#      on another file system), --pad pads the numbers; a link or a folder
#      inside an -i input is refused;
#   5. a povray.ini, other options or an edited ini file the options name
#      have the options checked again.
#
# usage: controls.sh MERIDEX_RENDER SOURCE_DIR
# shellcheck source=tests/render-cmd/lib.sh
. "$(dirname "$0")/lib.sh"
need script:bsdutils

real_povray=$(command -v povray)
mkdir -p "$work/bin"
# POVRAY_SLEEP_FRAME: the scene file whose render first sleeps 3 s.
cat >"$work/bin/povray" <<WRAPPER
#!/bin/sh
echo "\$*" >>"$work/povray.calls"
for arg; do
  [ "\$arg" != "+I\${POVRAY_SLEEP_FRAME:-}" ] || sleep 3
done
exec "$real_povray" "\$@"
WRAPPER
chmod +x "$work/bin/povray"
PATH=$work/bin:$PATH
export PATH
copy_case ramp
cd "$work/ramp" || exit 1
frames=12

# frame_renders: how many frames povray was asked to render since the
# calls were cleared.
frame_renders() {
  grep -c -e '+Iramp_' "$work/povray.calls"
}

# 1. Option mistakes: at most 5 lines, povray's reason, no frame started,
# no summary.
for case in '+Wx|Failed to parse command-line option' \
  '+KFF2|make an animation of each scene'; do
  option=${case%%|*}
  reason=${case#*|}
  : >"$work/povray.calls"
  run_render -j 2 --no-video --no-gif --no-sheet --no-plot ramp -- +W8 +H6 "$option"
  [ "$status" -eq 1 ] || { show_run; fail "$option: exit status $status, not 1"; }
  lines=$(wc -l <"$work/stderr")
  [ "$lines" -le 5 ] || { show_run; fail "$option: $lines lines on standard error"; }
  grep -q "$reason" "$work/stderr" || { show_run; fail "$option: no '$reason'"; }
  ! grep -q 'configuration file' "$work/stderr" || fail "$option: the configuration file lines are shown"
  [ "$(frame_renders)" -eq 0 ] || fail "$option: povray started $(frame_renders) frames"
  [ "$(wc -l <"$work/povray.calls")" -eq 1 ] || fail "$option: povray ran $(wc -l <"$work/povray.calls") times"
  ls ramp_*.png >/dev/null 2>&1 && fail "$option: images were made"
  # No frame was attempted: no summary line.
  ! grep -q '^12 frames:' "$work/stdout" || fail "$option: a summary line: $(cat "$work/stdout")"
done

# A good run: the options checked once, every frame rendered once, the
# summary line last.
: >"$work/povray.calls"
run_render -j 2 ramp -- +W8 +H6
[ "$status" -eq 0 ] || { show_run; fail "the full run exited $status"; }
[ "$(wc -l <"$work/povray.calls")" -eq 13 ] || fail "the full run ran povray $(wc -l <"$work/povray.calls") times, not 13"
summary='^12 frames: 12 rendered, 0 copied, 0 failed, in [0-9.]* s; the costliest was frame \([0-9]*\) ([0-9.]* s)$'
tail -n 1 "$work/stdout" | grep -q "$summary" || { show_run; fail "the full run: no summary line last"; }
# The costliest has the longest time in the record (its eighth field).
named=$(tail -n 1 "$work/stdout" | sed "s/$summary/\\1/")
longest=$(sort -k 8,8 -g -r ramp.rendered | head -n 1 | cut -d ' ' -f 8)
[ "$(grep "^$named " ramp.rendered | cut -d ' ' -f 8)" = "$longest" ] ||
  fail "the summary names frame $named as the costliest, but its time is not the record's longest, $longest"
direct_renders "$work/ramp" ramp 8 6
same_frames ramp "$work/direct"

# 2. --frames: a change to every frame, then two partial runs.
printf 'num_scenes = 12\nlevel = (num_scenes - cur_scene) / (num_scenes - 1)\n' >ramp.var
before=$(image_stamps ramp 12)
made_before=$(stat -c '%i %y' ramp.gif ramp.mp4 ramp_sheet.png)
record_0=$(grep '^0 ' ramp.rendered)
sleep 0.02
: >"$work/povray.calls"
run_render --frames 2-4,10- ramp -- +W8 +H6
[ "$status" -eq 0 ] || { show_run; fail "--frames 2-4,10-: exited $status"; }
got=$(changed_frames "$before" "$(image_stamps ramp 12)")
[ "$got" = '2 3 4 10 11' ] || fail "--frames 2-4,10-: frames with new images: '$got'"
[ "$(frame_renders)" -eq 5 ] || fail "--frames 2-4,10-: povray rendered $(frame_renders) frames"
[ "$(stat -c '%i %y' ramp.gif ramp.mp4 ramp_sheet.png)" = "$made_before" ] ||
  fail "--frames 2-4,10-: the GIF, video or sheet changed from a partial set"
grep -q '^ramp.gif, ramp.mp4 and ramp_sheet.png are left as they were: frames 0-1, 5-9 are not rendered' \
  "$work/stdout" || { show_run; fail "--frames 2-4,10-: it does not say what it left"; }
[ "$(grep '^0 ' ramp.rendered)" = "$record_0" ] || fail "--frames 2-4,10-: frame 0's record line changed"
tail -n 1 "$work/stdout" | grep -q '^12 frames: 5 rendered, 0 copied, 0 failed' ||
  fail "--frames 2-4,10-: summary: $(tail -n 1 "$work/stdout")"
# povray's options passed their check with these options, this povray
# and no povray.ini: not checked again until one of them changes.
checks() { grep -c -e 'check\.pov' "$work/povray.calls"; }
[ "$(checks)" -eq 0 ] || fail "--frames 2-4,10-: povray's options were checked again with nothing changed"
run_render --frames=0-1,5-9 -q ramp -- +W8 +H6
[ "$status" -eq 0 ] || { show_run; fail "--frames 0-1,5-9: exited $status"; }
[ ! -s "$work/stdout" ] || fail "-q: standard output: $(cat "$work/stdout")"
[ "$(stat -c '%i %y' ramp.gif ramp.mp4 ramp_sheet.png)" != "$made_before" ] ||
  fail "--frames 0-1,5-9: the set is complete, but the GIF, video and sheet are the old ones"
[ "$(gif_frames ramp.gif)" -eq 12 ] || fail "the GIF of the completed set has $(gif_frames ramp.gif) frames"
direct_renders "$work/ramp" ramp 8 6
same_frames ramp "$work/direct"
run_render --frames 12- ramp -- +W8 +H6
if [ "$status" -ne 1 ] || ! grep -q 'names no frame of ramp' "$work/stderr"; then
  show_run
  fail "--frames past the last frame"
fi
# A failure before any frame is attempted has no summary.
! grep -q '^12 frames:' "$work/stdout" || fail "--frames past the last frame: a summary: $(cat "$work/stdout")"
# In a fresh folder, what was never made is not "left as it was", and a run
# with nothing to do speaks of the frames --frames selects.
copy_case ramp "$work/fresh"
cd "$work/fresh" || exit 1
run_render --frames 0-2 ramp -- +W8 +H6
[ "$status" -eq 0 ] || { show_run; fail "fresh --frames 0-2: exited $status"; }
grep -qx 'ramp.gif, ramp.mp4 and ramp_sheet.png are not made: frames 3-11 are not rendered (--frames 0-2)' \
  "$work/stdout" || { show_run; fail "fresh --frames 0-2: it does not say what it did not make"; }
run_render --frames 0-2 ramp -- +W8 +H6
grep -qx 'nothing to render: all 3 frames of --frames 0-2 are unchanged since their last render' "$work/stdout" ||
  { show_run; fail "fresh --frames 0-2, again: not the 3 frames selected"; }
cd "$work/ramp" || exit 1

# 3. The time left, weighed: frame 1 takes 3 s more than the others, in
# both runs, so that the record says so; with -j 1 it goes first, and once
# it is done the others are expected to take a fraction of its time (a
# count would expect three times as long as it took).
printf 'num_scenes = 4\nlevel = (cur_scene - 1) / 23\n' >ramp.var
POVRAY_SLEEP_FRAME=ramp_1.pov
export POVRAY_SLEEP_FRAME
run_render -j 1 ramp -- +W8 +H6
[ "$status" -eq 0 ] || { show_run; fail "the sleeping run exited $status"; }
script -qec "'$render' -f -j 1 --no-video --no-gif --no-sheet --no-plot ramp -- +W8 +H6" /dev/null \
  </dev/null >"$work/tty" 2>&1
unset POVRAY_SLEEP_FRAME
# The first line with an estimate comes after frame 1, the costliest.
first=$(tr '\r' '\n' <"$work/tty" | grep -a 'frames done, .* so far, about' | head -n 1)
left=$(printf '%s\n' "$first" | sed -n 's/.*about \([0-9.]*\) s left.*/\1/p')
case $first in
  *'1 of 4 frames done'*) ;;
  *) fail "no progress line after the first frame: '$first'" ;;
esac
if [ -z "$left" ] || ! awk -v l="$left" 'BEGIN { exit !(l < 6) }'; then
  fail "after the costliest frame the time left is '$left', not under 6 s: '$first'"
fi

# 4. --images and --pad, on this file system and, where there is one, on
# another.
printf 'num_scenes = 12\nlevel = (cur_scene - 1) / (num_scenes - 1)\n' >ramp.var
rm -f ramp.rendered ramp.made ramp_*.png ramp.gif ramp.mp4 ramp_sheet.png ramp_values.png
out=$work/out
[ "$(stat -c %d /dev/shm 2>/dev/null)" != "$(stat -c %d "$work")" ] && [ -w /dev/shm ] &&
  out=$(mktemp -d /dev/shm/meridex-render-test.XXXXXX) && cleanup_extra="$cleanup_extra; rm -rf '$out'"
cd "$work" || exit 1
for dir in "$work/out" "$out/deeper/still"; do
  run_render --images "$dir" --pad --preview ramp/ramp -- +W8 +H6
  [ "$status" -eq 0 ] || { show_run; fail "--images $dir: exited $status"; }
  [ "$dir" != "$work/out" ] || direct_renders "$work/ramp" ramp 8 6
  # Names sort as frames with --pad: 00 to 11.
  k=0
  while [ "$k" -lt "$frames" ]; do
    padded=$(printf '%02d' "$k")
    same_pixels "$dir/ramp_$padded.png" "$work/direct_$k.png" || fail "--images $dir: ramp_$padded.png is wrong"
    [ ! -e "$dir/ramp_$k.png" ] || [ "$k" -ge 10 ] || fail "--pad: there is a ramp_$k.png"
    k=$((k + 1))
  done
  for file in ramp.rendered ramp.made ramp.gif ramp.mp4 ramp_sheet.png ramp_values.png ramp_preview.gif \
    ramp_preview/ramp.rendered ramp_preview/ramp_00.png; do
    [ -s "$dir/$file" ] || fail "--images $dir: no $file there"
  done
done
for file in ramp.rendered ramp.made ramp.gif ramp.mp4 ramp_sheet.png ramp_values.png ramp_preview ramp_0.png \
  ramp_00.png; do
  [ ! -e "ramp/$file" ] || fail "--images: ramp/$file is in the root's folder"
done
run_render --images out --pad ramp/ramp -- +W8 +H6
grep -q '^nothing to render' "$work/stdout" || { show_run; fail "--images, again: it rendered"; }
ln -s out "$work/link"
mkdir -p ramp/maps
for case in "$work/link|is a symbolic link" "ramp/maps/sub|named with -i as an input"; do
  dir=${case%%|*}
  run_render --images "$dir" -i maps ramp/ramp -- +W8 +H6
  if [ "$status" -ne 2 ] || ! grep -q "${case#*|}" "$work/stderr"; then
    show_run
    fail "--images $dir: not refused"
  fi
done
[ ! -e ramp/maps/sub ] || fail "the refused --images ramp/maps/sub was left made"

# 5. A povray.ini in the scene folder, other options, or an edit of an ini
# file the options name: checked again; nothing changed since a check that
# passed: not.
cd "$work/ramp" || exit 1
run_render -f --frames 3 --no-video --no-gif --no-sheet --no-plot ramp -- +W8 +H6
while IFS='|' read -r what options want; do
  case $what in
    'a povray.ini') printf 'Display=Off\n' >povray.ini ;;
    'an ini file named') printf 'Display=Off\n' >opts.ini ;;
    'that ini file edited') printf 'Display=Off\nVerbose=Off\n' >opts.ini ;;
  esac
  : >"$work/povray.calls"
  # shellcheck disable=SC2086  # povray's options, word by word
  run_render -f --frames 3 --no-video --no-gif --no-sheet --no-plot ramp -- $options
  [ "$status" -eq 0 ] || { show_run; fail "$what: exited $status"; }
  [ "$(checks)" -eq "$want" ] || fail "$what: povray's options were checked $(checks) times, not $want"
  rm -f povray.ini
done <<'CASES'
nothing changed|+W8 +H6|0
a povray.ini|+W8 +H6|1
other options|+W8 +H6 +Q9|1
an ini file named|+W8 +H6 opts.ini|1
that ini file edited|+W8 +H6 opts.ini|1
CASES
rm -f opts.ini

finish "option mistakes start no frame, --frames, the summary and the time left, --images and --pad"
