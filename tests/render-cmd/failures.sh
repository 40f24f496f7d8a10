#!/bin/sh
# What goes wrong is said, and nothing is assembled from an incomplete set:
# a frame that povray rejects, a definition file that meridex rejects, a
# tool that is missing, and options that make no sense.
#
# usage: failures.sh MERIDEX_RENDER SOURCE_DIR
# shellcheck source=tests/render-cmd/lib.sh
. "$(dirname "$0")/lib.sh"

# Frame 2 of the fixture holds a line that is not a scene.
copy_case bad
cd "$work/bad" || exit 1
run_render bad -- +W16 +H12
[ "$status" -ne 0 ] || { show_run; fail "a frame povray rejects: exit status 0"; }
grep -q 'bad_2\.pov did not render' "$work/stderr" || fail "the failed frame bad_2.pov is not named"
grep -q 'Parse Error' "$work/stderr" || fail "povray's own error lines are not shown"
for k in 0 1 3; do
  grep -q "bad_$k\.pov" "$work/stderr" && fail "bad_$k.pov, which rendered, is named as failed"
  [ -s "bad_$k.png" ] || fail "bad_$k.png, which rendered, is not kept"
done
[ ! -e bad_2.png ] || fail "bad_2.png exists though frame 2 failed"
if [ -e bad.mp4 ] || [ -e bad.gif ] || [ -e bad_sheet.png ]; then
  fail "a video, GIF or contact sheet was made from an incomplete set"
fi
# Mended, the next run renders only the frame that is missing.
sed 's/^broken = .*/broken = 0/' bad.var >bad.new && mv bad.new bad.var
run_render bad -- +W16 +H12
[ "$status" -eq 0 ] || { show_run; fail "the mended fixture exited $status"; }
grep -q '^rendering 1 of 4 frames' "$work/stdout" ||
  fail "the mended fixture did not render just the missing frame: $(cat "$work/stdout")"
if [ ! -s bad.mp4 ] || [ ! -s bad.gif ] || [ ! -s bad_sheet.png ]; then
  fail "the mended fixture made no video, GIF or contact sheet"
fi

# meridex's own report is shown and nothing is rendered.
mkdir "$work/wrong" && cd "$work/wrong" || exit 1
printf 'num_scenes = 2\na = (1 + 2\n' >wrong.var
printf 'sphere { 0, @a@ }\n' >wrong.pov
run_render wrong
[ "$status" -eq 1 ] || fail "meridex failing: exit status $status, not 1"
grep -q 'Missing right parenthesis' "$work/stdout" "$work/stderr" ||
  { show_run; fail "meridex's report is not shown"; }
grep -q 'nothing was rendered' "$work/stderr" || fail "no word that nothing was rendered"
[ -z "$(find . -name '*.png')" ] || fail "images were made although meridex failed"

# A root whose template is not there: said so, and nothing left behind.
run_render nosuch
[ "$status" -eq 1 ] || fail "a missing template: exit status $status, not 1"
grep -q 'nosuch.pov' "$work/stderr" || fail "the missing template is not named: $(cat "$work/stderr")"
[ -z "$(find . -name 'nosuch*')" ] || fail "a missing template left: $(find . -name 'nosuch*')"

# A missing tool is named with its Debian package, before anything is done.
# Each case runs with a PATH that has every command but the one taken away;
# GNU parallel, ssh and rsync are needed only to render on other machines;
# the preview needs povray here and convert for its GIF whatever else is
# asked.
path_without() {
  dir=$work/path-without-$1
  mkdir -p "$dir"
  old_ifs=$IFS
  IFS=:
  for part in $PATH; do
    IFS=$old_ifs
    for file in "$part"/*; do
      name=${file##*/}
      [ "$name" = "$1" ] || [ -e "$dir/$name" ] || [ ! -x "$file" ] ||
        ln -s "$file" "$dir/$name"
    done
  done
  IFS=$old_ifs
  echo "$dir"
}
run_with_path() {
  status=0
  bare_path=$1
  shift
  PATH=$bare_path "$render" "$@" >"$work/stdout" 2>"$work/stderr" </dev/null || status=$?
}
copy_case ramp
cd "$work/ramp" || exit 1
while IFS='|' read -r tool wanted options; do
  # shellcheck disable=SC2086  # the options column holds words
  run_with_path "$(path_without "$tool")" $options ramp
  [ "$status" -eq 1 ] || fail "without $tool: exit status $status, not 1"
  grep -qF -- "$wanted" "$work/stderr" ||
    fail "without $tool: the message does not say '$wanted': $(cat "$work/stderr")"
  [ ! -e ramp_0.pov ] || fail "without $tool: meridex ran all the same"
done <<'CASES'
povray|povray (Debian package povray)|
parallel|parallel (Debian package parallel)|-S somewhere
ffmpeg|ffmpeg (Debian package ffmpeg)|
convert|ImageMagick's convert (Debian package imagemagick)|
montage|ImageMagick's montage (Debian package imagemagick)|
gnuplot|gnuplot (Debian package gnuplot-nox)|
rsync|rsync (Debian package rsync)|-S somewhere
ssh|ssh (Debian package openssh-client)|-S somewhere
povray|povray (Debian package povray)|--slurm --preview
convert|ImageMagick's convert (Debian package imagemagick)|--no-gif --preview
CASES
# Only the tools for what is asked are needed.
run_with_path "$(path_without ffmpeg)" --no-video --no-gif --no-plot ramp -- +W8 +H6
[ "$status" -eq 0 ] || { show_run; fail "--no-video without ffmpeg: exit status $status"; }

# Bad command lines get a usage message and status 2, and no shell error.
while IFS='|' read -r args wanted; do
  # shellcheck disable=SC2086  # the args column holds words
  run_render $args
  if [ "$status" -ne 2 ] || ! grep -qF -- "$wanted" "$work/stderr" ||
      ! grep -q '^usage: meridex-render ' "$work/stderr" ||
      grep -qv -e '^meridex-render: ' -e '^usage: ' -e '^Try ' "$work/stderr"; then
    show_run
    fail "'$args': wanted status 2, a usage message and '$wanted'; got status $status"
  fi
done <<'CASES'
|no ROOT given
-j|option -j needs a value
-j x ramp|-j wants a number of jobs
-j 0 ramp|-j wants at least 1
--fps 0 ramp|--fps wants 1 to 1000
--fps 2.5 ramp|--fps wants a whole number
--bogus ramp|unknown option: --bogus
--no-video=1 ramp|unknown option: --no-video
ramp other|one ROOT only
ramp/|the ROOT names a folder
-i /etc/hosts ramp|name it relative to the folder of the scene files
-i ../ramp ramp|without '..'
-i . ramp|-i wants a file or folder inside
CASES
run_render --help
if [ "$status" -ne 0 ] || ! grep -q '^usage: meridex-render ' "$work/stdout"; then
  fail "--help: status $status and no usage on standard output"
fi
run_render --version
if [ "$status" -ne 0 ] || ! grep -q '^meridex-render ' "$work/stdout"; then
  fail "--version: status $status, printed: $(cat "$work/stdout")"
fi

finish "failed frames are named with povray's lines, nothing is assembled from them, and bad tools and options are reported"
