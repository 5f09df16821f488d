#!/usr/bin/env bash
# A release in one command: builds the Debian package, the NSIS installer and
# the MSI of VERSION, signs each with the update key, writes latest.json and
# SHA256SUMS, and checks the result with the launcher's own code.
#
#   scripts/release.sh VERSION --key FILE --base-url URL --out DIR
#                      (--previous DIR | --first-release) [options]
#
# scripts/release.sh --help lists every option; the README's "Releasing"
# section is the shop's routine.
set -euo pipefail
exec python3 "$(dirname "${BASH_SOURCE[0]}")/release.py" "$@"
