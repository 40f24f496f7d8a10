#!/bin/sh
# A stop ends a run within 3 s wherever it waits: here, while GNU parallel
# is asked its version and does not answer.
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
finish "a stop ends a run within 3 s"
