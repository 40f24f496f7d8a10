#!/bin/sh
# The video controls and the made files' stamps, on the ramp fixture (12
# flat greys) at 16x12: --lossless makes ROOT.mkv whose frames are the PNGs
# pixel for pixel; --audio muxes a sound track cut to the video's length
# (a file with none, or the run's own video, is refused),
# and one ffmpeg cannot read fails before anything renders; --gif-width
# scales the GIF and leaves the frames; --video-option reaches the encoder.
# Each change of these options, of the sound track's bytes or of the tool
# (a wrapper put on PATH, then replaced as by an upgrade) makes again only what it
# goes into. An image replaced by another valid PNG, or removed, while a
# run renders (a povray stand-in does it) is named, and nothing is made
# from it.
#
# usage: video.sh MERIDEX_RENDER SOURCE_DIR
# shellcheck source=tests/render-cmd/lib.sh
. "$(dirname "$0")/lib.sh"

frames=12
copy_case ramp
cd "$work/ramp" || exit 1
ffmpeg -nostdin -v error -f lavfi -i sine=frequency=440:duration=3 "$work/tone.wav" ||
  { echo "ffmpeg cannot make a test tone"; exit 1; }
ffmpeg -nostdin -v error -f lavfi -i sine=frequency=660:duration=3 "$work/tone2.wav" || exit 1

inode() { stat -c %i "$1" 2>/dev/null || echo none; }
made_inodes() { echo "gif $(inode ramp.gif) mp4 $(inode ramp.mp4) mkv $(inode ramp.mkv) png $(inode ramp_0.png)"; }
# Which of the made files changed between two made_inodes.
remade() {
  printf '%s\n%s\n' "$1" "$2" | awk 'NR == 1 { for (i = 1; i < NF; i += 2) a[$i] = $(i + 1) }
    NR == 2 { for (i = 1; i < NF; i += 2) if (a[$i] != $(i + 1)) { printf "%s%s", sep, $i; sep = " " } }'
}
# The GIF and both videos, at 16x12.
videos() { run_render --no-plot --no-sheet --lossless "$@" ramp -- +W16 +H12; }

videos --gif-width 8 --audio "$work/tone.wav" --video-option=-crf --video-option 12
[ "$status" -eq 0 ] || { show_run; fail "the first run exited $status"; }
# The lossless video holds each frame's pixels exactly.
facts=$(ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=codec_name,nb_read_frames \
  -of default=noprint_wrappers=1 ramp.mkv)
[ "$facts" = "$(printf 'codec_name=ffv1\nnb_read_frames=12')" ] || fail "ramp.mkv: $facts"
ffmpeg -nostdin -v error -i ramp.mkv -start_number 0 "$work/mkv_%d.png" || fail "ramp.mkv does not decode"
same_frames "$work/mkv" ramp
# The sound track: in both videos, cut from 3 s to the frames' 0.5 s.
for video in ramp.mp4 ramp.mkv; do
  audio=$(ffprobe -v error -select_streams a:0 -show_entries stream=codec_name:format=duration \
    -of default=noprint_wrappers=1 "$video" | tr '\n' ' ')
  case $audio in
    codec_name=aac\ * | codec_name=flac\ *) ;;
    *) fail "$video has no sound track: '$audio'" ;;
  esac
  length=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$video")
  awk -v d="$length" 'BEGIN { exit !(d > 0.45 && d < 0.6) }' || fail "$video lasts $length s, not the frames' 0.5"
done
# x264 writes its settings into the stream.
grep -aq 'crf=12\.0' ramp.mp4 || fail "--video-option -crf 12 did not reach the encoder"
[ "$(identify -format '%wx%h ' ramp.gif | cut -d ' ' -f 1)" = 8x6 ] ||
  fail "the GIF is $(identify -format '%wx%h ' ramp.gif | cut -d ' ' -f 1), not 8x6"
[ "$(identify -format '%wx%h' ramp_0.png)" = 16x12 ] || fail "--gif-width changed the frames"
grep -qx 'ramp.mkv: 12 frames at 24 frames per second, lossless with sound' "$work/stdout" ||
  fail "no line about ramp.mkv: $(cat "$work/stdout")"

# Each change makes again only what it goes into: check_remade WHAT ARG...
# runs with ARG... and wants the made files named in $want made again.
check_remade() {
  before=$(made_inodes)
  shift_args=$1
  shift
  videos "$@"
  [ "$status" -eq 0 ] || { show_run; fail "$shift_args: exit status $status"; }
  got=$(remade "$before" "$(made_inodes)")
  # shellcheck disable=SC2154  # want is given with each call
  [ "$got" = "$want" ] || { show_run; fail "$shift_args: made again '$got', not '$want'"; }
}
want='' check_remade 'the same options' --gif-width 8 --audio "$work/tone.wav" --video-option=-crf --video-option 12
grep -q 'ramp.gif, ramp.mp4 and ramp.mkv are up to date' "$work/stdout" || fail "no 'up to date': $(cat "$work/stdout")"
want='mp4' check_remade 'another --video-option' --gif-width 8 --audio "$work/tone.wav" --video-option=-crf --video-option 30
grep -aq 'crf=30\.0' ramp.mp4 || fail "the new -crf did not reach the encoder"
want='gif' check_remade 'another --gif-width' --gif-width 12 --audio "$work/tone.wav" --video-option=-crf --video-option 30
cp "$work/tone2.wav" "$work/tone.wav"
want='mp4 mkv' check_remade 'another sound track' --gif-width 12 --audio "$work/tone.wav" --video-option=-crf --video-option 30
# Another ffmpeg: the videos again, the GIF not.
mkdir "$work/wrap"
printf '#!/bin/sh\nexec %s "$@"\n' "$(command -v ffmpeg)" >"$work/wrap/ffmpeg"
chmod +x "$work/wrap/ffmpeg"
PATH=$work/wrap:$PATH want='mp4 mkv' check_remade 'another ffmpeg' --gif-width 12 --audio "$work/tone.wav" \
  --video-option=-crf --video-option 30
