# A batch cluster of one node for the tests; sourced, not run.
#
# start_cluster DIR starts, in the calling shell, a munged, a slurmctld and
# a slurmd that listen on 127.0.0.1 only, at ports chosen for the run, with
# a munge key, a slurm.conf and every state, spool, pid and log file of
# their own under DIR (made if missing). Nothing under /etc is read: the
# client commands find the cluster through SLURM_CONF, which start_cluster
# exports, and the munge socket is named in that file. It returns once the
# node is idle, or 1, having said why and stopped what it started, after
# at most about $cluster_wait seconds (30 unless set).
#
# stop_cluster cancels the jobs still in the cluster, then stops each
# daemon by its process id: TERM, and KILL if it is still there after
# 10 s. It removes no file. It does nothing when no cluster runs, so an
# exit trap may call it again.
#
# With cluster_nodes=2 set before start_cluster, the partition has two
# nodes of one processor each, "first" and "second", so that tasks spread:
# each a slurmd of its own (cluster_slurmd_pid, cluster_slurmd2_pid) on
# ports next to each other.
#
# After start_cluster: cluster_partition names the partition of the node,
# cluster_cpus its processors, cluster_daemons the process ids of munged,
# slurmctld and slurmd (and the second slurmd), cluster_helpers those of
# the processes slurmctld started for itself. cluster_logs shows the ends of the daemons' logs;
# cluster_alive PID tells whether a process still runs; cluster_until
# SECONDS COMMAND... waits, at most SECONDS, for COMMAND to succeed.
#
# The daemons run as the calling user; the jobs run as that user too. The
# library's own variables all begin with cluster_, so that a driver's are
# left alone.
# shellcheck shell=sh

cluster_wait=${cluster_wait:-30}
# Lines a driver adds to slurm.conf before start_cluster (e.g. a small
# MaxArraySize).
cluster_config_extra=${cluster_config_extra:-}
cluster_partition=render
cluster_daemons=''
cluster_helpers=''
cluster_dir=''
cluster_munged=''
cluster_ctld=''
cluster_slurmd=''
cluster_nodes=${cluster_nodes:-1}
cluster_slurmd2_pid=''

# A process that has exited but is not yet waited for is a zombie, which
# still answers kill -0: its state in /proc tells the difference. The state
# follows the command name, which may hold spaces, in parentheses.
cluster_alive() {
  kill -0 "$1" 2>/dev/null || return 1
  cluster_state=$(sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null | cut -d ' ' -f 1)
  [ -n "$cluster_state" ] && [ "$cluster_state" != Z ]
}

# cluster_tool NAME prints the path of a program; Debian's PATH for users
# other than root lacks /usr/sbin, where the daemons are.
cluster_tool() {
  command -v "$1" 2>/dev/null && return 0
  [ -x "/usr/sbin/$1" ] && echo "/usr/sbin/$1" && return 0
  echo "$1 not found: install the Debian package $2 (scripts/install-deps does)" >&2
  return 1
}

# The daemons' own logs, or what they printed before they opened them.
cluster_logs() {
  [ -n "$cluster_dir" ] || return 0
  for cluster_name in munged slurmctld slurmd slurmd-first slurmd-second; do
    cluster_file=$cluster_dir/$cluster_name.log
    [ -s "$cluster_file" ] || cluster_file=$cluster_dir/$cluster_name.out
    [ -f "$cluster_file" ] || continue
    echo "--- $cluster_file"
    tail -n 40 "$cluster_file"
  done
  echo "---"
}

# cluster_stop_pid PID sends TERM, then KILL after 10 s, and reaps the
# process if it is a child of this shell.
cluster_stop_pid() {
  [ -n "$1" ] || return 0
  kill "$1" 2>/dev/null
  cluster_tries=0
  while cluster_alive "$1" && [ "$cluster_tries" -lt 50 ]; do
    sleep 0.2
    cluster_tries=$((cluster_tries + 1))
  done
  if cluster_alive "$1"; then
    echo "process $1 ignored TERM for 10 s: killed"
    kill -9 "$1" 2>/dev/null
  fi
  wait "$1" 2>/dev/null
  return 0
}

# The processes whose parent is PID: slurmctld runs a helper of its own
# that must go with it.
cluster_children() {
  cat /proc/[0-9]*/stat 2>/dev/null |
    awk -v parent="$1" '{ pid = $1; sub(/^.*\) /, ""); if ($2 == parent) print pid }'
}

# cluster_until SECONDS COMMAND... runs COMMAND every 0.2 s until it
# succeeds (0), one of the daemons dies (2) or the time is up (1). A
# client asking a controller that is not there waits for it, so the daemons
# are looked at first.
cluster_until() {
  cluster_deadline=$(($(date +%s) + $1))
  shift
  while :; do
    for cluster_pid in $cluster_daemons; do
      cluster_alive "$cluster_pid" || return 2
    done
    "$@" && return 0
    [ "$(date +%s)" -lt "$cluster_deadline" ] || return 1
    sleep 0.2
  done
}

cluster_munge_up() {
  "$cluster_munge" -n -S "$cluster_dir/munge/socket" >/dev/null 2>&1
}

