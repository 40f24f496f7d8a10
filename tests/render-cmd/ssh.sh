#!/bin/sh
# Rendering on another machine for real: the test starts its own sshd on
# 127.0.0.1 at an unprivileged port, with host and user keys made in its
# scratch folder and a configuration of its own (nothing of ~/.ssh is read
# or written), and renders through meridex-render -S. The scene includes a
# file from a folder (sent as an include, then with -i), so a frame renders
# only if that came along. Checked: the images that came back are povray's own render of each
# frame, the sshd saw one login a run, and the remote side holds nothing of the
# run afterwards. The root's folder, and in the second run the root itself,
# have awkward names. A machine whose home cannot be written is reported
# once for all frames, and one that stalls is left. An include edited
# mid-run reaches the frames started after it. One frame on two slots there
# is rendered in bands of rows, equal to the whole render; a stop during a
# band ends povray there. The sshd is stopped by its process id at exit.
#
# usage: ssh.sh MERIDEX_RENDER SOURCE_DIR
# shellcheck source=tests/render-cmd/lib.sh
. "$(dirname "$0")/lib.sh"

user=$(id -un)
remote_home=$(getent passwd "$user" | cut -d: -f6)
[ -d "$remote_home" ] || { echo "FAIL: $user has no home folder for the ssh side to work in"; exit 1; }
# What the run leaves on the remote side is told from what was there before.
leftovers() {
  find "$remote_home" -maxdepth 1 \( -name '.meridex-render.*' -o -name pwned \) | sort
}
leftovers >"$work/remote.before"
# shellcheck disable=SC2016,SC2034  # expanded when lib.sh's exit trap runs it
cleanup_extra='
  leftovers | comm -13 "$work/remote.before" - | while IFS= read -r left; do rm -rf "$left"; done'

# A machine whose home cannot be written: the sshd also listens on
# 127.0.0.2, where a session's home is a folder of the test's that it
# cannot write. Root writes through any mode, so for root the folder is
# made read-only by a bind mount in a mount namespace of the session's own
# (gone with it; the user's home is never touched).
ro_home=$work/ro-home
mkdir "$ro_home"
# shellcheck disable=SC2016  # expanded by the session's shell
if [ "$(id -u)" -ne 0 ]; then
  chmod 0555 "$ro_home"
  ro_reason='Permission denied'
  ro_enter='cd "$1" && exec "${SHELL:-/bin/sh}" -c "$SSH_ORIGINAL_COMMAND"'
elif unshare -m true 2>/dev/null; then
  ro_reason='Read-only file system'
  ro_enter='exec unshare -m sh -c '\''mount -o bind,ro "$1" "$1" && cd "$1" && exec "${SHELL:-/bin/sh}" -c "$SSH_ORIGINAL_COMMAND"'\'' sh "$1"'
else
  ro_reason=''
  ro_enter='exit 1'
fi
printf '#!/bin/sh\nset -- "%s"\n%s\n' "$ro_home" "$ro_enter" >"$work/ro-session"
chmod +x "$work/ro-session"
# shellcheck disable=SC2034  # read by start_sshd
sshd_extra="ListenAddress 127.0.0.2
Match LocalAddress 127.0.0.2
  ForceCommand $work/ro-session"
start_sshd
sed -n '/^Host meridex-test/,$p' "$keys/ssh_config" |
  sed 's/^Host meridex-test/Host meridex-ro/; s/HostName 127.0.0.1/HostName 127.0.0.2/' >"$work/ro_config"
cat "$work/ro_config" >>"$keys/ssh_config"
printf '[127.0.0.2]:%s %s\n' "$port" "$(cut -d' ' -f1,2 "$keys/host_key.pub")" >>"$keys/known_hosts"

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

