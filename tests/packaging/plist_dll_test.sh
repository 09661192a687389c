#!/usr/bin/env bash
# SPDX-License-Identifier: LicenseRef-proprietary
# libplist, under the LGPL, is a DLL the Windows programs load, which users may replace:
# each program imports it and carries none of its code, finds it beside itself in the
# build as in the install, and the DLL needs no DLL but Windows' own.
#   plist_dll_test.sh <objdump> <the DLL> <program.exe>...
set -uo pipefail
objdump=$1 dll=$2
shift 2
failures=0
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}
imports() { "$objdump" -p "$1" | sed -n 's/^\s*DLL Name: //p'; }
name=$(basename "$dll")
# libplist's XML writer's document type: in its code, so in whatever links that code.
marker='-//Apple//DTD PLIST 1.0//EN'

foreign=$(imports "$dll" | grep -viE '^(kernel32|msvcrt)\.dll$')
[ -z "$foreign" ] || fail "$name imports DLLs that Windows lacks: $foreign"
grep -qaF -- "$marker" "$dll" || fail "$name lacks libplist's XML document type"
for program in "$@"; do
  [ -n "$program" ] || continue # a program this build does not have
  imports "$program" | grep -qxF "$name" || fail "$program does not import $name"
  grep -qaF -- "$marker" "$program" && fail "$program carries libplist's own code"
  cmp -s "$dll" "$(dirname "$program")/$name" || fail "$program has no copy of $name beside it"
done
exit $((failures > 0))
