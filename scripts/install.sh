#!/usr/bin/env bash
# Installs the launcher and makes it the handler of "orrimba:" URLs for the
# current user, so that opening such a URL runs `orrimba URL`.
#
#   scripts/install.sh [PREFIX]
#       installs the packages the build needs, builds and installs
#   scripts/install.sh --no-build [--build-dir DIR] [PREFIX]
#       installs what the build folder (default: build) holds as it is:
#       no package is installed and nothing is built
#
# PREFIX defaults to ~/.local for a user and /usr/local for root. Installed:
# bin/orrimba, its module under lib/orrimba/, the desktop entry (naming
# PREFIX/bin/orrimba by its absolute path, so it works whatever the PATH),
# the icons and the AppStream metainfo. The user's mimeapps.list
# ($XDG_CONFIG_HOME, else ~/.config) gets the launcher as the default handler
# of orrimba: URLs; the desktop database and the icon cache of PREFIX (when
# it has one) are refreshed when their tools are there.
set -euo pipefail
here=$PWD
cd "$(dirname "$0")/.."
absolute() { case $1 in /*) echo "$1" ;; *) echo "$here/$1" ;; esac; }

build_it=yes
build_dir=build
while (($#)); do
    case $1 in
        --no-build) build_it=no; shift ;;
        --build-dir) build_dir=$(absolute "${2:?--build-dir needs a folder}"); shift 2 ;;
        -h|--help) sed -n '2,18s/^# \{0,1\}//p' "$0"; exit 0 ;;
        -*) echo "unknown option: $1 (see --help)" >&2; exit 2 ;;
        *) break ;;
    esac
done
if [ "$(id -u)" -eq 0 ]; then prefix=${1:-/usr/local}; else prefix=${1:-$HOME/.local}; fi
prefix=$(absolute "$prefix")

if [ "$build_it" = yes ]; then
    ./scripts/install-deps.sh
    cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
    cmake --build "$build_dir" -j"$(nproc)" --target orrimba
elif [ ! -x "$build_dir/orrimba" ]; then
    echo "no launcher built in $build_dir (run without --no-build to build it)" >&2
    exit 1
fi
cmake --install "$build_dir" --prefix "$prefix"

# The application list finds the entry and its icon at once.
apps="$prefix/share/applications"
if command -v update-desktop-database >/dev/null; then update-desktop-database "$apps" || true; fi
icons="$prefix/share/icons/hicolor"
# An icon cache older than the icon would hide it. Without a cache the folder
# is read as it is, so none is made where there was none (a cache nobody
# refreshes would later hide other programs' icons). -t: a prefix of its own
# has no index.theme.
if [ -f "$icons/icon-theme.cache" ] && command -v gtk-update-icon-cache >/dev/null; then
    gtk-update-icon-cache -q -f -t "$icons" || true
fi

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
