#!/bin/sh
# The job page, loaded in headless Chromium from disk as a user opens it:
# what it shows of a job's frames, counts, failures and values, the frame
# picked through the URL, a screenshot of it, and that it asks for nothing
# outside its folder. First pages that page_fixture writes from made-up
# jobs with the render layer's own writer (a copied frame, a placeholder),
# then pages of real renders: a failed frame, a render held at one frame
# by a stand-in povray, the finished job with its values and plot mark, a
# run with nothing changed that leaves the page alone, and --no-page.
#
# usage: page.sh MERIDEX_RENDER SOURCE_DIR PAGE_FIXTURE
# shellcheck source=tests/render-cmd/lib.sh
. "$(dirname "$0")/lib.sh"
need chromium:chromium
fixture=$1

# browse NAME URL [FLAG...]: the page's DOM once its scripts ran into
# $work/NAME.dom, and Chromium's network log into $work/NAME.net. Networking
# goes to a proxy that refuses and names resolve to nothing, so that a
# request the page makes is logged but leaves nothing behind.
browse() {
  name=$1 url=$2
  shift 2
  timeout 90 chromium --headless --no-sandbox --disable-gpu --no-first-run \
    --user-data-dir="$work/chromium" --proxy-server=http://127.0.0.1:9 \
    --host-resolver-rules='MAP * ~NOTFOUND' --log-net-log="$work/$name.net" \
    --virtual-time-budget=3000 "$@" "$url" >"$work/$name.dom" 2>"$work/$name.err" ||
    fail "chromium on $url exited $? ($(tail -n 3 "$work/$name.err"))"
}

# has NAME TEXT WHAT: the page's DOM holds TEXT.
has() {
  grep -qF -- "$2" "$work/$1.dom" || fail "$3: no '$2' in the page ($(grep -o '<p id="summary">.*</p>' "$work/$1.dom"))"
}

# Nothing the page asked for went to the network: a request of the page
# (not of the browser itself) carries the file:// page's isolation key. And
# every src or href in the page is a name in its folder.
stays_home() {
  [ -s "$work/$1.net" ] || fail "$1: no network log"
  ! grep -q '"network_isolation_key":"file://' "$work/$1.net" || fail "$1: the page made a network request"
  outside=$(grep -o '\(src\|href\)="[^"]*"' "$work/$1.dom" | grep -v '^[a-z]*="\(#[^"]*\|[A-Za-z0-9_.%-][^":]*\)"$' |
    grep '\.\./\|="/\|:' || true)
  [ -z "$outside" ] || fail "$1: the page refers outside its folder: $outside"
}

mkdir -p "$work/complete" "$work/failed" "$work/running"
for mode in complete failed running; do
  "$fixture" "$work/$mode" "$mode" || fail "page_fixture $mode exited $?"
done
for file in r.html r_status.js r_values.js r.motion; do
  [ -f "$work/complete/$file" ] || fail "page_fixture wrote no $file"
done

# All done, frame 5 picked through the URL: its values row and image.
browse complete "file://$work/complete/r.html#frame=5" --dump-dom
has complete '<span>8 of 8 frames done</span><span>1 copied from identical frames</span>' "done"
has complete 'frame 5 of 8' "the frame of the URL"
has complete '<tr><td>5</td><td>50.000000</td><td>95.500000</td></tr>' "the values row of frame 5"
has complete 'src="r_5.png' "frame 5's image"
has complete '<div id="failures"><p class="none">none</p></div>' "no failures"
[ "$(grep -o '<div class="[a-z]*' "$work/complete.dom" | sort | uniq -c | tr -s ' ')" = " 1 <div class=\"copied
 7 <div class=\"done" ] || fail "the grid is not 7 done and 1 copied cells"
# The motion line: one point per frame after the first.
points=$(grep -o '<polyline points="[^"]*"' "$work/complete.dom" | tr ' ' '\n' | grep -c ,)
[ "$points" -eq 7 ] || fail "the motion line has $points points, not 7"
stays_home complete

# A failed frame: its error at the template line, the frame it hit.
browse failed "file://$work/failed/r.html" --dump-dom
has failed '<span>7 of 8 frames done</span>' "failed"
has failed '<span>1 failed</span>' "failed"
has failed 'href="#frame=5">frame 5</a> (povray exited with status 1): r.pov line 3: Parse Error: Expected' "the failure"
has failed '"z" is defined but never used' "meridex's warning"
# The motion line breaks where the failed frame leaves no difference (at 5
# and 6): frames 1 to 4 joined, frame 7 a point of its own.
lines=$(grep -o '<polyline points="[^"]*"' "$work/failed.dom" | sed 's/.*points="//; s/"$//' | awk '{ print NF }' | tr '\n' ' ')
[ "$lines" = "4 " ] || fail "failed: the motion line is not frames 1 to 4 alone but lines of $lines points"
grep -q '<circle cx="[0-9.]*" cy="[0-9.]*" r="2"' "$work/failed.dom" || fail "failed: frame 7's motion is not shown as a point"
stays_home failed

