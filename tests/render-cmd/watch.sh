#!/bin/sh
# --watch: one run stays up and, after each edit, renders exactly the frames
# the edit reaches. On the glow fixture (6 frames) it sees, in turn, a value
# of glow.var that reaches one frame, a number of glow.dat, the file part.inc
# that the last two frames include, a broken glow.var (a failed cycle, the
# watch goes on) and its fix; then Ctrl-C ends it with status 130, no scratch
# folder and every image recorded, and every image is povray's own render of
# the final scenes. An edit while a frame renders lets it finish, starts no
# other and starts the next cycle at once.
#
# usage: watch.sh MERIDEX_RENDER SOURCE_DIR
# shellcheck source=tests/render-cmd/lib.sh
. "$(dirname "$0")/lib.sh"

need setsid:util-linux
frames=6
copy_case glow
cd "$work/glow" || exit 1

pid=''
# shellcheck disable=SC2016  # expanded when lib.sh's exit trap runs it
cleanup_extra='[ -z "$pid" ] || { kill -KILL "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; }'
# As a terminal starts it: a session of its own and SIGINT at its default
# (a shell starts background jobs with it ignored).
setsid env --default-signal=INT "$render" --watch -j 2 glow -- +W64 +H48 \
  >"$work/stdout" 2>"$work/stderr" </dev/null &
pid=$!

# A zombie still answers kill -0: its state in /proc tells it has ended.
alive() {
  [ -e "/proc/$pid/stat" ] && [ "$(cut -d ' ' -f 3 "/proc/$pid/stat" 2>/dev/null)" != Z ]
}

# wait_lines PATTERN COUNT: true once stdout holds COUNT lines matching
# PATTERN; false when the run ends first or 60 s pass.
wait_lines() {
  deadline=$(($(date +%s) + 60))
  while [ "$(grep -c -e "$1" "$work/stdout")" -lt "$2" ]; do
    if ! alive || [ "$(date +%s)" -ge "$deadline" ]; then
      return 1
    fi
    sleep 0.1
  done
}

# Nothing else is worth checking when the watch is gone or stuck.
give_up() {
  fail "$1"
  show_run
  finish "--watch"
}

wait_lines '^watching ' 1 || give_up "no 'watching' line"
grep -qx 'watching glow.pov, glow.var, glow.dat and part.inc for changes; Ctrl-C ends the watch' "$work/stdout" ||
  fail "the first line names other files: $(grep '^watching' "$work/stdout")"
[ "$(image_stamps glow $frames | grep -c missing)" -eq 0 ] || give_up "the first run left frames missing"

cycles=0
# cycle WHAT FRAMES LINE EDIT...: makes the edit, waits for the next cycle's
# line, which must match the pattern LINE, and checks that exactly FRAMES got
# new images and that glow.gif was made again when a frame was.
cycle() {
  what=$1
  want=$2
  pattern=$3
  shift 3
  before=$(image_stamps glow $frames)
  gif_before=$(stat -c '%i %y' glow.gif)
  "$@"
  cycles=$((cycles + 1))
  wait_lines ' changed: ' "$cycles" || give_up "$what: no line for the cycle"
  line=$(grep ' changed: ' "$work/stdout" | sed -n "${cycles}p")
  printf '%s\n' "$line" | grep -qx -e "$pattern" || fail "$what: the line is '$line', wanted '$pattern'"
  got=$(changed_frames "$before" "$(image_stamps glow $frames)")
  [ "$got" = "$want" ] || fail "$what: frames rendered: '$got', wanted: '$want'"
  gif_after=$(stat -c '%i %y' glow.gif)
  if [ -n "$want" ] && [ "$gif_after" = "$gif_before" ]; then
    fail "$what: glow.gif was not made again"
  elif [ -z "$want" ] && [ "$gif_after" != "$gif_before" ]; then
    fail "$what: glow.gif was made again though no frame was"
  fi
}

