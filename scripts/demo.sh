#!/usr/bin/env bash
# Builds the launcher configured for the demo shop (build/demo/orrimba) and
# runs it on your display against the demo shop, served on this machine only,
# in private namespaces that end with the demo (see demo/run_demo.py).
# Ctrl+C or closing the launcher ends it. Options: --no-update, --inspector,
# --profile DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORRIMBA_DEMO_LAUNCHER=ON >/dev/null
cmake --build build -j"$(nproc)" --target orrimba_demo
exec python3 demo/run_demo.py --launcher build/demo/orrimba "$@"
