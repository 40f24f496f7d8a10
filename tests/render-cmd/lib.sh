# Shared by the meridex-render tests; sourced, not run. Reads the two
# arguments every driver takes, checks the tools, makes a scratch folder
# that goes away at exit, and provides the checks.
#
# usage of a driver: DRIVER.sh MERIDEX_RENDER SOURCE_DIR
# shellcheck shell=sh
set -u
if [ $# -lt 2 ]; then
  echo "usage: $0 MERIDEX_RENDER SOURCE_DIR" >&2
  exit 2
fi
case $1 in /*) render=$1 ;; *) render=$(pwd)/$1 ;; esac
source_dir=$(cd "$2" && pwd) || exit 1
fixtures=$source_dir/tests/render-cmd
shift 2

# Every tool the command drives, and those the checks use, by Debian package.
# shellcheck source=tests/tools.sh
. "$source_dir/tests/tools.sh"
need povray:povray parallel:parallel ffmpeg:ffmpeg ffprobe:ffmpeg \
  identify:imagemagick gnuplot:gnuplot-nox sha256sum:coreutils
if [ ! -x "$render" ]; then
  echo "no meridex-render at $render"
  exit 1
fi

work=$(mktemp -d)
cleanup_extra=:
# shellcheck disable=SC2154  # cleanup_extra is set by the driver
trap 'eval "$cleanup_extra"; rm -rf "$work"' EXIT
trap 'exit 1' HUP INT TERM
# GNU parallel keeps notes under $HOME; a scratch home keeps the user's own
# out of the tests.
HOME=$work/home
export HOME
mkdir -p "$HOME"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Ends the driver: one line for a pass, the failures otherwise.
finish() {
  if [ "$failures" -eq 0 ]; then
    echo "ok: $1"
    exit 0
  fi
  echo "$failures check(s) failed"
  exit 1
}

# Runs meridex-render with the arguments given; its output lands in
# $work/stdout and $work/stderr, its exit status in $status. A run still
# going after 200 s is ended (status 124 or 137), within the test's own
# time.
# shellcheck disable=SC2034  # status is read by the drivers
run_render() {
  status=0
  timeout -k 5 200 "$render" "$@" >"$work/stdout" 2>"$work/stderr" </dev/null || status=$?
}

# alive PID: the process is there and has not ended (a zombie has).
alive() {
  state=$(cut -d ' ' -f 3 "/proc/$1/stat" 2>/dev/null) && [ "$state" != Z ]
}

# gone_within SECONDS: the background run $bg ends within SECONDS, or is
# killed with its group and the check fails; status is its exit status.
# shellcheck disable=SC2034,SC2154  # status is read, bg set, by the drivers
gone_within() {
  tenths=0
  while alive "$bg" && [ "$tenths" -lt $(($1 * 10)) ]; do
    sleep 0.1
    tenths=$((tenths + 1))
  done
  kill -KILL "-$bg" 2>/dev/null
  status=0
  wait "$bg" || status=$?
  [ "$tenths" -lt $(($1 * 10)) ]
}

# Shows what the last run printed, for a failure message.
show_run() {
  echo "--- stdout"
  cat "$work/stdout"
  echo "--- stderr"
  cat "$work/stderr"
  echo "---"
}

# Copies an example or fixture folder to $work/NAME (or to $2).
copy_case() {
  if [ -d "$source_dir/examples/$1" ]; then
    cp -R "$source_dir/examples/$1" "${2:-$work/$1}"
  else
    cp -R "$fixtures/$1" "${2:-$work/$1}"
  fi
}

# The pixels of an image as raw 8-bit RGB, whatever its file format.
pixels() {
  convert "$1" -depth 8 rgb:-
}

same_pixels() {
  if [ ! -f "$1" ] || [ ! -f "$2" ]; then
    return 1
  fi
  a=$(pixels "$1" | sha256sum) && b=$(pixels "$2" | sha256sum) && [ "$a" = "$b" ]
}

# Renders SCENE to IMAGE with povray directly, at WIDTH x HEIGHT, in the
# scene's folder: the reference for what meridex-render must produce.
direct_render() {
  (cd "$(dirname "$1")" && povray "+I$(basename "$1")" "+O$2" +FN -D "+W$3" "+H$4" \
    >/dev/null 2>&1)
}

# direct_renders FOLDER ROOT WIDTH HEIGHT renders ROOT_0.pov ... of FOLDER
# (frames of them) with povray directly into $work/direct_0.png ... povray
# spends most of a tiny render waiting, so they run side by side; only they
# are waited for, not a server a driver has started.
direct_renders() {
  pids=''
  k=0
  # shellcheck disable=SC2154  # frames is set by the driver
  while [ "$k" -lt "$frames" ]; do
    direct_render "$1/$2_$k.pov" "$work/direct_$k.png" "$3" "$4" &
    pids="$pids $!"
    k=$((k + 1))
  done
  # shellcheck disable=SC2086  # a list of process ids
  wait $pids
}

# same_frames PREFIX REFERENCE fails for every frame K whose PREFIX_K.png is
# missing or has other pixels than REFERENCE_K.png.
same_frames() {
  k=0
  # shellcheck disable=SC2154  # frames is set by the driver
  while [ "$k" -lt "$frames" ]; do
    same_pixels "$1_$k.png" "$2_$k.png" || fail "'$1_$k.png' is missing or differs from $2_$k.png"
    k=$((k + 1))
  done
}

# One line per video stream property: codec_name=, width=, ... nb_read_frames=.
video_facts() {
  ffprobe -v error -select_streams v:0 -count_frames \
    -show_entries stream=codec_name,pix_fmt,width,height,nb_read_frames,r_frame_rate \
    -of default=noprint_wrappers=1 "$1"
}

gif_frames() {
  identify "$1" 2>/dev/null | wc -l
}

# Inode and modification time of every image NAME_k.png, k < COUNT, one a
# line: a frame that was rendered again gets a new file.
image_stamps() {
  k=0
  while [ "$k" -lt "$2" ]; do
    stat -c "$k %i %y" "$1_$k.png" 2>/dev/null || echo "$k missing"
    k=$((k + 1))
  done
}

# The frame numbers whose stamps differ between two image_stamps outputs.
changed_frames() {
  printf '%s\n' "$1" >"$work/stamps.a"
  printf '%s\n' "$2" >"$work/stamps.b"
  paste -d '|' "$work/stamps.a" "$work/stamps.b" |
    awk -F '|' '$1 != $2 { split($2, f, " "); printf "%s%s", sep, f[1]; sep = " " }'
}

# start_sshd starts an sshd of the test's own on 127.0.0.1 at an unprivileged
# port, with host and user keys made in the scratch folder and a
# configuration of its own (nothing of ~/.ssh is read or written). It sets
# keys (that folder, with the sshd's log in sshd.log), port and
# ssh_command, an ssh that reaches it as the host meridex-test. Lines in
# sshd_extra, when set, are added to the sshd's configuration. The sshd is
# stopped by its process id at exit.
start_sshd() {
  need ssh:openssh-client ssh-keygen:openssh-client rsync:rsync timeout:coreutils
  sshd=$(command -v sshd 2>/dev/null || echo /usr/sbin/sshd)
  if [ ! -x "$sshd" ]; then
    echo "sshd not found: install the Debian package openssh-server (scripts/install-deps does)"
    exit 1
  fi
  user=$(id -un)
  keys=$work/sshd
  mkdir -p "$keys"
  if ! ssh-keygen -q -t ed25519 -N '' -C meridex-test-host -f "$keys/host_key" ||
      ! ssh-keygen -q -t ed25519 -N '' -C meridex-test-user -f "$keys/user_key" ||
      ! cp "$keys/user_key.pub" "$keys/authorized_keys"; then
    echo "FAIL: ssh-keygen could not make the test keys"
    exit 1
  fi
  sshd_pid=''
  # shellcheck disable=SC2016  # expanded when the exit trap runs it
  cleanup_extra=$cleanup_extra'
    [ -z "$sshd_pid" ] || { kill "$sshd_pid" 2>/dev/null; wait "$sshd_pid" 2>/dev/null; }'

  # A few ports are tried in case one is taken; each start waits at most 10 s.
  started=0
  attempt=0
  while [ "$attempt" -lt 6 ] && [ "$started" -eq 0 ]; do
    attempt=$((attempt + 1))
    port=$(shuf -i 20000-60999 -n 1)
    sshd_configure "$port"
    : >"$keys/sshd.log"
    "$sshd" -D -f "$keys/sshd_config" -E "$keys/sshd.log" &
    sshd_pid=$!
    tries=0
    while [ "$tries" -lt 50 ]; do
      # A child that has exited stays a zombie until waited for, and a zombie
      # still answers kill -0: its state in /proc tells the difference.
      if ! kill -0 "$sshd_pid" 2>/dev/null ||
          [ "$(cut -d ' ' -f 3 "/proc/$sshd_pid/stat" 2>/dev/null)" = Z ]; then
        wait "$sshd_pid" 2>/dev/null
        sshd_pid=''
        break
      fi
      if timeout 10 ssh -F "$keys/ssh_config" meridex-test true 2>/dev/null; then
        started=1
        break
      fi
      sleep 0.2
      tries=$((tries + 1))
    done
    if [ "$started" -eq 0 ]; then
      [ -z "$sshd_pid" ] || { kill "$sshd_pid"; wait "$sshd_pid" 2>/dev/null; sshd_pid=''; }
      # As root, sshd wants its privilege separation folder, which a machine
      # that never ran the sshd service lacks.
      # (sshd ends its log lines with a carriage return.)
      privsep=$(tr -d '\r' <"$keys/sshd.log" |
        sed -n 's/^.*Missing privilege separation directory: *//p' | head -n 1)
      if [ -n "$privsep" ] && [ "$(id -u)" -eq 0 ] && [ ! -d "$privsep" ]; then
        mkdir -m 0755 "$privsep" || { echo "FAIL: cannot make $privsep for sshd"; exit 1; }
        echo "made sshd's privilege separation folder $privsep"
        attempt=$((attempt - 1))
      elif ! grep -q 'Address already in use' "$keys/sshd.log"; then
        break
      fi
    fi
  done
  if [ "$started" -eq 0 ]; then
    echo "FAIL: the test's own sshd on 127.0.0.1 could not be started or reached; its log:"
    cat "$keys/sshd.log"
    exit 1
  fi
  echo "sshd $sshd_pid on 127.0.0.1:$port"
  # shellcheck disable=SC2034  # read by the drivers
  ssh_command="ssh -F $keys/ssh_config"
}