cluster_node_idle() {
  if [ "$cluster_nodes" -eq 2 ]; then
    [ "$(timeout 5 sinfo -h -N -o %T 2>/dev/null | tr '\n' ' ')" = "idle idle " ]
    return
  fi
  [ "$(timeout 5 sinfo -h -n localhost -o %T 2>/dev/null)" = idle ]
}

# Writes the slurm.conf for controller port $1 and node port $2. Two
# nodes on one machine each need a port, spool, pid and log file of their
# own (%n: the node's name).
cluster_configure() {
  cluster_user=$(id -un)
  cluster_own=''
  cluster_node_lines="NodeName=localhost NodeAddr=127.0.0.1 CPUs=$cluster_cpus State=UNKNOWN
PartitionName=$cluster_partition Nodes=localhost Default=YES MaxTime=INFINITE State=UP"
  if [ "$cluster_nodes" -eq 2 ]; then
    cluster_own=-%n
    cluster_node_lines="NodeName=first NodeHostname=localhost NodeAddr=127.0.0.1 Port=$2 CPUs=1 State=UNKNOWN
NodeName=second NodeHostname=localhost NodeAddr=127.0.0.1 Port=$(($2 + 1)) CPUs=1 State=UNKNOWN
PartitionName=$cluster_partition Nodes=first,second Default=YES MaxTime=INFINITE State=UP"
  fi
  cat >"$cluster_dir/slurm.conf" <<EOF
ClusterName=meridextest
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=$1
SlurmdPort=$2
# Bind to the addresses named here, not to every interface.
CommunicationParameters=NoInAddrAny,NoCtldInAddrAny
SlurmUser=$cluster_user
SlurmdUser=$cluster_user
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$cluster_dir/munge/socket
StateSaveLocation=$cluster_dir/state
SlurmdSpoolDir=$cluster_dir/spool$cluster_own
SlurmctldPidFile=$cluster_dir/slurmctld.pid
SlurmdPidFile=$cluster_dir/slurmd$cluster_own.pid
SlurmctldLogFile=$cluster_dir/slurmctld.log
SlurmdLogFile=$cluster_dir/slurmd$cluster_own.log
PlugStackConfig=$cluster_dir/plugstack.conf
# Processes are tracked by their parents, not by cgroups, which a sandbox
# may not offer; no accounting, mail or MPI.
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MailProg=/bin/true
MpiDefault=none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerType=sched/builtin
ReturnToService=2
# A cancelled task gets KILL 5 s after TERM; finished jobs stay visible to
# scontrol for 5 minutes.
KillWait=5
MinJobAge=300
$cluster_node_lines
$cluster_config_extra
EOF
}

