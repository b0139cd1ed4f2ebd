#!/usr/bin/env bash
# A secret protected by another Windows user of the prefix does not read as this one.
# Arguments: the Wine runner (scripts/wine-run) and secret_probe.exe.
#
# Under Wine, DPAPI keys derive from the user name alone (Wine takes it from $USER): a blob made
# in another prefix by a user of the same name reads fine, so a check across prefixes would show
# nothing of the program. QUV_DPAPI_SECOND_PREFIX=1 boots a throw-away second prefix and reports
# what it finds there, without judging it.
set -uo pipefail
run=$1 probe=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dir="Z:$work"
passed=0 failed=0
me=${USER:-$(id -un)}
other="quv-other-$$"

check() {  # NAME WANT GOT
  if [ "$2" = "$3" ]; then passed=$((passed + 1)); else failed=$((failed + 1)); printf 'FAIL %s\n  got:  %s\n  want: %s\n' "$1" "$3" "$2"; fi
}
sha() { printf '%s' "$1" | sha256sum | cut -c1-64; }

secret='https://sub.quv.example/sub/0therUs3rT0ken'
printf '%s' "$secret" | USER=$other "$run" "$probe" write "$dir" theirs
check "written as the other user" 0 $?
out=$(USER=$other "$run" "$probe" read "$dir" theirs | tr -d '\r')
check "the other user reads it back" "$(sha "$secret")" "$out"
USER=$me "$run" "$probe" read "$dir" theirs >/dev/null
check "this user does not read it" 1 $?

printf 'mine' | USER=$me "$run" "$probe" write "$dir" mine
out=$(USER=$me "$run" "$probe" read "$dir" mine | tr -d '\r')
check "this user reads its own" "$(sha mine)" "$out"
USER=$other "$run" "$probe" read "$dir" mine >/dev/null
check "the other user does not read this user's" 1 $?

if [ "${QUV_DPAPI_SECOND_PREFIX:-}" = 1 ]; then
  second="$work/second-prefix"
  WINEPREFIX=$second "$(dirname "$0")/../../scripts/wine-prefix"
  if WINEPREFIX=$second "$run" "$probe" read "$dir" mine >/dev/null; then
    echo "note: a secret of another prefix (same user name) reads here: Wine ties DPAPI to the user name only"
  else
    echo "note: a secret of another prefix does not read here"
  fi
  WINEPREFIX=$second wineserver --kill >/dev/null 2>&1 || true
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
