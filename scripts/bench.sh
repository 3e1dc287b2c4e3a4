#!/usr/bin/env bash
# Measures klumet: the micro benchmarks, a 1,000,000-rule file, the system
# calls of idle passes, how punctually commands start, how soon an edit is
# seen and what an idle log costs.
#   scripts/bench.sh [all|micro|big|behind|idle|punctual|notice|quiet|flood|late|logpace|startbytes|peak|firstjob|check|beside]   (default: all)
# idle takes PASSES (default 10) passes of CFGCHECK seconds (default 1; use
# CFGCHECK=60 for a real schedule's pace), punctual about RUNS seconds (default 30),
# notice EDITS edits (default 200) with the watch and as many without it,
# quiet QUIET_SECONDS (default 600) of an idle log beside the console, both at
# CFGCHECK; flood a job that writes 100 MB. late compares how late a job
# starts at cfgcheck=60 and at cfgcheck=1 for LATE_SECONDS (default 30), with
# a small file and beside 1,000,000 rules; logpace the --log and --log=json
# throughput of 100 MB against sed; startbytes what a start writes beside a
# 40 MB file; peak the peak memory per rule at the first rewrite, 300,000 and
# 1,000,000 rules; firstjob the start to the first job against anacron -fn
# (skipped, with the reason, where anacron is missing).
# check klumet-check on rules that never run, against ordinary ones.
# beside 100 events due in one second with jobs=100: the time from the due
# second to the start of the 100th job, and klumet's memory per running job,
# against jobs=1's time to the start of the second job.
set -euo pipefail
cd "$(dirname "$0")/.."
what=${1:-all}
need() { command -v "$1" >/dev/null || { apt-get update -qq && apt-get install -y -qq "$2"; }; }

cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
cmake --build --preset default --target klumet klumet-check >/dev/null 2>&1 || { cmake --preset default >/dev/null && cmake --build --preset default --target klumet klumet-check >/dev/null; }
klumet=${KLUMET:-$PWD/build/default/klumet} # KLUMET=... measures another build
klumet_check=${KLUMET_CHECK:-$PWD/build/default/klumet-check}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
now=$(TZ=UTC0 date -d "$(date '+%Y-%m-%d %H:%M:%S')" +%s) # local wall clock as klumet counts it

micro() {
  build/bench/bench/klumet_bench --benchmark_format=json --benchmark_out="$scratch/micro.json" --benchmark_out_format=json >/dev/null
  python3 - "$scratch/micro.json" <<'PY'
import json, sys
b = {x["name"]: x for x in json.load(open(sys.argv[1]))["benchmarks"]}
c = b["BM_CatchUpFrom1970"]
print(f"catch-up from 1970, 1 s period: jump {c['real_time']:.1f} ns, plain walk over the span {c['walk_full_span_s']:.2f} s, "
      f"jump is {c['walk_full_span_s'] / (c['real_time'] * 1e-9):.3g} times faster")
s, r = b["BM_SteadyPass"], b["BM_SteadyPass_YearByYearCalendar"]
print(f"steady pass, 100 events x 10 rules, nothing due: {s['real_time'] / 1000:.1f} ns per rule; "
      f"year-by-year calendar {r['real_time'] / 1000:.1f} ns per rule; {r['real_time'] / s['real_time']:.1f} times faster")
for kind in ("Monthly", "Yearly", "Weekly"):
    rows = [b[f"BM_CatchUp_{kind}/{y}"] for y in (1, 10, 60)]
    print(f"catch-up of one {kind.lower()} rule 1, 10, 60 years behind: counted "
          + ", ".join(f"{r['counted_ns']:.0f}" for r in rows) + " ns; walk "
          + ", ".join(f"{r['walk_ns']:.0f}" for r in rows) + " ns; walk/counted "
          + ", ".join(f"{r['walk_over_counted']:.1f}" for r in rows)
          + f"; 60 years costs {rows[2]['counted_ns'] / rows[0]['counted_ns']:.2f} x 1 year")
print("steady pass per rule, nothing due: " + ", ".join(
    f"{k.lower()} {b['BM_SteadyPass_' + k]['real_time'] / 1000:.1f} ns"
    for k in ("Once", "Periodical", "Monthly", "Yearly", "Weekly")))
for n in ("BM_Load100Events1000Rules", "BM_Rewrite100Events1000Rules"):
    print(f"{n[3:]}: {b[n]['bytes_per_second'] / 1e6:.0f} MB/s")
PY
}

