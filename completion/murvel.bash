# bash completion for murvel: the command letter, then the VEK archive (a
# .vek file in any case, or a folder on the way to one), then for the
# command a the comment file.

# The word being completed as the shell will pass it: without its opening
# quote and with backslash escapes undone.  Sets REPLY.
_murvel_dequote()
{
    local word=$1 c
    REPLY=
    case $word in
        \'*) REPLY=${word#\'}; return ;;
        \"*) word=${word#\"} ;;
    esac
    while [[ -n $word ]]; do
        c=${word:0:1} word=${word:1}
        if [[ $c == '\' && -n $word ]]; then
            c=${word:0:1} word=${word:1}
        fi
        REPLY+=$c
    done
}

_murvel()
{
    # The names compgen gives are words, never patterns to expand again.
    local -
    set -f
    local REPLY cur name
    _murvel_dequote "${COMP_WORDS[COMP_CWORD]}"
    cur=$REPLY
    local IFS=$'\n'
    COMPREPLY=()
    case $COMP_CWORD in
        1)
            COMPREPLY=($(compgen -W $'a\nv\nd\ns' -- "$cur"))
            ;;
        2)
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -d -- "$cur"))
            for name in $(compgen -f -- "$cur"); do
                [[ ! -d $name && $name == *.[Vv][Ee][Kk] ]] && COMPREPLY+=("$name")
            done
            ;;
        3)
            if [[ ${COMP_WORDS[1]} == [Aa] ]]; then
                compopt -o filenames 2>/dev/null
                COMPREPLY=($(compgen -f -- "$cur"))
            fi
            ;;
    esac
    return 0
}

complete -F _murvel murvel
