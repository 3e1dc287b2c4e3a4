#!/usr/bin/env bash
# Installs into a temporary prefix and checks what was installed: the two
# programs run, the manual pages render without warnings, the service is valid.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" > /dev/null
for f in bin/klumet bin/klumet-check share/man/man1/klumet.1 share/man/man1/klumet-check.1 \
         share/man/man5/klumet.cfg.5 share/doc/klumet/klumet.cfg share/doc/klumet/klumet.service \
         share/bash-completion/completions/klumet share/bash-completion/completions/klumet-check \
         share/zsh/site-functions/_klumet; do
  [ -e "$prefix/$f" ] || fail "$f was not installed"
done

# The installed programs work on the installed example.
work=$prefix/work
mkdir "$work"
cp "$prefix/share/doc/klumet/klumet.cfg" "$work/"
"$prefix/bin/klumet-check" "$work/klumet.cfg" > "$work/check.txt" || fail "klumet-check reports something in the example"
grep -q '^\[heartbeat\]' "$work/check.txt" || fail "klumet-check did not list the example's events"
(cd "$work" && COMSPEC=/bin/sh exec "$prefix/bin/klumet" > out.txt) & pid=$!
for _ in $(seq 100); do grep -aq "till next possible event" "$work/out.txt" 2>/dev/null && break; sleep 0.05; done
kill -TERM $pid
wait $pid || fail "klumet did not end with exit code 0"
grep -aq "quitting: program raised EControlC" "$work/out.txt" || fail "no closing line"

# The pages carry the programs' version.
version=$("$prefix/bin/klumet" --version | cut -d' ' -f2)
[ "$("$prefix/bin/klumet-check" --version)" = "klumet-check $version" ] || fail "the two programs differ in version"
for page in man1/klumet.1 man1/klumet-check.1 man5/klumet.cfg.5; do
  head -1 "$prefix/share/man/$page" | grep -q " \"klumet $version\" " || fail "$page does not say version $version"
done

# The pages render cleanly.
for page in man1/klumet.1 man1/klumet-check.1 man5/klumet.cfg.5; do
  out=$(groff -man -Tutf8 -ww -z "$prefix/share/man/$page" 2>&1)
  [ -z "$out" ] || fail "groff warns about $page: $out"
  if command -v man > /dev/null; then
    out=$(MANWIDTH=80 man --warnings -l "$prefix/share/man/$page" 2>&1 > /dev/null)
    [ -z "$out" ] || fail "man warns about $page: $out"
  fi
done

# The service: systemd's own check where it can run, its keys otherwise.
service=$prefix/share/doc/klumet/klumet.service
grep -qx "ExecStart=$prefix/bin/klumet --log" "$service" || fail "ExecStart does not run the installed binary in log mode"
grep -q "^Environment=LANG=C.UTF-8$" "$service" || fail "the service does not set a UTF-8 locale"
for key in 'WorkingDirectory=%h/klumet' 'Environment=COMSPEC=/bin/sh' 'Restart=on-success' 'KillSignal=SIGTERM' \
           'KillMode=mixed' 'StandardOutput=journal' 'WantedBy=default.target'; do
  grep -qx "$key" "$service" || fail "the service lacks $key"
done
if command -v systemd-analyze > /dev/null; then
  MANPATH=$prefix/share/man systemd-analyze verify "$service" || fail "systemd-analyze verify rejects the service"
fi