# The same ffmpeg's file replaced, as an upgrade does.
printf '#!/bin/sh\n# upgraded\nexec %s "$@"\n' "$(command -v ffmpeg)" >"$work/wrap/ffmpeg.new"
chmod +x "$work/wrap/ffmpeg.new"
mv "$work/wrap/ffmpeg.new" "$work/wrap/ffmpeg"
PATH=$work/wrap:$PATH want='mp4 mkv' check_remade 'ffmpeg upgraded' --gif-width 12 --audio "$work/tone.wav" \
  --video-option=-crf --video-option 30

# A file ffmpeg cannot read as sound fails before anything renders, even
# with -f.
echo 'not a sound' >"$work/notes.txt"
before=$(inode ramp_0.png)
videos -f --audio "$work/notes.txt"
[ "$status" -eq 1 ] || fail "an unreadable sound track: exit status $status, not 1"
grep -q "^meridex-render: --audio $work/notes.txt: ffmpeg cannot read a sound track from it (.*); nothing was rendered\$" \
  "$work/stderr" || { show_run; fail "an unreadable sound track is not named"; }
[ "$(inode ramp_0.png)" = "$before" ] || fail "frames rendered before the sound track was found unreadable"
[ "$(wc -l <"$work/stderr")" -le 3 ] || { show_run; fail "an unreadable sound track takes more than 3 lines"; }
# A file with no sound stream is said to have none, in the run's words.
videos -f --audio ramp_0.png
[ "$status" -eq 1 ] || fail "a sound track of an image: exit status $status, not 1"
grep -qx "meridex-render: --audio $work/ramp/ramp_0.png: it holds no sound track; nothing was rendered" \
  "$work/stderr" || { show_run; fail "an image as the sound track is not said to hold none"; }
# The run's own videos are refused as the sound track, before anything.
before=$(made_inodes)
for video in ramp.mp4 ramp.mkv; do
  videos -f --audio "$video"
  [ "$status" -eq 2 ] || { show_run; fail "--audio $video: exit status $status, not 2"; }
  grep -q "^meridex-render: --audio .*/$video is $video, a video this run makes" "$work/stderr" ||
    { show_run; fail "--audio $video: not refused"; }
done
[ "$(made_inodes)" = "$before" ] || fail "--audio with the run's own video changed: $(remade "$before" "$(made_inodes)")"

# An image changed or removed while the run renders another frame.
mkdir "$work/fake"
ln -s "$fixtures/fakes/povray" "$work/fake/povray"
FAKE_REAL_POVRAY=$(command -v povray)
FAKE_DIR=$work
FAKE_FRAME=5
FAKE_FILE=ramp_0.png
FAKE_WITH=$work/ramp/ramp_11.png
export FAKE_REAL_POVRAY FAKE_DIR FAKE_FRAME FAKE_FILE FAKE_WITH
for fault in swap delete; do
  cp ramp.gif "$work/gif.before"
  rm ramp_5.png
  status=0
  FAKE_POVRAY=$fault PATH=$work/fake:$PATH "$render" --no-plot --no-sheet ramp -- +W16 +H12 \
    >"$work/stdout" 2>"$work/stderr" </dev/null || status=$?
  [ "$status" -eq 1 ] || { show_run; fail "$fault: exit status $status, not 1"; }
  case $fault in
    swap) what='was changed or replaced since it was rendered' ;;
    delete) what='was removed since it was rendered' ;;
  esac
  grep -qx "meridex-render: no video, GIF or contact sheet was made: ramp_0.png (frame 0) $what; run again to render it" \
    "$work/stderr" || { show_run; fail "$fault: the frame is not named"; }
  ! grep -q 'security policy\|No such file' "$work/stderr" || fail "$fault: a tool's words instead of the frame's"
  cmp -s ramp.gif "$work/gif.before" || fail "$fault: the GIF was made from the wrong frames"
  # Running again mends it: frame 0 is rendered again, and the GIF's first
  # frame is black again.
  run_render --no-plot --no-sheet ramp -- +W16 +H12
  [ "$status" -eq 0 ] || { show_run; fail "$fault: the run after exited $status"; }
  grep -q '^rendering 1 of 12 frames' "$work/stdout" || fail "$fault: the run after: $(cat "$work/stdout")"
  [ "$(convert 'ramp.gif[0]' -format '%[fx:int(255*mean)]' info:)" -lt 10 ] || fail "$fault: the GIF's frame 0 is not black"
done

finish "the video controls and the made files' stamps"