# The edits, run by cycle through its arguments.
# An editor's save: a new file renamed over the old one.
# shellcheck disable=SC2317
set_brightness() {
  sed -e '/^nonsense/d' -e "s/^brightness = .*/brightness = $1/" glow.var >glow.var.new &&
    mv glow.var.new glow.var
}
# Written in place.
# shellcheck disable=SC2317
set_heights() {
  printf '0.1 0.25 0.3\n0.4 0.5 0.65\n' >glow.dat
}
# shellcheck disable=SC2317
edit_part() {
  printf 'sphere { <1, -1, 0>, 0.3 pigment { color rgb 1 } }\n' >>part.inc
}
# shellcheck disable=SC2317
break_var() {
  printf 'nonsense = (\n' >>glow.var
}

cycle "brightness, in frame 2 only" "2" \
  'glow\.var changed: 1 of 6 frames rendered in [0-9.]* s' set_brightness 0.9
cycle "two numbers of glow.dat" "1 5" \
  'glow\.dat changed: 2 of 6 frames rendered in [0-9.]* s' set_heights
cycle "the include of the last two frames" "4 5" \
  'part\.inc changed: 2 of 6 frames rendered in [0-9.]* s' edit_part
cycle "a broken glow.var" "" \
  'glow\.var changed: failed after [0-9.]* s (see above); waiting for the next change' break_var
# meridex reports on its standard output, as in a run without --watch.
grep -q '^glow\.var: Invalid expression on line 10' "$work/stdout" ||
  { show_run; fail "a broken glow.var: meridex's report is not shown"; }
grep -qF 'meridex-render: meridex glow failed' "$work/stderr" ||
  { show_run; fail "a broken glow.var: no failure on stderr"; }
cycle "glow.var mended" "2" \
  'glow\.var changed: 1 of 6 frames rendered in [0-9.]* s' set_brightness 0.5

kill -INT "$pid"
deadline=$(($(date +%s) + 60))
while alive && [ "$(date +%s)" -lt "$deadline" ]; do
  sleep 0.1
done
alive && fail "still running 60 s after SIGINT"
wait "$pid"
status=$?
pid=''
[ "$status" -eq 130 ] || fail "SIGINT: exit status $status, wanted 130"
grep -q '^meridex-render: stopped by SIGINT while watching for changes' "$work/stderr" ||
  { show_run; fail "SIGINT: no 'stopped by SIGINT while watching for changes'"; }
left=$(find . -maxdepth 1 -name '.meridex-render.*')
[ -z "$left" ] || fail "SIGINT: scratch left: $left"
# The record's last line for each frame names the image as it is: size,
# modification time and inode.
k=0
while [ "$k" -lt "$frames" ]; do
  recorded=$(awk -v k="$k" '$1 == k { line = $4 " " $5 " " $6 } END { print line }' glow.rendered)
  actual=$(stat -c '%s %.9Y %i' "glow_$k.png" 2>&1)
  [ "$recorded" = "$actual" ] || fail "SIGINT: glow.rendered has '$recorded' for frame $k, the image is '$actual'"
  k=$((k + 1))
done

direct_renders "$work/glow" glow 64 48
same_frames ./glow "$work/direct"