# Rendering: where, what waits, the time so far and left.
browse running "file://$work/running/r.html#frame=4" --dump-dom
has running '<span>1 rendering</span><span>3 waiting</span><span>time so far 0:12</span>' "running"
has running 'rendering on node1' "the frame being rendered"
has running 'left</span>' "the time left"
has running 'frame 4: not rendered yet' "the placeholder of a frame not rendered"
# A frame with a preview image shows it, marked, at the frames' size.
browse preview "file://$work/running/r.html#frame=5" --dump-dom
has preview 'id="image" alt="" src="r_preview/r_5.png" width="128" height="96"' "frame 5's preview at the frames' size"
has preview '<span id="badge">preview</span>' "the preview's mark"
stays_home preview

# A screenshot at the size asked for.
browse shot "file://$work/complete/r.html#frame=2" --screenshot="$work/shot.png" --window-size=1024,1400
[ "$(identify -format '%m %wx%h' "$work/shot.png" 2>/dev/null)" = "PNG 1024x1400" ] ||
  fail "no 1024x1400 PNG screenshot: $(identify "$work/shot.png" 2>&1)"
stays_home shot
# --- Real renders.
# A failed frame: its error at the template line.
copy_case bad
cd "$work/bad" || exit 1
run_render --no-video --no-gif bad -- +W16 +H12
[ "$status" -eq 1 ] || { show_run; fail "bad exited $status, not 1"; }
browse bad "file://$work/bad/bad.html" --dump-dom
has bad '<span>3 of 4 frames done</span><span>1 failed</span>' "bad"
has bad 'frame 2</a> (povray exit status 1): bad.pov line 7: Parse Error: Expected' "bad's failure"
stays_home bad

# A render held at frame 3 by the stand-in povray, one frame at a time:
# frame 3 rendering, the frames started before it done, the rest waiting.
mkdir -p "$work/bin" "$work/fake"
ln -s "$fixtures/fakes/povray" "$work/bin/povray"
FAKE_REAL_POVRAY=$(command -v povray)
export FAKE_REAL_POVRAY
copy_case ramp
cd "$work/ramp" || exit 1
PATH="$work/bin:$PATH" FAKE_POVRAY=gate FAKE_FRAME=3 FAKE_DIR="$work/fake" \
  "$render" -j 1 --no-video --no-gif --no-sheet ramp -- +W16 +H12 >"$work/stdout" 2>"$work/stderr" </dev/null &
held=$!
waited=0
# The status file has a line per frame, frame 0 on its second line.
until sed -n 5p ramp_status.js 2>/dev/null | grep -q '^\["rendering"' || [ "$waited" -ge 300 ]; do
  sleep 0.1
  waited=$((waited + 1))
done
browse held "file://$work/ramp/ramp.html" --dump-dom
summary=$(grep -o '<p id="summary">.*</p>' "$work/held.dom")
pattern='.*<span>\([0-9]*\) of 12 frames done</span><span>1 rendering</span><span>\([0-9]*\) waiting</span><span>time so far.*'
done_count=$(printf '%s' "$summary" | sed -n "s|$pattern|\\1|p")
waiting=$(printf '%s' "$summary" | sed -n "s|$pattern|\\2|p")
if [ -z "$done_count" ] || [ "$waiting" -lt 1 ] || [ $((done_count + 1 + waiting)) -ne 12 ]; then
  fail "held: not 12 frames done, 1 rendering and some waiting: $summary"
fi
has held 'title="frame 3: rendering on this machine"' "the held frame"
has held 'title="frame 4: waiting"' "a frame after it"
touch "$work/fake/go"
waited=0
while kill -0 "$held" 2>/dev/null && [ "$waited" -lt 600 ]; do
  sleep 0.1
  waited=$((waited + 1))
done
status=0
wait "$held" || status=$?
[ "$status" -eq 0 ] || { show_run; fail "the held render exited $status"; }

# The job done, frame 5 picked through the URL: its values row, and the
# mark on the plot's frame axis where the panels' borders in the image put
# frame 5 of 0 to 11.
browse ramp "file://$work/ramp/ramp.html#frame=5" --dump-dom
has ramp '<span>12 of 12 frames done</span><span>render time of all frames' "ramp"
row=$(sed -n 7p ramp_values.csv | sed 's|,|</td><td>|g')
has ramp "<tr><td>$row</td></tr>" "the values row of frame 5"
has ramp 'frame 5 of 12' "the frame of the URL"
mark=$(grep -o 'class="plot-mark" style="left: [0-9.]*%' "$work/ramp.dom" | grep -o '[0-9.]*%' | tr -d %)
edges=$(convert ramp_values.png -colorspace Gray -threshold 60% -negate -scale 'x1!' -depth 8 txt:- |
  awk -F '[(,):]' 'NR == 1 { split($0, size, ","); width = size[2] } NR > 1 && $5 + 0 > 150 { printf "%s ", $1 }
    END { print "" }')
width=$(identify -format %w ramp_values.png)
awk -v mark="$mark" -v edges="$edges" -v width="$width" 'BEGIN {
  if (split(edges, e, " ") != 2 || mark == "") exit 1
  want = 100 * (e[1] + (e[2] + 1 - e[1]) * 5 / 11) / width
  exit (mark - want > 0.2 || want - mark > 0.2) }' ||
  fail "the plot's mark is at '$mark'%, not at frame 5 between the borders at $edges of $width pixels"
