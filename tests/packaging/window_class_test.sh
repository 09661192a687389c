#!/usr/bin/env bash
# SPDX-License-Identifier: LicenseRef-proprietary
# The ondrel window carries the class that its desktop entry names
# (StartupWMClass), whatever the program file is called, so the menus and docks
# tie the window to the entry.
set -uo pipefail
ondrel=$(realpath "$1")
desktop=$2
if [ -z "${DISPLAY:-}" ]; then exec xvfb-run -a bash "$0" "$@"; fi

tmp=$(mktemp -d)
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
export CVN_HOME=$tmp/home HOME=$tmp
unset CVN_PHONE

want=$(sed -n 's/^StartupWMClass=//p' "$desktop")
[ -n "$want" ] || { echo "FAIL $desktop has no StartupWMClass"; exit 1; }
ln -s "$ondrel" "$tmp/another-name"
"$tmp/another-name" >"$tmp/out" 2>&1 &
pid=$!
class=""
for _ in $(seq 150); do
  class=$(xprop -name Ondrel WM_CLASS 2>/dev/null) && break
  sleep 0.2
done
if [ "$class" != "WM_CLASS(STRING) = \"ondrel\", \"$want\"" ]; then
  echo "FAIL the window's class is [$class], the desktop entry's $want"
  cat "$tmp/out"
  exit 1
fi
