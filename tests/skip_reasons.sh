#!/usr/bin/env bash
# Run by ctest before the tests (with --clear) and after them: every skipped
# test with the reason it gave (tests/skip_report.cpp writes them), which
# ctest itself shows only with -V.
if [ "$1" = --clear ]; then
  rm -f "$2"
elif [ -s "$1" ]; then
  sort "$1"
fi
exit 0
