#!/bin/sh
# A stalled node on a Slurm cluster of two nodes, private to the test on
# 127.0.0.1 (slurm-lib.sh with cluster_nodes=2): with the second node's
# slurmd stopped, the tasks Slurm gives it make no progress; the run names
# the node, cancels its tasks and submits their frames again without it,
# and ends well with every image povray's own, rendered and recorded on
# the node that works.
#
# usage: slurm-handoff.sh MERIDEX_RENDER SOURCE_DIR
# shellcheck source=tests/render-cmd/lib.sh
. "$(dirname "$0")/lib.sh"
# shellcheck source=tests/render-cmd/slurm-lib.sh
. "$fixtures/slurm-lib.sh"

need sbatch:slurm-client squeue:slurm-client scontrol:slurm-client \
  scancel:slurm-client sinfo:slurm-client timeout:coreutils

# shellcheck disable=SC2016,SC2034  # expanded when lib.sh's exit trap runs it
cleanup_extra='[ -z "$cluster_slurmd2_pid" ] || kill -CONT "$cluster_slurmd2_pid" 2>/dev/null; stop_cluster'
cluster_nodes=2
start_cluster "$work/cluster" || { echo "FAIL: the cluster did not start"; exit 1; }

copy_case ramp "$work/ramp"
cd "$work/ramp" || exit 1
frames=12

kill -STOP "$cluster_slurmd2_pid"
status=0
timeout 120 "$render" --slurm --partition "$cluster_partition" --stall 5 --no-video --no-gif --no-plot ramp \
  -- +W8 +H6 >"$work/stdout" 2>"$work/stderr" </dev/null || status=$?
[ "$status" -eq 0 ] || { show_run; fail "a stalled node beside a working one: exit status $status, not 0"; }
grep -q '^meridex-render: slurm:second made no progress in 5 s; its [0-9]* frames\{0,1\} go[es]* to the other places$' \
  "$work/stderr" || { show_run; fail "the stalled node is not named"; }
if grep -q 'slurm:first made no progress\|did not render' "$work/stderr"; then
  show_run
  fail "the working node was taken for a stalled one, or a frame failed"
fi
direct_renders "$work/ramp" ramp 8 6
same_frames "$work/ramp/ramp" "$work/direct"
lines=$(awk 'NF == 10 && $8 == "8x6" && $10 == "slurm:first"' ramp.rendered | wc -l)
[ "$lines" -eq 12 ] || { cat ramp.rendered; fail "$lines of 12 record lines name the image and slurm:first"; }
[ -z "$(find . -maxdepth 1 -name '.meridex-render.*')" ] || fail "scratch left after the run"

# The stalled node's tasks were cancelled (Slurm lists them as COMPLETING
# while the node is silent, and a while after); nothing else is left.
left=$(timeout 10 squeue -h -o '%T %N' 2>/dev/null | grep -v '^COMPLETING second$')
[ -z "$left" ] || fail "tasks left after the run, besides those cancelled on the stalled node: $left"

kill -CONT "$cluster_slurmd2_pid"
cluster_slurmd2_pid=''
stop_cluster

finish "a stalled Slurm node's frames were rendered on the other node, and the node was named"