# An edit while a frame renders: that frame finishes and is kept, no other
# one starts, and the next cycle starts at once and renders the rest. The
# stand-in povray holds frame 0 until the edit is made.
mkdir "$work/fake" "$work/gate"
ln -s "$fixtures/fakes/povray" "$work/fake/povray"
# hold_frame_0 NAME: a watch of a fresh copy of glow in $work/NAME, its
# frame 0 held by the stand-in; returns once that frame has started.
hold_frame_0() {
  copy_case glow "$work/$1"
  cd "$work/$1" || exit 1
  rm -f "$work/gate/played" "$work/gate/go"
  : >"$work/stdout"
  setsid env --default-signal=INT PATH="$work/fake:$PATH" FAKE_REAL_POVRAY="$(command -v povray)" \
    FAKE_POVRAY=gate FAKE_FRAME=0 FAKE_DIR="$work/gate" \
    "$render" --watch -j 1 glow -- +W64 +H48 >"$work/stdout" 2>"$work/stderr" </dev/null &
  pid=$!
  deadline=$(($(date +%s) + 60))
  while [ ! -s "$work/gate/played" ] && alive && [ "$(date +%s)" -lt "$deadline" ]; do
    sleep 0.1
  done
  [ -s "$work/gate/played" ] || give_up "$1: frame 0 never started"
}
hold_frame_0 held
set_brightness 0.8
: >"$work/gate/go"
wait_lines ' changed: ' 1 || give_up "held: no cycle after the edit"
grep -qx '1 of 6 frames rendered in [0-9.]* s; glow\.var changed meanwhile: starting again' "$work/stdout" ||
  fail "held: the first cycle's line is not there: $(head -3 "$work/stdout")"
grep -qx 'glow\.var changed: 5 of 6 frames rendered in [0-9.]* s' "$work/stdout" ||
  fail "held: the next cycle did not render the other 5 frames: $(grep ' changed: ' "$work/stdout")"
# Stopped after a failed cycle, it does not claim that nothing is rendered.
break_var
wait_lines 'failed after' 1 || give_up "held: no failed cycle"
kill -INT "$pid"
wait "$pid"
status=$?
pid=''
[ "$status" -eq 130 ] || fail "held: SIGINT: exit status $status, wanted 130"
grep -qx 'meridex-render: stopped by SIGINT while watching for changes after a failed run; the images rendered before it stay recorded in glow.rendered' "$work/stderr" ||
  fail "held: SIGINT after a failed cycle: $(tail -1 "$work/stderr")"
set_brightness 0.8
direct_renders "$work/held" glow 64 48
same_frames ./glow "$work/direct"

# What the first cycle reads besides the template and the definitions (a
# number file, an include) is watched before it renders: edited while frame
# 0 renders, they start the next cycle.
hold_frame_0 read
set_heights
edit_part
: >"$work/gate/go"
wait_lines ' changed: ' 1 || give_up "read: no cycle after editing glow.dat and part.inc"
grep -qx '1 of 6 frames rendered in [0-9.]* s; glow\.dat and part\.inc changed meanwhile: starting again' \
  "$work/stdout" || fail "read: the first cycle's line is not there: $(head -3 "$work/stdout")"
kill -INT "$pid"
wait "$pid"
pid=''

# Files still to be written: the first run fails for the number file, the
# next (once it is there) for the include two frames read; each file made
# is the fix the watch waits for.
copy_case glow "$work/later"
cd "$work/later" || exit 1
mv glow.dat part.inc "$work/"
: >"$work/stdout"
setsid env --default-signal=INT "$render" --watch -j 2 glow -- +W64 +H48 \
  >"$work/stdout" 2>"$work/stderr" </dev/null &
pid=$!
wait_lines '^watching ' 1 || give_up "later: no 'watching' line"
cp "$work/glow.dat" glow.dat
wait_lines ' changed: ' 1 || give_up "later: making glow.dat started no cycle"
grep -qx 'glow\.dat changed: failed after [0-9.]* s (see above); waiting for the next change' "$work/stdout" ||
  fail "later: glow.dat made: $(grep ' changed: ' "$work/stdout")"
grep -q 'part.inc' "$work/stderr" || fail "later: povray's report of the missing part.inc is not shown"
cp "$work/part.inc" part.inc
wait_lines ' changed: ' 2 || give_up "later: making part.inc started no cycle"
grep -qx 'part\.inc changed: 2 of 6 frames rendered in [0-9.]* s' "$work/stdout" ||
  fail "later: part.inc made: $(grep ' changed: ' "$work/stdout")"
kill -INT "$pid"
wait "$pid"
pid=''

finish "--watch renders, after each edit, exactly the frames it reaches, lives through a failed cycle and ends on SIGINT"