start_cluster() {
  if [ -n "$cluster_daemons" ]; then
    echo "start_cluster: a cluster already runs"
    return 1
  fi
  cluster_munged=$(cluster_tool munged munge) &&
    cluster_munge=$(cluster_tool munge munge) &&
    cluster_ctld=$(cluster_tool slurmctld slurm-wlm) &&
    cluster_slurmd=$(cluster_tool slurmd slurm-wlm) &&
    cluster_tool sinfo slurm-client >/dev/null &&
    cluster_tool timeout coreutils >/dev/null || return 1
  mkdir -p "$1" || return 1
  cluster_dir=$(cd "$1" && pwd) || return 1
  cluster_started=$(date +%s.%N)
  # A unix socket's path is limited to 108 bytes.
  if [ "${#cluster_dir}" -gt 90 ]; then
    echo "start_cluster: the path $cluster_dir is too long for the munge socket"
    return 1
  fi
  # Settings of another cluster in the environment (a partition, a cluster
  # name, a job's own variables) would steer the client commands away.
  for cluster_name in $(env | sed -n 's/^\(S[A-Z]*_[A-Za-z0-9_]*\)=.*/\1/p'); do
    case $cluster_name in SLURM_* | SBATCH_* | SQUEUE_* | SINFO_* | SCANCEL_* | SCONTROL_*) unset "$cluster_name" ;; esac
  done
  cluster_cpus=$(getconf _NPROCESSORS_ONLN 2>/dev/null || echo 1)
  mkdir -p "$cluster_dir/state" "$cluster_dir/spool" || return 1
  # munged wants everyone to reach its socket's folder; DIR is the
  # caller's and may be private, which --force lets pass.
  mkdir -p "$cluster_dir/munge" && chmod 0755 "$cluster_dir/munge" || return 1
  rm -f "$cluster_dir/munge/key"
  if command -v mungekey >/dev/null 2>&1 || [ -x /usr/sbin/mungekey ]; then
    "$(cluster_tool mungekey munge)" -c -k "$cluster_dir/munge/key" >/dev/null 2>&1
  else
    (umask 077 && dd if=/dev/urandom of="$cluster_dir/munge/key" bs=1024 count=1 2>/dev/null)
  fi
  if [ ! -s "$cluster_dir/munge/key" ]; then
    echo "start_cluster: no munge key could be made"
    return 1
  fi
  "$cluster_munged" -F -f -S "$cluster_dir/munge/socket" --key-file="$cluster_dir/munge/key" \
    --pid-file="$cluster_dir/munge/munged.pid" --seed-file="$cluster_dir/munge/seed" \
    >"$cluster_dir/munged.log" 2>&1 &
  cluster_daemons=$!
  if ! cluster_until 10 cluster_munge_up; then
    echo "start_cluster: munged did not answer on its socket within 10 s"
    cluster_logs
    stop_cluster >/dev/null
    return 1
  fi

  SLURM_CONF=$cluster_dir/slurm.conf
  export SLURM_CONF
  # A few pairs of ports are tried in case one is taken.
  cluster_attempt=0
  while :; do
    cluster_attempt=$((cluster_attempt + 1))
    cluster_ctld_port=$(shuf -i 20000-60999 -n 1)
    cluster_slurmd_port=$(shuf -i 20000-60999 -n 1)
    case $cluster_ctld_port in "$cluster_slurmd_port" | "$((cluster_slurmd_port + 1))") continue ;; esac
    cluster_configure "$cluster_ctld_port" "$cluster_slurmd_port"
    rm -f "$cluster_dir/slurmctld.log" "$cluster_dir/slurmd.log"
    # In the foreground a daemon writes its log to stderr as well.
    "$cluster_ctld" -D >"$cluster_dir/slurmctld.out" 2>&1 &
    cluster_ctld_pid=$!
    # The node registers itself again and again until the controller
    # answers: the two may start together.
    cluster_first=localhost
    [ "$cluster_nodes" -ne 2 ] || cluster_first=first
    "$cluster_slurmd" -D -N "$cluster_first" >"$cluster_dir/slurmd.out" 2>&1 &
    cluster_slurmd_pid=$!
    cluster_daemons="$cluster_daemons $cluster_ctld_pid $cluster_slurmd_pid"
    if [ "$cluster_nodes" -eq 2 ]; then
      "$cluster_slurmd" -D -N second >"$cluster_dir/slurmd-second.out" 2>&1 &
      cluster_slurmd2_pid=$!
      cluster_daemons="$cluster_daemons $cluster_slurmd2_pid"
    fi
    cluster_until "$cluster_wait" cluster_node_idle
    cluster_result=$?
    cluster_helpers=$(cluster_children "$cluster_ctld_pid")
    if [ "$cluster_result" -eq 0 ]; then
      echo "cluster up in $(echo "$cluster_started $(date +%s.%N)" |
        awk '{ printf "%.1f", $2 - $1 }') s (controller at 127.0.0.1:$cluster_ctld_port, node at 127.0.0.1:$cluster_slurmd_port)"
      return 0
    fi
    cluster_stop_pid "$cluster_slurmd2_pid"
    cluster_stop_pid "$cluster_slurmd_pid"
    cluster_stop_pid "$cluster_ctld_pid"
    for cluster_pid in $cluster_helpers; do
      cluster_alive "$cluster_pid" && cluster_stop_pid "$cluster_pid"
    done
    cluster_helpers=''
    cluster_daemons=${cluster_daemons%% *}
    if [ "$cluster_result" -eq 2 ] && [ "$cluster_attempt" -lt 5 ] &&
        grep -q 'Address already in use' "$cluster_dir/slurmctld.out" "$cluster_dir"/slurmd*.out; then
      echo "start_cluster: port $cluster_ctld_port or $cluster_slurmd_port is taken; trying others"
      continue
    fi
    if [ "$cluster_result" -eq 1 ]; then
      echo "start_cluster: the node was not idle within $cluster_wait s"
    else
      echo "start_cluster: a daemon ended while the cluster started"
    fi
    cluster_logs
    stop_cluster >/dev/null
    return 1
  done
}

stop_cluster() {
  [ -n "$cluster_daemons" ] || return 0
  # shellcheck disable=SC2086  # a list of process ids
  set -- $cluster_daemons
  if [ $# -ge 3 ]; then
    if cluster_alive "$2"; then
      # A job left behind would go on running once its daemons are gone.
      cluster_jobs=$(timeout 10 squeue -h -o %F 2>/dev/null | sort -u)
      if [ -n "$cluster_jobs" ]; then
        # shellcheck disable=SC2086  # a list of job ids
        timeout 10 scancel $cluster_jobs
        cluster_until 20 cluster_no_jobs ||
          echo "stop_cluster: jobs still listed 20 s after they were cancelled: $cluster_jobs"
      fi
      cluster_helpers="$cluster_helpers $(cluster_children "$2")"
    fi
    [ $# -lt 4 ] || cluster_stop_pid "$4"
    cluster_stop_pid "$3"
    cluster_stop_pid "$2"
    for cluster_pid in $cluster_helpers; do
      cluster_alive "$cluster_pid" && cluster_stop_pid "$cluster_pid"
    done
  fi
  cluster_stop_pid "$1"
  cluster_daemons=''
}

cluster_no_jobs() {
  cluster_out=$(timeout 10 squeue -h -o %i 2>/dev/null) && [ -z "$cluster_out" ]
}
