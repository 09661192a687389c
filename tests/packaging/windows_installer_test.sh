#!/usr/bin/env bash
# SPDX-License-Identifier: LicenseRef-proprietary
# The Windows installer under wine, in a fresh prefix of its own: a silent install puts
# the programs, the notices and the icon in the user's programs folder with no
# administrator, cvn.exe runs from there, "Apps & features" has its entry, the PATH
# changes only when asked (and keeps the user's own entries), and the silent uninstall
# removes every file, key and PATH entry the install made.
# Then a user's install through the pages, ticking the PATH, on a display of its own.
#   windows_installer_test.sh <dir with the installer> <version> <contact> <has ondrel.exe: 0|1>
#                             <installer_pages.exe>
set -uo pipefail
installer=$(echo "$1"/ondrel-*-win64.exe)
version=$2 contact=$3 has_ondrel=$4 pages=$5
[ -f "$installer" ] || { echo "no installer in $1"; exit 1; }

# No descriptor of our starter reaches wine: a wine process left behind would hold it.
for fd in "/proc/$$/fd/"*; do
  fd=${fd##*/}
  if [ "$fd" -gt 2 ] && [ "$fd" -lt 255 ]; then eval "exec $fd>&-" 2>/dev/null || true; fi
done
work=$(mktemp -d "${TMPDIR:-/tmp}/cvn-installer.XXXXXX")
export WINEPREFIX=$work/prefix WINEARCH=win64 WINELOADER=/usr/lib/wine/wine64
export WINEDEBUG=-all,err+module
# No menu entries or file types for the Linux desktop, no .NET or Gecko to install.
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree,mshtml="
# wine links the prefix's Documents and Desktop to the home's own: a throwaway home. A
# silent install shows nothing, and no display is there to show it on.
export HOME=$work/home
unset XDG_CONFIG_HOME XDG_DATA_HOME DISPLAY WAYLAND_DISPLAY
mkdir -p "$HOME"
display=""
cleanup() {
  wineserver -k 2>/dev/null
  [ -n "$display" ] && kill "$display" 2>/dev/null && wait "$display"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM # a timeout too leaves no prefix behind
failures=0
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

# wine_run <output file> <program> <args...>: the program's output goes to the file, never
# to a pipe of ours, which wine's own processes would keep open while they live.
wine_run() {
  local output=$1
  shift
  "$WINELOADER" "$@" </dev/null >"$output" 2>>"$work/wine.log"
}
# Waits for every process of the prefix to end (the server ends with the last of them).
wait_for_prefix() { wineserver -w; }

started=$SECONDS
wineboot --init </dev/null >>"$work/wine.log" 2>&1
wait_for_prefix
echo "prefix made in $((SECONDS - started)) s"

registry() { # registry <key>: its values as "name<TAB>type<TAB>data" lines; fails if absent
  wine_run "$work/reg.out" reg query "$1" || return 1
  tr -d '\r' <"$work/reg.out" | sed -n 's/^    \([^ ].*[^ ]\)    \(REG_[A-Z_]*\)    \{0,1\}\(.*\)$/\1\t\2\t\3/p'
}
value() { # value <name>: the data of that value in the registry lines on stdin
  awk -F'\t' -v name="$1" '$1 == name { print $3; found = 1 } END { exit !found }'
}
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Ondrel'
user_path() { registry 'HKCU\Environment' | value Path; }
# Every file and folder of the prefix's drive but the temporary ones, and the user's
# programs folder itself, which Windows keeps too.
files_of_prefix() {
  (cd "$WINEPREFIX/drive_c" && find . -path './users/*/Temp' -prune -o -path './windows/temp' -prune \
    -o -path './users/*/AppData/Local/Programs' -o -print | sort)
}

# Every value of the user's registry, by key, but wine's own: as the server saved it
# when the prefix's last process ended.
user_values() {
  wait_for_prefix
  awk '/^\[/ { key = $0; sub(/\] [0-9]+$/, "]", key); next } /^#/ || /^$/ { next } { print key "\t" $0 }' \
    "$WINEPREFIX/user.reg" | grep -v '^\[Software\\\\Wine' | sort
}
snapshot() {
  files_of_prefix >"$work/files.before"
  user_values >"$work/values.before"
}

snapshot
users=("$WINEPREFIX"/drive_c/users/*/AppData/Local)
local_appdata=${users[0]}
install_dir=$local_appdata/Programs/Ondrel
start_menu=${local_appdata%/Local}/Roaming/Microsoft/Windows/Start\ Menu/Programs
windows_path() { # the Windows form of a path: in the prefix on C:, the rest on Z:
  local path=$1 drive=Z:
  if [[ $path == "$WINEPREFIX/drive_c/"* ]]; then
    path=/${path#"$WINEPREFIX/drive_c/"} drive=C:
  fi
  echo "$drive${path//\//\\}"
}
win_install_dir=$(windows_path "$install_dir")

expected_files=(LICENSE.txt Uninstall.exe bin bin/cvn.exe bin/libplist-2.0.dll bin/phonesim.exe ondrel.ico)
[ "$has_ondrel" = 1 ] && expected_files+=(bin/ondrel.exe)

# check_installed <what>: the files, the programs and the registry entry of one install.
check_installed() {
  local what=$1 entries
  installed=$(cd "$install_dir" 2>/dev/null && find . -mindepth 1 | sed 's|^\./||' | sort)
  [ "$installed" = "$(printf '%s\n' "${expected_files[@]}" | sort)" ] ||
    fail "$what: $install_dir holds: $installed"
  wine_run "$work/version" "$install_dir/bin/cvn.exe" --version || fail "$what: cvn.exe --version failed"
  [ "$(tr -d '\r' <"$work/version")" = "cvn $version" ] ||
    fail "$what: cvn.exe --version printed: $(cat "$work/version")"
  # The notices name every third-party part that the programs carry, and give its licence.
  local part parts=(OpenSSL libzip curl libplist zlib nlohmann/json mingw-w64 "GCC Runtime Library Exception"
    "Apache License" "GNU LESSER GENERAL PUBLIC LICENSE" "GCC RUNTIME LIBRARY EXCEPTION" "All rights are reserved"
    "separate DLL libplist-2.0.dll" LGPL-2.1-or-later "libplist_2.2.0.orig.tar.bz2" "You may replace libplist-2.0.dll")
  [ "$has_ondrel" = 1 ] && parts+=(cpp-httplib Iconoir)
  for part in "${parts[@]}"; do
    grep -qF "$part" "$install_dir/LICENSE.txt" || fail "$what: the notices lack $part"
  done

  entries=$(registry "$uninstall_key") || { fail "$what: no $uninstall_key"; return; }
  local name want
  while IFS='|' read -r name want; do
    [ "$(value "$name" <<<"$entries")" = "$want" ] ||
      fail "$what: $name is \"$(value "$name" <<<"$entries")\", not \"$want\""
  done <<EOF
DisplayName|Ondrel
DisplayVersion|$version
Publisher|Ondrel
Contact|$contact
DisplayIcon|$win_install_dir\\ondrel.ico
InstallLocation|$win_install_dir
UninstallString|"$win_install_dir\\Uninstall.exe"
QuietUninstallString|"$win_install_dir\\Uninstall.exe" /S
EOF
  # In KiB, as "Apps & features" reads it: the sum of the files, each rounded down at most.
  local size sum
  size=$(($(value EstimatedSize <<<"$entries")))
  sum=$(($(find "$install_dir" -type f -printf '%s+')0))
  ((size <= sum / 1024 && size >= sum / 1024 - ${#expected_files[@]})) ||
    fail "$what: EstimatedSize is $size KiB, the files $((sum / 1024)) KiB"

  if [ "$has_ondrel" = 1 ]; then
    strings "$start_menu/Ondrel.lnk" 2>/dev/null | grep -qxF "$win_install_dir\\bin\\ondrel.exe" ||
      fail "$what: no Start-menu entry for ondrel.exe"
  fi
  installed_size_kib=$(du -sk "$install_dir" | cut -f1)
}

# uninstall <what>: as "Apps & features" does it, quietly; the uninstaller copies itself
# away and starts again from there, so the whole prefix is waited for.
uninstall() {
  local command
  command=$(registry "$uninstall_key" | value QuietUninstallString) || { fail "$1: no uninstaller"; return; }
  [[ $command =~ ^\"(.*)\"\ /S$ ]] || { fail "$1: QuietUninstallString $command"; return; }
  wine_run "$work/uninstall.out" "${BASH_REMATCH[1]}" /S || fail "$1: the uninstaller failed"
  wait_for_prefix
  files_of_prefix >"$work/files.after"
  diff "$work/files.before" "$work/files.after" >"$work/diff" || fail "$1: left behind: $(cat "$work/diff")"
  user_values >"$work/values.after"
  diff "$work/values.before" "$work/values.after" >"$work/diff" ||
    fail "$1: left in the registry: $(cat "$work/diff")"
}

echo "== a silent install, the PATH untouched"
started=$SECONDS
wine_run "$work/install.out" "$installer" /S || fail "the silent install failed"
echo "installed in $((SECONDS - started)) s"
check_installed "the silent install"
wait_for_prefix
grep -qi ondrel "$WINEPREFIX/system.reg" && fail "the install wrote to the machine's registry (HKLM)"
user_path >/dev/null && fail "the PATH changed unasked: $(user_path)"
registry "$uninstall_key" | value PathEntry >/dev/null && fail "a PATH entry recorded unasked"
if [ "$has_ondrel" = 0 ] && find "$WINEPREFIX/drive_c" -iname '*ondrel*.lnk' | grep -q .; then
  fail "a Start-menu entry with no window to open"
fi
uninstall "the uninstall"
user_path >/dev/null && fail "the uninstall made a PATH: $(user_path)"

echo "== a silent install with /PATH, over the user's own PATH"
own_path='C:\Tools;%USERPROFILE%\bin'
wine_run "$work/reg.out" reg add 'HKCU\Environment' /v Path /t REG_EXPAND_SZ /d "$own_path" /f ||
  fail "reg add Path"
snapshot
wine_run "$work/install.out" "$installer" /S /PATH || fail "the install with /PATH failed"
check_installed "the install with /PATH"
[ "$(user_path)" = "$own_path;$win_install_dir\\bin" ] || fail "the PATH with /PATH: $(user_path)"
[ "$(registry 'HKCU\Environment' | awk -F'\t' '$1 == "Path" { print $2 }')" = REG_EXPAND_SZ ] ||
  fail "the PATH is no longer REG_EXPAND_SZ"
# A new console finds cvn by the PATH alone.
wine_run "$work/by-path" cmd /c 'cd /d C:\ && cvn --version'
[ "$(tr -d '\r' <"$work/by-path")" = "cvn $version" ] || fail "cvn by the PATH: $(cat "$work/by-path")"

echo "== installed again over it, silently and without /PATH"
wine_run "$work/install.out" "$installer" /S || fail "the second install failed"
check_installed "the second install"
[ "$(user_path)" = "$own_path;$win_install_dir\\bin" ] ||
  fail "the second install's PATH (the first's choice, once): $(user_path)"
uninstall "the uninstall after /PATH"
[ "$(user_path)" = "$own_path" ] || fail "the uninstall left the PATH as: $(user_path)"

# A PATH that holds the entry already (it stays the user's), that the installer cannot
# read whole, or that it could not make longer without cutting it short: the install
# leaves it as it is, and so does the uninstall.
entry="$win_install_dir\\bin"
filler() { head -c "$1" /dev/zero | tr '\0' x; }
paths=(
  "C:\\Tools;${entry^^}\\;C:\\More"
  "C:\\Tools;C:\\$(filler 1088)"
  "C:\\Tools;C:\\$(filler $((1024 - 1 - ${#entry} - 12)))"
)
for own_path in "${paths[@]}"; do
  what="/PATH over a PATH of ${#own_path} characters (${own_path:0:40}...)"
  echo "== $what"
  wine_run "$work/reg.out" reg add 'HKCU\Environment' /v Path /t REG_EXPAND_SZ /d "$own_path" /f ||
    fail "reg add a Path of ${#own_path}"
  [ "$(user_path)" = "$own_path" ] || fail "reg add wrote a Path of $(user_path | wc -c)"
  snapshot
  wine_run "$work/install.out" "$installer" /S /PATH || fail "$what: the install failed"
  [ "$(user_path)" = "$own_path" ] || fail "$what: the install changed it to $(user_path)"
  registry "$uninstall_key" | value PathEntry >/dev/null && fail "$what: a PATH entry recorded"
  uninstall "$what: the uninstall"
done

echo "== through the pages, ticking \"Add cvn to the PATH\""
Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$work/display" </dev/null >/dev/null 2>&1 &
display=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.05
done
wine_run "$work/reg.out" reg delete 'HKCU\Environment' /v Path /f || fail "reg delete Path"
snapshot
DISPLAY=:$(cat "$work/display") wine_run "$work/pages" "$pages" "$(windows_path "$installer")" --tick-path ||
  fail "through the pages: $(cat "$work/pages")"
seen=$(tr -d '\r' <"$work/pages" | paste -sd' ')
[[ $seen =~ ^licence\ folder\ components\ (progress\ )?finish$ ]] || fail "the pages were: $seen"
check_installed "the install through the pages"
[ "$(user_path)" = "$win_install_dir\\bin" ] || fail "the ticked PATH: $(user_path)"
uninstall "the uninstall after the pages"

echo "installer: $(du -k "$installer" | cut -f1) KiB, installed: ${installed_size_kib:-?} KiB"
if ((failures)); then
  echo "wine's log:"
  tail -20 "$work/wine.log"
fi
exit $((failures > 0))
