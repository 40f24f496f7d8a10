#!/bin/sh
# Rendering on a Slurm cluster for real: the test starts its own cluster of
# one node on 127.0.0.1 (munged, slurmctld and slurmd with a key and a
# slurm.conf made for it, see slurm-lib.sh) and renders through
# meridex-render --slurm. Checked: a task that fails names its frame and
# Slurm's reason while the other frames are kept; the next run renders only
# that frame, and every image equals povray's own render of its frame; the
# record names the node; an interrupt cancels the array; the run after a
# SIGKILL cancels the job the killed run left. Every daemon is stopped by
# its process id at exit.
#
# usage: slurm.sh MERIDEX_RENDER SOURCE_DIR
# shellcheck source=tests/render-cmd/lib.sh
. "$(dirname "$0")/lib.sh"
# shellcheck source=tests/render-cmd/slurm-lib.sh
. "$fixtures/slurm-lib.sh"

need sbatch:slurm-client squeue:slurm-client scontrol:slurm-client \
  scancel:slurm-client timeout:coreutils setsid:util-linux

# shellcheck disable=SC2016,SC2034  # expanded when lib.sh's exit trap runs it
cleanup_extra='[ -z "${bg:-}" ] || kill -KILL "$bg" 2>/dev/null; stop_cluster'
bg=''
# A small largest array, so that 12 frames need several.
cluster_config_extra='MaxArraySize=5'
start_cluster "$work/cluster" || { echo "FAIL: the cluster did not start"; exit 1; }

# The tasks find the stand-in povray on PATH: sbatch hands them the
# environment it was started with.
mkdir "$work/fakes" "$work/played"
cp "$fixtures/fakes/povray" "$work/fakes/povray"
FAKE_REAL_POVRAY=$(command -v povray)
FAKE_DIR=$work/played
export FAKE_REAL_POVRAY FAKE_DIR

# A folder whose name a shell would trip over: it reaches the tasks only
# through sbatch's --chdir.
folder="$work/it's a \$HOME dir"
copy_case ramp "$folder"
cd "$folder" || exit 1
frames=12

tasks_left() {
  timeout 10 squeue -h -o %i 2>/dev/null
}
no_tasks() {
  [ -z "$(tasks_left)" ]
}
scratch_left() {
  find "$folder" -maxdepth 1 -name '.meridex-render.*'
}

# 1. Frame 5 fails on the node: the run names it with Slurm's reason,
# exits 1 and keeps the other eleven.
PATH=$work/fakes:$PATH FAKE_POVRAY=fail FAKE_FRAME=5 run_render --slurm --partition "$cluster_partition" \
  --time 5 --no-gif ramp -- +W8 +H6
[ "$status" -eq 1 ] || { show_run; fail "a failing task: exit status $status, not 1"; }
grep -q '^meridex-render: ramp_5.pov did not render (povray on localhost exit status 3; Slurm: State=FAILED Reason=NonZeroExitCode ExitCode=3:0' \
  "$work/stderr" || { show_run; fail "the failed task is not named with its frame and Slurm's reason"; }
grep -q 'a fault played for frame 5' "$work/stderr" || fail "povray's own words for frame 5 are not shown"
# The task's name for the scene is mapped back to the template's line.
grep -q 'ramp.pov line 4: Parse Error: a fault played for frame 5' "$work/stderr" ||
  { show_run; fail "povray's place in the task's scene is not given as a template line"; }
grep -q 'did not render (frame 5)' "$work/stderr" || fail "the summary does not name frame 5"
kept=$(cut -d ' ' -f 1 ramp.rendered | sort -n | tr '\n' ' ')
[ "$kept" = "0 1 2 3 4 6 7 8 9 10 11 " ] || fail "frames recorded after the failure: $kept"
if [ -e ramp_5.png ] || [ -e ramp.mp4 ]; then fail "an image of frame 5 or a video after frame 5 failed"; fi
[ -z "$(scratch_left)" ] || fail "scratch left after the failed run: $(scratch_left)"

