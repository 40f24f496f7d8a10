#!/bin/sh
# Faults a run must come through. Each row plays one: an interrupt (INT,
# TERM or KILL) while meridex runs, while the preview renders, while frames
# render, while the video is made, while --watch waits and while a watch
# cycle renders; a damaged image; a renderer that writes half an image, fails as
# ssh does, or hangs; two runs at once; a full disk; a machine that cannot be
# reached; a shipped file whose name looks like a pattern; and those that
# apply to the other two engines, over ssh to the test's own sshd and on the
# tests' one-node Slurm cluster. What is checked is
# what the user sees: the exit status, that every image is povray's own
# render of its frame, that the record tells the truth about every image,
# what the next run renders, and that the video and GIF hold every frame. Stand-ins from fakes/ play the faults of povray and
# ffmpeg; everything else runs the real programs.
#
# usage: faults.sh MERIDEX_RENDER SOURCE_DIR [ROW...]
#   ROW  run only these rows: interrupt, size, scene, damaged, renderer,
#        hang, disk, ssh, include, ssh-interrupt, ssh-renderer,
#        slurm-interrupt, slurm-renderer (default: all but the slurm ones)
# shellcheck source=tests/render-cmd/lib.sh
. "$(dirname "$0")/lib.sh"
# shellcheck source=tests/render-cmd/slurm-lib.sh
. "$fixtures/slurm-lib.sh"

need setsid:util-linux ps:procps truncate:coreutils timeout:coreutils mkfifo:coreutils
only=" $* "
meridex=$(dirname "$render")/meridex
[ -x "$meridex" ] || meridex=$(command -v meridex) || { echo "no meridex beside $render"; exit 1; }

# The ramp fixture at 24 frames: enough that an interrupt finds frames still
# to render when the first image appears.
frames=24
copy_case ramp "$work/fixture"
sed 's/^num_scenes = .*/num_scenes = 24/' "$fixtures/ramp/ramp.var" >"$work/fixture/ramp.var"

# Povray's own renders of the 24 frames, at 8x6 in $work/small, at 240x180 in
# $work/large when a row needs them.
reference() {
  cp -R "$work/fixture" "$work/ref-$1"
  (cd "$work/ref-$1" && "$meridex" --quiet ramp >/dev/null) || { echo "meridex failed on the fixture"; exit 1; }
  direct_renders "$work/ref-$1" ramp "$2" "$3"
  mkdir "$work/$1"
  k=0
  while [ "$k" -lt "$frames" ]; do
    mv "$work/direct_$k.png" "$work/$1/ramp_$k.png"
    k=$((k + 1))
  done
}
reference small 8 6

FAKE_REAL_POVRAY=$(command -v povray)
FAKE_REAL_FFMPEG=$(command -v ffmpeg)
FAKE_POVRAY=''
FAKE_FRAME=''
FAKE_FILL=''
FAKE_DIR=$work
export FAKE_REAL_POVRAY FAKE_REAL_FFMPEG FAKE_POVRAY FAKE_FRAME FAKE_FILL FAKE_DIR FAKE_RM
fake_path=''
bg=''
bg_start=''
holder=''
disk=''
: >"$work/all-procs"
# Whatever a row started and did not see end is ended by its process id.
# shellcheck disable=SC2016  # expanded when lib.sh's exit trap runs it
cleanup_extra='
  cd /
  [ -z "$bg" ] || kill -KILL "$bg" 2>/dev/null
  [ -z "$holder" ] || kill "$holder" 2>/dev/null
  end_listed "$work/all-procs"
  [ -z "$disk" ] || umount "$disk" 2>/dev/null || umount -l "$disk"'

# A folder of stand-ins for the tools named, to put first on PATH.
fakes() {
  fake_dir=$work/fakes-$1
  mkdir -p "$fake_dir"
  for tool; do
    ln -sf "$fixtures/fakes/$tool" "$fake_dir/$tool"
  done
  echo "$fake_dir"
}

# with_engine COMMAND ARG...: runs COMMAND (run_to_end, start_run) with the
# options that send the frames to the engine of the row: this machine, the
# test's sshd as the login meridex-fake, or the test's cluster.
engine=local
with_engine() {
  with=$1
  shift
  case $engine in
    ssh) "$with" -S meridex-fake --ssh "$ssh_command" "$@" ;;
    slurm) "$with" --slurm --partition "$cluster_partition" --time 5 "$@" ;;
    *) "$with" "$@" ;;
  esac
}

# The test's own sshd, started once. Its sessions find the stand-in povray
# first on PATH (it hands every call it plays no fault for to the real
# one), and the login meridex-fake sends them the FAKE_ settings of the
# row, so that a fault plays on the "remote" side.
sshd_pid=''
sshd_up() {
  [ -z "$sshd_pid" ] || return 0
  mkdir -p "$work/remote-bin"
  ln -sf "$fixtures/fakes/povray" "$work/remote-bin/povray"
  ln -sf "$fixtures/fakes/rm" "$work/remote-bin/rm"
  # shellcheck disable=SC2034  # read by start_sshd
  sshd_extra="AcceptEnv FAKE_*
SetEnv PATH=$work/remote-bin:/usr/local/bin:/usr/bin:/bin FAKE_REAL_POVRAY=$FAKE_REAL_POVRAY"
  start_sshd
  remote_home=$(getent passwd "$user" | cut -d: -f6)
  [ -d "$remote_home" ] || { echo "FAIL: $user has no home folder for the ssh side to work in"; exit 1; }
  remote_scratch >"$work/remote.before"
  ssh_host meridex-fake "$port" 'SendEnv FAKE_*' >>"$keys/ssh_config"
}

