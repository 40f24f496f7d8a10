#!/bin/sh
# Names are data: roots whose folder or own name hold blanks, quotes, '$',
# a command substitution and a leading '-' render to the right files with
# the right pixels, and no shell ever runs any part of them (the command
# substitution would leave a file named "pwned" behind); a root in another
# folder reads its number file from there.
#
# usage: names.sh MERIDEX_RENDER SOURCE_DIR
# shellcheck source=tests/render-cmd/lib.sh
. "$(dirname "$0")/lib.sh"

weird="it's a \$HOME \$(touch pwned) dir"
folder=$work/$weird
copy_case ramp "$folder"
frames=12

# 1. A plain root in the awkward folder, named from its parent folder; the
# reference is povray run directly on each frame.
cd "$work" || exit 1
run_render "$weird/ramp" -- +W8 +H6
[ "$status" -eq 0 ] || { show_run; fail "'$weird/ramp' exited $status"; }
direct_renders "$folder" ramp 8 6
same_frames "$folder/ramp" "$work/direct"

# 2. and 3. Awkward root names of their own, run in the folder; their frames
# are the ramp's, so their images must be the ramp's.
cd "$folder" || exit 1
for root in "a b'c \$HOME;x=y \"q\"" "-lead"; do
  cp -- ramp.pov "$root.pov"
  cp -- ramp.var "$root.var"
  run_render -- "$root" -- +W8 +H6
  [ "$status" -eq 0 ] || { show_run; fail "root '$root' exited $status"; }
  same_frames "./$root" ramp
  [ ! -e "${root}_$frames.png" ] || fail "an image beyond the last frame of '$root'"
  for file in "$root.mp4" "$root.gif" "${root}_sheet.png" "${root}_values.png" "$root.rendered"; do
    [ -s "$file" ] || fail "no '$file'"
  done
done

# 4. Relative names in the definitions mean the same from anywhere: hop.var
# reads hop.dat by that name, and the run is started from the parent folder.
copy_case hop "$folder/hop"
cd "$folder" || exit 1
run_render --no-video --no-gif --no-plot hop/hop -- +W8 +H6
[ "$status" -eq 0 ] || { show_run; fail "hop/hop from its parent folder exited $status"; }
[ -s hop/hop_15.png ] || fail "hop/hop from its parent folder left no hop_15.png"

found=$(find "$work" "$HOME" -name pwned)
[ -z "$found" ] || fail "a shell ran part of a name: $found"
found=$(find "$work" -name '.meridex-render.*')
[ -z "$found" ] || fail "scratch folders left behind: $found"

finish "roots with blanks, quotes, '\$', a command substitution and a leading '-' render as data"
