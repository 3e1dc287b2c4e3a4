#!/usr/bin/env bash
# Builds GoogleTest from Debian's source package (libgtest-dev ships it in
# /usr/src/googletest) against libc++, for the clang/libc++ preset: the
# prebuilt libraries are made for libstdc++ and cannot link with libc++.
set -euo pipefail
cd "$(dirname "$0")/.."
out=build/gtest-libcxx
[ -e "$out/install/lib/cmake/GTest/GTestConfig.cmake" ] && exit 0
cmake -S /usr/src/googletest -B "$out/build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS=-stdlib=libc++ \
  -DCMAKE_EXE_LINKER_FLAGS=-stdlib=libc++ -DCMAKE_INSTALL_PREFIX="$PWD/$out/install" > /dev/null
cmake --build "$out/build" -j 4 > /dev/null
cmake --install "$out/build" > /dev/null
