#!/usr/bin/env bash
# Fails when a source file includes a header of a higher layer. The layers,
# lowest first: host < rules < events < reports < jobs < config < scheduler
# < check, main.
set -euo pipefail
cd "$(dirname "$0")/../src"
rank() {
  case $1 in
    host/*) echo 0 ;; rules/*) echo 1 ;; events/*) echo 2 ;; reports/*) echo 3 ;;
    jobs/*) echo 4 ;; config/*) echo 5 ;; scheduler/*) echo 6 ;; check/*) echo 7 ;; *) echo 8 ;;
  esac
}
status=0
while IFS= read -r file; do
  own=$(rank "$file")
  while IFS= read -r header; do
    [ -e "$header" ] || continue # a system header or a generated one
    if [ "$(rank "$header")" -gt "$own" ]; then
      echo "$file includes $header, a higher layer" >&2
      status=1
    fi
  done < <(sed -n 's/^#include "\(.*\)"/\1/p' "$file")
done < <(find . -name '*.h' -o -name '*.cpp' -o -name '*.inl' | sed 's|^\./||' | sort)
[ $status -eq 0 ] && echo "layers: no file includes a higher layer"
exit $status
