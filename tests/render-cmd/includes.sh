#!/bin/sh
# Files the scenes #include are tracked without -i: the first six frames of
# a 12-frame ramp include a.inc, which includes c.inc; the last six include
# b.inc. Editing c.inc renders the first six again, editing b.inc the last
# six, and the images are povray's own renders of the edited scenes. An
# include outside the scene folder is named once, and not tracked.
#
# usage: includes.sh MERIDEX_RENDER SOURCE_DIR
# shellcheck source=tests/render-cmd/lib.sh
. "$(dirname "$0")/lib.sh"

frames=12
mkdir "$work/scene" && cd "$work/scene" || exit 1
cat >ramp.pov <<'SCENE'
#version 3.7;
#include "../outside.inc"
camera { location <0, 0, -1> look_at <0, 0, 0> }
&early
#include "a.inc"
&
&late
#include "b.inc"
&
background { color rgb @level@ * Tint }
SCENE
cat >ramp.var <<'DEFS'
num_scenes = 12
level = cur_scene / num_scenes
early = cur_scene < 7
late = cur_scene > 6
DEFS
printf '#include "c.inc"\n#declare Tint = Base;\n' >a.inc
printf '#declare Base = <1, 0.5, 0.25>;\n' >c.inc
printf '#declare Tint = <0.25, 1, 1>;\n' >b.inc
printf '// shared from elsewhere\n' >../outside.inc

step() {
  what=$1
  want=$2
  before=$(image_stamps ramp 12)
  sleep 0.02
  run_render --no-gif --no-video --no-plot ramp -- +W8 +H6
  after=$(image_stamps ramp 12)
  if [ "$status" -ne 0 ]; then
    show_run
    fail "$what: exited $status"
    return
  fi
  got=$(changed_frames "$before" "$after")
  [ "$got" = "$want" ] || fail "$what: frames rendered: '$got', wanted: '$want'"
  outside=$(grep -c 'outside.inc, which is outside the folder of the scene files' "$work/stderr")
  [ "$outside" -eq 1 ] || { show_run; fail "$what: the include outside the folder is named $outside times, not once"; }
}

step "first run" "0 1 2 3 4 5 6 7 8 9 10 11"
step "nothing changed" ""
printf '#declare Base = <0.25, 0.5, 1>;\n' >c.inc
step "the include of an include changed" "0 1 2 3 4 5"
printf '#declare Tint = <1, 1, 0.25>;\n' >b.inc
step "an include of the last frames changed" "6 7 8 9 10 11"
printf '// elsewhere, changed\n' >../outside.inc
step "the include outside the folder changed" ""
direct_renders "$work/scene" ramp 8 6
same_frames ramp "$work/direct"

# An include edited while a frame renders and put back before it ends: the
# frame's image is of the edit, so it is rendered again from what is there,
# and the record holds only images of what povray read. A stand-in povray
# plays the edit for frame 8, once.
real_povray=$(command -v povray)
mkdir "$work/bin"
cat >"$work/bin/povray" <<STANDIN
#!/bin/sh
case "\$*" in
  *ramp_8.pov*)
    if mkdir "$work/edited" 2>/dev/null; then
      cp b.inc "$work/b.saved" && printf '#declare Tint = <1, 0, 0>;\\n' >b.inc
      "$real_povray" "\$@"
      status=\$?
      cp "$work/b.saved" b.inc
      exit "\$status"
    fi ;;
esac
exec "$real_povray" "\$@"
STANDIN
chmod +x "$work/bin/povray"
printf '#declare Tint = <0.5, 1, 0.5>;\n' >b.inc
PATH=$work/bin:$PATH run_render --no-gif --no-video --no-plot ramp -- +W8 +H6
[ "$status" -eq 0 ] || { show_run; fail "a frame rendered while its include changed: exit status $status, not 0"; }
[ -d "$work/edited" ] || fail "the stand-in did not play the edit"
direct_renders "$work/scene" ramp 8 6
same_frames ramp "$work/direct"
run_render --no-gif --no-video --no-plot ramp -- +W8 +H6
grep -q '^nothing to render' "$work/stdout" || { show_run; fail "the run after the edit put back rendered again"; }

finish "an edited include renders again exactly the frames that include it, directly or through another, and one that changed under a render is not recorded"
