#!/bin/sh
# The manual page of meridex-render passes mandoc's checker without
# warnings, has the usual sections, and documents every option that the
# command's --help lists, and no option that it lacks.
#
# usage: man-page.sh PAGE MERIDEX_RENDER
set -u
if [ $# -ne 2 ]; then
  echo "usage: $0 PAGE MERIDEX_RENDER" >&2
  exit 2
fi
page=$1
render=$2
# shellcheck source=tests/tools.sh
. "$(dirname "$0")/../tools.sh"
need mandoc:mandoc

failed=0
found=$(mandoc -T lint -W warning "$page" 2>&1)
status=$?
if [ -n "$found" ] || [ "$status" -ne 0 ]; then
  printf '%s\n' "$found"
  echo "FAIL: mandoc -T lint -W warning reports the above (status $status)"
  failed=1
fi

# The terminal form overstrikes bold and underlined letters with a
# backspace; dropping each backspace and the character before it leaves the
# plain text.
backspace=$(printf '\b')
text=$(mandoc -T ascii "$page" | sed "s/.$backspace//g")
for section in NAME SYNOPSIS DESCRIPTION OPTIONS FILES "EXIT STATUS" EXAMPLES DIAGNOSTICS "SEE ALSO"; do
  case $text in
    *"
$section
"*) ;;
    *) echo "FAIL: the page has no $section section"; failed=1 ;;
  esac
done

# The options are the words starting with '-' at the head of the lines of
# --help's option list, and of the tags of the page's OPTIONS section.
help_options=$("$render" --help | sed -n '/^Options:/,/^$/p' |
  grep -Eo '^ +(-[a-zA-Z], )?--?[a-zA-Z-]+' | grep -Eo -- '--?[a-zA-Z-]+' | sort -u)
page_options=$(printf '%s\n' "$text" | sed -n '/^OPTIONS$/,/^[A-Z]/p' |
  grep -E '^     -' | grep -Eo -- '(^| )--?[a-zA-Z-]+' | tr -d ' ' | grep -vx -- '--' | sort -u)
[ -n "$help_options" ] || { echo "FAIL: no options in $render --help"; failed=1; }
for option in $help_options; do
  printf '%s\n' "$page_options" | grep -qx -- "$option" ||
    { echo "FAIL: --help lists $option, the page's OPTIONS do not"; failed=1; }
done
for option in $page_options; do
  printf '%s\n' "$help_options" | grep -qx -- "$option" ||
    { echo "FAIL: the page documents $option, --help does not list it"; failed=1; }
done

[ "$failed" -eq 0 ] || exit 1
echo "ok: mandoc -T lint is quiet and the page documents the $(echo "$help_options" | wc -l) options of --help"
