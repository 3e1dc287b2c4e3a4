#!/usr/bin/env bash
# The bash completion in a real bash: both programs have one, `klumet --run `
# offers the events of ./klumet.cfg as klumet reads them, and the options of
# both programs are offered.
set -euo pipefail
script=$(realpath "$1")
klumet=$2
klumet_check=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
cd "$dir"

# What bash offers for the words given, the last being the one completed.
offers() {
  bash --norc --noprofile -c '
    source "$0"
    spec=$(complete -p "$1") && [[ $spec =~ -F\ ([^ ]+) ]] || exit 3
    COMP_WORDS=("$@") COMP_CWORD=$(($# - 1))
    "${BASH_REMATCH[1]}"
    printf "%s\n" "${COMPREPLY[@]}"' "$script" "$@"
}
expect() { # expect "WORDS..." EXPECTED
  local got
  got=$(offers $1 "${@:2:$#-2}")
  [ "$got" = "${*: -1}" ] || fail "for '$1 ${*:2:$#-2}' bash offers '$got', not '${*: -1}'"
}

for program in klumet klumet-check; do
  got=$(bash --norc --noprofile -c 'source "$0"; complete -p "$1"' "$script" $program) ||
    fail "no completion for $program"
  [[ $got == "complete -F "*" $program" ]] || fail "complete -p $program gives '$got'"
done

# Three events (one name with a blank), a header that is no section (no empty
# line before it), a comment.
printf 'cmdparams=-c\r\n\r\n[backup]\r\ncommand=tar\r\ntimer=0,60,periodical,3600\r\n\r\n' > klumet.cfg
printf '; weekly\r\n[clean up]\r\ncommand=rm\r\n[inside]\r\ntimer=0,60,periodical,3600\r\n\r\n' >> klumet.cfg
printf '[report]\r\ncommand=mail\r\ntimer=0,60,periodical,3600\r\n' >> klumet.cfg
expect klumet --run "" $'backup\nclean\\ up\nreport'
expect klumet --run r report
# bash's own compgen, through the function that complete -p names.
got=$(bash --norc --noprofile -c 'source "$0"; COMP_WORDS=(klumet --run ""); COMP_CWORD=2
  compgen -F _klumet -- ""' "$script" 2> /dev/null)
[ "$got" = $'backup\nclean\\ up\nreport' ] || fail "compgen -F _klumet gives '$got'"
expect klumet --run = "" $'backup\nclean\\ up\nreport'   # bash splits --run= at the "="
expect klumet --run = b backup
expect klumet --lo $'--log\n--log=json'
expect klumet "" $'--log\n--log=json\n--no-watch\n--reload\n--run\n--metrics\n--help\n--version'
expect klumet-check --export "" $'systemd\nkubernetes'
# Every option that --help names is offered.
for program in klumet klumet-check; do
  binary=$klumet
  [ $program = klumet-check ] && binary=$klumet_check
  offered=$(offers $program --)
  for option in $("$binary" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    grep -qx -- "$option" <<< "$offered" || fail "$program --help names $option, the completion does not"
  done
done
expect klumet-check --st --status

# LF line ends in a file without a CR are line ends too; in a file with a CR,
# an LF alone is part of its line (here the header's, which is then no header).
printf '[backup]\ncommand=tar\ntimer=0,60,periodical,3600\n\n[report]\ncommand=mail\n' > klumet.cfg
expect klumet --run "" $'backup\nreport'
printf '[backup]\ncommand=tar\r\n\r\n[report]\r\ncommand=mail\r\n' > klumet.cfg
expect klumet --run "" report
rm klumet.cfg
expect klumet --run "" ""
echo "completion: all checks passed"