# 2. The next run renders only frame 5; every frame is povray's own image,
# the record names the node, and the video has every frame.
run_render --slurm --partition "$cluster_partition" --time 5 --no-gif ramp -- +W8 +H6
[ "$status" -eq 0 ] || { show_run; fail "rendering through Slurm exited $status"; }
grep -q '^rendering 1 of 12 frames$' "$work/stdout" || { show_run; fail "the second run did not render just frame 5"; }
grep -q '^submitted Slurm job [0-9]* (1 task)$' "$work/stdout" || fail "no line names the submitted job"
direct_renders "$folder" ramp 8 6
same_frames "$folder/ramp" "$work/direct"
lines=$(awk 'NF == 10 && $8 == "8x6" && $10 == "slurm:localhost"' ramp.rendered | wc -l)
[ "$lines" -eq 12 ] || { cat ramp.rendered; fail "$lines of 12 record lines name the image and slurm:localhost"; }
facts=$(video_facts ramp.mp4 | grep -E '^(width|height|nb_read_frames)=' | tr '\n' ' ')
[ "$facts" = "width=8 height=6 nb_read_frames=12 " ] || fail "the video: $facts"
[ -z "$(scratch_left)" ] || fail "scratch left after the run: $(scratch_left)"

# 2b. Frames never timed go a task each, in arrays of at most MaxArraySize
# (5) tasks: 5, 5 and 2.
rm -f ramp.rendered ramp_*.png
run_render --slurm --no-video --no-gif --no-plot --no-sheet ramp -- +W8 +H6
[ "$status" -eq 0 ] || { show_run; fail "12 frames in arrays of 5 exited $status"; }
arrays=$(sed -n 's/^submitted Slurm job [0-9]* (\([0-9]*\) tasks*)$/\1/p' "$work/stdout" | tr '\n' ' ')
[ "$arrays" = "5 5 2 " ] || { show_run; fail "12 untimed frames went as arrays of $arrays, not 5 5 2"; }
same_frames "$folder/ramp" "$work/direct"
[ "$(cut -d ' ' -f 1 ramp.rendered | sort -u | wc -l)" -eq 12 ] || fail "not every frame of the split arrays was recorded"

# 2d. Untimed frames with -j 2: a first task a slot, a frame each; the ten
# others wait for the first to land and go as one task a slot, sized by
# its time (these frames are short).
rm -f ramp.rendered ramp_*.png
run_render --slurm -j 2 --no-video --no-gif --no-plot --no-sheet ramp -- +W8 +H6
[ "$status" -eq 0 ] || { show_run; fail "12 untimed frames with -j 2 exited $status"; }
arrays=$(sed -n 's/^submitted Slurm job [0-9]* (\(.*\))$/\1/p' "$work/stdout" | tr '\n' ';')
[ "$arrays" = "2 tasks;2 tasks, 10 frames;" ] ||
  { show_run; fail "12 untimed frames with -j 2 went as '$arrays', not 2 tasks, then 2 of 5 frames"; }
same_frames "$folder/ramp" "$work/direct"
[ "$(cut -d ' ' -f 1 ramp.rendered | sort -u | wc -l)" -eq 12 ] || fail "not every frame of -j 2 was recorded"

# 2c. Timed short frames share tasks (one for the one slot of -j 1, whose
# share is far under a task's 20 s), and each lands as it is made: the last
# of the task (frame 11, the cheapest by the record) is held at a gate,
# while the others of its task are taken and recorded.
awk '{ if ($1 == 11) $9 = "0.001"; else $9 = "0.2"; print }' ramp.rendered >ramp.rendered.new &&
  mv ramp.rendered.new ramp.rendered
rm -f "$work/played/played" "$work/played/go"
PATH=$work/fakes:$PATH FAKE_POVRAY=gate FAKE_FRAME=11 \
  "$render" --slurm -f -j 1 --no-video --no-gif --no-plot --no-sheet ramp -- +W8 +H6 \
  >"$work/stdout" 2>"$work/stderr" </dev/null &
bg=$!
cluster_until 60 test -s "$work/played/played" || fail "frame 11 did not reach its gate within 60 s"
task=$(grep -h '\(^\| \)11$' .meridex-render.*/task-frames-* 2>/dev/null)
# The run reads the queue with a backoff, so the frames made before 11 may
# land a little after 11 reaches its gate: wait for them while 11 is held.
# shellcheck disable=SC2317  # called through cluster_until
others_taken() {
  recorded=$(cut -d ' ' -f 1 ramp.rendered | sort -n | uniq -c | awk '$1 == 2 { print $2 }' | tr '\n' ' ')
  for k in $task; do
    [ "$k" = 11 ] && continue
    case " $recorded" in *" $k "*) ;; *) return 1 ;; esac
  done
}
cluster_until 30 others_taken
: >"$work/played/go"
wait "$bg"
status=$?
bg=''
[ "$status" -eq 0 ] || { show_run; fail "the chunked run exited $status"; }
grep -q '^submitted Slurm job [0-9]* (1 task, 12 frames)$' "$work/stdout" ||
  { show_run; fail "12 timed short frames did not go as 1 task"; }