# The scratch folders in the ssh side's home.
remote_scratch() {
  find "$remote_home" -maxdepth 1 -name '.meridex-render.*' | sort
}

no_remote_scratch() {
  left=$(remote_scratch | comm -13 "$work/remote.before" -)
  [ -z "$left" ] ||
    fail "$1: left on the ssh side: $(echo "$left" | tr '\n' ' ')$(grep 'could not remove' "$work/stderr")"
}

# The tests' one-node cluster, started once and stopped at exit.
cluster_up() {
  [ -z "$cluster_daemons" ] || return 0
  need sbatch:slurm-client squeue:slurm-client scancel:slurm-client
  # shellcheck disable=SC2016  # expanded when lib.sh's exit trap runs it
  cleanup_extra=$cleanup_extra'
  stop_cluster'
  start_cluster "$work/cluster" || { echo "FAIL: the cluster did not start"; exit 1; }
}

tasks_left() {
  timeout 10 squeue -h -o %i 2>/dev/null
}

# shellcheck disable=SC2317  # called through cluster_until
no_tasks() {
  [ -z "$(tasks_left)" ]
}

# new_case NAME: a fresh copy of the fixture in $work/NAME, made the current
# folder, with its own notes of what the stand-ins did.
new_case() {
  dir=$work/$1
  cp -R "$work/fixture" "$dir"
  cd "$dir" || exit 1
  FAKE_DIR=$work/$1.fake
  mkdir -p "$FAKE_DIR"
  fake_path=''
  FAKE_POVRAY=''
  note_inputs
}

# What is in the folder before the first run; the run may add only its own
# outputs.
note_inputs() {
  find . -mindepth 1 -maxdepth 1 -printf '%f\n' >"$work/inputs"
}

# Names a run must not leave behind: anything but the inputs and the
# outputs (scenes, images, value table and plot, video, GIF, contact sheet,
# the record and its lock, the stamps of the made files, the preview, the
# job page and what it reads), such as temporary images, povray's
# .pov-state files and scratch folders.
leftovers() {
  find . -mindepth 1 -maxdepth 1 -printf '%f\n' |
    grep -Ev '^ramp(\.mp4|\.gif|_sheet\.png|\.rendered|\.rendered\.lock|\.made|_values\.(csv|png|js)|_[0-9]+\.(pov|png)|_preview|_preview\.gif|\.html|_status\.js|\.motion)$' |
    grep -Fxv -f "$work/inputs"
}

no_leftovers() {
  left=$(leftovers)
  [ -z "$left" ] || fail "$1: left in the folder: $(echo "$left" | tr '\n' ' ')"
}

# Every image there is must be povray's own render of its frame: a frame may
# be missing after a fault, never wrong.
present_right() {
  k=0
  while [ "$k" -lt "$frames" ]; do
    if [ -e "ramp_$k.png" ] && ! same_pixels "ramp_$k.png" "$work/$2/ramp_$k.png"; then
      fail "$1: ramp_$k.png is not povray's image of frame $k"
    fi
    k=$((k + 1))
  done
  for out in ramp.mp4 ramp.gif; do
    if [ -e "$out" ] && ! ffprobe -v error "$out" >/dev/null 2>&1; then
      fail "$1: $out is there but cannot be read"
    fi
  done
}

# record_true WHAT [PREFIX [whole]]: each line of PREFIX.rendered (ramp by
# default; the last line of a frame wins) names its image as it is: size,
# modification time and inode. With whole, every frame has one and its
# scene hash is that of the frame's scene file as it is now.
record_true() {
  prefix=${2:-ramp}
  k=0
  while [ "$k" -lt "$frames" ]; do
    line=$(awk -v k="$k" '$1 == k { line = $2 " " $4 " " $5 " " $6 } END { print line }' "$prefix.rendered" 2>/dev/null)
    if [ -z "$line" ]; then
      [ "${3:-}" != whole ] || fail "$1: $prefix.rendered has no line for frame $k"
    else
      actual=$(stat -c '%s %.9Y %i' "${prefix}_$k.png" 2>&1)
      [ "${line#* }" = "$actual" ] ||
        fail "$1: $prefix.rendered has '${line#* }' for frame $k, the image is '$actual'"
      if [ "${3:-}" = whole ]; then
        scene=$(sha256sum <"ramp_$k.pov")
        [ "${line%% *}" = "${scene%% *}" ] || fail "$1: $prefix.rendered has another scene for frame $k"
      fi
    fi
    k=$((k + 1))
  done
}