big() {
  need /usr/bin/time time
  python3 - "$scratch/klumet.cfg" <<'PY'
import sys
with open(sys.argv[1], "w", newline="") as f:
    f.write("cmdparams=-c\r\ncfgcheck=60\r\n\r\n[million]\r\ncommand=true\r\n")
    f.write("".join(f"timer={1700000000 + i},600,periodical,86400\r\n" for i in range(1000000)))
PY
  /usr/bin/time -v build/bench/bench/klumet_big_file "$scratch/klumet.cfg" "$now" 2> "$scratch/time.txt"
  grep -E "Maximum resident|Elapsed" "$scratch/time.txt"
}

# 300,000 rules of the four calendar kinds in one event, 25 years behind, and
# one job due now that ends klumet: the real binary's time to its first
# rewrite and its peak memory, then every rule's counted start against the walk.
behind() {
  need /usr/bin/time time
  local dir="$scratch/behind"
  mkdir -p "$dir"
  python3 - "$dir/klumet.cfg" "$now" <<'PY'
import sys
path, now = sys.argv[1], int(sys.argv[2])
old = now - 25 * 31556952
kinds = ["periodical,86400", "monthly", "yearly", "weekly,1,3,5"]
with open(path, "w", newline="") as f:
    f.write("cmdparams=-c\r\ncfgcheck=60\r\n\r\n[rules]\r\ncommand=true\r\n")
    f.write("".join(f"timer={old + 37 * i},600,{kinds[i % 4]}\r\n" for i in range(300000)))
    # After the rules, so that their catch-up comes first in the pass.
    f.write(f"\r\n[end]\r\ncommand=trap '' TERM; kill -TERM $PPID\r\ntimer={now - 5},3600,once\r\n")
PY
  cp "$dir/klumet.cfg" "$dir/original.cfg"
  (cd "$dir" && COMSPEC=/bin/sh taskset -c 2 /usr/bin/time -v "$klumet" > out.txt 2> time.txt) || true
  grep -q "config rewritten" "$dir/out.txt" || { echo "behind: no rewrite"; cat "$dir/out.txt"; return 1; }
  python3 - "$dir/time.txt" <<'PY'
import re, sys
t = open(sys.argv[1]).read()
kb = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", t).group(1))
el = re.search(r"Elapsed \(wall clock\) time .*: (.*)", t).group(1)
print(f"300,000 rules 25 years behind, start to first rewrite and end: {el} wall, "
      f"peak memory {kb} KiB = {kb * 1024 / 300000:.0f} bytes per rule")
PY
  build/bench/bench/klumet_big_file "$dir/original.cfg" "$now" --verify
}

# 100 events whose next start is three hours away, at cfgcheck INTERVAL.
idle_file() {
  python3 - "$1" "$now" "$2" <<'PY'
import sys
path, now, interval = sys.argv[1], int(sys.argv[2]), sys.argv[3]
with open(path, "w", newline="") as f:
    f.write(f"cmdparams=-c\r\ncfgcheck={interval}\r\n\r\n")
    for e in range(100):
        f.write(f"[e{e}]\r\ncommand=true\r\ntimer={now + 3 * 3600 + e},600,periodical,86400\r\n\r\n")
PY
}