for k in $task; do
  [ "$k" = 11 ] && continue
  case " $recorded" in *" $k "*) ;; *) fail "frame $k of frame 11's task ($task) was not taken before 11 ended" ;; esac
done
[ "$(echo "$task" | wc -w)" -eq 12 ] || fail "frame 11's task held '$task', not the twelve frames"
same_frames "$folder/ramp" "$work/direct"

# Starts a run in the background with INT at its default (a shell starts
# background jobs with it ignored) and waits until frame 0's task hangs.
start_hanging() {
  rm -f "$work/played/played"
  PATH=$work/fakes:$PATH FAKE_POVRAY=hang FAKE_FRAME=0 setsid env --default-signal=INT \
    "$render" --slurm -f --no-video --no-gif --no-plot ramp -- +W8 +H6 \
    >"$work/stdout" 2>"$work/stderr" </dev/null &
  bg=$!
  cluster_until 30 test -s "$work/played/played" || fail "the hanging task did not start within 30 s"
}

# 3. An interrupt cancels the array: no task stays in the cluster, the
# scratch folder goes, and the frames that finished are kept.
start_hanging
job=$(timeout 10 squeue -h -o %F | sort -u)
kill -INT "$bg"
# The task ignores SIGTERM until Slurm's KillWait is over: not waited for.
gone_within 3 || fail "an interrupted run took more than 3 s"
bg=''
[ "$status" -eq 130 ] || { show_run; fail "an interrupted run: exit status $status, not 130"; }
grep -q '^meridex-render: stopped by SIGINT while rendering; ' "$work/stderr" ||
  { show_run; fail "no message of the stop"; }
# The stop does not wait for the task's KillWait: it goes within seconds.
cluster_until 20 no_tasks || fail "tasks of job $job still in the cluster 20 s after the interrupt: $(tasks_left)"
[ -z "$(scratch_left)" ] || fail "scratch left after the interrupt: $(scratch_left)"

# 3b. A job cancelled from outside is said once, not as a task per frame.
start_hanging
job=$(timeout 10 squeue -h -o %F | sort -u)
timeout 10 scancel "$job"
gone_within 30 || fail "a job cancelled from outside: the run still went on after 30 s"
bg=''
[ "$status" -eq 1 ] || { show_run; fail "a job cancelled from outside: exit status $status, not 1"; }
grep -q "(Slurm job $job was cancelled (State=CANCELLED" "$work/stderr" ||
  { show_run; fail "a job cancelled from outside is not said to be"; }
[ "$(grep -c 'did not render\|did not finish' "$work/stderr")" -le 3 ] ||
  { show_run; fail "a job cancelled from outside: a line per task"; }
cluster_until 20 no_tasks || fail "tasks left after the job was cancelled from outside: $(tasks_left)"

# 4. A SIGKILL leaves the job running; the next run cancels it and removes
# the scratch folder before it renders.
start_hanging
job=$(timeout 10 squeue -h -o %F | sort -u)
kill -KILL "$bg"
wait "$bg" 2>/dev/null
bg=''
[ -n "$(tasks_left)" ] || fail "the killed run's job was not running after the SIGKILL: the case shows nothing"
run_render --slurm --no-video --no-gif --no-plot ramp -- +W8 +H6
[ "$status" -eq 0 ] || { show_run; fail "the run after a SIGKILL exited $status"; }
grep -q "^meridex-render: cancelled Slurm job $job, left by a run that was killed$" "$work/stderr" ||
  { show_run; fail "the run after a SIGKILL did not say it cancelled job $job"; }
no_tasks || fail "tasks left after the run that followed a SIGKILL: $(tasks_left)"
[ -z "$(scratch_left)" ] || fail "scratch left after the run that followed a SIGKILL: $(scratch_left)"