# finished WHAT REFERENCE WIDTH HEIGHT: the last run succeeded with every
# frame equal to the reference, a video and a GIF of every frame at that
# size, and nothing left behind.
finished() {
  if [ "$status" -ne 0 ]; then
    show
    fail "$1: exit status $status"
  fi
  same_frames ./ramp "$work/$2/ramp"
  facts=$(video_facts ramp.mp4 2>&1)
  for fact in "width=$3" "height=$4" "nb_read_frames=$frames"; do
    printf '%s\n' "$facts" | grep -qx "$fact" || fail "$1: ramp.mp4: wanted $fact, ffprobe says: $facts"
  done
  [ "$(gif_frames ramp.gif)" -eq "$frames" ] || fail "$1: ramp.gif has $(gif_frames ramp.gif) frames, not $frames"
  gif_size=$(identify -format '%W %H\n' ramp.gif 2>&1 | head -n 1)
  [ "$gif_size" = "$3 $4" ] || fail "$1: ramp.gif is $gif_size, not $3 $4"
  record_true "$1" ramp whole
  no_leftovers "$1"
}

# What the last run printed, the start of it: enough to see why.
show() {
  show_run | head -n 40
}

# Runs to the end, bounded: status as run_render sets it.
run_to_end() {
  status=0
  PATH=${fake_path:+$fake_path:}$PATH timeout -k 5 "${bound:-120}" "$render" "$@" \
    >"$work/stdout" 2>"$work/stderr" </dev/null || status=$?
}

# Starts a run in the background as a terminal would: in a session of its
# own, with SIGINT at its default (a shell starts background jobs with it
# ignored). Its process id is bg.
start_run() {
  started_stamps=$(image_stamps ramp "$frames")
  PATH=${fake_path:+$fake_path:}$PATH setsid env --default-signal=INT "$render" "$@" \
    >"$work/stdout" 2>"$work/stderr" </dev/null &
  bg=$!
  bg_start=$(proc_facts "$bg" | cut -d ' ' -f 2)
}

# "STATE START" of process $1 from /proc (START is field 22 of its stat).
proc_facts() {
  line=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  # shellcheck disable=SC2086  # the fields after the command name
  set -- ${line##*) }
  echo "$1 ${20}"
}

# running PID START: the process that started at START is alive (a zombie
# has ended).
running() {
  facts=$(proc_facts "$1") || return 1
  [ "${facts% *}" != Z ] && [ "${facts#* }" = "$2" ]
}

# Every process below $1, one "PID START" a line.
descendants() {
  ps -e -o pid= -o ppid= | awk -v top="$1" '
    { parent[$1] = $2 }
    END { for (p in parent) { q = p
            while (q != top && q in parent && q > 1) q = parent[q]
            if (q == top && p != top) print p } }' |
    while read -r p; do
      facts=$(proc_facts "$p") && echo "$p ${facts#* }"
    done
}

# The processes of a list ("PID START" lines) that are still alive, as PID(NAME).
still_running() {
  while read -r p s; do
    ! running "$p" "$s" || printf '%s(%s) ' "$p" "$(cat "/proc/$p/comm" 2>/dev/null)"
  done <<EOF
$(sort -u "$1")
EOF
}

now_ms() {
  echo $(($(date +%s%N) / 1000000))
}

# wait_gone SECONDS LIST: waits until no process of the list is alive.
wait_gone() {
  deadline=$(($(now_ms) + $1 * 1000))
  while [ -n "$(still_running "$2")" ]; do
    [ "$(now_ms)" -lt "$deadline" ] || return 1
    sleep 0.05
  done
}

end_listed() {
  while read -r p s; do
    ! running "$p" "$s" || kill -KILL "$p" 2>/dev/null
  done <"$1"
}

# wait_until SECONDS COMMAND...: waits for COMMAND to succeed while the
# background run is alive.
wait_until() {
  deadline=$(($(date +%s) + $1))
  shift
  until "$@"; do
    running "$bg" "$bg_start" || return 1
    [ "$(date +%s)" -lt "$deadline" ] || return 1
    sleep 0.05
  done
}

# The run has put a newly rendered image in place.
# shellcheck disable=SC2317  # called through wait_until
rendered_one() {
  for k in $(changed_frames "$started_stamps" "$(image_stamps ramp "$frames")"); do
    [ ! -e "ramp_$k.png" ] || return 0
  done
  return 1
}

# shellcheck disable=SC2317  # called through wait_until
played() {
  [ -s "$FAKE_DIR/played" ]
}

# stop_run SIGNAL WHAT interrupts the background run as a user would: INT to
# its process group (Ctrl-C), TERM and KILL to it alone. The run must end
# within stop_bound seconds (10 unless set); status is its exit status.
# After INT and TERM every process it had started (the stand-ins' own
# included, and over ssh the sessions of the test's sshd) must be gone
# within 3 s more.
stop_bound=10
stop_run() {
  {
    descendants "$bg"
    [ "$engine" != ssh ] || descendants "$sshd_pid"
    if [ -f "$FAKE_DIR/played" ]; then
      while read -r p _; do
        facts=$(proc_facts "$p") && echo "$p ${facts#* }"
      done <"$FAKE_DIR/played"
    fi
  } | sort -u >"$work/procs"
  cat "$work/procs" >>"$work/all-procs"
  case $1 in
    INT) kill -INT "-$bg" ;;
    *) kill "-$1" "$bg" ;;
  esac
  echo "$bg $bg_start" >"$work/main"
  if ! wait_gone "$stop_bound" "$work/main"; then
    fail "$2: still running $stop_bound s after SIG$1"
    descendants "$bg" | tee -a "$work/all-procs" >>"$work/procs"
    kill -KILL "$bg"
  fi
  status=0
  wait "$bg" || status=$?
  bg=''
  if [ "$1" != KILL ] && ! wait_gone 3 "$work/procs"; then
    fail "$2: still running after the run ended: $(still_running "$work/procs")"
    end_listed "$work/procs"
  fi
}

