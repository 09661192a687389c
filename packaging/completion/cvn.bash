# bash completion for cvn: its commands and flags, the phones on the cable,
# the folders of the Computer folder, Collection icons and Backup ids.

# The Computer folder, from the settings as cvn reads them.
_cvn_root()
{
    local json re='^\{"folder":"(([^"\\]|\\.)*)"'
    json=$("$1" status --json 2>/dev/null) || return
    [[ $json =~ $re ]] || return
    local root=${BASH_REMATCH[1]}
    root=${root//\\u003c/<}
    root=${root//\\u003e/>}
    root=${root//\\u0026/&}
    root=${root//\\\"/\"}
    printf '%s\n' "${root//\\\\/\\}"
}

# The values of one key of cvn's JSON output: _cvn_values key cvn args...
_cvn_values()
{
    local key=$1
    shift
    # devices looks at the cable and may start adb: give it two seconds.
    timeout 2 "$@" 2>/dev/null | grep -o "\"$key\":\"[^\"]*\"" | sed 's/.*:"\(.*\)"/\1/'
}

# Folders (or, with -f, files too) inside the Computer folder, as paths
# relative to its root.
_cvn_inside()
{
    local root kind=-d
    [[ ${2-} == -f ]] && kind=-f
    root=$(_cvn_root "$1") && [[ -d $root ]] || return
    local IFS=$'\n' name
    for name in $(cd -- "$root" && compgen $kind -- "$cur"); do
        [[ $name == ?(*/)@(.|..|.cvn)?(/*) ]] && continue
        [[ -d $root/$name ]] && name+=/
        COMPREPLY+=("$name")
    done
    compopt -o filenames -o nospace
}

_cvn_phones()
{
    if [[ $cur == dir:* ]]; then
        local path=${cur#dir:} IFS=$'\n'
        COMPREPLY=($(compgen -d -P dir: -- "$path"))
        compopt -o filenames -o nospace
    else
        COMPREPLY=($(compgen -W "iphone android adb dir: $(_cvn_values phone "$1" devices --json)" -- "$cur"))
        [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == dir: ]] && compopt -o nospace
    fi
    __ltrim_colon_completions "$cur"
}

_cvn()
{
    local cur prev words cword split
    _init_completion -s -n : || return

    # The command's words so far, without the flags and their values.
    local -a args=()
    local i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --phone | --in | --to | --wait) ((i++)) ;;
            -*) ;;
            *) args+=("${words[i]}") ;;
        esac
    done

    case $prev in
        --phone)
            _cvn_phones "$1"
            return
            ;;
        --in | --to)
            case ${args[0]-} in
                backup | backups | restore) _filedir -d ;;
                *) _cvn_inside "$1" ;;
            esac
            return
            ;;
        --wait)
            COMPREPLY=($(compgen -W "30s 1m 5m" -- "$cur"))
            return
            ;;
    esac
    $split && return

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "--json --fast --version --help --to-phone --to-computer
            --phone --in --to --wait" -- "$cur"))
        if [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == --@(phone|in|to|wait) ]]; then
            COMPREPLY[0]+==
            compopt -o nospace
        fi
        return
    fi

    local n=${#args[@]} words2="${args[*]:0:2}"
    case $n in
        0)
            COMPREPLY=($(compgen -W "devices folder status plan pick unpick file sync fast
                backup backups restore collection add help" -- "$cur"))
            return
            ;;
        1)
            case ${args[0]} in
                folder) COMPREPLY=($(compgen -W "set" -- "$cur")) ;;
                file) COMPREPLY=($(compgen -W "rename" -- "$cur")) ;;
                fast) COMPREPLY=($(compgen -W "setup" -- "$cur")) ;;
                collection)
                    COMPREPLY=($(compgen -W "list new rename move icon icons lock" -- "$cur"))
                    ;;
                pick | unpick) _cvn_inside "$1" ;;
                add) _filedir ;;
                restore)
                    COMPREPLY=($(compgen -W "$(_cvn_values id "$1" backups --json)" -- "$cur"))
                    ;;
            esac
            return
            ;;
    esac
    case ${args[0]} in
        pick | unpick) _cvn_inside "$1" ;;
        add) _filedir ;;
    esac
    case "$words2 $n" in
        "folder set 2") _filedir -d ;;
        "file rename 2") _cvn_inside "$1" -f ;;
        "collection rename 2" | "collection move 2" | "collection icon 2" | "collection lock 2")
            _cvn_inside "$1"
            ;;
        "collection icon 3")
            local icons
            icons=$(timeout 2 "$1" collection icons --json 2>/dev/null |
                sed -n 's/.*"icons":\[\([^]]*\)\].*/\1/p' | tr -d '"' | tr , ' ')
            COMPREPLY=($(compgen -W "$icons" -- "$cur"))
            ;;
        "collection icon 4")
            COMPREPLY=($(compgen -W "$(_cvn_values Name "$1" collection icons --json)" -- "$cur"))
            ;;
        "collection lock 3") COMPREPLY=($(compgen -W "on off" -- "$cur")) ;;
    esac
} &&
    complete -F _cvn cvn

# ex: filetype=sh