stays_home ramp

# Nothing changed: the page and its scripts are left as they are.
before=$(stat -c '%i %y' ramp.html ramp_status.js ramp_values.js ramp.motion)
run_render --no-video --no-gif --no-sheet ramp -- +W16 +H12
[ "$status" -eq 0 ] || { show_run; fail "the second ramp run exited $status"; }
after=$(stat -c '%i %y' ramp.html ramp_status.js ramp_values.js ramp.motion)
[ "$before" = "$after" ] || fail "a run with nothing changed wrote the page: $before -> $after"

# Under --watch the page follows each round: a changed frame shows there
# in the next round's status.
"$render" --watch --no-video --no-gif --no-sheet --no-plot ramp -- +W16 +H12 >"$work/stdout" 2>"$work/stderr" </dev/null &
watcher=$!
# shellcheck disable=SC2016  # expanded when the trap runs
cleanup_extra='kill "$watcher" 2>/dev/null'
# until_status PATTERN: waits (at most 30 s) for the status to match.
until_status() {
  waited=0
  until grep -q "$1" ramp_status.js 2>/dev/null || [ "$waited" -ge 300 ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
  grep -q "$1" ramp_status.js || fail "watch: the status never matched $1: $(head -c 300 ramp_status.js)"
}
until_status '"running":false,.*"round":1,'
printf '// an edit\n' >>ramp.pov
until_status '"running":false,.*"round":2,'
grep -q '"done":12' ramp_status.js || fail "watch: round 2 is not 12 frames done"
kill -INT "$watcher"
wait "$watcher"
cleanup_extra=:

# A page left open (under --watch) loads the values plot again when it was
# made again: the plot's name in the page changes with it.
plot_before=$(grep -o 'id="plot" alt="" src="[^"]*"' "$work/ramp.dom")
image_before=$(grep -o 'id="image" [^>]*src="[^"]*"' "$work/ramp.dom")
sed 's|(num_scenes - 1)|(num_scenes - 2)|' ramp.var >ramp.var.new && mv ramp.var.new ramp.var
run_render --no-video --no-gif --no-sheet ramp -- +W16 +H12
[ "$status" -eq 0 ] || { show_run; fail "the ramp run with other values exited $status"; }
browse replot "file://$work/ramp/ramp.html#frame=5" --dump-dom
plot_after=$(grep -o 'id="plot" alt="" src="[^"]*"' "$work/replot.dom")
case $plot_after in *'src="ramp_values.png?'*) ;; *) fail "the plot is not named with its stamp: $plot_after" ;; esac
[ "$plot_after" != "$plot_before" ] || fail "the plot was made again but the page names it as before: $plot_after"
# So does a frame's image rendered again: a page left open shows the new one.
image_after=$(grep -o 'id="image" [^>]*src="[^"]*"' "$work/replot.dom")
case $image_after in *'src="ramp_5.png?'*) ;; *) fail "frame 5's image is not named with its stamp: $image_after" ;; esac
[ "$image_after" != "$image_before" ] || fail "frame 5 was rendered again but the page names it as before: $image_after"

# With --images and --pad the page goes beside the images and shows them
# under their padded names.
copy_case ramp "$work/images"
cd "$work/images" || exit 1
run_render --images imgs --pad --no-video --no-gif --no-sheet --no-plot ramp -- +W16 +H12
[ "$status" -eq 0 ] || { show_run; fail "--images --pad exited $status"; }
[ ! -e ramp.html ] || fail "--images: the page is beside the template, not the images"
browse images "file://$work/images/imgs/ramp.html#frame=5" --dump-dom
has images 'src="ramp_05.png' "--pad: frame 5's image"
has images '<span>12 of 12 frames done</span>' "--images"
stays_home images

# --no-page writes none of it.
copy_case ramp "$work/nopage"
cd "$work/nopage" || exit 1
run_render --no-page --no-video --no-gif --no-sheet ramp -- +W16 +H12
[ "$status" -eq 0 ] || { show_run; fail "--no-page exited $status"; }
for file in ramp.html ramp_status.js ramp_values.js ramp.motion; do
  [ ! -e "$file" ] || fail "--no-page wrote $file"
done
[ -f ramp_11.png ] || fail "--no-page rendered no frames"
finish "the job page in Chromium"
