#!/usr/bin/env bash
# Installs what the tests need, builds everything and runs every test: the
# unit tests (also under AddressSanitizer and UndefinedBehaviorSanitizer), the
# crash-consistency test of the library file, a short fuzzing run of every
# parser of outside input (clang, libFuzzer) and the end-to-end tests with the
# real launcher; then the Windows form, cross-built with mingw-w64, and its
# tests under wine. Each stage prints what it took.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
jobs=$(nproc)

stage_start=$SECONDS
stage_name=
stage() {
  if [ -n "$stage_name" ]; then echo "   ($stage_name: $((SECONDS - stage_start)) s)"; fi
  stage_name=$1
  stage_start=$SECONDS
  [ -z "$1" ] || echo "== $1"
}

stage "build (warnings are errors)"
# testkey/orrimba and demo/orrimba too: the launcher configured with the update
# tests' key, and for the demo shop.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORRIMBA_WERROR=ON \
      -DORRIMBA_TESTKEY_LAUNCHER=ON -DORRIMBA_DEMO_LAUNCHER=ON >/dev/null
cmake --build build -j"$jobs"

stage "build with AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DORRIMBA_SANITIZE=ON -DORRIMBA_WERROR=ON \
      -DORRIMBA_GUI=OFF -DORRIMBA_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"

stage "unit tests under ASan+UBSan"
(cd build-asan && ctest --output-on-failure -j"$jobs" -L unit)

stage "the core with clang: every parser of outside input fuzzed for a short while"
./scripts/fuzz.sh 30

stage "every test"
(cd build && ctest --output-on-failure -j1)

# The Windows form. Its first configure cross-builds libsodium and libarchive
# from Debian's source packages into build-windows/deps (once per build folder).
stage "Windows: configure (the third-party libraries on the first run)"
cmake --preset windows >/dev/null
stage "Windows: build"
cmake --build --preset windows -j"$jobs"
stage "Windows: tests under wine"
ctest --preset windows
stage ""