# 4b. A stale-looking folder (its owner note names this machine and a dead
# process, as one carried in an archive may) that names a job of this user
# working elsewhere: the folder goes, the job is not cancelled.
other=$(timeout 10 sbatch --parsable --partition "$cluster_partition" --time 5 --chdir "$work" \
  --output /dev/null --wrap 'sleep 60')
[ -n "$other" ] || fail "the job that must survive was not submitted"
machine=$(head -n 1 /etc/machine-id 2>/dev/null)
mkdir .meridex-render.999999
printf '%s %s %s 999999 1\n' "${machine:--}" "$(cat /proc/sys/kernel/random/boot_id)" \
  "$(readlink /proc/self/ns/pid)" >.meridex-render.999999/owner
printf '%s\n' "$other" >.meridex-render.999999/slurm-job
run_render --no-video --no-gif --no-plot ramp -- +W8 +H6
[ "$status" -eq 0 ] || { show_run; fail "the run beside a forged slurm-job exited $status"; }
[ -n "$(timeout 10 squeue -h -j "$other" -o %i 2>/dev/null)" ] ||
  { show_run; fail "job $other, named by a forged folder, was cancelled"; }
[ -z "$(scratch_left)" ] || fail "the forged stale folder was kept: $(scratch_left)"
timeout 10 scancel "$other"

# 4c. An include edited while frame 0 renders (its povray held at a gate):
# the frames whose files changed go again, with and without -j, and every
# image is povray's own of the edited scene.
edit=$work/edit
copy_case ramp "$edit"
cd "$edit" || exit 1
{
  echo '#include "tint.inc"'
  sed 's/^background .*/background { color rgb @level@ * Tint }/' ramp.pov
} >edited.pov
mv edited.pov ramp.pov
for jobs in '' '-j 2'; do
  what="an include edited while frame 0 rendered${jobs:+ ($jobs)}"
  rm -rf "$work/gate" ramp.rendered ramp_*.png
  mkdir "$work/gate"
  printf '#declare Tint = <1, 0.5, 0.25>;\n' >tint.inc
  # shellcheck disable=SC2086  # no -j, or -j and its count
  PATH=$work/fakes:$PATH FAKE_POVRAY=gate FAKE_FRAME=0 FAKE_DIR=$work/gate setsid "$render" --slurm \
    --partition "$cluster_partition" $jobs --no-video --no-gif --no-plot --no-sheet ramp -- +W8 +H6 \
    >"$work/stdout" 2>"$work/stderr" </dev/null &
  bg=$!
  cluster_until 30 test -s "$work/gate/played" || fail "$what: frame 0 did not start within 30 s"
  printf '#declare Tint = <0.25, 1, 0.5>;\n' >tint.inc
  : >"$work/gate/go"
  gone_within 60 || fail "$what: the run still went on after 60 s"
  bg=''
  [ "$status" -eq 0 ] || { show_run; fail "$what: exit status $status"; }
  direct_renders "$edit" ramp 8 6
  same_frames "$edit/ramp" "$work/direct"
done
cluster_until 20 no_tasks || fail "tasks left after the edited include: $(tasks_left)"

# 4d. Bands: one frame on the two slots of -j 2 goes as two bands of rows,
# each a job, and the joined image is povray's whole render pixel for
# pixel. A stop while the bands run cancels their jobs and keeps no image;
# the next run renders the frame.
bands=$work/bands
copy_case ball "$bands"
cd "$bands" || exit 1
band_options='+W320 +H240 +A0.0 +AM2 +R3'
# shellcheck disable=SC2086  # povray's options, word by word
run_render --slurm --partition "$cluster_partition" -j 2 --no-video --no-gif --no-plot --no-sheet b -- $band_options
[ "$status" -eq 0 ] || { show_run; fail "a banded frame on the cluster: exit status $status"; }
[ "$(grep -c '^submitted Slurm job [0-9]* (rows [0-9]*-[0-9]* of frame 0)$' "$work/stdout")" -eq 2 ] ||
  { show_run; fail "one frame on two slots of the cluster did not go as two bands"; }
# shellcheck disable=SC2086
"$(command -v povray)" +Ib_0.pov "+O$work/whole.png" +FN -D $band_options >/dev/null 2>&1
same_pixels b_0.png "$work/whole.png" || fail "the image joined from bands on the cluster differs from the whole render"
cluster_until 20 no_tasks || fail "tasks left after the banded frame: $(tasks_left)"