# What every interrupt by INT or TERM must leave: its status, no process, no
# scratch, and no image that is not right.
# What a killed run had started may finish or be ended; the next run must
# cope with what they leave, which is named.
after_kill() {
  wait_gone 5 "$work/procs" || end_listed "$work/procs"
  left=$(leftovers)
  [ -z "$left" ] || echo "   the killed run left: $(echo "$left" | tr '\n' ' ')"
}

after_interrupt() {
  case $1 in
    INT) want=130 ;;
    TERM) want=143 ;;
  esac
  if [ "$status" -ne "$want" ]; then
    show
    fail "$2: exit status $status, not $want"
  fi
  grep -q "^meridex-render: stopped by SIG$1" "$work/stderr" || { show; fail "$2: no line says what was stopped"; }
  no_leftovers "$2"
  present_right "$2" small
  record_true "$2"
  [ ! -d ramp_preview ] || record_true "$2" ramp_preview/ramp
}

# The frames whose images are there, as a list.
present_frames() {
  k=0
  while [ "$k" -lt "$frames" ]; do
    [ ! -e "ramp_$k.png" ] || printf '%s ' "$k"
    k=$((k + 1))
  done
}

# kept_by_next_run WHAT BEFORE FRAMES: the last run rendered none of FRAMES
# again (BEFORE: the image stamps before it).
kept_by_next_run() {
  again=$(changed_frames "$2" "$(image_stamps ramp "$frames")")
  for k in $3; do
    case " $again " in
      *" $k "*) fail "$1: frame $k, finished before the interrupt, was rendered again" ;;
    esac
  done
}

# row WHAT starts a row: the one before it is summed up, with its failures.
row_failures=0
row_name=''
row() {
  if [ -n "$row_name" ]; then
    if [ "$failures" -eq "$row_failures" ]; then
      echo "   ok: $row_name"
    else
      echo "   FAILED ($((failures - row_failures))): $row_name"
    fi
  fi
  row_failures=$failures
  row_name=$1
  [ -z "$1" ] || echo "-- $1"
}

# named_row ROW: ROW was asked for by name (the Slurm rows, which start a
# cluster, run only then).
# shellcheck disable=SC2317  # called through $ask
named_row() {
  case $only in
    *" $1 "*) return 0 ;;
  esac
  return 1
}

want_row() {
  case $only in
    '  ') return 0 ;;
    *" $1 "*) return 0 ;;
  esac
  return 1
}

# The preview has put an image in place.
# shellcheck disable=SC2317  # called through wait_until
previewed_one() {
  [ -n "$(find ramp_preview -name 'ramp_*.png' 2>/dev/null | head -n 1)" ]
}

# shellcheck disable=SC2317  # called through wait_until
watching() {
  grep -q '^watching ' "$work/stdout"
}

