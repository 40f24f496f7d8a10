#!/bin/sh
# A stop ends a run within 3 s wherever it waits: here, while GNU parallel
# is asked its version and does not answer. A stop under --frames counts
# what is kept and left among the frames it selects. A renderer that
# hangs past --stall on the only place fails its frame, said once.
#
# usage: stops.sh MERIDEX_RENDER SOURCE_DIR
# shellcheck source=tests/render-cmd/lib.sh
. "$(dirname "$0")/lib.sh"
need setsid:util-linux

copy_case ramp "$work/case"
cd "$work/case" || exit 1
mkdir "$work/bin"
printf '#!/bin/sh\nexec sleep 60\n' >"$work/bin/parallel"
chmod +x "$work/bin/parallel"

# stopped_within SECONDS WHAT ARG...: starts a run as a terminal would (a
# session of its own, SIGINT at its default), gives it a second, sends
# SIGINT to its group as Ctrl-C does, and wants it gone within SECONDS
# with status 130.
stopped_within() {
  limit=$1
  what=$2
  shift 2
  setsid env --default-signal=INT "$render" "$@" >"$work/stdout" 2>"$work/stderr" </dev/null &
  bg=$!
  sleep 1
  kill -INT "-$bg"
  gone_within "$limit" || fail "$what: still running $limit s after SIGINT"
  [ "$status" -eq 130 ] || { show_run; fail "$what: exit status $status, not 130"; }
  grep -q '^meridex-render: stopped by SIGINT' "$work/stderr" || { show_run; fail "$what: no word of the stop"; }
}

PATH=$work/bin:$PATH stopped_within 3 "a version probe that hangs" -S nobody@192.0.2.1 ramp

# A stop under --frames counts only the frames it selects: of the 12, 0-7,
# one at a time, stopped while frame 5 waits for a gate never opened.
mkdir "$work/fake" "$work/played"
ln -s "$fixtures/fakes/povray" "$work/fake/povray"
FAKE_REAL_POVRAY=$(command -v povray)
setsid env --default-signal=INT PATH="$work/fake:$PATH" FAKE_REAL_POVRAY="$FAKE_REAL_POVRAY" FAKE_POVRAY=gate \
  FAKE_FRAME=5 FAKE_DIR="$work/played" "$render" --no-video --no-gif --no-sheet --no-plot -j 1 --frames 0-7 \
  ramp -- +W8 +H6 >"$work/stdout" 2>"$work/stderr" </dev/null &
bg=$!
tenths=0
while [ ! -s "$work/played/played" ] && [ "$tenths" -lt 300 ]; do
  sleep 0.1
  tenths=$((tenths + 1))
done
[ -s "$work/played/played" ] || fail "--frames 0-7: frame 5 was not reached in 30 s"
kill -INT "-$bg"
gone_within 5 || fail "--frames 0-7: still running 5 s after SIGINT"
[ "$status" -eq 130 ] || { show_run; fail "--frames 0-7: exit status $status, not 130"; }
kept=0
for k in 0 1 2 3 4 5 6 7; do [ ! -e "ramp_$k.png" ] || kept=$((kept + 1)); done
grep -qx "meridex-render: stopped by SIGINT while rendering; $kept of the 8 frames of --frames 0-7 are rendered and kept (ramp.rendered): running the same command again renders the other $((8 - kept))" \
  "$work/stderr" || { show_run; fail "--frames 0-7: the stop does not count the selected frames ($kept kept)"; }

# --stall with a renderer that hangs, and no other place: the run fails
# and gives the reason once.
: >"$work/played/played"
status=0
PATH="$work/fake:$PATH" FAKE_REAL_POVRAY="$FAKE_REAL_POVRAY" FAKE_POVRAY=hang FAKE_FRAME=9 FAKE_DIR="$work/played" \
  timeout 60 "$render" --stall 3 --no-video --no-gif --no-sheet --no-plot --frames 8-9 ramp -- +W8 +H6 \
  >"$work/stdout" 2>"$work/stderr" </dev/null || status=$?
[ "$status" -eq 1 ] || { show_run; fail "--stall 3, a renderer that hangs: exit status $status, not 1"; }
[ "$(grep -c 'this machine made no progress in 3 s, and no other place is left' "$work/stderr")" -eq 1 ] ||
  { show_run; fail "--stall 3: the reason is not given once"; }
finish "a stop ends a run within 3 s"
