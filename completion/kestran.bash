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
    local REPLY cur
    _kestran_dequote "${COMP_WORDS[COMP_CWORD]}"
    cur=$REPLY
    COMPREPLY=()
    case $COMP_CWORD in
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
            _kestran_is_size "${COMP_WORDS[2]}" ||
                COMPREPLY=($(compgen -W "$_kestran_sizes" -- "$cur"))
            ;;
    esac
    return 0
}

complete -F _kestran kestran
