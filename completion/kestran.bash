# bash completion for kestran: the archive (an .lzh, .arj, .vek or .zip
# file, in any case, or a folder on the way to one), then a target prefix
# or a size, then the size after a prefix.

# One to a line: words are split at line breaks only, so that file names
# with blanks stay whole.
_kestran_sizes=$'1.44M\n1.4M\n1.2M\n720K\n360K'

# The word being completed as the shell will pass it: without its opening
# quote and with backslash escapes undone.  Sets REPLY.
_kestran_dequote()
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
# _kestran_words (each as typed, quotes and backslashes kept) and
# _kestran_cword, the index of the last one, the word being completed.
_kestran_split()
{
    local line=${COMP_LINE:0:COMP_POINT} word= quote= started= c i
    _kestran_words=()
    for ((i = 0; i < ${#line}; i++)); do
        c=${line:i:1}
        if [[ -n $quote ]]; then
            if [[ $c == "$quote" ]]; then
                quote=
            elif [[ $quote == '"' && $c == '\' ]]; then
                word+=$c; ((i++)); c=${line:i:1}
            fi
        elif [[ $c == [[:blank:]] ]]; then
            [[ -n $started ]] && _kestran_words+=("$word")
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
    _kestran_words+=("$word")
    _kestran_cword=$((${#_kestran_words[@]} - 1))
}

# What bash keeps of the word being completed ($1, as typed): it replaces
# only the part after the word's last = or : (the last piece of
# COMP_WORDS), so every completion must lose what comes before.  Sets
# REPLY to that part, dequoted.
_kestran_kept()
{
    local piece=${COMP_WORDS[COMP_CWORD]} n
    [[ -z ${piece//[$COMP_WORDBREAKS]/} ]] && piece=
    n=$((${#1} - ${#piece}))
    REPLY=
    ((n > 0)) && _kestran_dequote "${1:0:n}"
}

# Adds the folders and the files whose names end in one of the archive
# extensions, in any case.
_kestran_archives()
{
    local cur=$1 name
    local IFS=$'\n'
    COMPREPLY+=($(compgen -d -- "$cur"))
    for name in $(compgen -f -- "$cur"); do
        [[ -d $name ]] && continue
        case $name in
            *.[Ll][Zz][Hh] | *.[Aa][Rr][Jj] | *.[Vv][Ee][Kk] | *.[Zz][Ii][Pp])
                COMPREPLY+=("$name") ;;
        esac
    done
}

# A size as kestran reads it: one of its keywords, or a number.
_kestran_is_size()
{
    case $1 in
        1.44[Mm] | 1.4[Mm] | 1.2[Mm] | 720[Kk] | 360[Kk]) return 0 ;;
        '' | *[!0-9]*) return 1 ;;
    esac
    return 0
}

_kestran()
{
    # The names compgen gives are words, never patterns to expand again.
    local -
    set -f
    local REPLY cur kept _kestran_cword
    local -a _kestran_words
    _kestran_split
    _kestran_dequote "${_kestran_words[_kestran_cword]}"
    cur=$REPLY
    _kestran_kept "${_kestran_words[_kestran_cword]}"
    kept=$REPLY
    COMPREPLY=()
    case $_kestran_cword in
        1)
            compopt -o filenames 2>/dev/null
            _kestran_archives "$cur"
            ;;
        2)
            # A target prefix starts with a folder; the size may come at once.
            compopt -o filenames 2>/dev/null
            local IFS=$'\n'
            COMPREPLY=($(compgen -W "$_kestran_sizes" -- "$cur") $(compgen -d -- "$cur"))
            ;;
        3)
            # A size after a prefix; after a size nothing more is read.
            local IFS=$'\n'
            _kestran_dequote "${_kestran_words[2]}"
            _kestran_is_size "$REPLY" ||
                COMPREPLY=($(compgen -W "$_kestran_sizes" -- "$cur"))
            ;;
    esac
    [[ -n $kept ]] && COMPREPLY=("${COMPREPLY[@]#"$kept"}")
    return 0
}

complete -F _kestran kestran
