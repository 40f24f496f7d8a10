#!/bin/sh
# --preview, on the glow fixture (6 frames at 64x48), beside a copy run
# without it: the preview images are a quarter of each side, in
# glow_preview/ with their own record, and glow_preview.gif holds every
# frame; the full record, images and GIF are those of the run without
# --preview. A second run of either with nothing changed touches no file
# (the lock file is rewritten by every run, it is no output). An edit that
# reaches one frame renders that frame's preview and full image only.
#
# usage: preview.sh MERIDEX_RENDER SOURCE_DIR
# shellcheck source=tests/render-cmd/lib.sh
. "$(dirname "$0")/lib.sh"

frames=6
copy_case glow "$work/preview"
copy_case glow "$work/plain"

# Name, modification time and inode of every file below the current folder
# but the lock file.
file_stamps() {
  find . -type f ! -name glow.rendered.lock -exec stat -c '%n %Y.%y %i' {} + | sort
}

# The record without what differs between two renders of the same frame:
# frame, scene hash, options hash and size.
record_core() {
  cut -d ' ' -f 1-3,8 "$1" | sort -n
}

# twice WHAT ARGS...: a run that must succeed, then one more with nothing
# changed that must render nothing and leave every file as it was.
twice() {
  what=$1
  shift
  run_render "$@"
  if [ "$status" -ne 0 ]; then
    show_run
    fail "$what: exited $status"
  fi
  before=$(file_stamps)
  sleep 0.02
  run_render "$@"
  [ "$status" -eq 0 ] || { show_run; fail "$what, again: exited $status"; }
  grep -q '^nothing to render' "$work/stdout" || { show_run; fail "$what, again: no 'nothing to render'"; }
  after=$(file_stamps)
  [ "$after" = "$before" ] ||
    fail "$what, again: files touched: $(printf '%s\n' "$before" >"$work/before"
      printf '%s\n' "$after" | diff "$work/before" - | grep '^[<>]' | tr '\n' ' ')"
}

cd "$work/plain" || exit 1
twice "without --preview" -j 2 glow -- +W64 +H48
cd "$work/preview" || exit 1
twice "--preview" --preview -j 2 glow -- +W64 +H48

[ "$(gif_frames glow_preview.gif)" -eq "$frames" ] ||
  fail "glow_preview.gif has $(gif_frames glow_preview.gif) frames, not $frames"
k=0
while [ "$k" -lt "$frames" ]; do
  size=$(identify -format '%w %h' "glow_preview/glow_$k.png" 2>&1)
  [ "$size" = "16 12" ] || fail "glow_preview/glow_$k.png is '$size', not 16 12"
  k=$((k + 1))
done
[ "$(wc -l <glow_preview/glow.rendered)" -eq "$frames" ] ||
  fail "glow_preview/glow.rendered: $(wc -l <glow_preview/glow.rendered) lines, not $frames"

[ "$(record_core glow.rendered)" = "$(record_core "$work/plain/glow.rendered")" ] ||
  fail "the full record differs from that of a run without --preview: $(record_core glow.rendered | diff - "$work/plain/glow.rendered")"
same_frames ./glow "$work/plain/glow"
[ "$(gif_frames glow.gif)" -eq "$frames" ] || fail "glow.gif has $(gif_frames glow.gif) frames, not $frames"
gif_size=$(identify -format '%W %H\n' glow.gif 2>&1 | sort -u)
[ "$gif_size" = "64 48" ] || fail "glow.gif is '$gif_size', not 64 48"

# brightness reaches frame 2 only.
sed 's/^brightness = .*/brightness = 0.9/' glow.var >glow.var.new && mv glow.var.new glow.var
full_before=$(image_stamps glow $frames)
small_before=$(image_stamps glow_preview/glow $frames)
preview_gif=$(stat -c '%i %y' glow_preview.gif)
sleep 0.02
run_render --preview -j 2 glow -- +W64 +H48
[ "$status" -eq 0 ] || { show_run; fail "one frame changed: exited $status"; }
got=$(changed_frames "$full_before" "$(image_stamps glow $frames)")
[ "$got" = 2 ] || fail "one frame changed: full frames rendered: '$got', wanted: '2'"
got=$(changed_frames "$small_before" "$(image_stamps glow_preview/glow $frames)")
[ "$got" = 2 ] || fail "one frame changed: previews rendered: '$got', wanted: '2'"
[ "$(stat -c '%i %y' glow_preview.gif)" != "$preview_gif" ] || fail "one frame changed: glow_preview.gif was not made again"

finish "--preview renders quarter-size frames and their GIF apart, and leaves the full frames as a run without it"