# 1. Interrupts. While meridex runs, it waits on a number file that is a
# pipe held open by a writer that never writes; the writer's open returns
# once meridex has opened it. While the preview or the frames render, the
# signal comes as soon as the first new image is in place. While the video
# is made, ffmpeg is a stand-in that never finishes. Under --watch: once it
# waits (and a second run meanwhile is refused), and once a cycle that an
# edit of the template started (a comment: new scenes, the same pixels) has
# put its first image in place. The run after is a plain one (with
# --preview after a preview row, whose images must be povray's too).
interrupt() {
  what="SIG$2 while $1"
  [ "$1" != cycle ] || what="SIG$2 while a watch cycle renders"
  row "$what"
  new_case "interrupt-$1-$2"
  case $1 in
    meridex)
      mkfifo hold.fifo
      printf 'hold = # hold.fifo\n' >>ramp.var
      printf '// @hold@\n' >>ramp.pov
      # shellcheck disable=SC2016  # expanded by that sh
      timeout 60 sh -c 'exec 3>"$1" && : >"$2" && exec sleep 60' sh hold.fifo "$FAKE_DIR/held" &
      holder=$!
      note_inputs
      ;;
    assembly)
      fake_path=$(fakes ffmpeg)
      ;;
  esac
  mode=''
  case $1 in
    preview) mode=--preview ;;
    watching | cycle) mode=--watch ;;
  esac
  start_run ${mode:+"$mode"} -j 4 ramp -- +W8 +H6
  case $1 in
    meridex) wait_until 30 test -e "$FAKE_DIR/held" ;;
    preview) wait_until 30 previewed_one ;;
    rendering) wait_until 30 rendered_one ;;
    assembly) wait_until 30 played ;;
    watching) wait_until 60 watching ;;
    cycle)
      wait_until 60 watching && started_stamps=$(image_stamps ramp "$frames") &&
        printf '// edited while watched\n' >>ramp.pov && wait_until 30 rendered_one
      ;;
  esac || { show; fail "$what: the run never got there"; }
  if [ "$1" = watching ] && [ "$2" = INT ]; then
    find . -exec stat -c '%n %s %i %y' {} + | sort >"$work/snapshot.before"
    # Its own output files: the watch still writes to the run's.
    second=0
    timeout -k 5 30 "$render" -j 4 ramp -- +W8 +H6 >"$work/second.out" 2>"$work/second.err" </dev/null || second=$?
    if [ "$second" -ne 1 ] || ! grep -qw "$bg" "$work/second.err"; then
      fail "$what: a second run while it watches: status $second, the watch not named: $(cat "$work/second.err")"
    fi
    find . -exec stat -c '%n %s %i %y' {} + | sort >"$work/snapshot.after"
    cmp -s "$work/snapshot.before" "$work/snapshot.after" || fail "$what: a second run changed the folder"
  fi
  stop_run "$2" "$what"
  fake_path=''
  if [ -n "$holder" ]; then
    kill "$holder" 2>/dev/null
    wait "$holder" 2>/dev/null
    holder=''
  fi
  kept=''
  if [ "$2" = KILL ]; then
    after_kill
  else
    after_interrupt "$2" "$what"
    # Before meridex is done no frame of the run is known: the message does
    # not claim that the images rendered before are lost.
    if [ "$1" = meridex ]; then
      grep -qx "meridex-render: stopped by SIG$2 while meridex ran; the images rendered before it stay recorded in ramp.rendered" \
        "$work/stderr" || { show; fail "$what: the stop line is wrong"; }
    fi
    kept=$(present_frames)
    # A cycle's frames are those it rendered again; the others are stale.
    [ "$1" != cycle ] || kept=$(changed_frames "$started_stamps" "$(image_stamps ramp "$frames")")
    if { [ "$1" = rendering ] || [ "$1" = cycle ]; } && [ "$(echo "$kept" | wc -w)" -eq "$frames" ]; then
      fail "$what: every frame was rendered although the run was interrupted"
    fi
  fi
  if [ "$1" = meridex ]; then
    cp "$work/fixture/ramp.var" "$work/fixture/ramp.pov" .
    rm -f hold.fifo
    note_inputs
  fi
  before=$(image_stamps ramp "$frames")
  [ "$1" = preview ] || mode=''
  run_to_end ${mode:+"$mode"} -j 4 ramp -- +W8 +H6
  finished "$what, then a run" small 8 6
  kept_by_next_run "$what" "$before" "$kept"
  if [ "$1" = preview ]; then
    # A preview is a quarter of 8x6: 2x2.
    same_frames ./ramp_preview/ramp "$work/tiny/ramp"
    record_true "$what, then a run: the preview" ramp_preview/ramp whole
    [ "$(gif_frames ramp_preview.gif)" -eq "$frames" ] || fail "$what, then a run: ramp_preview.gif lacks frames"
  fi
}
if want_row interrupt; then
  reference tiny 2 2
  while read -r phase signal; do
    interrupt "$phase" "$signal"
  done <<'ROWS'
meridex INT
meridex TERM
meridex KILL
preview INT
preview TERM
preview KILL
rendering INT
rendering TERM
rendering KILL
assembly INT
assembly TERM
assembly KILL
watching INT
watching TERM
watching KILL
cycle INT
cycle TERM
cycle KILL
ROWS
fi

# 2. An interrupted run at another size, then a run at the old size: every
# frame must come out at the old size again.
if want_row size; then
  what='a run at 240x180 after one at 200x150 was interrupted'
  row "$what"
  new_case size
  run_to_end -j 4 ramp -- +W240 +H180
  [ "$status" -eq 0 ] || { show; fail "$what: the first run exited $status"; }
  start_run -j 4 ramp -- +W200 +H150
  wait_until 30 rendered_one || { show; fail "$what: no frame was rendered at 200x150"; }
  stop_run INT "$what"
  reference large 240 180
  run_to_end -j 4 ramp -- +W240 +H180
  finished "$what" large 240 180
fi

# 3. A scene changed, its run interrupted, the change undone: every image
# must be that of the scene as it is.
if want_row scene; then
  what='a scene changed, interrupted, changed back'
  row "$what"
  new_case scene
  run_to_end -j 4 ramp -- +W8 +H6
  [ "$status" -eq 0 ] || { show; fail "$what: the first run exited $status"; }
  sed 's/color rgb @level@/color rgb <@level@, 0, 0>/' ramp.pov >red.pov && mv red.pov ramp.pov
  start_run -j 4 ramp -- +W8 +H6
  wait_until 30 rendered_one || { show; fail "$what: no frame of the changed scene was rendered"; }
  stop_run INT "$what"
  cp "$work/fixture/ramp.pov" .
  run_to_end -j 4 ramp -- +W8 +H6
  finished "$what" small 8 6