# Writes the sshd and ssh configurations for port $1.
sshd_configure() {
  cat >"$keys/sshd_config" <<CONFIG
Port $1
ListenAddress 127.0.0.1
HostKey $keys/host_key
AuthorizedKeysFile $keys/authorized_keys
PidFile $keys/sshd.pid
AllowUsers $user
PermitRootLogin prohibit-password
PubkeyAuthentication yes
AuthenticationMethods publickey
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
UseDNS no
PrintMotd no
MaxStartups 64
MaxSessions 64
LogLevel VERBOSE
${sshd_extra:-}
CONFIG
  printf '[127.0.0.1]:%s %s\n' "$1" "$(cut -d' ' -f1,2 "$keys/host_key.pub")" >"$keys/known_hosts"
  ssh_host meridex-test "$1" >"$keys/ssh_config"
}

# ssh_host NAME PORT [OPTION...]: an ssh configuration block naming the
# test's sshd on 127.0.0.1:PORT as NAME, with the test's own keys and
# nothing asked; the options are added to it.
ssh_host() {
  host_name=$1
  host_port=$2
  shift 2
  cat <<CONFIG
Host $host_name
  HostName 127.0.0.1
  Port $host_port
  User $user
  IdentityFile $keys/user_key
  IdentitiesOnly yes
  UserKnownHostsFile $keys/known_hosts
  GlobalKnownHostsFile /dev/null
  StrictHostKeyChecking yes
  BatchMode yes
  ConnectTimeout 10
  LogLevel ERROR
CONFIG
  for option; do echo "  $option"; done
}
