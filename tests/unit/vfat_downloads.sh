#!/usr/bin/env bash
# Runs the tests that name complete downloads on a FAT file system, which has
# no hard links, as a USB stick's downloads folder has. The kernel's vfat over
# a loop device is tried first, then fusefat (no rename without replacing
# either). Mounting needs root; where neither mount works the test is skipped.
#
#   vfat_downloads.sh UNIT_TESTS
set -euo pipefail
unit_tests=$1
skip() { echo "skipped: $*"; exit 77; }
command -v mkfs.vfat >/dev/null || skip "no mkfs.vfat (Debian package dosfstools)"
[ "$(id -u)" -eq 0 ] || skip "mounting needs root"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
truncate -s 16M "$work/vfat.img"
mkfs.vfat "$work/vfat.img" >/dev/null
mkdir "$work/mnt"
# A private mount namespace: nothing of the mount is seen outside this test.
status=0
unshare --mount bash -euc '
    work=$1 unit_tests=$2
    if mount -o loop,utf8 "$work/vfat.img" "$work/mnt" 2>"$work/mount.err"; then
        unmount() { umount "$work/mnt"; }
    elif command -v fusefat >/dev/null &&
         fusefat -o rw+ "$work/vfat.img" "$work/mnt" >/dev/null 2>>"$work/mount.err"; then
        unmount() { fusermount -u "$work/mnt"; }
    else
        exit 77
    fi
    echo "downloads on: $(findmnt -n -o FSTYPE "$work/mnt")"
    status=0
    TMPDIR=$work/mnt "$unit_tests" --gtest_brief=1 \
        --gtest_filter=NewFiles.ARenameNeverReplacesAFile:BrowsingDownloads.ACompleteDownloadTakesAFreeNameAndReplacesNothing ||
        status=$?
    unmount
    exit "$status"
' vfat "$work" "$unit_tests" || status=$?
[ "$status" -ne 77 ] || skip "no FAT file system could be mounted: $(tr '\n' ' ' <"$work/mount.err")"
exit "$status"
