#!/usr/bin/env bash
# SPDX-License-Identifier: LicenseRef-proprietary
# The .deb unpacked into a throwaway root: its programs run, its desktop entry
# and metadata pass their validators, its icons have the sizes their folders
# say, and cvn's manual page lists every command that cvn --help lists.
set -uo pipefail
deb=$(echo "$1"/*.deb)
tmp=$(mktemp -d)
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server"
  rm -rf "$tmp"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

root=$tmp/root
dpkg -x "$deb" "$root" || exit 1
export CVN_HOME=$tmp/home HOME=$tmp
unset CVN_PHONE XDG_CONFIG_HOME

depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libssl3 libwebkit2gtk-4.1 libimobiledevice libmtp; do
  [[ $depends == *$lib* ]] || fail "Depends names no $lib: $depends"
done
recommends=$(dpkg-deb -f "$deb" Recommends)
[ "$recommends" = "usbmuxd, adb" ] || fail "Recommends: $recommends"

for f in usr/bin/cvn usr/bin/ondrel usr/bin/phonesim usr/share/man/man1/cvn.1.gz \
  usr/share/man/man1/ondrel.1.gz usr/share/man/man1/phonesim.1.gz \
  usr/share/applications/ondrel.desktop usr/share/metainfo/com.ondrel.Ondrel.metainfo.xml \
  usr/share/icons/hicolor/scalable/apps/ondrel.svg usr/share/bash-completion/completions/cvn \
  usr/share/zsh/vendor-completions/_cvn usr/share/doc/ondrel/copyright \
  usr/share/doc/ondrel/changelog.gz; do
  [ -s "$root/$f" ] || fail "the package has no /$f"
done

# Each PNG is as large as its folder's name says (width and height at byte 16).
pngs=("$root"/usr/share/icons/hicolor/*x*/apps/ondrel.png)
[ ${#pngs[@]} -ge 5 ] || fail "only ${#pngs[@]} PNG icons"
for png in "${pngs[@]}"; do
  dir=${png%/apps/ondrel.png}
  read -r a b c d e f g h < <(od -An -tu1 -j16 -N8 "$png")
  size=$(((a << 24) | (b << 16) | (c << 8) | d))x$(((e << 24) | (f << 16) | (g << 8) | h))
  [ "$size" = "${dir##*/}" ] || fail "$png is $size"
done

# The programs, as installed.
version=$("$root/usr/bin/cvn" --version)
[ "$version" = "cvn $(dpkg-deb -f "$deb" Version)" ] || fail "cvn --version: $version"
"$root/usr/bin/phonesim" --help | grep -q "phonesim serve <folder>" || fail "phonesim --help"

"$root/usr/bin/ondrel" --serve >"$tmp/serve.out" 2>"$tmp/serve.err" &
server=$!
for _ in $(seq 100); do
  grep -q . "$tmp/serve.out" && break
  sleep 0.1
done
address=$(head -n1 "$tmp/serve.out")
if [[ $address =~ ^http://127\.0\.0\.1:([0-9]+)(/\?token=.*)$ ]]; then
  port=${BASH_REMATCH[1]}
  exec 3<>"/dev/tcp/127.0.0.1/$port"
  printf 'GET %s HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nConnection: close\r\n\r\n' \
    "${BASH_REMATCH[2]}" "$port" >&3
  status=$(head -n1 <&3)
  exec 3<&-
  [[ $status == "HTTP/1.1 303"* ]] || fail "the token address answered: $status"
else
  fail "ondrel --serve printed: $address $(cat "$tmp/serve.err")"
fi
kill -TERM "$server"
wait "$server"
code=$?
server=""
[ "$code" -eq 0 ] || fail "ondrel --serve ended with $code on SIGTERM"

# The desktop entry, the metadata and the icon it names, as the menus read them.
desktop-file-validate "$root/usr/share/applications/ondrel.desktop" >"$tmp/desktop" 2>&1 ||
  fail "desktop-file-validate: $(cat "$tmp/desktop")"
grep -E "error|warning" "$tmp/desktop" && fail "desktop-file-validate warns"
appstreamcli validate-tree --no-net --explain "$root" >"$tmp/appstream" 2>&1 ||
  fail "appstreamcli validate-tree: $(cat "$tmp/appstream")"
grep -q "^StartupWMClass=Ondrel$" "$root/usr/share/applications/ondrel.desktop" ||
  fail "StartupWMClass is not the window's class Ondrel"

# The manual pages read without a warning, and cvn's lists every command line
# of the usage, with its words.
for page in "$root"/usr/share/man/man1/*.1.gz; do
  warnings=$(zcat "$page" | LC_ALL=C groff -man -ww -z 2>&1)
  [ -z "$warnings" ] || fail "$page: $warnings"
done
squeeze() { tr -s ' \n' ' '; }
page=$(LC_ALL=C MANWIDTH=400 man -l -P cat "$root/usr/share/man/man1/cvn.1.gz" | squeeze)
commands=0
while IFS= read -r line; do
  [[ $line == "  cvn "* ]] || continue
  commands=$((commands + 1))
  synopsis=$(sed 's/^ *//; s/   *.*//' <<<"$line")
  words=$(sed -n 's/^ *[^ ].*[^ ]   *\([^ ].*\)$/\1/p' <<<"$line" | squeeze)
  grep -qF -- "$synopsis" <<<"$page" || fail "man cvn lacks \"$synopsis\""
  [ -z "$words" ] || grep -qF -- "$words" <<<"$page" || fail "man cvn lacks \"$words\""
done < <("$root/usr/bin/cvn" --help)
[ "$commands" -gt 10 ] || fail "cvn --help lists only $commands commands"

bash -n "$root/usr/share/bash-completion/completions/cvn" || fail "the bash completion"
zsh -n "$root/usr/share/zsh/vendor-completions/_cvn" || fail "the zsh completion"

exit $((failures > 0))