# 1. Every frame on the other "machine".
cd "$work" || exit 1
# The include goes along unasked; the second run names its folder with -i.
# A run logs in once for all its frames (sending, rendering, fetching and
# cleaning go through that one connection).
logins_since() { echo $(($(grep -c 'Accepted publickey' "$keys/sshd.log") - $1)); }
before=$(grep -c 'Accepted publickey' "$keys/sshd.log")
run_render -S meridex-test --ssh "$ssh_command" --no-gif "$weird/ramp" -- +W8 +H6
[ "$status" -eq 0 ] || { show_run; cat "$keys/sshd.log"; fail "rendering through ssh exited $status"; }
logins=$(logins_since "$before")
[ "$logins" -eq 1 ] || fail "the sshd saw $logins logins for $frames frames, not one"
direct_renders "$folder" ramp 8 6
same_frames "$folder/ramp" "$work/direct"
[ -s "$folder/ramp.mp4" ] || fail "no video after rendering through ssh"

# 2. An awkward root name, shared between this machine and the other one.
cd "$folder" || exit 1
root="a b'c \$HOME;x=y"
cp -- ramp.pov "$root.pov"
cp -- ramp.var "$root.var"
before=$(grep -c 'Accepted publickey' "$keys/sshd.log")
run_render -S ":,meridex-test" --ssh "$ssh_command" -i "look dir" --no-video --no-gif -- "$root" -- +W8 +H6
[ "$status" -eq 0 ] || { show_run; fail "root '$root' through ssh exited $status"; }
logins=$(logins_since "$before")
[ "$logins" -eq 1 ] || fail "the second run logged in $logins times, not once"
same_frames "./$root" ramp

left=$(leftovers | comm -13 "$work/remote.before" -)
[ -z "$left" ] || fail "left on the remote side: $left"
found=$(find "$work" -name pwned -o -name '.meridex-render.*')
[ -z "$found" ] || fail "left here: $found"

# 3. A machine that cannot take the run's files (its home read-only): one
# report for all the frames, naming the machine and the system's reason
# rather than povray; nothing rendered, nothing left; the next run renders
# them all.
if [ -z "$ro_reason" ]; then
  echo "skipped: a home read-only for root needs unshare -m, which failed here"
else
  need setsid:util-linux
  cd "$folder" || exit 1
  rm -f ramp.rendered ramp_*.png
  # One slot: frames still wait to be started when the machine is lost,
  # and must fail too rather than wait for ever.
  setsid "$render" -S meridex-ro -j 1 --ssh "$ssh_command" --no-video --no-gif --no-plot --no-sheet ramp -- +W8 +H6 \
    >"$work/stdout" 2>"$work/stderr" </dev/null &
  bg=$!
  what="with the other machine's home not writable"
  gone_within 60 || fail "$what: the run was still going after 60 s"
  [ "$status" -eq 1 ] || { show_run; fail "$what: exit status $status, not 1"; }
  wanted="frames 0-11 (meridex-ro could not take the run's files: $ro_reason)"
  grep -qxF "meridex-render: $wanted" "$work/stderr" ||
    { show_run; fail "$what: no line '$wanted'"; }
  [ "$(wc -l <"$work/stderr")" -le 4 ] || { show_run; fail "$what: more than 4 lines on standard error"; }
  ! grep -q povray "$work/stderr" || { show_run; fail "$what: povray is blamed"; }
  images=$(find . -name 'ramp_*.png')
  [ -z "$images" ] || fail "$what: images were made: $images"
  left=$(find "$ro_home" "$folder" -name '.meridex-render.*')
  [ -z "$left" ] || fail "$what: left: $left"
  run_render -S meridex-test --ssh "$ssh_command" --no-video --no-gif --no-plot --no-sheet ramp -- +W8 +H6
  [ "$status" -eq 0 ] || { show_run; fail "$what, then a run with a writable home: exit status $status"; }
  same_frames "$folder/ramp" "$work/direct"
fi

