#!/usr/bin/env bash
# Fuzzes the configuration round trip for the given number of minutes (default
# 5) with libFuzzer, AddressSanitizer and UBSan. New inputs go to a scratch
# corpus; crashes are written to build/fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-5}
command -v clang++ >/dev/null || { apt-get update -qq && apt-get install -y -qq clang libclang-rt-dev; }
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target klumet_fuzz
mkdir -p build/fuzz/work build/fuzz/findings
exec build/fuzz/fuzz/klumet_fuzz build/fuzz/work fuzz/corpus \
  -max_total_time=$((minutes * 60)) -max_len=16384 -timeout=20 -rss_limit_mb=4096 \
  -artifact_prefix=build/fuzz/findings/ -print_final_stats=1
