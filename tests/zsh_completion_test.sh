#!/usr/bin/env bash
# The zsh completion in a real, interactive zsh (driven through zsh's own
# pseudo-terminal module): both programs complete, `klumet --run ` offers the
# events of ./klumet.cfg as klumet reads them, and the options offered are
# the ones that --help names. Skipped, with the reason, where zsh is missing.
set -euo pipefail
if ! command -v zsh > /dev/null; then
  reason="skipped ZshCompletion: zsh is not installed (apt-get install zsh)"
  echo "$reason"
  [ -z "${KLUMET_SKIP_LOG:-}" ] || echo "$reason" >> "$KLUMET_SKIP_LOG"
  exit 77
fi
completion_dir=$(realpath "$1")
klumet=$(realpath "$2")
klumet_check=$(realpath "$3")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
mkdir "$dir/work"

# One zsh reads the cases from standard input, a line each: the words typed
# before the Tab. For each it prints what the completion offered (what the
# completion functions handed to compadd, one a line), then a line "--end--".
cat > "$dir/drive.zsh" << 'EOF'
zmodload zsh/zpty || exit 3
out=$1/offers
zpty z zsh -f -i
zpty -w z "PS1='> '; bindkey -e; fpath=(${(q)2} \$fpath); autoload -Uz compinit; compinit -u -D"
# compadd also puts what it is given in $out; Tab runs the completion and
# then writes a mark (comppostfuncs is emptied after each completion).
zpty -w z 'compadd() {
  if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then builtin compadd "$@"; return; fi
  local -a hits; builtin compadd -A hits "$@"; print -rl -- $hits >> '${(q)out}'; builtin compadd "$@"; }'
zpty -w z 'mark() { print -r -- --end-- >> '${(q)out}'; }
tab() { comppostfuncs=(mark); zle complete-word; }; zle -N tab; bindkey "^I" tab'
zpty -w z "cd ${(q)1}/work"
while IFS= read -r line; do
  : > $out
  zpty -w -n z $'\C-u'"$line"$'\t'
  # Waits for the mark, up to 30 s.
  for ((i = 0; i < 600; i++)); do
    [[ -f $out ]] && grep -qx -- --end-- $out && break
    sleep 0.05
  done
  grep -vx -- --end-- $out || :
  print -r -- --end--
done
zpty -d z
EOF

# What zsh offers for each line of $1; the offers of the lines in $answers.
declare -a answers
offers() {
  local got
  got=$(zsh -f "$dir/drive.zsh" "$dir" "$completion_dir" <<< "$1") || fail "zsh failed"
  answers=()
  local answer=
  while IFS= read -r line; do
    if [ "$line" = --end-- ]; then
      answers+=("$answer")
      answer=
    else
      answer+=${answer:+$'\n'}$line
    fi
  done <<< "$got"
  [ ${#answers[@]} -eq "$(wc -l <<< "$1")" ] || fail "zsh gave no answer for some of: $1"
}
# expect N EXPECTED: the answer to the Nth line (from 0).
expect() {
  local got=${answers[$1]} sorted_got sorted_expected
  sorted_got=$(sort <<< "$got")
  sorted_expected=$(sort <<< "$2")
  [ "$sorted_got" = "$sorted_expected" ] || fail "for '${cases[$1]}' zsh offers '$got', not '$2'"
}

# Three events (one name with a blank, one with a colon), a header that is no
# section (no empty line before it), a comment.
cd "$dir/work"
printf 'cmdparams=-c\r\n\r\n[backup]\r\ncommand=tar\r\ntimer=0,60,periodical,3600\r\n\r\n' > klumet.cfg
printf '; weekly\r\n[clean up]\r\ncommand=rm\r\n[inside]\r\ntimer=0,60,periodical,3600\r\n\r\n' >> klumet.cfg
printf '[db:dump]\r\ncommand=mail\r\ntimer=0,60,periodical,3600\r\n' >> klumet.cfg
cases=('klumet --run ' 'klumet --run=' 'klumet --run b' 'klumet --log=' 'klumet-check --export '
       'klumet-check --import ' 'klumet --' 'klumet-check --' 'klumet --run a')
offers "$(printf '%s\n' "${cases[@]}")"
expect 0 $'backup\nclean\\ up\ndb:dump'
expect 1 $'backup\nclean\\ up\ndb:dump'
expect 2 backup
expect 3 $'text\njson'
expect 4 $'systemd\nkubernetes'
expect 5 $'crontab\nsystemd'
expect 8 ""
# The options offered are the ones --help names, and the reverse.
for n in 6 7; do
  binary=$klumet
  [ $n = 7 ] && binary=$klumet_check
  offered=$(sed 's/=$//' <<< "${answers[$n]}" | sort -u)
  named=$("$binary" --help | grep -o -- '--[a-z][a-z-]*' | sort -u)
  [ "$offered" = "$named" ] || fail "${cases[$n]%% *}: zsh offers '$offered', --help names '$named'"
done

# LF line ends in a file without a CR are line ends too; in a file with a CR,
# an LF alone is part of its line (here the header's, which is then no header);
# Ctrl-Z ends the text; no file, no names.
cases=('klumet --run ')
printf '[backup]\ncommand=tar\ntimer=0,60,periodical,3600\n\n[report]\ncommand=mail\n' > klumet.cfg
offers "${cases[0]}"
expect 0 $'backup\nreport'
printf '[backup]\ncommand=tar\r\n\r\n[report]\r\ncommand=mail\r\n' > klumet.cfg
offers "${cases[0]}"
expect 0 report
printf '[backup]\r\ncommand=tar\r\n\r\n\x1a[report]\r\ncommand=mail\r\n' > klumet.cfg
offers "${cases[0]}"
expect 0 backup
rm klumet.cfg
offers "${cases[0]}"
expect 0 ""
echo "zsh completion: all checks passed"