idle() {
  need strace strace
  local interval=${CFGCHECK:-1} passes=${PASSES:-10} dir="$scratch/idle"
  mkdir -p "$dir"
  idle_file "$dir/klumet.cfg" "$interval"
  (cd "$dir" && COMSPEC=/bin/sh timeout -s INT $((interval * passes + interval / 2 + 1)) \
     strace -f -o "$dir/trace" "$klumet" > /dev/null) || true
  python3 - "$dir/trace" <<'PY'
import re, sys
lines = open(sys.argv[1]).read().splitlines()
calls = [re.sub(r"^\d+\s+", "", l) for l in lines if not l.startswith("+++") and "resumed>" not in l]
status = [i for i, c in enumerate(calls) if c.startswith('write(1, "\\r')]
first, last = status[0], status[-1]
between = [c for c in calls[first + 1:last + 1] if not c.startswith(("clock_gettime", "---", "rt_sigreturn"))]
passes = len(status) - 1
names = {}
for c in between:
    n = c.split("(")[0]
    names[n] = names.get(n, 0) + 1
print(f"idle passes: {passes}, system calls: {len(between)}, per pass: {len(between) / passes:.1f} ({', '.join(f'{k} {v}' for k, v in sorted(names.items()))})")
PY
}

punctual() {
  local runs=${RUNS:-30} dir="$scratch/punctual"
  mkdir -p "$dir"
  printf 'cmdparams=-c\r\ncfgcheck=60\r\n\r\n[tick]\r\ncommand=date +%%s.%%N >> starts.txt\r\npause=0\r\ntimer=0,1,periodical,1\r\n' > "$dir/klumet.cfg"
  (cd "$dir" && COMSPEC=/bin/sh timeout -s INT $((runs + 1)) "$klumet" > /dev/null) || true
  python3 - "$dir/starts.txt" <<'PY'
import statistics, sys
# The first run is at start-up, not at a whole second.
d = sorted((float(x) % 1.0) * 1000 for x in open(sys.argv[1]).read().split()[1:])
print(f"runs: {len(d)}, delay after the whole second: median {statistics.median(d):.2f} ms, max {max(d):.2f} ms, min {min(d):.2f} ms")
PY
}

# From an editor's save (a new file renamed into place) to klumet's closing
# line on its standard output, with the watch and with --no-watch, each edit
# at a random moment of the pass.
notice() {
  python3 - "$klumet" "$scratch/notice" "${EDITS:-200}" <<'PY'
import os, random, statistics, subprocess, sys, time
klumet, base, edits = sys.argv[1], sys.argv[2], int(sys.argv[3])
env = {"COMSPEC": "/bin/sh", "PATH": "/usr/bin:/bin", "LC_ALL": "C"}
def once(folder, extra):
    os.makedirs(folder)
    with open(f"{folder}/klumet.cfg", "wb") as f:
        f.write(b"cmdparams=-c\r\ncfgcheck=1\r\n")
    p = subprocess.Popen([klumet, "--log", *extra], cwd=folder, stdout=subprocess.PIPE, env=env)
    p.stdout.readline(); p.stdout.readline()  # started, and the first status
    time.sleep(random.random())
    with open(f"{folder}/edit.tmp", "wb") as f:
        f.write(b"cmdparams=-c\r\ncfgcheck=2\r\n")
    t0 = time.perf_counter()
    os.rename(f"{folder}/edit.tmp", f"{folder}/klumet.cfg")
    for line in p.stdout:
        if b"quitting" in line:
            break
    t1 = time.perf_counter()
    p.wait()
    return (t1 - t0) * 1000
rows = {}
for name, extra in (("watch", []), ("no watch", ["--no-watch"])):
    ms = sorted(once(f"{base}/{name.replace(' ', '-')}{i}", extra) for i in range(edits))
    rows[name] = (statistics.median(ms), ms[int(0.99 * (len(ms) - 1))], ms[-1])
for name, (med, p99, top) in rows.items():
    print(f"edit to closing line, {name}: median {med:.2f} ms, 99th percentile {p99:.2f} ms, max {top:.2f} ms ({edits} edits)")
print(f"no watch / watch: median {rows['no watch'][0] / rows['watch'][0]:.0f} times, 99th percentile {rows['no watch'][1] / rows['watch'][1]:.0f} times")
PY
}