fi

# 4. An image cut short after its render is rendered again, and only it.
if want_row damaged; then
  what='an image cut to half its size'
  row "$what"
  new_case damaged
  run_to_end -j 4 ramp -- +W8 +H6
  [ "$status" -eq 0 ] || { show; fail "$what: the first run exited $status"; }
  truncate -s $(($(wc -c <ramp_2.png) / 2)) ramp_2.png
  before=$(image_stamps ramp "$frames")
  run_to_end -j 4 ramp -- +W8 +H6
  finished "$what" small 8 6
  again=$(changed_frames "$before" "$(image_stamps ramp "$frames")")
  [ "$again" = 2 ] || fail "$what: frames rendered again: '$again', wanted: '2'"
fi

# 5. A renderer that fails on frame 2 in a way povray's status may not show:
# the frame is not counted, the run fails naming it and assembles nothing,
# and the next run renders just that frame. On the engine of the row:
# over ssh the stand-in plays on the ssh side.
renderer_fault() {
  mode=$1
  what="a renderer that $2"
  [ "$engine" = local ] || what="$what, on $engine"
  row "$what"
  new_case "renderer-$engine-$mode"
  fake_path=$(fakes povray)
  FAKE_POVRAY=$mode
  FAKE_FRAME=2
  with_engine run_to_end -j 4 ramp -- +W8 +H6
  fake_path=''
  FAKE_POVRAY=''
  grep -q ' 2$' "$FAKE_DIR/played" 2>/dev/null || fail "$what: the stand-in was never asked for frame 2"
  [ "$status" -eq 1 ] || { show; fail "$what: exit status $status, not 1"; }
  grep -Eq '(_|frames? )2([^0-9]|$)' "$work/stdout" "$work/stderr" ||
    { show; fail "$what: frame 2 is not named"; }
  present_right "$what" small
  if [ -e ramp.mp4 ] || [ -e ramp.gif ]; then
    fail "$what: a video or GIF was made without frame 2"
  fi
  no_leftovers "$what"
  [ "$engine" != ssh ] || no_remote_scratch "$what"
  before=$(image_stamps ramp "$frames")
  with_engine run_to_end -j 4 ramp -- +W8 +H6
  finished "$what, then a run" small 8 6
  [ "$engine" != ssh ] || no_remote_scratch "$what, then a run"
  again=$(changed_frames "$before" "$(image_stamps ramp "$frames")")
  [ "$again" = 2 ] || fail "$what, then a run: frames rendered: '$again', wanted: '2'"
}
renderer_faults() {
  while read -r mode how; do
    [ "$engine" != slurm ] || [ "$mode" != exit255 ] || continue
    renderer_fault "$mode" "$how"
  done <<'ROWS'
truncate writes half an image and exits 0
exit255 exits 255 as a failed ssh does
ROWS
}
if want_row renderer; then
  renderer_faults
fi

# 6. A renderer that hangs on frame 0 and ignores INT and TERM holds the run;
# a second run meanwhile must refuse, name the holder and touch nothing; then
# TERM must end the first run, the renderer included.
if want_row hang; then
  what='a renderer that hangs'
  row "$what"
  new_case hang
  fake_path=$(fakes povray)
  FAKE_POVRAY=hang
  FAKE_FRAME=0
  start_run -j 1 ramp -- +W8 +H6
  fake_path=''
  if wait_until 30 played; then
    holder_pid=$bg
    find . -exec stat -c '%n %s %i %y' {} + | sort >"$work/snapshot.before"
    bound=30 run_to_end -j 4 ramp -- +W16 +H12
    if [ "$status" -ne 1 ]; then
      show
      fail "a second run while the first hangs: exit status $status, not 1"
    fi
    grep -qw "$holder_pid" "$work/stdout" "$work/stderr" ||
      { show; fail "a second run does not name the process $holder_pid that holds the root"; }
    find . -exec stat -c '%n %s %i %y' {} + | sort >"$work/snapshot.after"
    cmp -s "$work/snapshot.before" "$work/snapshot.after" ||
      fail "a second run while the first hangs changed the folder: $(diff "$work/snapshot.before" "$work/snapshot.after" | tr '\n' ' ')"
  else
    show
    fail "$what: the stand-in never hung on frame 0"
  fi
  stop_run TERM "$what"
  after_interrupt TERM "$what"
  run_to_end -j 4 ramp -- +W8 +H6
  finished "$what, then a run" small 8 6
fi

