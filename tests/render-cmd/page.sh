#!/bin/sh
# The job page, loaded in headless Chromium from disk as a user opens it:
# what it shows of a job's frames, counts, failures and values, the frame
# picked through the URL, a screenshot of it, and that it asks for nothing
# outside its folder. The pages come from page_fixture, which writes them
# from made-up jobs with the render layer's own writer.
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
has failed 'href="#frame=6">frame 6</a> (povray exited with status 1): r.pov line 3: Parse Error: Expected' "the failure"
has failed '"z" is defined but never used' "meridex's warning"
stays_home failed

# Rendering: where, what waits, the time so far and left.
browse running "file://$work/running/r.html#frame=4" --dump-dom
has running '<span>1 rendering</span><span>3 waiting</span><span>time so far 0:12</span>' "running"
has running 'rendering on node1' "the frame being rendered"
has running 'left</span>' "the time left"
has running 'frame 4: not rendered yet' "the placeholder of a frame not rendered"

# A screenshot at the size asked for.
browse shot "file://$work/complete/r.html#frame=2" --screenshot="$work/shot.png" --window-size=1024,1400
[ "$(identify -format '%m %wx%h' "$work/shot.png" 2>/dev/null)" = "PNG 1024x1400" ] ||
  fail "no 1024x1400 PNG screenshot: $(identify "$work/shot.png" 2>&1)"
stays_home shot
finish "the job page in Chromium"
