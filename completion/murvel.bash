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

# The command line up to the cursor, split into words as the shell will
# pass them to the program.  bash's own COMP_WORDS are broken at = and :
# too (COMP_WORDBREAKS), which would make "back:up.lzh" three words.  Sets
# _murvel_words (each as typed, quotes and backslashes kept) and
# _murvel_cword, the index of the last one, the word being completed.
_murvel_split()
{
    local line=${COMP_LINE:0:COMP_POINT} word= quote= started= c i
    _murvel_words=()
    for ((i = 0; i < ${#line}; i++)); do
        c=${line:i:1}
        if [[ -n $quote ]]; then
            if [[ $c == "$quote" ]]; then
                quote=
            elif [[ $quote == '"' && $c == '\' ]]; then
                word+=$c; ((i++)); c=${line:i:1}
            fi
        elif [[ $c == [[:blank:]] ]]; then
            [[ -n $started ]] && _murvel_words+=("$word")
            word= started=
            continue
        elif [[ $c == [\'\"] ]]; then
            quote=$c
        elif [[ $c == '\' ]]; then
            word+=$c; ((i++)); c=${line:i:1}
        fi
        started=1
        word+=$c
    done
    _murvel_words+=("$word")
    _murvel_cword=$((${#_murvel_words[@]} - 1))
}

# What bash keeps of the word being completed ($1, as typed): it replaces
# only the part after the word's last = or : (the last piece of
# COMP_WORDS), so every completion must lose what comes before.  Sets
# REPLY to that part, dequoted.
_murvel_kept()
{
    local piece=${COMP_WORDS[COMP_CWORD]} n
    [[ -z ${piece//[$COMP_WORDBREAKS]/} ]] && piece=
    n=$((${#1} - ${#piece}))
    REPLY=
    ((n > 0)) && _murvel_dequote "${1:0:n}"
}

_murvel()
{
    # The names compgen gives are words, never patterns to expand again.
    local -
    set -f
    local REPLY cur kept name _murvel_cword
    local -a _murvel_words
    _murvel_split
    _murvel_dequote "${_murvel_words[_murvel_cword]}"
    cur=$REPLY
    _murvel_kept "${_murvel_words[_murvel_cword]}"
    kept=$REPLY
    local IFS=$'\n'
    COMPREPLY=()
    case $_murvel_cword in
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
            _murvel_dequote "${_murvel_words[1]}"
            if [[ $REPLY == [Aa] ]]; then
                compopt -o filenames 2>/dev/null
                COMPREPLY=($(compgen -f -- "$cur"))
            fi
            ;;
    esac
    [[ -n $kept ]] && COMPREPLY=("${COMPREPLY[@]#"$kept"}")
    return 0
}

complete -F _murvel murvel