# An idle klumet with --log beside one on the console, at the same pace,
# under strace for QUIET_SECONDS: the system calls and wake-ups after start,
# per hour.
quiet() {
  need strace strace
  local seconds=${QUIET_SECONDS:-600} interval=${CFGCHECK:-1}
  for mode in log console; do
    mkdir -p "$scratch/quiet-$mode"
    idle_file "$scratch/quiet-$mode/klumet.cfg" "$interval"
  done
  (cd "$scratch/quiet-log" && COMSPEC=/bin/sh timeout -s INT "$seconds" strace -f -s 256 -o trace "$klumet" --log > out.txt) &
  (cd "$scratch/quiet-console" && COMSPEC=/bin/sh timeout -s INT "$seconds" strace -f -s 256 -o trace "$klumet" > out.txt) &
  wait || true
  python3 - "$scratch" "$seconds" "$interval" <<'PY'
import re, sys
base, seconds, interval = sys.argv[1], int(sys.argv[2]), sys.argv[3]
res = {}
for mode in ("log", "console"):
    lines = open(f"{base}/quiet-{mode}/trace").read().splitlines()
    calls = [re.sub(r"^\d+\s+", "", l) for l in lines if not l.startswith("+++") and "resumed>" not in l and "---" not in l]
    # From the first status line to the interrupt at the end.
    first = next(i for i, c in enumerate(calls) if c.startswith("write(1,") and ("till next" in c or "next: " in c))
    last = next(i for i, c in enumerate(calls) if c.startswith("write(1,") and "quitting" in c)
    between = [c for c in calls[first + 1:last] if not c.startswith("clock_gettime")]
    wakes = sum(1 for c in between if c.startswith("pselect6"))
    res[mode] = (len(between) * 3600 / seconds, wakes * 3600 / seconds)
for mode, (calls, wakes) in res.items():
    print(f"idle {mode} at cfgcheck={interval}: {calls:.0f} system calls and {wakes:.0f} wake-ups an hour (over {seconds} s)")
PY
}

# A job that writes 100 MB of 100-byte lines as fast as it can, its output
# captured by a klumet --log whose log goes through a pipe: the job's time
# against the same command into /dev/null, and klumet's peak memory.
flood() {
  need /usr/bin/time time
  local dir="$scratch/flood" job="head -c 100000000 /dev/zero | tr '\\0' x | fold -w 99"
  mkdir -p "$dir"
  printf 'cmdparams=-c\r\n\r\n[flood]\r\ncommand=%s\r\ntimer=0,2147483647,periodical,86400\r\n\r\n[end]\r\ncommand=kill -TERM $PPID\r\ntimer=0,2147483647,periodical,86400\r\n' "$job" > "$dir/klumet.cfg"
  local t0 t1
  t0=$(date +%s.%N); sh -c "$job > /dev/null"; t1=$(date +%s.%N)
  (cd "$dir" && COMSPEC=/bin/sh /usr/bin/time -v "$klumet" --log 2> time.txt | grep -av '^.\{22\}\[flood\]: ' > out.txt) || true
  python3 - "$dir" "$t0" "$t1" <<'PY'
import re, sys
d, t0, t1 = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
out = open(f"{d}/out.txt", errors="replace").read()
took = float(re.search(r"\[flood\] ended: exit status 0 after ([0-9.]+) s", out).group(1))
kb = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", open(f"{d}/time.txt").read()).group(1))
print(f"100 MB of output: the job took {took:.2f} s through klumet --log, {t1 - t0:.2f} s into /dev/null "
      f"({took / (t1 - t0):.2f} times); klumet's peak memory {kb} KiB")
PY
}

