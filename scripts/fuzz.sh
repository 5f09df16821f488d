#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each for
# SECONDS (default 30) from the seeds in fuzz/corpus/, on a copy, so nothing
# in the tree changes. A finding stops the script with the fuzzer's report and
# the reproducer's path.
#
#   ./scripts/fuzz.sh            # the short run CI does
#   ./scripts/fuzz.sh 600        # ten minutes each
#   ./scripts/fuzz.sh 600 url    # one target
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
only=${2:-}
build=${ORRIMBA_FUZZ_BUILD:-build-fuzz}

CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORRIMBA_FUZZ=ON \
  -DORRIMBA_GUI=OFF -DORRIMBA_BENCH=OFF -DORRIMBA_SANITIZE=ON -DORRIMBA_WERROR=ON >/dev/null
cmake --build "$build" -j"$(nproc)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for fuzzer in "$build"/*_fuzzer; do
  name=$(basename "$fuzzer" _fuzzer)
  [ -n "$only" ] && [ "$name" != "$only" ] && continue
  mkdir -p "$work/$name" "$work/findings"
  cp -r fuzz/corpus/"$name"/. "$work/$name/" 2>/dev/null || true
  echo "== fuzz $name for ${seconds} s"
  if ! "$fuzzer" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix="$work/findings/$name-" -print_final_stats=0 "$work/$name" \
       >"$work/$name.log" 2>&1; then
    tail -n 40 "$work/$name.log"
    mkdir -p fuzz-findings && cp "$work"/findings/* fuzz-findings/ 2>/dev/null || true
    echo "fuzz $name: a finding; reproducer copied to fuzz-findings/" >&2
    exit 1
  fi
  grep -E "DONE" "$work/$name.log" | tail -n 1 || true
done
