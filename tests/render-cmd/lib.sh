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
# $work/stdout and $work/stderr, its exit status in $status.
# shellcheck disable=SC2034  # status is read by the drivers
run_render() {
  status=0
  "$render" "$@" >"$work/stdout" 2>"$work/stderr" </dev/null || status=$?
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