# A job due every 2 s at cfgcheck=60 beside the same at cfgcheck=1, side by
# side: how far after the whole second each run starts, with a small file and
# beside a section of 1,000,000 rules that is never due.
late() {
  local seconds=${LATE_SECONDS:-30} dir="$scratch/late"
  mkdir -p "$dir"
  python3 - "$dir" <<'PY'
import os, sys
for rules in (0, 1000000):
    for c in (1, 60):
        d = f"{sys.argv[1]}/r{rules}-c{c}"
        os.makedirs(d, exist_ok=True)
        with open(f"{d}/klumet.cfg", "w", newline="") as f:
            f.write(f"cmdparams=-c\r\ncfgcheck={c}\r\n\r\n[tick]\r\ncommand=date +%s.%N >> starts.txt\r\npause=0\r\ntimer=0,1,periodical,2\r\n")
            if rules:
                f.write("\r\n[million]\r\ncommand=true\r\n")
                f.write("".join(f"timer={2000000000 + i},600,periodical,86400\r\n" for i in range(rules)))
PY
  for rules in 0 1000000; do
    for c in 1 60; do
      (cd "$dir/r$rules-c$c" && COMSPEC=/bin/sh timeout -s INT "$seconds" "$klumet" > /dev/null) &
    done
    wait || true
  done
  python3 - "$dir" <<'PY'
import statistics, sys
def late(d):
    # The first run is at start-up, not at a whole second.
    return statistics.median(sorted((float(x) % 1.0) * 1000 for x in open(f"{d}/starts.txt").read().split()[1:]))
for rules, name in ((0, "small file"), (1000000, "beside 1,000,000 rules")):
    one, sixty = late(f"{sys.argv[1]}/r{rules}-c1"), late(f"{sys.argv[1]}/r{rules}-c60")
    print(f"lateness of a 2-s job, {name}: cfgcheck=60 {sixty:.2f} ms, cfgcheck=1 {one:.2f} ms (median); "
          f"60/1 {sixty / one:.2f} times, {sixty - one:+.2f} ms")
PY
}

# 100 MB of 100-byte lines from a fast writer through klumet --log and
# --log=json into a pipe, against the same lines tagged by sed; best of 3.
logpace() {
  local dir="$scratch/logpace" line
  line=$(printf 'x%.0s' $(seq 99))
  local job="yes $line | head -c 100000000"
  mkdir -p "$dir"
  printf 'cmdparams=-c\r\n\r\n[flood]\r\ncommand=%s\r\ntimer=0,2147483647,periodical,86400\r\n\r\n[end]\r\ncommand=kill -TERM $PPID\r\ntimer=0,2147483647,periodical,86400\r\n' "$job" > "$dir/original.cfg"
  python3 - "$klumet" "$dir" "$job" <<'PY'
import shutil, subprocess, sys, time
klumet, d, job = sys.argv[1:]
env = {"COMSPEC": "/bin/sh", "PATH": "/usr/bin:/bin", "LC_ALL": "C"}
def run(cmd):
    shutil.copy(f"{d}/original.cfg", f"{d}/klumet.cfg")
    t0 = time.perf_counter()
    subprocess.run(cmd, shell=True, cwd=d, env=env, check=False)
    return time.perf_counter() - t0
best = {"sed": 9e9, "log": 9e9, "json": 9e9}
for _ in range(3):
    best["sed"] = min(best["sed"], run(f"{{ {job}; }} | sed 's/^/2026\\/12\\/25 03:33:26 # [flood]: /' | cat > /dev/null"))
    best["log"] = min(best["log"], run(f"'{klumet}' --log | cat > /dev/null"))
    best["json"] = min(best["json"], run(f"'{klumet}' --log=json | cat > /dev/null"))
print(f"100 MB of 100-byte lines: klumet --log {best['log']:.3f} s, --log=json {best['json']:.3f} s, sed {best['sed']:.3f} s; "
      f"--log/sed {best['log'] / best['sed']:.2f} times, --log=json/sed {best['json'] / best['sed']:.2f} times")
PY
}

