#!/usr/bin/env bash
# SPDX-License-Identifier: LicenseRef-proprietary
# cvn's bash and zsh completion offer the commands and flags that cvn --help lists,
# the folders and files of the Computer folder, phone specs, icons and colours.
set -uo pipefail
cvn=$(realpath "$1")
completion=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

source /usr/share/bash-completion/bash_completion
source "$completion"
compopt() { :; } # only bash's own completion may call it

# While completing, only the tools that the completion runs are on the PATH, so
# cvn devices finds no adb to start.
mkdir "$tmp/bin"
ln -s "$cvn" "$tmp/bin/cvn"
for tool in timeout grep sed tr; do ln -s "$(command -v $tool)" "$tmp/bin/$tool"; done
export CVN_HOME=$tmp/home HOME=$tmp
unset CVN_PHONE XDG_CONFIG_HOME
mkdir -p "$tmp/computer/Holidays/2024" "$tmp/computer/Work" "$tmp/phone"
touch "$tmp/computer/Work/notes.txt"
"$cvn" folder set "$tmp/computer" >/dev/null || exit 1
usage=$("$cvn" --help)

# What completing the end of a line offers, sorted, one a line.
offers() {
  local line=$1 part
  # The words as bash splits them: at blanks, with ":" and "=" words of their own.
  local -a words=() parts
  read -ra parts <<<"$line"
  for part in "${parts[@]}"; do
    while [[ $part =~ ^([^:=]*)([:=])(.*)$ ]]; do
      [ -n "${BASH_REMATCH[1]}" ] && words+=("${BASH_REMATCH[1]}")
      words+=("${BASH_REMATCH[2]}")
      part=${BASH_REMATCH[3]}
    done
    [ -n "$part" ] && words+=("$part")
  done
  [[ $line == *" " ]] && words+=("")
  COMP_WORDS=("${words[@]}")
  COMP_CWORD=$((${#words[@]} - 1))
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMPREPLY=()
  PATH=$tmp/bin _cvn cvn "${words[-1]}" "${words[-2]}"
  printf '%s\n' "${COMPREPLY[@]}" | sort -u | sed '/^$/d'
}

failures=0
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}
# expect LINE WORDS...: completing LINE offers exactly these words.
expect() {
  local got want
  got=$(offers "$1")
  want=$(printf '%s\n' "${@:2}" | sort -u | sed '/^$/d')
  [ "$got" = "$want" ] || fail "\"$1\" offers [${got//$'\n'/ }], not [${want//$'\n'/ }]"
}
# expect_some LINE WORDS...: completing LINE offers at least these.
expect_some() {
  local got word
  got=$(offers "$1")
  for word in "${@:2}"; do
    grep -qxF -- "$word" <<<"$got" || fail "\"$1\" offers [${got//$'\n'/ }] without $word"
  done
}

# The commands and their second words, as the usage lists them.
mapfile -t firsts < <(sed -n 's/^  cvn \([a-z]*\).*/\1/p' <<<"$usage" | sort -u)
[ ${#firsts[@]} -gt 10 ] || fail "the usage lists only ${firsts[*]}"
expect "cvn " "${firsts[@]}"
expect "cvn --json " "${firsts[@]}"
for first in "${firsts[@]}"; do
  mapfile -t seconds < <(sed -n "s/^  cvn $first \([a-z][a-z]*\)\( .*\)\{0,1\}$/\1/p" <<<"$usage")
  ((${#seconds[@]})) && expect "cvn $first " "${seconds[@]}"
done
mapfile -t flags < <(grep -o -- '--[a-z][a-z-]*' <<<"$usage" | sort -u)
expect_some "cvn --" "${flags[@]}"
expect "cvn sync --ph" "--phone="

# The Computer folder's folders and files, never its .cvn.
expect "cvn pick H" "Holidays/"
expect "cvn pick Holidays/" "Holidays/2024/"
expect "cvn pick Work Holidays/" "Holidays/2024/"
expect "cvn --json unpick " "Holidays/" "Work/"
expect "cvn pick ." ""
expect "cvn collection move Holidays --to W" "Work/"
expect "cvn collection lock " "Holidays/" "Work/"
expect "cvn file rename Work/" "Work/notes.txt"
expect "cvn collection lock Holidays " "on" "off"
expect_some "cvn collection icon Holidays " "star" "sea-waves"
expect_some "cvn collection icon Holidays star " "sky"

# Phone specs; a dir: spec goes on with folders.
expect_some "cvn sync --phone " "iphone" "android" "adb" "dir:"
expect_some "cvn sync --phone=" "iphone" "android" "adb" "dir:"
expect "cvn sync --phone dir:$tmp/ph" "$tmp/phone"
expect "cvn restore " ""

# zsh: the same commands, through stand-ins for the completion system's
# functions that print what they are given.
zsh_completion=$(dirname "$completion")/_cvn
cat >"$tmp/zsh_offers" <<'ZSH'
compadd() { local a; for a in "$@"; do [[ $a == -* || -z $a ]] || print -r -- $a; done }
_describe() { print -rl -- ${${(P)4}%%:*} }
_files() { print -r -- "files $*" }
_message() { }
compset() { return 1 }
words=(${(z)1})
[[ $1 == *" " ]] && words+=("")
CURRENT=${#words}
PREFIX=$words[CURRENT]
source $2
ZSH
zsh_expect() {
  local got want
  got=$(PATH=$tmp/bin:$PATH zsh -f "$tmp/zsh_offers" "$1" "$zsh_completion" | sort -u)
  want=$(printf '%s\n' "${@:2}" | sort -u | sed '/^$/d')
  [ "$got" = "$want" ] || fail "zsh: \"$1\" offers [${got//$'\n'/ }], not [${want//$'\n'/ }]"
}
zsh_expect "cvn " "${firsts[@]}"
zsh_expect "cvn --json " "${firsts[@]}"
for first in "${firsts[@]}"; do
  mapfile -t seconds < <(sed -n "s/^  cvn $first \([a-z][a-z]*\)\( .*\)\{0,1\}$/\1/p" <<<"$usage")
  ((${#seconds[@]})) && zsh_expect "cvn $first " "${seconds[@]}"
done
zsh_flags=$(PATH=$tmp/bin:$PATH zsh -f "$tmp/zsh_offers" "cvn --" "$zsh_completion")
for flag in "${flags[@]}"; do
  grep -qxF -- "$flag" <<<"$zsh_flags" || fail "zsh: \"cvn --\" does not offer $flag"
done
zsh_expect "cvn pick " "files -/ -W $tmp/computer -F .cvn"
zsh_expect "cvn collection lock Work " on off
zsh_expect "cvn restore "

exit $((failures > 0))
