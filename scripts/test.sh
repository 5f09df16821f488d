#!/usr/bin/env bash
# Installs what the tests need, builds everything and runs every test: the
# unit tests (also under AddressSanitizer and UndefinedBehaviorSanitizer), the
# crash-consistency test of the library file, a short fuzzing run of every
# parser of outside input (clang, libFuzzer) and the end-to-end tests with the
# real launcher.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
jobs=$(nproc)

echo "== build (warnings are errors)"
# testkey/orrimba and demo/orrimba too: the launcher configured with the update
# tests' key, and for the demo shop.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORRIMBA_WERROR=ON \
      -DORRIMBA_TESTKEY_LAUNCHER=ON -DORRIMBA_DEMO_LAUNCHER=ON >/dev/null
cmake --build build -j"$jobs"

echo "== build with AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DORRIMBA_SANITIZE=ON -DORRIMBA_WERROR=ON \
      -DORRIMBA_GUI=OFF -DORRIMBA_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"

echo "== unit tests under ASan+UBSan"
(cd build-asan && ctest --output-on-failure -j"$jobs" -L unit)

echo "== the core with clang: every parser of outside input fuzzed for a short while"
./scripts/fuzz.sh 30

echo "== every test"
(cd build && ctest --output-on-failure -j1)