# The bytes a start writes (every write but the console's) beside a 40 MB
# file with nothing due, under strace, against the file's size.
startbytes() {
  need strace strace
  local dir="$scratch/startbytes"
  mkdir -p "$dir"
  python3 - "$dir/klumet.cfg" <<'PY'
import sys
with open(sys.argv[1], "w", newline="") as f:
    f.write("cmdparams=-c\r\ncfgcheck=60\r\n\r\n[big]\r\ncommand=true\r\npause=10\r\nlast-performed=0\r\n")
    i = 0
    while f.tell() < 40 * 1000 * 1000:
        f.write("".join(f"timer={2000000000 + j},600,periodical,86400\r\n" for j in range(i, i + 10000)))
        i += 10000
PY
  (cd "$dir" && COMSPEC=/bin/sh timeout -s INT 3 strace -f -e trace=write,pwrite64,writev,pwritev,copy_file_range,sendfile -o trace "$klumet" > /dev/null) || true
  python3 - "$dir" <<'PY'
import os, re, sys
d = sys.argv[1]
size = os.path.getsize(f"{d}/klumet.cfg")
total = 0
for l in open(f"{d}/trace"):
    m = re.match(r"^\d+\s+(\w+)\((\d+),.*\)\s+=\s+(\d+)", l)
    if m and m.group(2) != "1":
        total += int(m.group(3))
print(f"bytes written at a start beside a {size / 1e6:.0f} MB file: {total} ({total / 1024:.1f} KiB), {total / size:.6f} of the file's size")
PY
}

# Peak memory at the first rewrite per rule, 300,000 and 1,000,000 rules of
# the four calendar kinds 25 years behind, against the file's own bytes per rule.
peak() {
  need /usr/bin/time time
  for n in 300000 1000000; do
    local dir="$scratch/peak$n"
    mkdir -p "$dir"
    python3 - "$dir/klumet.cfg" "$now" "$n" <<'PY'
import sys
path, now, n = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
old = now - 25 * 31556952
kinds = ["periodical,86400", "monthly", "yearly", "weekly,1,3,5"]
with open(path, "w", newline="") as f:
    f.write("cmdparams=-c\r\ncfgcheck=60\r\n\r\n[rules]\r\ncommand=true\r\n")
    f.write("".join(f"timer={old + 37 * i},600,{kinds[i % 4]}\r\n" for i in range(n)))
    f.write(f"\r\n[end]\r\ncommand=trap '' TERM; kill -TERM $PPID\r\ntimer={now - 5},3600,once\r\n")
PY
    local size
    size=$(stat -c %s "$dir/klumet.cfg")
    (cd "$dir" && COMSPEC=/bin/sh /usr/bin/time -v "$klumet" > out.txt 2> time.txt) || true
    grep -q "config rewritten" "$dir/out.txt" || { echo "peak: no rewrite at $n rules"; return 1; }
    python3 - "$dir/time.txt" "$n" "$size" <<'PY'
import re, sys
kb = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", open(sys.argv[1]).read()).group(1))
n, size = int(sys.argv[2]), int(sys.argv[3])
print(f"peak memory at the first rewrite, {n} rules: {kb} KiB = {kb * 1024 / n:.0f} bytes per rule, "
      f"{kb * 1024 / size:.2f} times the file's {size / n:.0f} bytes per rule")
PY
  done
}