# 7. The disk fills as rendering starts (the stand-in fills it before
# handing over to povray): the run fails, and the record keeps the frames
# rendered before, so the run after renders only the new ones. The disk is
# a small tmpfs the test mounts.
if want_row disk; then
  what='a full disk'
  row "$what"
  mkdir "$work/disk"
  if ! mount -t tmpfs -o size=4m meridex-faults "$work/disk" 2>"$work/mount.err"; then
    echo "skipped: $what: cannot mount a tmpfs here ($(cat "$work/mount.err"))"
    row_name=''
  else
    disk=$work/disk
    cp -R "$work/fixture" "$disk/ramp"
    cd "$disk/ramp" || exit 1
    FAKE_DIR=$work/disk.fake
    mkdir -p "$FAKE_DIR"
    # The same frames as the 24 of the fixture, the first 4 and then 6 of them.
    printf 'num_scenes = 4\nlevel = (cur_scene - 1) / 23\n' >ramp.var
    note_inputs
    frames=4
    run_to_end -j 4 ramp -- +W8 +H6
    [ "$status" -eq 0 ] || { show; fail "$what: the first run exited $status"; }
    first=$(image_stamps ramp 4)
    frames=6
    printf 'num_scenes = 6\nlevel = (cur_scene - 1) / 23\n' >ramp.var
    fake_path=$(fakes povray)
    FAKE_POVRAY=fill
    FAKE_FILL=$disk/filler
    run_to_end -j 4 ramp -- +W8 +H6
    fake_path=''
    [ -d "$FAKE_DIR/filled" ] || fail "$what: the stand-in never filled the disk"
    if [ "$status" -eq 0 ] || [ "$status" -eq 2 ]; then
      show
      fail "$what: exit status $status, not a failure"
    fi
    ! grep -q 'rendered 2 frames' "$work/stdout" || fail "$what: it says it rendered the 2 new frames"
    # The disk fills at povray's first start (the check of its options) or
    # while frames render: either way the full disk is named, without
    # povray's statistics.
    grep -qi 'no room left\|no space left' "$work/stderr" || { show; fail "$what: the full disk is not named"; }
    [ "$(wc -l <"$work/stderr")" -le 10 ] || { show; fail "$what: $(wc -l <"$work/stderr") lines on standard error"; }
    present_right "$what" small
    rm -f "$FAKE_FILL"
    run_to_end -j 4 ramp -- +W8 +H6
    finished "$what, then a run with room" small 8 6
    again=$(changed_frames "$first" "$(image_stamps ramp 4)")
    [ -z "$again" ] || fail "$what: frames rendered before the disk filled were rendered again: $again"
    frames=24
    cd "$work" || exit 1
    umount "$disk" && disk=''
  fi
fi

# 8. Machines that cannot be reached: the test's own sshd on 127.0.0.1
# beside a login at a port where nothing listens. The frames go to the one
# that works and the other is named; -f with only the bad one keeps every
# good image and the record.
if want_row ssh; then
  sshd_up
  # Nothing listens on port 1: the login is refused at once.
  ssh_host meridex-dead 1 >>"$keys/ssh_config"
  what='an unreachable login beside a working one'
  row "$what"
  new_case ssh-dead
  logins=$(grep -c 'Accepted publickey' "$keys/sshd.log")
  run_to_end -S meridex-test,meridex-dead --ssh "$ssh_command" -j 4 ramp -- +W8 +H6
  finished "$what" small 8 6
  [ "$(grep -c 'Accepted publickey' "$keys/sshd.log")" -gt "$logins" ] ||
    fail "$what: the frames did not go through the working login"
  grep -q meridex-dead "$work/stdout" "$work/stderr" ||
    { show; fail "$what: the login meridex-dead is not named"; }

  what='-f with only an unreachable login'
  row "$what"
  new_case force-dead
  run_to_end -j 4 ramp -- +W8 +H6
  [ "$status" -eq 0 ] || { show; fail "$what: the first run exited $status"; }
  before=$(image_stamps ramp "$frames")
  run_to_end -f -S meridex-dead --ssh "$ssh_command" -j 4 ramp -- +W8 +H6
  [ "$status" -eq 1 ] || { show; fail "$what: exit status $status, not 1"; }
  grep -q meridex-dead "$work/stdout" "$work/stderr" ||
    { show; fail "$what: the login meridex-dead is not named"; }
  again=$(changed_frames "$before" "$(image_stamps ramp "$frames")")
  [ -z "$again" ] || fail "$what: images of frames $again were removed or replaced"
  present_right "$what" small
  run_to_end -j 4 ramp -- +W8 +H6
  finished "$what, then a run here" small 8 6
  again=$(changed_frames "$before" "$(image_stamps ramp "$frames")")
  [ -z "$again" ] || fail "$what: the record lost frames $again, which were rendered again"
fi

# 9. A file shipped with -i is named literally, even with brackets that a
# shell would take for a pattern.
if want_row include; then
  what="-i 'inc[1].inc'"
  row "$what"
  new_case include
  printf '#include "inc[1].inc"\n' >>ramp.pov
  printf '// the included file\n' >'inc[1].inc'
  printf '// another file\n' >inc1.inc
  note_inputs
  run_to_end -i 'inc[1].inc' -j 4 --no-video --no-gif ramp -- +W8 +H6
  [ "$status" -eq 0 ] || { show; fail "$what: the first run exited $status"; }
  while read -r file want; do
    printf '// changed\n' >>"$file"
    before=$(image_stamps ramp "$frames")
    sleep 0.02
    run_to_end -i 'inc[1].inc' -j 4 --no-video --no-gif ramp -- +W8 +H6
    [ "$status" -eq 0 ] || { show; fail "$what: after a change to $file, exit status $status"; }
    again=$(changed_frames "$before" "$(image_stamps ramp "$frames")")
    [ "$(echo "$again" | wc -w)" -eq "$want" ] ||
      fail "$what: a change to $file rendered '$again', wanted $want frames"
  done <<'ROWS'
