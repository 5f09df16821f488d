#!/usr/bin/env bash
# Installs every Debian package the launcher needs to build, run and be tested.
# Idempotent: when everything is already installed it only checks and returns.
set -euo pipefail

packages=(
  # build
  build-essential cmake pkg-config clang libclang-rt-14-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libglib2.0-dev-bin
  nlohmann-json3-dev libgtest-dev libgmock-dev libbenchmark-dev
  # tests only: ICU is the oracle of the URL parser's IDNA differential test
  # and fuzzer; the launcher itself does not link it
  libicu-dev
  # self-update: signatures, ZIP packages, HTTP; the update tests' signing tool
  libsodium-dev libarchive-dev libcurl4-openssl-dev minisign
  # the Debian package (cpack -G DEB, dpkg-shlibdeps); its test registers the
  # desktop entry as a desktop system does (update-desktop-database)
  dpkg-dev desktop-file-utils
  # scripts/install.sh: the desktop's tool that makes the launcher the user's
  # handler of orrimba: URLs (xdg-mime)
  xdg-utils
  # unit tests: downloads named on a FAT file system (mkfs.vfat; fusefat where
  # the kernel's vfat is missing)
  dosfstools fusefat
  # install checks: the metainfo validator; the icon cache and `gio open`
  appstream gtk-update-icon-cache libglib2.0-bin
  # run: a font that has Thai
  fonts-thai-tlwg
  # end-to-end tests: a display, a window manager, input and a fake shop
  xvfb xauth openbox xdotool wmctrl x11-utils x11-xkb-utils python3 openssl iproute2 util-linux
  procps
  # the demo shop's browser and installer windows (Python with GTK and WebKit),
  # its update package (dpkg-deb, in dpkg) and signature (minisign, above)
  python3-gi gir1.2-gtk-3.0 gir1.2-webkit2-4.1
  # the Windows form: the cross compiler, Debian's mingw zlib, wine to run the
  # tests; libsodium and libarchive are built from Debian's source packages
  # (apt-get source: dpkg-dev, above; libsodium's has no configure script yet)
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 autoconf automake libtool
  # the page interface's script, run against the stand-in WebView2 runtime
  nodejs
  # the Windows installers: NSIS (makensis) and Windows Installer packages (wixl)
  nsis wixl
  # the Windows Installer package's Thai messages (msibuild, msiinfo)
  msitools
  # the release: Authenticode signatures of the Windows installers
  osslsigncode
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=; fi
export DEBIAN_FRONTEND=noninteractive
updated=

# `apt-get source` (the Windows form's libraries) needs a deb-src entry. When
# there is none, the Debian entry is copied with its type changed, into a file
# of its own, so it names the same mirror and suites as the system already uses.
debian_sources=/etc/apt/sources.list.d/debian.sources
debsrc_sources=/etc/apt/sources.list.d/debian-src.sources
has_debsrc() {
  grep -qsE '^[[:space:]]*deb-src[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
    || grep -qsE '^Types:.*\bdeb-src\b' /etc/apt/sources.list.d/*.sources
}
if ! has_debsrc && [ -f "$debian_sources" ]; then
  echo "adding deb-src entries: $debsrc_sources" >&2
  sed -E 's/^Types:.*/Types: deb-src/' "$debian_sources" | $sudo tee "$debsrc_sources" >/dev/null
  $sudo apt-get update -qq
  updated=1
fi

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}" >&2
  [ -n "$updated" ] || $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