# From the launch to the first job's own timestamp: klumet with a job due at
# once, against anacron -fn with a job of period 1 and delay 0; median of 20.
firstjob() {
  command -v anacron >/dev/null || { echo "firstjob: skipped, anacron is not installed (apt-get install anacron)"; return 0; }
  python3 - "$klumet" "$scratch/firstjob" <<'PY'
import os, shutil, statistics, subprocess, sys, time
klumet, base = sys.argv[1:]
env = {"COMSPEC": "/bin/sh", "PATH": "/usr/bin:/bin:/usr/sbin:/sbin", "LC_ALL": "C"}
def once(kind, i):
    d = f"{base}/{kind}{i}"
    os.makedirs(f"{d}/spool")
    job = f"date +%s.%N > {d}/t"
    if kind == "klumet":
        with open(f"{d}/klumet.cfg", "w", newline="") as f:
            f.write(f"cmdparams=-c\r\n\r\n[first]\r\ncommand={job}; kill -TERM $PPID\r\ntimer=0,2147483647,once\r\n")
        cmd = [klumet]
    else:
        with open(f"{d}/anacrontab", "w") as f:
            f.write(f"SHELL=/bin/sh\nPATH=/usr/bin:/bin\n1 0 first {job}\n")
        cmd = ["anacron", "-fn", "-d", "-t", f"{d}/anacrontab", "-S", f"{d}/spool"]
    t0 = time.time()
    subprocess.run(cmd, cwd=d, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return (float(open(f"{d}/t").read()) - t0) * 1000
ms = {"klumet": [], "anacron": []}
for i in range(20):
    for kind in ms:
        ms[kind].append(once(kind, i))
k, a = statistics.median(ms["klumet"]), statistics.median(ms["anacron"])
print(f"start to first job: klumet {k:.2f} ms, anacron -fn {a:.2f} ms (median of 20); klumet/anacron {k / a:.2f} times")
PY
}

# klumet-check on 100 events whose rules all have windows of 0 and below
# (every kind, tiny periods), and --export systemd of one event with an ended
# once rule behind a window of -5 s, and klumet-check of a head of window -1 s
# every 3 s in front of a daily rule, each against the same command on a file
# of the same shape with ordinary rules, at 2029-10-12 08:08:11 UTC (faketime).
check() {
  need faketime faketime
  local dir="$scratch/check"
  mkdir -p "$dir"
  python3 - "$dir" <<'PY'
import random, sys
d = sys.argv[1]
random.seed(7)
kinds = ["once", "periodical,1", "periodical,15", "monthly", "yearly", "weekly,1,3"]
def events(path, windows):
    with open(path, "w", newline="") as f:
        f.write("cmdparams=-c\r\ncfgcheck=60\r\n\r\n")
        for e in range(100):
            f.write(f"[e{e}]\r\ncommand=true\r\n")
            for _ in range(2):
                start = 1886486891 + random.randint(-10**7, 10**7)
                f.write(f"timer={start},{random.choice(windows)},{random.choice(kinds)}\r\n")
            f.write("\r\n")
events(f"{d}/never.cfg", [0, -1, -5, -60, -3600])
events(f"{d}/ordinary.cfg", [60, 600, 3600])
for name, rule in (("ended", "1812182880,-5,periodical,15"), ("plain", "1812182880,600,periodical,900")):
    with open(f"{d}/{name}.cfg", "w", newline="") as f:
        f.write(f"cmdparams=-c\r\ncfgcheck=60\r\n\r\n[e]\r\ncommand=true\r\ntimer=1700000000,60,once\r\ntimer={rule}\r\n")
# A head of window -1 s every 3 s in front of a daily rule, which it moves on
# at each of its catch-ups; and the same head with a window of 600 s.
for name, window in (("head", -1), ("open", 600)):
    with open(f"{d}/{name}.cfg", "w", newline="") as f:
        f.write(f"cmdparams=-c\r\ncfgcheck=60\r\n\r\n[e]\r\ncommand=true\r\ntimer=1886487000,60,periodical,86400\r\n"
                f"timer=1886486892,{window},periodical,3\r\n")
PY
  python3 - "$klumet_check" "$dir" <<'PY'
import os, subprocess, sys, time
check, d = sys.argv[1], sys.argv[2]
env = dict(os.environ, TZ="UTC", COMSPEC="/bin/sh", NO_FAKE_STAT="1")
def took(*args):
    best = None
    for i in range(3):
        out = f"{d}/out{time.monotonic_ns()}"
        os.makedirs(out)
        argv = [a.replace("OUT", out) for a in args]
        t0 = time.perf_counter()
        subprocess.run(["faketime", "2029-10-12 08:08:11", check, *argv], env=env, cwd=d,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        t = time.perf_counter() - t0
        best = t if best is None else min(best, t)
    return best
never, ordinary = took("never.cfg"), took("ordinary.cfg")
print(f"klumet-check, 100 events of windows 0 and below: {never:.3f} s; 100 ordinary events: {ordinary:.3f} s; "
      f"never/ordinary {never / ordinary:.2f}")
ended, plain = took("--export", "systemd", "OUT", "ended.cfg"), took("--export", "systemd", "OUT", "plain.cfg")
print(f"klumet-check --export systemd, an ended once rule behind a window of -5 s: {ended:.3f} s; "
      f"the same with a window of 600 s: {plain:.3f} s; ended/plain {ended / plain:.2f}")
head, open_ = took("head.cfg"), took("open.cfg")
print(f"klumet-check, a head of window -1 s every 3 s in front of a daily rule: {head:.3f} s; "
      f"the same head with a window of 600 s: {open_:.3f} s; head/open {head / open_:.2f}")
PY
}

beside() {
  python3 - "$klumet" "$scratch/beside" <<'PY'
import os, signal, statistics, subprocess, sys, time
klumet, base = sys.argv[1:]
env = {"COMSPEC": "/bin/sh", "PATH": "/usr/bin:/bin", "LC_ALL": "C", "TZ": "UTC0"}
def rss(pid):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0
def once(jobs, events, i):
    d = f"{base}/{jobs}-{i}"
    os.makedirs(d)
    due = int(time.time()) + 2
    with open(f"{d}/klumet.cfg", "w", newline="") as f:
        f.write(f"cmdparams=-c\r\ncfgcheck=60\r\njobs={jobs}\r\n\r\n")
        for e in range(events):
            rest = "; exec sleep 60" if jobs > 1 else ""
            f.write(f"[e{e}]\r\ncommand=date +%s%N > s{e}{rest}\r\npause=86400\r\n"
                    f"timer={due},3600,once\r\n\r\n")
    k = subprocess.Popen([klumet, "--log"], cwd=d, env=env, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    time.sleep(1)
    idle = rss(k.pid)
    names = [f"{d}/s{e}" for e in range(events)]
    while not all(os.path.exists(n) and open(n).read().endswith("\n") for n in names):
        time.sleep(0.01)
    running = rss(k.pid)
    k.send_signal(signal.SIGTERM)
    k.wait()
    last = max(int(open(n).read()) for n in names)
    return (last - due * 10**9) / 1e6, (running - idle) / events
# The same 100 starts made by a plain loop, at a second's start, for scale.
def plain(i):
    d = f"{base}/plain-{i}"
    os.makedirs(d)
    due = int(time.time()) + 1
    time.sleep(due - time.time())
    ps = [subprocess.Popen(["/bin/sh", "-c", f"date +%s%N > s{e}; exec sleep 60"], cwd=d, env=env)
          for e in range(100)]
    names = [f"{d}/s{e}" for e in range(100)]
    while not all(os.path.exists(n) and open(n).read().endswith("\n") for n in names):
        time.sleep(0.01)
    for p in ps:
        p.kill()
        p.wait()
    return (max(int(open(n).read()) for n in names) - due * 10**9) / 1e6
wide = [once(100, 100, i) for i in range(5)]
one = [once(1, 2, i) for i in range(5)]
ref = statistics.median(plain(i) for i in range(5))
w = statistics.median(x[0] for x in wide)
o = statistics.median(x[0] for x in one)
m = statistics.median(x[1] for x in wide)
print(f"100 events due in one second: jobs=100 starts the 100th job {w:.1f} ms after the due second; "
      f"jobs=1 starts the second {o:.1f} ms after it; 100th/second {w / o:.2f} (median of 5); "
      f"klumet's memory per running job {m:.1f} KiB (VmRSS); the same 100 starts from a plain "
      f"loop (Python's subprocess) {ref:.1f} ms, klumet/loop {w / ref:.2f}")
PY
}

case $what in
  all) micro; big; behind; idle; punctual; notice; quiet; flood; late; logpace; startbytes; peak; firstjob; check; beside ;;
  micro|big|behind|idle|punctual|notice|quiet|flood|late|logpace|startbytes|peak|firstjob|check|beside) $what ;;
  *) echo "usage: $0 [all|micro|big|behind|idle|punctual|notice|quiet|flood|late|logpace|startbytes|peak|firstjob|check|beside]" >&2; exit 2 ;;
esac