# 4. A machine that stalls (its sshd and sessions stopped): with --stall
# its frames go to this machine, and it is named; alone, Ctrl-C still ends
# the run within 3 s.
need setsid:util-linux
sshd_tree() {
  ps -e -o pid= -o ppid= | awk -v top="$sshd_pid" '
    { parent[$1] = $2 }
    END { for (p in parent) { q = p
            while (q != top && q in parent && q > 1) q = parent[q]
            if (q == top) print p } }'
}
# shellcheck disable=SC2016  # expanded when lib.sh's exit trap runs it
cleanup_extra='[ -z "$sshd_pid" ] || kill -CONT $(sshd_tree) 2>/dev/null; '$cleanup_extra
# povray_there: povray runs in a session of the sshd.
povray_there() {
  for p in $(sshd_tree); do
    [ "$(cat "/proc/$p/comm" 2>/dev/null)" != povray ] || return 0
  done
  return 1
}
# start_until_povray ARG...: starts a run in the background as a terminal
# would and waits (30 s at most) until povray runs on the other machine.
start_until_povray() {
  start_until povray_there "$@"
}
# start_until CHECK ARG...: the same, until CHECK holds.
start_until() {
  until_check=$1
  shift
  setsid env --default-signal=INT "$render" "$@" >"$work/stdout" 2>"$work/stderr" </dev/null &
  bg=$!
  tenths=0
  until "$until_check" || [ "$tenths" -ge 600 ]; do
    sleep 0.05
    tenths=$((tenths + 1))
  done
}
# stall_mid_frame ARG...: start_until_povray, then stops the sshd with its
# sessions there: that frame never ends.
stall_mid_frame() {
  rm -f ramp.rendered ramp_*.png
  start_until_povray "$@"
  # shellcheck disable=SC2046  # one process id a word
  kill -STOP $(sshd_tree) 2>/dev/null
}
cd "$folder" || exit 1
# A bound well above a frame's time here even on a loaded machine, so that
# only the stopped one is taken for stalled.
sed 's/^num_scenes = .*/num_scenes = 24/' ramp.var >ramp.var.new && mv ramp.var.new ramp.var
stall_mid_frame -S ":,1/meridex-test" -j 1 --ssh "$ssh_command" --stall 10 --no-video --no-gif --no-plot \
  --no-sheet ramp -- +W8 +H6
gone_within 90 || fail "with a stalled machine, the run was still going after 90 s"
[ "$status" -eq 0 ] || { show_run; fail "with a stalled machine: exit status $status, not 0"; }
grep -q '^meridex-render: meridex-test made no progress in 10 s; its .* to the other places$' "$work/stderr" ||
  { show_run; fail "the stalled machine is not named"; }
[ "$(grep -c ' :$' ramp.rendered)" -gt 0 ] || fail "no frame was rendered here after the stall"
frames=24
direct_renders "$folder" ramp 8 6
same_frames "$folder/ramp" "$work/direct"
# shellcheck disable=SC2046
kill -CONT $(sshd_tree) 2>/dev/null

stall_mid_frame -S meridex-test --ssh "$ssh_command" --no-video --no-gif --no-plot --no-sheet ramp -- +W8 +H6
sleep 1
kill -INT "-$bg"
gone_within 3 || fail "Ctrl-C took more than 3 s with the only machine stalled"
[ "$status" -eq 130 ] || { show_run; fail "Ctrl-C with the only machine stalled: exit status $status, not 130"; }
# shellcheck disable=SC2046
kill -CONT $(sshd_tree) 2>/dev/null

# 5. An include edited while the other machine renders the first frame
# (slow to parse): the frames started after the edit render the edited
# include, whose copy sent ahead goes again, and those started before it
# render again; the record holds what each image was made from.
edit=$work/edit
copy_case ramp "$edit"
cd "$edit" || exit 1
printf '#declare Tint = <1, 0.5, 0.25>;\n' >tint.inc
{
  echo '#include "tint.inc"'
  echo '&slow'
  echo '#declare I = 0; #while (I < 2000000) #declare I = I + 1; #end'
  echo '&'
  sed 's/^background .*/background { color rgb @level@ * Tint }/' ramp.pov
} >edited.pov
mv edited.pov ramp.pov
printf 'slow = cur_scene < 1\n' >>ramp.var
frames=12
start_until_povray -S 1/meridex-test --ssh "$ssh_command" --no-video --no-gif --no-plot --no-sheet ramp -- +W8 +H6
povray_there || fail "povray did not start on the other machine within 30 s"
printf '#declare Tint = <0.25, 1, 0.5>;\n' >tint.inc
gone_within 120 || fail "the run with an edited include was still going after 120 s"
[ "$status" -eq 0 ] || { show_run; fail "the run with an edited include exited $status"; }
direct_renders "$edit" ramp 8 6
same_frames "$edit/ramp" "$work/direct"
run_render -S 1/meridex-test --ssh "$ssh_command" --no-video --no-gif --no-plot --no-sheet ramp -- +W8 +H6
grep -q '^nothing to render' "$work/stdout" ||
  { show_run; fail "after the edited include, the next run rendered again: the record did not hold what was rendered"; }

