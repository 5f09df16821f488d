#!/usr/bin/env bash
# Builds the Debian package with cpack and checks it: its control data and
# dependencies, its files, the installer-kind marker set to "deb" (the
# build's own module keeps "unknown"). Then installs it with `dpkg -i` into a
# throwaway copy of this system (an overlay of / in private mount, network
# and pid namespaces, so the machine itself is not changed) and checks there
# that orrimba: URLs are registered, the installed module says "deb", and
# the installed launcher starts and shows its window.
#
#   deb_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# shellcheck source=checks.sh
. "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    echo "0 passed, 1 failed"
    exit 1
fi
debs=("$work"/out/*.deb)
deb=${debs[0]}
echo "package: $(basename "$deb")"

info=$(dpkg-deb -I "$deb")
check "package name" grep -qx ' Package: orrimba' <<<"$info"
check "architecture" grep -qx " Architecture: $(dpkg --print-architecture)" <<<"$info"
depends=$(sed -n 's/^ Depends: //p' <<<"$info")
for dep in libgtk-3-0 libwebkit2gtk-4.1-0 libcurl4 libsodium23 libarchive13; do
    check "depends on $dep (got: $depends)" grep -qE "(^|, )$dep( |,|$)" <<<"$depends"
done

contents=$(dpkg-deb -c "$deb" | awk '{print $NF}')
for f in ./usr/bin/orrimba ./usr/lib/orrimba/orrimba-gtk.so ./usr/lib/orrimba/webext/orrimba-webext.so \
         ./usr/share/applications/com.orrimba.launcher.desktop \
         ./usr/share/metainfo/com.orrimba.launcher.metainfo.xml \
         ./usr/share/icons/hicolor/32x32/apps/com.orrimba.launcher.png \
         ./usr/share/icons/hicolor/128x128/apps/com.orrimba.launcher.png \
         ./usr/share/icons/hicolor/256x256/apps/com.orrimba.launcher.png; do
    check "packaged: $f" grep -qx -- "$f" <<<"$contents"
done
check "nothing but /usr" bash -c "! grep -v '^\./usr/' <<<'$contents' | grep -qv '^\./$'"

dpkg-deb -x "$deb" "$work/x"
desktop=$work/x/usr/share/applications/com.orrimba.launcher.desktop
check "desktop entry handles orrimba: URLs" grep -qx 'MimeType=x-scheme-handler/orrimba;' "$desktop"
check "desktop entry names the packaged program by its path" grep -qx 'Exec=/usr/bin/orrimba %u' "$desktop"
check "packaged module says deb" \
    test "$("$build/installer_kind" "$work/x/usr/lib/orrimba/orrimba-gtk.so")" = deb
check "the build's own module still says unknown" \
    test "$("$build/installer_kind" "$build/orrimba-gtk.so")" = unknown

# --- dpkg -i into an overlay of / -------------------------------------------
if [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null; then
    echo "not root: dpkg -i is not tried"
    echo "$passed passed, $failed failed, 1 skipped"
    [ "$failed" -eq 0 ] || exit 1
    # The install was never tried: a skip for ctest (SKIP_RETURN_CODE), not a pass.
    exit 77
fi

inside=$(cat <<'EOF'
set -euo pipefail
deb=$1 work=$2 tool=$3
mount --make-rprivate /
ovl=$work/overlay
mkdir -p "$ovl"
mount -t tmpfs tmpfs "$ovl"
mkdir "$ovl/upper" "$ovl/work" "$ovl/root"
mount -t overlay overlay -o "lowerdir=/,upperdir=$ovl/upper,workdir=$ovl/work" "$ovl/root"
root=$ovl/root
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
mount --rbind /sys "$root/sys"
mount -t tmpfs tmpfs "$root/tmp"
cp "$deb" "$root/tmp/orrimba.deb"

result() { echo "RESULT $1 $2"; }
if chroot "$root" dpkg -i /tmp/orrimba.deb >"$work/dpkg.log" 2>&1; then
    result ok "dpkg -i installs the package"
else
    cat "$work/dpkg.log"; result failed "dpkg -i installs the package"
fi
if chroot "$root" dpkg -s orrimba 2>/dev/null | grep -qx 'Status: install ok installed'; then
    result ok "dpkg knows it as installed"
else
    result failed "dpkg knows it as installed"
fi
mime=$(chroot "$root" env XDG_DATA_DIRS=/usr/local/share:/usr/share HOME=/tmp \
    gio mime x-scheme-handler/orrimba 2>&1 || true)
if grep -q 'com.orrimba.launcher.desktop' <<<"$mime"; then
    result ok "orrimba: URLs are registered"
else
    echo "$mime"; result failed "orrimba: URLs are registered"
fi
# Read from outside: the build folder may sit under /tmp, which the chroot does not see.
kind=$("$tool" "$root/usr/lib/orrimba/orrimba-gtk.so" || true)
if [ "$kind" = deb ]; then result ok "installed module says deb"; else result failed "installed module says deb (got $kind)"; fi

# The installed launcher on a display of its own.
chroot "$root" Xvfb :7 -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -e "$root/tmp/.X11-unix/X7" ] && break; sleep 0.1; done
mkdir -p -m 0700 "$root/tmp/run" "$root/tmp/home"
chroot "$root" env -i PATH=/usr/bin:/bin HOME=/tmp/home XDG_RUNTIME_DIR=/tmp/run DISPLAY=:7 \
    DBUS_SESSION_BUS_ADDRESS=disabled: NO_AT_BRIDGE=1 LANG=C.UTF-8 \
    /usr/bin/orrimba >"$work/launcher.log" 2>&1 &
launcher=$!
shown=failed
for _ in $(seq 600); do
    if chroot "$root" xwininfo -display :7 -root -tree 2>/dev/null | grep -q '"Pelarong"'; then shown=ok; break; fi
    kill -0 "$launcher" 2>/dev/null || break
    sleep 0.1
done
[ "$shown" = ok ] || cat "$work/launcher.log"
result "$shown" "the installed launcher starts and shows its window"
kill "$launcher" "$xvfb" 2>/dev/null || true
wait 2>/dev/null || true
EOF
)
out=$(unshare --mount --net --pid --fork --kill-child bash -c "$inside" inside "$deb" "$work" \
    "$build/installer_kind" 2>&1) || true
results=0
while read -r word status what; do
    [ "$word" = RESULT ] || { echo "$word $status $what"; continue; }
    results=$((results + 1))
    if [ "$status" = ok ]; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $what"; fi
done <<<"$out"
check "every check in the installed copy ran (got $results of 5)" test "$results" -eq 5
check "the machine itself is unchanged" bash -c "! dpkg -s orrimba >/dev/null 2>&1"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
