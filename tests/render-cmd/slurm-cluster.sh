#!/bin/sh
# The batch cluster the render tests start for themselves does what they
# rely on: a job array whose tasks each write their own file in a shared
# folder, a failing task whose exit status reaches the one who waited for
# it, a running array that scancel ends, processes and all, within a bound,
# and a stop that leaves none of its daemons behind.
#
# usage: slurm-cluster.sh MERIDEX_RENDER SOURCE_DIR
# shellcheck source=tests/render-cmd/lib.sh
. "$(dirname "$0")/lib.sh"
# shellcheck source=tests/render-cmd/slurm-lib.sh
. "$fixtures/slurm-lib.sh"

need sbatch:slurm-client squeue:slurm-client scontrol:slurm-client \
  scancel:slurm-client timeout:coreutils

# shellcheck disable=SC2034  # run by lib.sh's exit trap
cleanup_extra=stop_cluster
start_cluster "$work/cluster" || { echo "FAIL: the cluster did not start"; exit 1; }

# The states of a job's records, one a line; an array's tasks that have
# not started share one record.
job_states() {
  timeout 10 scontrol show job "$1" 2>/dev/null | sed -n 's/^ *JobState=\([A-Z_]*\) .*/\1/p'
}

# Whether every record of a job has reached a final state.
# shellcheck disable=SC2317  # run by cluster_until
job_over() {
  states=$(job_states "$1")
  [ -n "$states" ] &&
    ! printf '%s\n' "$states" | grep -qE '^(PENDING|CONFIGURING|RUNNING|COMPLETING|SUSPENDED|REQUEUED|RESIZING)$'
}

shared="$work/shared folder"
mkdir "$shared"
# The folder reaches the tasks as an argument, as it is, spaces and all.
cat >"$work/task.sh" <<'EOF'
#!/bin/sh
printf 'task %s of %s\n' "$SLURM_ARRAY_TASK_ID" "$SLURM_ARRAY_JOB_ID" >"$1/$SLURM_ARRAY_TASK_ID"
EOF

# 1. A job array of four tasks, waited for.
status=0
job=$(timeout 60 sbatch --parsable --wait --array=0-3 --time=2 -o "$work/array_%a.log" \
  "$work/task.sh" "$shared") || status=$?
[ "$status" -eq 0 ] || fail "sbatch --wait of the array exited $status"
for k in 0 1 2 3; do
  content=$(cat "$shared/$k" 2>/dev/null)
  [ "$content" = "task $k of $job" ] ||
    fail "task $k of job '$job' left '$content' in its file"
done
left=$(cd "$shared" && find . -type f ! -name '[0-3]' | sort)
[ -z "$left" ] || fail "files no task should have written: $left"
states=$(job_states "$job" | sort | uniq -c | awk '{ print $1, $2 }')
[ "$states" = "4 COMPLETED" ] || fail "the array's tasks ended as: $states"

# 2. A task that fails: its status comes back through sbatch --wait, and
# the controller keeps it.
status=0
job=$(timeout 60 sbatch --parsable --wait --time=2 -o /dev/null --wrap 'exit 3') || status=$?
[ "$status" -eq 3 ] || fail "sbatch --wait of a job that exits 3 exited $status"
record=$(timeout 10 scontrol show job "$job")
printf '%s\n' "$record" | grep -q ' JobState=FAILED ' ||
  fail "a job that exits 3 is not FAILED: $record"
printf '%s\n' "$record" | grep -q ' ExitCode=3:0' ||
  fail "a job that exits 3 does not show exit code 3: $record"

# Whether a task of the long array below has started.
# shellcheck disable=SC2317  # run by cluster_until
running() {
  set -- "$shared"/pid.*
  [ -s "$1" ]
}

# 3. A long array, cancelled while its first tasks run. Each task's process
# id is kept so that its end can be seen.
cat >"$work/long.sh" <<'EOF'
#!/bin/sh
echo $$ >"$1/pid.$SLURM_ARRAY_TASK_ID"
exec sleep 300
EOF
job=$(timeout 10 sbatch --parsable --array=0-7 --time=5 -o /dev/null "$work/long.sh" "$shared")
if [ -z "$job" ]; then
  fail "the long array was not submitted"
else
  cluster_until 30 running || fail "no task of the long array started within 30 s"
  pids=$(cat "$shared"/pid.* 2>/dev/null)
  cancelled=$(date +%s)
  timeout 10 scancel "$job" || fail "scancel $job exited $?"
  cluster_until 20 job_over "$job" || fail "the cancelled array's tasks did not end within 20 s"
  echo "the cancelled array ended in $(($(date +%s) - cancelled)) s"
  states=$(job_states "$job" | sort -u)
  [ "$states" = CANCELLED ] || fail "the cancelled array's tasks ended as: $states"
  for pid in $pids; do
    ! cluster_alive "$pid" || fail "process $pid of a cancelled task still runs"
  done
fi

# 4. Every daemon goes, and the helper slurmctld started.
daemons="$cluster_daemons $cluster_helpers"
stop_cluster
for pid in $daemons; do
  ! cluster_alive "$pid" || fail "process $pid of the cluster is still alive after its stop"
done

finish "the test's cluster ran a job array, reported a failure, cancelled an array and stopped"
