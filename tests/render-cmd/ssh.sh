#!/bin/sh
# Rendering on another machine for real: the test starts its own sshd on
# 127.0.0.1 at an unprivileged port, with host and user keys made in its
# scratch folder and a configuration of its own (nothing of ~/.ssh is read
# or written), and renders through meridex-render -S. The scene includes a
# file from a folder shipped with -i, so a frame renders only if that came
# along. Checked: the images that came back are povray's own render of each
# frame, the sshd saw the logins, and the remote side holds nothing of the
# run afterwards. The root's folder, and in the second run the root itself,
# have awkward names. The sshd is stopped by its process id at exit.
#
# usage: ssh.sh MERIDEX_RENDER SOURCE_DIR
# shellcheck source=tests/render-cmd/lib.sh
. "$(dirname "$0")/lib.sh"

need ssh:openssh-client ssh-keygen:openssh-client rsync:rsync timeout:coreutils
sshd=$(command -v sshd 2>/dev/null || echo /usr/sbin/sshd)
if [ ! -x "$sshd" ]; then
  echo "sshd not found: install the Debian package openssh-server (scripts/install-deps does)"
  exit 1
fi

user=$(id -un)
remote_home=$(getent passwd "$user" | cut -d: -f6)
[ -d "$remote_home" ] || { echo "FAIL: $user has no home folder for the ssh side to work in"; exit 1; }
# What the run leaves on the remote side is told from what was there before.
leftovers() {
  find "$remote_home" -maxdepth 1 \( -name '.meridex-render.*' -o -name pwned \) | sort
}
leftovers >"$work/remote.before"

keys=$work/sshd
mkdir -p "$keys"
if ! ssh-keygen -q -t ed25519 -N '' -C meridex-test-host -f "$keys/host_key" ||
    ! ssh-keygen -q -t ed25519 -N '' -C meridex-test-user -f "$keys/user_key" ||
    ! cp "$keys/user_key.pub" "$keys/authorized_keys"; then
  echo "FAIL: ssh-keygen could not make the test keys"
  exit 1
fi

# Writes the sshd and ssh configurations for port $1.
configure() {
  cat >"$keys/sshd_config" <<EOF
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
EOF
  printf '[127.0.0.1]:%s %s\n' "$1" "$(cut -d' ' -f1,2 "$keys/host_key.pub")" >"$keys/known_hosts"
  cat >"$keys/ssh_config" <<EOF
Host meridex-test
  HostName 127.0.0.1
  Port $1
  User $user
  IdentityFile $keys/user_key
  IdentitiesOnly yes
  UserKnownHostsFile $keys/known_hosts
  GlobalKnownHostsFile /dev/null
  StrictHostKeyChecking yes
  BatchMode yes
  ConnectTimeout 10
  LogLevel ERROR
EOF
}

sshd_pid=''
# shellcheck disable=SC2016,SC2034  # expanded when lib.sh's exit trap runs it
cleanup_extra='
  [ -z "$sshd_pid" ] || { kill "$sshd_pid" 2>/dev/null; wait "$sshd_pid" 2>/dev/null; }
  leftovers | comm -13 "$work/remote.before" - | while IFS= read -r left; do rm -rf "$left"; done'

# A few ports are tried in case one is taken; each start waits at most 10 s.
started=0
attempt=0
while [ "$attempt" -lt 6 ] && [ "$started" -eq 0 ]; do
  attempt=$((attempt + 1))
  port=$(shuf -i 20000-60999 -n 1)
  configure "$port"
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

# The scene reads its colour from a file in a shipped folder.
weird="it's a \$HOME \$(touch pwned) dir"
folder=$work/$weird
copy_case ramp "$folder"
mkdir "$folder/look dir"
printf '#declare Tint = <1, 0.5, 0.25>;\n' >"$folder/look dir/tint's.inc"
sed 's/^background .*/#include "look dir\/tint'"'"'s.inc"\nbackground { color rgb @level@ * Tint }/' \
  "$folder/ramp.pov" >"$folder/tinted.pov"
mv "$folder/tinted.pov" "$folder/ramp.pov"
frames=12
ssh_command="ssh -F $keys/ssh_config"

# 1. Every frame on the other "machine".
cd "$work" || exit 1
run_render -S meridex-test --ssh "$ssh_command" -i "look dir" --no-gif "$weird/ramp" -- +W8 +H6
[ "$status" -eq 0 ] || { show_run; cat "$keys/sshd.log"; fail "rendering through ssh exited $status"; }
logins=$(grep -c 'Accepted publickey' "$keys/sshd.log")
[ "$logins" -gt 1 ] || fail "the sshd saw $logins logins: the frames were not rendered through it"
direct_renders "$folder" ramp 8 6
same_frames "$folder/ramp" "$work/direct"
[ -s "$folder/ramp.mp4" ] || fail "no video after rendering through ssh"

# 2. An awkward root name, shared between this machine and the other one.
cd "$folder" || exit 1
root="a b'c \$HOME;x=y"
cp -- ramp.pov "$root.pov"
cp -- ramp.var "$root.var"
run_render -S ":,meridex-test" --ssh "$ssh_command" -i "look dir" --no-video --no-gif -- "$root" -- +W8 +H6
[ "$status" -eq 0 ] || { show_run; fail "root '$root' through ssh exited $status"; }
same_frames "./$root" ramp

left=$(leftovers | comm -13 "$work/remote.before" -)
[ -z "$left" ] || fail "left on the remote side: $left"
found=$(find "$work" -name pwned -o -name '.meridex-render.*')
[ -z "$found" ] || fail "left here: $found"

finish "frames rendered through the test's sshd came back right, and the remote side was cleaned up"
