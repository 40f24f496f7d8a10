#!/bin/sh
# Bands of rows: one frame on two slots is rendered in bands (+SR/+ER), and
# the joined image equals povray's whole render pixel for pixel, for
# anti-aliasing methods 1 and 2; a scene with radiosity is rendered whole
# unless --bands asks; --no-bands renders whole; a band that fails sends
# its frame whole again; a stop while a band runs keeps no image and the
# next run renders the frame again.
#
# usage: bands.sh MERIDEX_RENDER SOURCE_DIR
# shellcheck source=tests/render-cmd/lib.sh
. "$(dirname "$0")/lib.sh"

real_povray=$(command -v povray)
mkdir -p "$work/bin"
# One frame of a sphere over a checkered floor.
copy_case ball "$work/s"
# Notes each call; with $work/slow present, a band that does not start at
# row 1 waits first, so that a stop finds it running; with $work/bandfail
# present, every band fails; the frames of q.pov take no time (a copy),
# and with $work/gate present frames 0 and 1 wait for $work/go first.
printf 'background { color rgb 0.5 }\n' >"$work/grey.pov"
"$real_povray" "+I$work/grey.pov" "+O$work/quick.png" +FN -D +W160 +H120 >/dev/null 2>&1 ||
  fail "povray could not render the stand-in's image"
cat >"$work/bin/povray" <<WRAPPER
#!/bin/sh
echo "\$*" >>"$work/povray.calls"
case " \$* " in *q_[0-9]*.pov*)
  for a; do case \$a in +Iq_*) k=\${a#+Iq_} ;; +O*) out=\${a#+O} ;; esac; done
  if [ -f "$work/gate" ] && [ "\$k" != 2.pov ]; then
    : >"$work/at.\$k"
    n=0
    until [ -f "$work/go" ] || [ \$n -ge 500 ]; do sleep 0.02; n=\$((n + 1)); done
  fi
  exec cp "$work/quick.png" "\$out" ;;
esac
case " \$* " in *" +SR"*) [ -f "$work/slow" ] && sleep 60 ;; esac
case " \$* " in *" +ER"*) [ -f "$work/bandfail" ] && { echo "a band failed on purpose"; exit 1; } ;; esac
exec "$real_povray" "\$@"
WRAPPER
chmod +x "$work/bin/povray"
PATH=$work/bin:$PATH
export PATH
cd "$work/s" || exit 1
sed 's/^light_source/global_settings { radiosity { count 20 } }\nlight_source/' b.pov >r.pov
cp b.var r.var

# renders NAME ROOT OPTIONS...: one run on two slots, which must succeed;
# the calls of povray are in $work/povray.calls.
renders() {
  name=$1 root=$2
  shift 2
  : >"$work/povray.calls"
  rm -f "$root.rendered" "${root}_0.png"
  # shellcheck disable=SC2086  # povray's options, word by word
  run_render -j 2 --no-video --no-gif --no-plot --no-sheet "$@" "$root" -- +W160 +H120 $povray_options
  [ "$status" -eq 0 ] || { show_run; fail "$name: exited $status"; }
}
banded() { grep -q -e '+ER' "$work/povray.calls"; }

for povray_options in '+A0.3' '+A0.0 +AM2 +R3' '+A0.1 +AM2 +R2 +J'; do
  renders "bands with $povray_options" b
  banded || fail "$povray_options: one frame on two slots was not split: $(cat "$work/povray.calls")"
  # shellcheck disable=SC2086  # povray's options, word by word
  "$real_povray" +Ib_0.pov "+O$work/whole.png" +FN -D +W160 +H120 $povray_options >/dev/null 2>&1
  same_pixels b_0.png "$work/whole.png" || fail "$povray_options: the joined image differs from the whole render"
  lines=$(grep -c '^0 ' b.rendered)
  [ "$lines" -eq 1 ] || fail "$povray_options: $lines record lines for the banded frame, wanted 1"