# 6. Bands over ssh: one frame on two slots of the other machine is split
# into bands of rows there, and the joined image is povray's whole render
# pixel for pixel. A stop while a band renders there ends povray there,
# keeps no image and leaves nothing; the next run renders the frame.
# band_there: a povray with a band's rows runs in a session of the sshd.
band_there() {
  for p in $(sshd_tree); do
    [ "$(cat "/proc/$p/comm" 2>/dev/null)" = povray ] && tr '\0' ' ' <"/proc/$p/cmdline" | grep -q '+ER' && return 0
  done
  return 1
}
# (The stalled machine of case 4 keeps what it was sent until a run in that
# folder removes it.)
leftovers >"$work/remote.before-bands"
bands=$work/bands
copy_case ball "$bands"
cd "$bands" || exit 1
band_options='+W640 +H480 +A0.0 +AM2 +R3'
# shellcheck disable=SC2086  # povray's options, word by word
start_until_povray -S 2/meridex-test --ssh "$ssh_command" --no-video --no-gif --no-plot --no-sheet b -- $band_options
seen=0
tenths=0
while alive "$bg" && [ "$tenths" -lt 1200 ]; do
  band_there && seen=1
  sleep 0.05
  tenths=$((tenths + 1))
done
gone_within 60 || fail "the banded run was still going after 60 s"
[ "$status" -eq 0 ] || { show_run; fail "the banded run through ssh exited $status"; }
[ "$seen" -eq 1 ] || fail "one frame on two slots of the other machine was not split into bands there"
# shellcheck disable=SC2086
"$(command -v povray)" +Ib_0.pov "+O$work/whole.png" +FN -D $band_options >/dev/null 2>&1
same_pixels b_0.png "$work/whole.png" || fail "the image joined from bands over ssh differs from the whole render"
left=$(leftovers | comm -13 "$work/remote.before-bands" -)
[ -z "$left" ] || fail "left on the remote side after a banded run: $left"

rm -f b.rendered b_0.png
# Bands of several seconds each, which must not run on after the stop.
start_until band_there -S 2/meridex-test --ssh "$ssh_command" --no-video --no-gif --no-plot --no-sheet b -- \
  +W1600 +H1200 +A0.0 +AM2 +R3
band_there || fail "no band started on the other machine within 30 s"
kill -INT "-$bg"
gone_within 3 || fail "Ctrl-C during a band over ssh took more than 3 s"
[ "$status" -eq 130 ] || { show_run; fail "Ctrl-C during a band over ssh: exit status $status, not 130"; }
# A session's processes may outlive it, no longer under the sshd: povray
# is looked for by the folder it runs in.
povray_in_run() {
  for p in /proc/[0-9]*; do
    [ "$(cat "$p/comm" 2>/dev/null)" = povray ] || continue
    case $(readlink "$p/cwd" 2>/dev/null) in "$remote_home"/.meridex-render.*) return 0 ;; esac
  done
  return 1
}
tenths=0
while povray_in_run && [ "$tenths" -lt 20 ]; do
  sleep 0.1
  tenths=$((tenths + 1))
done
povray_in_run && fail "povray still runs on the other machine 2 s after the stop"
[ -e b_0.png ] && fail "a stop during bands over ssh kept an image"
[ -s b.rendered ] && grep -q '^0 ' b.rendered && fail "a stop during bands over ssh recorded the frame"
left=$(leftovers | comm -13 "$work/remote.before-bands" -)
[ -z "$left" ] || fail "left on the remote side after a stop during bands: $left"
# shellcheck disable=SC2086
run_render -S 2/meridex-test --ssh "$ssh_command" --no-video --no-gif --no-plot --no-sheet b -- $band_options
[ "$status" -eq 0 ] || { show_run; fail "the run after the stop during bands exited $status"; }
same_pixels b_0.png "$work/whole.png" || fail "after the stop during bands, the image differs from the whole render"

finish "frames rendered through the test's sshd came back right, the remote side was cleaned up, and a stalled machine was left"
