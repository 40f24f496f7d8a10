#!/bin/sh
# Rendering on another machine for real: the test starts its own sshd on
# 127.0.0.1 at an unprivileged port, with host and user keys made in its
# scratch folder and a configuration of its own (nothing of ~/.ssh is read
# or written), and renders through meridex-render -S. The scene includes a
# file from a folder (sent as an include, then with -i), so a frame renders
# only if that came along. Checked: the images that came back are povray's own render of each
# frame, the sshd saw the logins, and the remote side holds nothing of the
# run afterwards. The root's folder, and in the second run the root itself,
# have awkward names. The sshd is stopped by its process id at exit.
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
start_sshd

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
run_render -S meridex-test --ssh "$ssh_command" --no-gif "$weird/ramp" -- +W8 +H6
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
