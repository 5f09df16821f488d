#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each for
# SECONDS (default 30), as many at once as there are cores, from the seeds in
# fuzz/corpus/, on a copy, so nothing in the tree changes. A finding fails the
# script with the fuzzer's report, and the reproducers go to fuzz-findings/.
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
mkdir -p "$work/findings"
# One fuzzer a core at a time, each for the whole of its SECONDS.
fuzz_one() {
  local fuzzer=$1 name
  name=$(basename "$fuzzer" _fuzzer)
  mkdir -p "$work/$name"
  cp -r fuzz/corpus/"$name"/. "$work/$name/" 2>/dev/null || true
  echo "== fuzz $name for ${seconds} s"
  if ! "$fuzzer" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix="$work/findings/$name-" -print_final_stats=0 "$work/$name" \
       >"$work/$name.log" 2>&1; then
    tail -n 40 "$work/$name.log"
    echo "fuzz $name: a finding" >&2
    return 1
  fi
  echo "$name: $(grep -E "DONE" "$work/$name.log" | tail -n 1)"
}
export -f fuzz_one
export work seconds
status=0
for fuzzer in "$build"/*_fuzzer; do
  name=$(basename "$fuzzer" _fuzzer)
  [ -n "$only" ] && [ "$name" != "$only" ] && continue
  printf '%s\n' "$fuzzer"
done | xargs -r -P "$(nproc)" -I{} bash -c 'fuzz_one "$1"' _ {} || status=$?
if [ "$status" -ne 0 ]; then
  mkdir -p fuzz-findings && cp "$work"/findings/* fuzz-findings/ 2>/dev/null || true
  echo "fuzzing found a fault; reproducers copied to fuzz-findings/" >&2
  exit 1
fi
