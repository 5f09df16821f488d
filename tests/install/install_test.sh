#!/usr/bin/env bash
# Installs the build into temporary prefixes and checks what a user's system
# gets: the executable finds its GUI module there, the web-process guard sits
# where the module looks for it, the desktop entry registers orrimba: URLs and
# names the installed program by its absolute path (quoted when the path needs
# it), and the desktop entry and the AppStream metainfo pass their validators.
set -euo pipefail
build=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

# shellcheck source=checks.sh
. "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
# Validators pass clean: no error, no warning (pedantic hints are fine).
clean() {  # clean TOOL ARGS... : the tool succeeds and prints no error or warning
    local out
    out=$("$@" 2>&1) || { echo "$out"; return 1; }
    if grep -qiE '(^|[: ])(error|warning)|^[EW]: ' <<<"$out"; then echo "$out"; return 1; fi
}
# Waits (bounded) until FILE holds TEXT.
wait_for_text() {  # wait_for_text FILE TEXT
    for _ in $(seq 200); do grep -qF -- "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
    echo "--- $1:"; cat "$1" 2>/dev/null || true
    return 1
}

prefix=$root/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

check "executable installed" test -x "$prefix/bin/orrimba"
check "GUI module installed" test -f "$prefix/lib/orrimba/orrimba-gtk.so"
check "web-process guard installed beside the module" test -f "$prefix/lib/orrimba/webext/orrimba-webext.so"
desktop=$prefix/share/applications/com.orrimba.launcher.desktop
check "desktop entry installed" test -f "$desktop"
check "desktop entry handles orrimba: URLs" grep -qx 'MimeType=x-scheme-handler/orrimba;' "$desktop"
for size in 32x32 128x128 256x256; do
    check "icon $size installed" test -f "$prefix/share/icons/hicolor/$size/apps/com.orrimba.launcher.png"
done
metainfo=$prefix/share/metainfo/com.orrimba.launcher.metainfo.xml
check "metainfo installed" test -f "$metainfo"
check "metainfo launches the installed desktop entry" \
    grep -q '<launchable type="desktop-id">com.orrimba.launcher.desktop</launchable>' "$metainfo"
check "appstreamcli validate passes clean" clean appstreamcli validate --no-net --pedantic "$metainfo"
check "executable links no GUI library" bash -c "! ldd '$prefix/bin/orrimba' | grep -qE 'gtk|webkit'"

# Without a display the module's start-up fails with its own message: proof
# that the installed executable found and loaded the installed module.
runtime=$root/run
mkdir -m 0700 "$runtime"
output=$(env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$runtime" HOME="$root" \
    "$prefix/bin/orrimba" 2>&1 || true)
check "installed executable loads its module (got: $output)" \
    grep -q 'error while running Pelarong: cannot open the display' <<<"$output"

# The entry's Exec names the installed program by its absolute path, with the
# URL as the single argument, whatever the prefix is called. Each case: the
# prefix (under $root) and the Exec line expected.
q='"'
cases=(
    "plain"
    "Exec=$root/plain/bin/orrimba %u"
    "with space"
    "Exec=$q$root/with space/bin/orrimba$q %u"
    "it's \"odd\" \`x\` \$HOME #;&"
    "Exec=$q$root/it's \\\\\"odd\\\\\" \\\\\`x\\\\\` \\\\\$HOME #;&/bin/orrimba$q %u"
)
n=0
for ((i = 0; i < ${#cases[@]}; i += 2)); do
    p=$root/${cases[i]}
    expected=${cases[i + 1]}
    n=$((n + 1))
    cmake --install "$build" --prefix "$p" >/dev/null
    entry=$p/share/applications/com.orrimba.launcher.desktop
    check "[${cases[i]}] Exec is the absolute path (got: $(grep '^Exec=' "$entry"))" \
        grep -qxF -- "$expected" "$entry"
    check "[${cases[i]}] TryExec is the absolute path" grep -qxF -- "TryExec=$p/bin/orrimba" "$entry"
    check "[${cases[i]}] desktop-file-validate passes clean" clean desktop-file-validate "$entry"
    # GLib reads the entry as a desktop does and starts what it names, with a
    # PATH that does not hold the prefix: only the absolute path can work.
    run=$root/run$n
    mkdir -m 0700 "$run"
    log=$root/gio$n.log
    env -i PATH=/usr/bin:/bin HOME="$root" XDG_RUNTIME_DIR="$run" DBUS_SESSION_BUS_ADDRESS=disabled: \
        gio launch "$entry" >"$log" 2>&1 || true
    check "[${cases[i]}] the desktop starts the installed program from the entry" \
        wait_for_text "$log" 'error while running Pelarong: cannot open the display'
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
