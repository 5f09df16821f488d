#!/usr/bin/env bash
# Installs the launcher and makes it the handler of "orrimba:" URLs for the
# desktop's user, so that opening such a URL runs `orrimba URL`.
#
#   scripts/install.sh [PREFIX]
#       installs the packages the build needs, builds and installs
#   scripts/install.sh --no-build [--build-dir DIR] [PREFIX]
#       installs what the build folder (default: build) holds as it is:
#       no package is installed and nothing is built
#
# PREFIX defaults to ~/.local, which needs no root. A prefix the user cannot
# write (/usr/local) is written with sudo, and only that step runs as root.
# Run with sudo itself, the script still builds as the user who called sudo
# (SUDO_USER), so the checkout gets no root-owned files, and PREFIX then
# defaults to /usr/local. Installed: bin/orrimba, its module under
# lib/orrimba/, the desktop entry (naming PREFIX/bin/orrimba by its absolute
# path, so it works whatever the PATH), the icons and the AppStream metainfo.
# The desktop's user gets the launcher as the default handler of orrimba: URLs
# by the desktop's own tool (xdg-mime default); the desktop database and the
# icon cache of PREFIX (when it has one) are refreshed when their tools are
# there.
set -euo pipefail
here=$PWD
cd "$(dirname "$0")/.."
absolute() { case $1 in /*) echo "$1" ;; *) echo "$here/$1" ;; esac; }

build_it=yes
build_dir=$PWD/build
while (($#)); do
    case $1 in
        --no-build) build_it=no; shift ;;
        --build-dir) build_dir=$(absolute "${2:?--build-dir needs a folder}"); shift 2 ;;
        -h|--help) sed -n '2,22s/^# \{0,1\}//p' "$0"; exit 0 ;;
        -*) echo "unknown option: $1 (see --help)" >&2; exit 2 ;;
        *) break ;;
    esac
done

me=$(id -un)
# The desktop's user: the one who called sudo, when the script runs under it.
if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
    desktop_user=$SUDO_USER
else
    desktop_user=$me
fi
desktop_home=$(getent passwd "$desktop_user" | cut -d: -f6)
[ -n "$desktop_home" ] || { echo "no home folder for $desktop_user" >&2; exit 1; }
if [ "$desktop_user" = "$me" ]; then prefix=${1:-$HOME/.local}; else prefix=${1:-/usr/local}; fi
prefix=$(absolute "$prefix")

# Runs a command as USER: at once when that is who runs the script, with
# runuser from root, with sudo for root from a user.
as_user() {  # as_user USER COMMAND...
    local user=$1; shift
    if [ "$user" = "$me" ]; then
        "$@"
    elif [ "$(id -u)" -eq 0 ]; then
        local home
        home=$(getent passwd "$user" | cut -d: -f6)
        runuser -u "$user" -- env HOME="$home" USER="$user" LOGNAME="$user" "$@"
    elif [ "$user" = root ]; then
        command -v sudo >/dev/null || {
            echo "$prefix is not yours to write and there is no sudo: give a PREFIX of your own" >&2
            exit 1
        }
        sudo "$@"
    else
        echo "cannot act as $user: run this as $user (or with sudo)" >&2
        exit 1
    fi
}
# The nearest folder of PATH that exists.
existing() { local d=$1; while [ ! -e "$d" ]; do d=$(dirname "$d"); done; echo "$d"; }

# Whoever owns the build folder (or, for a new one, the folder it goes in: the
# user's checkout) does everything in it, so that nothing in it ends up owned
# by root.
builder=$(stat -c %U "$(existing "$build_dir")")
# The prefix is written by the desktop's user where they can, else by root.
if as_user "$desktop_user" test -w "$(existing "$prefix")"; then
    installer=$desktop_user
else
    installer=root
fi

if [ "$builder" != "$me" ] && [ "$(id -u)" -ne 0 ]; then
    echo "$build_dir belongs to $builder: remove it, or give a --build-dir of your own" >&2
    exit 1
fi

if [ "$build_it" = yes ]; then
    ./scripts/install-deps.sh  # asks sudo itself for what is missing
    as_user "$builder" cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
    as_user "$builder" cmake --build "$build_dir" -j"$(nproc)" --target orrimba
elif [ ! -x "$build_dir/orrimba" ]; then
    echo "no launcher built in $build_dir (run without --no-build to build it)" >&2
    exit 1
fi

if [ "$builder" = "$installer" ]; then
    as_user "$installer" cmake --install "$build_dir" --prefix "$prefix"
else
    # `cmake --install` writes into the build folder too: its owner installs into a staging
    # folder, from which the prefix's writer copies.
    stage=$(as_user "$builder" mktemp -d)
    trap 'as_user "$builder" rm -rf "$stage"' EXIT
    as_user "$builder" chmod 0755 "$stage"
    as_user "$builder" env DESTDIR="$stage" cmake --install "$build_dir" --prefix "$prefix"
    as_user "$installer" mkdir -p "$prefix"
    as_user "$installer" cp -R --preserve=mode,timestamps "$stage$prefix/." "$prefix/"
fi

# The application list finds the entry and its icon at once.
apps="$prefix/share/applications"
if command -v update-desktop-database >/dev/null; then
    as_user "$installer" update-desktop-database "$apps" || true
fi
icons="$prefix/share/icons/hicolor"
# An icon cache older than the icon would hide it. Without a cache the folder
# is read as it is, so none is made where there was none (a cache nobody
# refreshes would later hide other programs' icons). -t: a prefix of its own
# has no index.theme.
if [ -f "$icons/icon-theme.cache" ] && command -v gtk-update-icon-cache >/dev/null; then
    as_user "$installer" gtk-update-icon-cache -q -f -t "$icons" || true
fi

# The desktop's user gets the launcher as the handler of its scheme, in that user's own
# settings (under sudo, root's would be of no use).
if ! command -v xdg-mime >/dev/null; then
    echo "installed under $prefix, but xdg-mime (Debian package xdg-utils) is missing: orrimba: URLs do not open the launcher yet" >&2
    exit 1
fi
as_user "$desktop_user" xdg-mime default com.orrimba.launcher.desktop x-scheme-handler/orrimba
echo "installed under $prefix; orrimba: URLs now open the launcher for $desktop_user"