done
povray_options='+A0.3'
renders "no bands" b --no-bands
banded && fail "--no-bands: the frame was split"
renders "radiosity" r
banded && fail "a scene with radiosity was split without --bands"
renders "radiosity, --bands" r --bands
banded || fail "--bands: the scene with radiosity was not split"

# Frames quicker than a band's start are not split, whether their cost is
# known from frames done in the run or from the record.
printf 'num_scenes = 3\npx = cur_scene / 10\n' >q.var
cp b.pov q.pov
for again in '' -f; do
  : >"$work/povray.calls"
  # shellcheck disable=SC2086  # no option, or -f
  run_render -j 2 --no-video --no-gif --no-plot --no-sheet $again q -- +W160 +H120
  [ "$status" -eq 0 ] || { show_run; fail "quick frames ${again:-first run}: exited $status"; }
  banded && fail "quick frames ${again:-first run}: a frame was split: $(cat "$work/povray.calls")"
done
# Frames 0 and 1 end in one turn of the run's loop (it is stopped while
# they end): frame 2 starts before their images are recorded.
rm -f q.rendered q_*.png "$work/at."* "$work/go"
: >"$work/gate"
: >"$work/povray.calls"
setsid "$render" -j 2 --no-video --no-gif --no-plot --no-sheet q -- +W160 +H120 >"$work/stdout" 2>"$work/stderr" </dev/null &
bg=$!
tries=0
until [ -f "$work/at.0.pov" ] && [ -f "$work/at.1.pov" ]; do
  tries=$((tries + 1))
  [ "$tries" -lt 200 ] || { fail "quick frames in one turn: frames 0 and 1 did not start"; break; }
  sleep 0.05
done
# Short: the run counts the stop in the frames' times.
kill -STOP "$bg"
: >"$work/go"
sleep 0.3
kill -CONT "$bg"
gone_within 60 || fail "quick frames in one turn: the run still went on after 60 s"
rm -f "$work/gate"
[ "$status" -eq 0 ] || { show_run; fail "quick frames in one turn: exited $status"; }
banded && fail "quick frames in one turn: a frame was split: $(cat "$work/povray.calls")"

# A band that fails sends its frame whole again, never split: the run
# succeeds with the whole render.
: >"$work/bandfail"
renders "a failing band" b
rm -f "$work/bandfail"
banded || fail "a failing band: the frame was not split"
tail -n 1 "$work/povray.calls" | grep -q -e '+ER' && fail "a failing band: the frame did not go again whole"
# shellcheck disable=SC2086  # povray's options, word by word
"$real_povray" +Ib_0.pov "+O$work/whole.png" +FN -D +W160 +H120 $povray_options >/dev/null 2>&1
same_pixels b_0.png "$work/whole.png" || fail "a failing band: the image is not the whole render"

# A stop while a band runs: no image, no record line, no band left, and the
# next run renders the frame.
: >"$work/slow"
: >"$work/povray.calls"
rm -f b.rendered b_0.png
setsid "$render" -j 2 --no-video --no-gif --no-plot --no-sheet b -- +W160 +H120 >"$work/stdout" 2>"$work/stderr" </dev/null &
bg=$!
tries=0
until grep -q -e '+SR' "$work/povray.calls" 2>/dev/null && [ "$tries" -gt 10 ]; do
  tries=$((tries + 1))
  [ "$tries" -lt 100 ] || break
  sleep 0.2
done
kill -TERM "$bg"
gone_within 30 || fail "stop: the run still went on after 30 s"
[ "$status" -eq 143 ] || { show_run; fail "stop: exited $status, wanted 143"; }
[ -e b_0.png ] && fail "stop: a band was kept as the frame's image"
[ -s b.rendered ] && grep -q '^0 ' b.rendered && fail "stop: the banded frame was recorded"
ls -d .meridex-render.* >/dev/null 2>&1 && fail "stop: the scratch folder was left: $(ls -a)"
rm -f "$work/slow"
povray_options=''
renders "after the stop" b
direct_render "$work/s/b_0.pov" "$work/direct.png" 160 120
same_pixels b_0.png "$work/direct.png" || fail "after the stop: the frame's image is not the whole render"

finish "bands of rows"
