# bash completion for klumet and klumet-check; `klumet --run ` offers the
# events of ./klumet.cfg. Installed as completions/klumet and
# completions/klumet-check; `source` it to try it from the source tree.

# The event names of ./klumet.cfg, one a line, read as klumet reads them:
# lines end in CR LF or CR, or in LF in a file without any CR (elsewhere an
# LF alone ends no line), Ctrl-Z ends the text, and a header "[name]" opens
# a section only outside one (after an empty line).
_klumet_events() {
    [[ -f klumet.cfg && -r klumet.cfg ]] || return 0
    local text line in_section=0
    local -a lines
    # A NUL byte in the file would make bash warn on the command line.
    { text=$(LC_ALL=C; cat klumet.cfg; printf x); } 2> /dev/null
    text=${text%x}
    text=${text%%$'\x1a'*}
    if [[ $text == *$'\r'* ]]; then
        text=${text//$'\r\n'/$'\r'}
        # One line per CR; an LF inside a line stays in it (as a byte \001 here).
        mapfile -t lines < <(printf '%s' "$text" | tr '\n\r' '\001\n')
    else
        mapfile -t lines < <(printf '%s' "$text")
    fi
    for line in "${lines[@]}"; do
        if [[ -z $line ]]; then
            in_section=0
        elif ((!in_section)) && [[ $line == \[*\] && ${#line} -gt 2 ]]; then
            printf '%s\n' "${line:1:${#line}-2}"
            in_section=1
        fi
    done
}

# COMPREPLY: the words of $1 (one a line) that begin with $2, quoted for the
# command line.
_klumet_reply() {
    local word
    COMPREPLY=()
    while IFS= read -r word; do
        [[ -n $word && $word == "$2"* ]] && COMPREPLY+=("$(printf '%q' "$word")")
    done <<< "$1"
}

_klumet() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    local option=$prev
    # bash splits "--run=NAME" at the "=": the option stands before it.
    if [[ $cur == = ]]; then
        option=$prev cur=
    elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then
        option=${COMP_WORDS[COMP_CWORD - 2]}
    elif [[ $option != --run && $option != --metrics ]]; then
        option=
    fi
    case $option in
    --run)
        _klumet_reply "$(_klumet_events)" "$cur"
        return
        ;;
    --log)
        _klumet_reply $'text\njson' "$cur"
        return
        ;;
    --metrics)
        compopt -o filenames 2> /dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        return
        ;;
    esac
    _klumet_reply $'--log\n--log=json\n--no-watch\n--reload\n--run\n--metrics\n--help\n--version' "$cur"
}

_klumet_check() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    case $prev in
    --export)
        _klumet_reply $'systemd\nkubernetes' "$cur"
        return
        ;;
    --import)
        _klumet_reply $'crontab\nsystemd' "$cur"
        return
        ;;
    --timer)
        _klumet_reply $'daily\nevery\nhourly\nweekly\nmonthly\nyearly\nonce' "$cur"
        return
        ;;
    --image | --at)
        COMPREPLY=()
        return
        ;;
    esac
    if [[ $cur == -* ]]; then
        _klumet_reply $'--status\n--check\n--export\n--import\n--image\n--timer\n--at\n--help\n--version' "$cur"
        return
    fi
    # A file, or a folder that holds klumet.cfg (the folder after --export).
    compopt -o filenames 2> /dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}

complete -F _klumet klumet
complete -F _klumet_check klumet-check
