#!/bin/sh
# Only what changed is rendered again. The hop example (16 frames, one
# height per frame from hop.dat), with an include file shipped by -i, at the
# odd size 33x25, goes through a series of runs; after each, exactly the
# frames listed must have new images and the rest must be the same files.
#
# usage: incremental.sh MERIDEX_RENDER SOURCE_DIR
# shellcheck source=tests/render-cmd/lib.sh
. "$(dirname "$0")/lib.sh"

copy_case hop
cd "$work/hop" || exit 1
printf '#include "look.inc"\n' >>hop.pov
printf '// nothing yet\n' >look.inc
all='0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15'

# step WHAT FRAMES [ARGS...]: runs meridex-render with ARGS (default: the
# first run's) and checks that exactly FRAMES were rendered again.
step() {
  what=$1
  want=$2
  shift 2
  [ $# -gt 0 ] || set -- -i look.inc --no-gif hop -- +W33 +H25
  before=$(image_stamps hop 16)
  # File times must be able to tell the runs apart.
  sleep 0.02
  run_render "$@"
  after=$(image_stamps hop 16)
  if [ "$status" -ne 0 ]; then
    show_run
    fail "$what: exited $status"
    return
  fi
  got=$(changed_frames "$before" "$after")
  [ "$got" = "$want" ] || fail "$what: frames rendered: '$got', wanted: '$want'"
  case $want in
    '') grep -q '^nothing to render' "$work/stdout" ||
          fail "$what: no 'nothing to render' in: $(cat "$work/stdout")" ;;
    *) count=$(echo "$want" | wc -w)
       grep -q "^rendering $count of 16 frames" "$work/stdout" ||
         fail "$what: no 'rendering $count of 16 frames' in: $(cat "$work/stdout")" ;;
  esac
}

scene_stamps() {
  k=0
  while [ "$k" -lt 16 ]; do
    stat -c "$k %i %y" "hop_$k.pov" 2>/dev/null || echo "$k missing"
    k=$((k + 1))
  done
}

step "first run" "$all"
# H.264 in yuv420p needs even sides: the 33x25 frames are padded.
facts=$(video_facts hop.mp4 2>&1)
for fact in width=34 height=26 pix_fmt=yuv420p nb_read_frames=16; do
  printf '%s\n' "$facts" | grep -qx "$fact" || fail "hop.mp4: wanted $fact, ffprobe says: $facts"
done
step "nothing changed" ""
# The sixth number of hop.dat is frame 5's height.
sed '2s/^0.90 1.30/0.90 1.10/' hop.dat >hop.new && mv hop.new hop.dat
scenes_before=$(scene_stamps)
step "one height changed" "5"
# Only the changed scene file is replaced; the others keep their mtime.
got=$(changed_frames "$scenes_before" "$(scene_stamps)")
[ "$got" = 5 ] || fail "one height changed: scene files rewritten: '$got', wanted: '5'"
rm hop_9.png
step "one image deleted" "9"
# Bytes written over an image in place with its size and mtime kept (as
# cp -p does): only its change time tells.
cp -p hop_7.png "$work/kept.png"
printf 'x' | dd of=hop_7.png bs=1 seek=60 conv=notrunc 2>/dev/null
touch -r "$work/kept.png" hop_7.png
step "an image rewritten in place, size and mtime kept" "7"
# A record of an older version has no change times: its images still count
# and the record gets them.
awk '{ $7 = ""; print }' hop.rendered | sed 's/  / /' >hop.old && mv hop.old hop.rendered
step "a record without change times" ""
[ "$(awk '{ print NF }' hop.rendered | sort -u)" = 10 ] ||
  fail "a record without change times was not given them: $(head -n 1 hop.rendered)"
printf '// a change\n' >>look.inc
step "the shipped include changed" "$all"
step "other povray options" "$all" -i look.inc --no-gif hop -- +W33 +H25 +A0.3
step "the same options again" "" -i look.inc --no-gif hop -- +W33 +H25 +A0.3
step "--force" "$all" -f -i look.inc --no-gif hop -- +W33 +H25 +A0.3
# Fewer frames, then as many as before: the frames past the shorter run kept
# their images and their lines in the record, so none of them is rendered
# again (the first 8 are: hop's scenes use num_scenes, so each run changed
# them).
sed 's/^num_scenes = 16/num_scenes = 8/' hop.var >hop.new && mv hop.new hop.var
run_render -i look.inc --no-gif hop -- +W33 +H25 +A0.3
sed 's/^num_scenes = 8/num_scenes = 16/' hop.var >hop.new && mv hop.new hop.var
step "8 frames, then 16 again" "0 1 2 3 4 5 6 7" -i look.inc --no-gif hop -- +W33 +H25 +A0.3

# meridex's messages name the files as the user knows them: scene files
# left over from a longer run, and a template line it cannot read, which
# leaves the scene files as they were.
: >hop_16.pov
: >hop_17.pov
run_render -i look.inc --no-gif hop -- +W33 +H25 +A0.3
grep -qxF 'meridex: warning: hop_16.pov to hop_17.pov are left over from an earlier run with more frames: this run wrote hop_0.pov to hop_15.pov and did not touch them' \
  "$work/stderr" || { show_run; fail "left-over scene files: no warning naming them"; }
scenes_before=$(scene_stamps)
printf '#if (@nowhere@) #end\n' >>hop.pov
run_render -i look.inc --no-gif hop -- +W33 +H25 +A0.3
[ "$status" -eq 1 ] || fail "a template error: exited $status, wanted 1"
grep -q '^hop.pov: Symbol not defined on line' "$work/stdout" || { show_run; fail "a template error: not named hop.pov"; }
if grep -q 'meridex-render\.' "$work/stdout" "$work/stderr" || grep -q 'incomplete' "$work/stderr"; then
  show_run
  fail "a template error: a scratch name or an incomplete frame reported"
fi
got=$(changed_frames "$scenes_before" "$(scene_stamps)")
[ -z "$got" ] || fail "a template error: scene files touched: '$got'"

finish "a run renders exactly the frames whose scene, options, shipped files or image changed"
