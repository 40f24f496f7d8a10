#!/bin/sh
# The manual page must pass mandoc's checker without warnings, and its text
# must carry every message that meridex can print, so that a reader who meets
# one finds it.
#
# usage: man-lint.sh PAGE
set -u
if [ $# -ne 1 ]; then
  echo "usage: $0 PAGE" >&2
  exit 2
fi
page=$1
# shellcheck source=tests/tools.sh
. "$(dirname "$0")/../tools.sh"
need mandoc:mandoc
if [ ! -f "$page" ]; then
  echo "no manual page at $page"
  exit 1
fi

status=0
found=$(mandoc -T lint -W warning "$page" 2>&1) || status=$?
if [ -n "$found" ] || [ "$status" -ne 0 ]; then
  printf '%s\n' "$found"
  echo "FAIL: mandoc -T lint -W warning reports the above (status $status)"
  exit 1
fi

# The terminal form marks bold and underlined letters by overstriking them
# with a backspace; dropping each backspace and the character before it
# leaves the plain text.
backspace=$(printf '\b')
rendered=$(mandoc -T ascii "$page" | sed "s/.$backspace//g")
# Messages may be broken across lines, so they are looked for in the text
# with all white space squeezed to single blanks.
text=$(printf '%s\n' "$rendered" | tr -s ' \t\n' '   ')
missing=0
while IFS= read -r message; do
  case $text in
    *"$message"*) ;;
    *) echo "FAIL: the page does not mention: $message"; missing=$((missing + 1)) ;;
  esac
done <<'MESSAGES'
MERIDEX <root file>
Could not open datfile:
Could not open varfile:
Could not open file
Syntax error
Missing right parenthesis
Invalid expression
Failed memory allocation
Symbol redefined
Line too long in input file
Symbol not defined
Unsupported function
Nothing to do - num_scenes not defined
File system error
could not be evaluated numerically
in definition of
MESSAGES
for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" DIAGNOSTICS EXAMPLES FILES; do
  case $rendered in
    *"
$section"*) ;;
    *) echo "FAIL: the page has no $section section"; missing=$((missing + 1)) ;;
  esac
done
[ "$missing" -eq 0 ] || exit 1
echo "ok: mandoc -T lint is quiet and every message is documented"
