#!/usr/bin/env bash
# Runs the tests that name complete downloads on a vfat file system, which has
# no hard links and no permission bits, as a USB stick's downloads folder has.
# The loop mount needs root; where it is not allowed the test is skipped.
#
#   vfat_downloads.sh UNIT_TESTS
set -euo pipefail
unit_tests=$1
skip() { echo "skipped: $*"; exit 77; }
command -v mkfs.vfat >/dev/null || skip "no mkfs.vfat (Debian package dosfstools)"
[ "$(id -u)" -eq 0 ] || skip "a loop mount needs root"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
truncate -s 16M "$work/vfat.img"
mkfs.vfat -q "$work/vfat.img"
mkdir "$work/mnt"
# A private mount namespace: the mount goes when the test ends, however it ends.
unshare --mount bash -euc '
    mount -o loop,utf8,uid=0,gid=0 "$1/vfat.img" "$1/mnt" 2>/dev/null || exit 77
    TMPDIR=$1/mnt exec "$2" --gtest_brief=1 \
        --gtest_filter=NewFiles.ARenameNeverReplacesAFile:BrowsingDownloads.ACompleteDownloadTakesAFreeNameAndReplacesNothing
' vfat "$work" "$unit_tests" || {
    status=$?
    [ "$status" -eq 77 ] && skip "the loop mount was not allowed here"
    exit "$status"
}
