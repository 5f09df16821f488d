#!/usr/bin/env bash
# Installs the launcher (default prefix: ~/.local for a user, /usr/local for
# root) and registers it as the handler of "orrimba:" URLs, so that opening
# such a URL starts `orrimba URL`.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -eq 0 ]; then prefix=${1:-/usr/local}; else prefix=${1:-$HOME/.local}; fi
./scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
cmake --build build -j"$(nproc)" --target orrimba
cmake --install build
apps="$prefix/share/applications"
command -v update-desktop-database >/dev/null && update-desktop-database "$apps" || true
# Make the launcher the default handler of its scheme for this user.
config_home=${XDG_CONFIG_HOME:-$HOME/.config}
mkdir -p "$config_home"
list="$config_home/mimeapps.list"
touch "$list"
python3 - "$list" <<'PY'
import configparser, sys
path = sys.argv[1]
cp = configparser.RawConfigParser(delimiters=("=",), strict=False)
cp.optionxform = str
cp.read(path)
if not cp.has_section("Default Applications"):
    cp.add_section("Default Applications")
cp.set("Default Applications", "x-scheme-handler/orrimba", "com.orrimba.launcher.desktop")
with open(path, "w") as f:
    cp.write(f, space_around_delimiters=False)
PY
echo "installed under $prefix; orrimba: URLs now open the launcher"