inc1.inc 0
inc[1].inc 24
ROWS
fi

# 10. The faults that apply to the other two engines: over ssh to the
# test's own sshd, and on the tests' one-node cluster. An interrupt while
# frames render must end the run within 3 s with what the rows above ask
# for, and leave no scratch folder on the ssh side nor a task in the
# cluster; after a SIGKILL the next run removes what the killed one left
# there (on Slurm: cancels its job). On Slurm frame 23 waits (at most 60 s)
# for a file that never comes, so that the job is still there when the
# signal comes.
# engine_interrupt SIGNAL [slow]: with slow, the ssh side takes 5 s to
# remove the run's folder, longer than a stop may take: this machine keeps
# the run's notes of it (and nothing else), and the next run removes both.
engine_interrupt() {
  what="SIG$1 while frames render on $engine"
  slow=${2:-}
  [ -z "$slow" ] || what="$what, the other machine slow to clean up"
  row "$what"
  new_case "$engine-interrupt-$1$slow"
  FAKE_RM=$slow
  job=''
  if [ "$engine" = slurm ]; then
    fake_path=$(fakes povray)
    FAKE_POVRAY=gate
    FAKE_FRAME=23
  fi
  with_engine start_run -j 4 ramp -- +W8 +H6
  fake_path=''
  wait_until 60 rendered_one || { show; fail "$what: the run never got there"; }
  [ "$engine" != slurm ] || [ "$1" != KILL ] || job=$(timeout 10 squeue -h -o %F | sort -u)
  stop_bound=3
  stop_run "$1" "$what"
  stop_bound=10
  FAKE_POVRAY=''
  kept=''
  if [ "$1" = KILL ]; then
    after_kill
    [ "$engine" != slurm ] || [ -n "$job" ] || fail "$what: no job in the cluster after the SIGKILL: the case shows nothing"
  elif [ -n "$slow" ]; then
    FAKE_RM=''
    [ "$status" -eq 130 ] || { show; fail "$what: exit status $status, not 130"; }
    notes=$(leftovers | sed -n 's|^\(\.meridex-render\.[0-9]*\)$|\1|p')
    if [ "$(leftovers)" != "$notes" ] || [ -z "$notes" ] ||
      [ "$(find "$notes" -mindepth 1 -printf '%f\n' | sort | tr '\n' ' ')" != "owner remote " ]; then
      show
      fail "$what: the folder holds '$(leftovers | tr '\n' ' ')', not just the run's notes of the other machine"
    fi
    [ -n "$(remote_scratch | comm -13 "$work/remote.before" -)" ] ||
      fail "$what: the ssh side was cleaned in time after all: the case shows nothing"
    grep -q "could not remove $notes on .*meridex-fake (no answer in 1 s); the next meridex-render in this folder removes it" \
      "$work/stderr" || { show; fail "$what: it does not say what is left where"; }
    present_right "$what" small
    kept=$(present_frames)
  else
    after_interrupt "$1" "$what"
    kept=$(present_frames)
    [ "$(echo "$kept" | wc -w)" -lt "$frames" ] || fail "$what: every frame was rendered although the run was interrupted"
    [ "$engine" != ssh ] || no_remote_scratch "$what"
    [ "$engine" != slurm ] || cluster_until 20 no_tasks ||
      fail "$what: tasks still in the cluster 20 s after the stop: $(tasks_left | tr '\n' ' ')"
  fi
  before=$(image_stamps ramp "$frames")
  with_engine run_to_end -j 4 ramp -- +W8 +H6
  finished "$what, then a run" small 8 6
  kept_by_next_run "$what" "$before" "$kept"
  [ "$engine" != ssh ] || no_remote_scratch "$what, then a run"
  if [ "$engine" = slurm ]; then
    no_tasks || fail "$what, then a run: tasks left in the cluster: $(tasks_left | tr '\n' ' ')"
    if [ "$1" = KILL ]; then
      grep -qx "meridex-render: cancelled Slurm job $job, left by a run that was killed" "$work/stderr" ||
        { show; fail "$what, then a run: it does not say it cancelled job $job"; }
    fi
  fi
}
for engine in ssh slurm; do
  ask=want_row
  [ "$engine" != slurm ] || ask=named_row
  if "$ask" "$engine-interrupt" || "$ask" "$engine-renderer"; then
    case $engine in
      ssh) sshd_up ;;
      slurm) cluster_up ;;
    esac
  fi
  if "$ask" "$engine-interrupt"; then
    for signal in INT TERM KILL; do
      engine_interrupt "$signal"
    done
    [ "$engine" != ssh ] || engine_interrupt INT slow
  fi
  ! "$ask" "$engine-renderer" || renderer_faults
done
engine=local

row ''
finish "every fault left right images, a true record, a video of every frame after the next run, and the statuses due"
