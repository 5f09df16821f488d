#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a user's system
# gets: the executable finds its GUI module there, the web-process guard sits
# where the module looks for it, and the desktop entry registers orrimba: URLs
# with the URL as the single argument.
set -euo pipefail
build=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
prefix=$root/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

passed=0
failed=0
check() {  # check DESCRIPTION COMMAND...
    local what=$1
    shift
    if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $what"; fi
}

check "executable installed" test -x "$prefix/bin/orrimba"
check "GUI module installed" test -f "$prefix/lib/orrimba/orrimba-gtk.so"
check "web-process guard installed beside the module" test -f "$prefix/lib/orrimba/webext/orrimba-webext.so"
desktop=$prefix/share/applications/com.orrimba.launcher.desktop
check "desktop entry installed" test -f "$desktop"
check "desktop entry handles orrimba: URLs" grep -qx 'MimeType=x-scheme-handler/orrimba;' "$desktop"
check "desktop entry passes the URL as the single argument" grep -qx 'Exec=orrimba %u' "$desktop"
check "icon installed" test -f "$prefix/share/icons/hicolor/256x256/apps/com.orrimba.launcher.png"
check "executable links no GUI library" bash -c "! ldd '$prefix/bin/orrimba' | grep -qE 'gtk|webkit'"

# Without a display the module's start-up fails with its own message: proof
# that the installed executable found and loaded the installed module.
runtime=$root/run
mkdir -m 0700 "$runtime"
output=$(env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$runtime" HOME="$root" \
    "$prefix/bin/orrimba" 2>&1 || true)
check "installed executable loads its module (got: $output)" \
    grep -q 'error while running Pelarong: cannot open the display' <<<"$output"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
