#!/bin/sh
# Nothing in the scene folder is trusted. A scratch folder left there (by an
# archive, a clone, a run elsewhere) is removed only when its owner note
# proves its run dead on this machine, and nothing read from it is run;
# outputs that are symbolic links are refused, their targets untouched.
#
# usage: trust.sh MERIDEX_RENDER SOURCE_DIR
# shellcheck source=tests/render-cmd/lib.sh
. "$(dirname "$0")/lib.sh"

copy_case ramp
cd "$work/ramp" || exit 1
# A program a forged folder names as its ssh command, and as a login in
# the long form; this run's own ssh command notes what it is asked.
printf '#!/bin/sh\ntouch "%s/pwned"\n' "$work" >"$work/evil"
printf '#!/bin/sh\nprintf "%%s\\n" "$*" >>"%s/own-ssh.log"\n' "$work" >"$work/own-ssh"
chmod +x "$work/evil" "$work/own-ssh"
machine=$(head -n 1 /etc/machine-id 2>/dev/null)
here="${machine:--} $(cat /proc/sys/kernel/random/boot_id) $(readlink /proc/self/ns/pid)"

# forge NAME OWNER-LINE: a scratch folder with that owner note ("" none)
# and a file "remote": the program as the ssh command, a plain login, and a
# login that is a command.
forge() {
  mkdir "$1"
  [ -z "$2" ] || printf '%s\n' "$2" >"$1/owner"
  printf '%s\nrender1\nenv touch %s\n' "$work/evil" "$work/pwned" >"$1/remote"
}
forge .meridex-render.999999 "$here 999999 1"                       # this machine, process gone
forge .meridex-render.999998 "other-machine other-boot pid:[1] 999998 1"  # a run elsewhere
forge .meridex-render.999997 "$here $$ $(cut -d ' ' -f 22 /proc/$$/stat)"  # alive: this shell
forge .meridex-render.999996 "$here $$ 1"                           # its pid reused since
forge .meridex-render.999995 ""                                     # no owner note
run_render --ssh "$work/own-ssh" --no-video --no-gif --no-sheet --no-plot ramp -- +W8 +H6
[ "$status" -eq 0 ] || { show_run; fail "the run beside forged scratch folders exited $status"; }
[ ! -e "$work/pwned" ] || fail "a program named in a scratch folder was run"
cleaned=$(sort "$work/own-ssh.log" 2>&1 | tr '\n' ' ')
[ "$cleaned" = "render1 rm -rf -- .meridex-render.999996 render1 rm -rf -- .meridex-render.999999 " ] ||
  fail "the dead runs' machine was not cleaned through this run's own ssh: $cleaned"
for gone in 999999 999996; do
  [ ! -e ".meridex-render.$gone" ] || fail "the stale .meridex-render.$gone was kept"
done
for kept in 999998 999997 999995; do
  [ -d ".meridex-render.$kept" ] || fail ".meridex-render.$kept, perhaps of a live run, was removed"
done
grep -q '^meridex-render: left \.meridex-render\.999995 alone: it does not name the run that made it' \
  "$work/stderr" || { show_run; fail "the folder without an owner note is not named"; }
grep -q 'did not clean up after \.meridex-render\.999999 on 1 machine whose login is not a plain one' \
  "$work/stderr" || { show_run; fail "the login with a blank is not named"; }
rm -rf .meridex-render.*

# Outputs that are links: each run is refused before it renders, and the
# file or folder the link leads to is left as it was.
printf 'my notes\n' >"$work/notes.txt"
mkdir "$work/elsewhere"
for case in "ramp.rendered.lock:$work/notes.txt:" "ramp.rendered:$work/notes.txt:" \
  "ramp_preview:$work/elsewhere:--preview"; do
  name=${case%%:*}
  rest=${case#*:}
  target=${rest%%:*}
  option=${rest#*:}
  rm -f "$name"
  ln -s "$target" "$name"
  # shellcheck disable=SC2086  # the option is one word or none
  run_render $option --no-video --no-gif --no-sheet --no-plot -f ramp -- +W8 +H6
  [ "$status" -eq 1 ] || { show_run; fail "$name as a link: exited $status, wanted 1"; }
  grep -qxF "meridex-render: refusing to write $name: it is a symbolic link, and meridex-render does not write through links; remove it and run again" \
    "$work/stderr" || { show_run; fail "$name as a link: not refused as one"; }
  [ "$(cat "$work/notes.txt")" = "my notes" ] || fail "$name as a link: its target was written"
  [ -z "$(ls -A "$work/elsewhere")" ] || fail "$name as a link: images were written where it leads"
  rm "$name"
done
[ -z "$(find . -maxdepth 1 -name '.meridex-render.*')" ] || fail "a scratch folder left after a refusal"

finish "nothing read from a scratch folder is run, only a dead run's folder is removed, and links are not written through"