rm -rf "$work/gate" b.rendered b_0.png
mkdir "$work/gate"
# shellcheck disable=SC2317  # called through cluster_until
both_bands_run() {
  [ "$(wc -l <"$work/gate/played")" -ge 2 ]
}
# shellcheck disable=SC2086
PATH=$work/fakes:$PATH FAKE_POVRAY=gate FAKE_FRAME=0 FAKE_DIR=$work/gate setsid env --default-signal=INT \
  "$render" --slurm --partition "$cluster_partition" -j 2 --no-video --no-gif --no-plot --no-sheet b -- \
  $band_options >"$work/stdout" 2>"$work/stderr" </dev/null &
bg=$!
cluster_until 30 both_bands_run || fail "the bands did not both start within 30 s"
kill -INT "-$bg"
gone_within 3 || fail "Ctrl-C during bands on the cluster took more than 3 s"
bg=''
[ "$status" -eq 130 ] || { show_run; fail "Ctrl-C during bands on the cluster: exit status $status, not 130"; }
cluster_until 20 no_tasks || fail "band tasks still in the cluster 20 s after the stop: $(tasks_left)"
[ -e b_0.png ] && fail "a stop during bands on the cluster kept an image"
[ -s b.rendered ] && grep -q '^0 ' b.rendered && fail "a stop during bands on the cluster recorded the frame"
[ -z "$(find . -maxdepth 1 -name '.meridex-render.*')" ] || fail "scratch left after the stop during bands"
# shellcheck disable=SC2086
run_render --slurm --partition "$cluster_partition" -j 2 --no-video --no-gif --no-plot --no-sheet b -- $band_options
[ "$status" -eq 0 ] || { show_run; fail "the run after the stop during bands exited $status"; }
same_pixels b_0.png "$work/whole.png" || fail "after the stop during bands, the image differs from the whole render"
cd "$folder" || exit 1

# 5. With slurmd dead (stopped), no task makes progress: Ctrl-C ends the
# run within 3 s, and with --stall the run fails naming where the frames
# were stuck.
# shellcheck disable=SC2016  # expanded when lib.sh's exit trap runs it
cleanup_extra='kill -CONT "$cluster_slurmd_pid" 2>/dev/null; '$cleanup_extra
kill -STOP "$cluster_slurmd_pid"
# shellcheck disable=SC2317  # called through cluster_until
submitted() {
  grep -q '^submitted Slurm job' "$work/stdout"
}
setsid env --default-signal=INT "$render" --slurm -f --no-video --no-gif --no-plot ramp -- +W8 +H6 \
  >"$work/stdout" 2>"$work/stderr" </dev/null &
bg=$!
cluster_until 30 submitted || fail "no job was submitted with slurmd stopped"
sleep 2
kill -INT "-$bg"
gone_within 3 || fail "Ctrl-C with slurmd stopped took more than 3 s"
[ "$status" -eq 130 ] || { show_run; fail "Ctrl-C with slurmd stopped: exit status $status, not 130"; }
bg=''
status=0
timeout 60 "$render" --slurm -f --stall 3 --no-video --no-gif --no-plot ramp -- +W8 +H6 \
  >"$work/stdout" 2>"$work/stderr" </dev/null || status=$?
[ "$status" -eq 1 ] || { show_run; fail "a stalled cluster: exit status $status, not 1"; }
# The node and the queue both stall, holding the same frames: each fails
# once, and the reason is given once for the frame shown.
[ "$(grep -c '^meridex-render: ramp_[0-9]*\.pov did not render (.* made no progress in 3 s, and no other place is left)$' "$work/stderr")" -eq 1 ] ||
  { show_run; fail "a stalled cluster: where the frames were stuck is not named once"; }
grep -q '^meridex-render: 12 of 12 frames did not render (frames 0-11)' "$work/stderr" ||
  { show_run; fail "a stalled cluster: the frames that failed are not counted once"; }
kill -CONT "$cluster_slurmd_pid"
cluster_until 60 no_tasks || fail "tasks left after slurmd came back: $(tasks_left)"

# 6. Every daemon goes, and the helper slurmctld started.
daemons="$cluster_daemons $cluster_helpers"
stop_cluster
for pid in $daemons; do
  ! cluster_alive "$pid" || fail "process $pid of the cluster is still alive after its stop"
done

finish "frames rendered through the test's Slurm cluster are povray's own, failures and stops were clean"
