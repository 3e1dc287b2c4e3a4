#!/usr/bin/env bash
# Builds the Debian package, checks it with lintian, installs it as a user
# would (apt-get install ./klumet_*.deb), tries what it installed, and removes
# it with dpkg -r: every file it brought must be gone again.
# Needs root, and what .ci/run installs (dpkg-dev, lintian, ninja-build, man-db, zsh,
# systemd).
set -euo pipefail
cd "$(dirname "$0")/.."
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --workflow --preset package
debs=(build/package/klumet_*.deb)
[ ${#debs[@]} -eq 1 ] || fail "expected one package in build/package, found: ${debs[*]}"
deb=$PWD/${debs[0]}

# No error and no warning; the informational tags are shown with their reasons.
lintian --fail-on error,warning --display-info "$deb"

if dpkg-query -W -f='${Status}' klumet 2> /dev/null | grep -q "ok installed"; then
  echo "klumet was installed before this check: removing it first"
  dpkg -r klumet
fi
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb"
files=$(dpkg -L klumet)
for f in /usr/bin/klumet /usr/bin/klumet-check /usr/share/man/man1/klumet.1.gz \
         /usr/share/man/man1/klumet-check.1.gz /usr/share/man/man5/klumet.cfg.5.gz \
         /usr/share/doc/klumet/README.md /usr/share/doc/klumet/klumet.cfg \
         /usr/share/doc/klumet/copyright /usr/share/doc/klumet/changelog.gz \
         /usr/lib/systemd/user/klumet.service /usr/share/bash-completion/completions/klumet \
         /usr/share/bash-completion/completions/klumet-check \
         /usr/share/zsh/vendor-completions/_klumet; do
  grep -qx "$f" <<< "$files" || fail "$f is not in the package"
  [ -e "$f" ] || fail "$f was not installed"
done
for program in klumet klumet-check; do
  file -L "/usr/bin/$program" | grep -q ", stripped" || fail "/usr/bin/$program is not stripped"
done

version=$(dpkg-query -W -f='${Version}' klumet)
[ "$(klumet --version)" = "klumet $version" ] || fail "klumet --version says $(klumet --version), not $version"
[ "$(klumet-check --version)" = "klumet-check $version" ] || fail "klumet-check --version differs"
[ "$(man -w klumet)" = /usr/share/man/man1/klumet.1.gz ] || fail "man -w klumet gives $(man -w klumet)"
man -w klumet-check klumet.cfg > /dev/null || fail "man does not find klumet-check(1) or klumet.cfg(5)"
systemd-analyze verify /usr/lib/systemd/user/klumet.service || fail "systemd-analyze verify rejects the unit"
grep -qx "ExecStart=/usr/bin/klumet --log" /usr/lib/systemd/user/klumet.service ||
  fail "the unit does not run /usr/bin/klumet --log"
bash --norc --noprofile -c 'source /usr/share/bash-completion/completions/klumet && complete -p klumet' > /dev/null ||
  fail "the installed completion does not complete klumet"
# zsh looks in vendor-completions by itself: compinit finds _klumet there.
zsh -f -c 'autoload -Uz compinit && compinit -u -D && [[ $_comps[klumet] == _klumet && $_comps[klumet-check] == _klumet ]]' ||
  fail "zsh's compinit does not find the installed completion of klumet and klumet-check"
# The installed programs on the installed example.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp /usr/share/doc/klumet/klumet.cfg "$work/"
klumet-check "$work" > /dev/null || fail "klumet-check reports something in the installed example"
(cd "$work" && COMSPEC=/bin/sh klumet --run heartbeat > /dev/null) || fail "klumet --run heartbeat failed"

dpkg -r klumet
while IFS= read -r f; do
  # Folders such as /usr/bin stay for the other packages; every file goes.
  if [ -e "$f" ] && [ ! -d "$f" ]; then fail "$f is left after dpkg -r"; fi
done <<< "$files"
[ ! -e /usr/share/doc/klumet ] || fail "/usr/share/doc/klumet is left after dpkg -r"
! dpkg-query -W -f='${Status}' klumet 2> /dev/null | grep -q "ok installed" || fail "klumet is still installed"
echo "package: $(basename "$deb") built, lintian-clean, installed, tried and removed"
