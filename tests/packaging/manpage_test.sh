#!/usr/bin/env bash
# SPDX-License-Identifier: LicenseRef-proprietary
# The manual page generator builds a page that lists every command of a usage
# text, and refuses a usage and a template that no longer agree.
set -euo pipefail
manpage=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

usage='tool: Do things.

  tool go <where>      go there
  tool stop            stop, and
                       say so

Other things:
  tool look            look around

  --json   print JSON
Exit codes: 0 done,
1 error.'

template='.TH TOOL 1 "@DATE@" "tool @VERSION@"
.SH NAME
tool \- @SUMMARY@
.SH COMMANDS
@@commands
.SH OPTIONS
@@options
.SH EXIT STATUS
@@paragraph Exit codes:
@@describe go
Goes.
@@end
@@describe stop
@@end
@@describe look
@@end
@@describe --to <place>
where to.
@@end'

failures=0
# check NAME USAGE TEMPLATE EXPECTED: EXPECTED is "ok" or a text the error must hold.
check() {
  printf '%s\n' "$2" >"$tmp/usage"
  printf '%s\n' "$3" >"$tmp/tool.1.in"
  rm -f "$tmp/tool.1"
  if "$manpage" "$tmp/tool.1.in" "$tmp/tool.1" 1.2.3 2025-01-02 "$tmp/usage" 2>"$tmp/err"; then
    if [ "$4" != ok ]; then
      echo "FAIL $1: the page was built, expected an error with: $4"
      failures=$((failures + 1))
    fi
  elif [ "$4" = ok ] || ! grep -qF -- "$4" "$tmp/err"; then
    echo "FAIL $1: expected ${4}, got: $(cat "$tmp/err")"
    failures=$((failures + 1))
  fi
}

check "agreeing usage and page" "$usage" "$template" ok
page=$(LC_ALL=C MANWIDTH=200 man -l -P cat "$tmp/tool.1" 2>&1)
for want in "tool - Do things." "tool go <where>" "go there" "Goes." "tool stop" \
  "stop, and say so" "Other things" "tool look" "--json" "--to <place>" "where to." \
  "Exit codes: 0 done, 1 error." "tool 1.2.3" "2025-01-02"; do
  if ! grep -qF -- "$want" <<<"$page"; then
    echo "FAIL the page lacks \"$want\":"
    echo "$page"
    failures=$((failures + 1))
  fi
done

check "a command without a description" "${usage/Other things:/Other things:
  tool jump            jump}" "$template" '"jump"'
check "a description of no command" "$usage" "$template
@@describe fly
@@end" "fly"
check "a flag named only in a command" "${usage/<where>    /<where> [--fast]}" \
  "$template" "--fast"
check "a paragraph placed nowhere" "$usage
Another paragraph." "$template" "Another paragraph"
check "a paragraph asked for that is not there" "$usage" "$template
@@paragraph Phones:" "Phones:"
check "a description without its end" "$usage" "$template
@@describe go" "no @@end"
check "a usage without its summary line" "${usage/tool: Do things./usage:}" "$template" "summary"

exit $((failures > 0))
