#!/usr/bin/env bash
# Regenerates the signature fixtures of the update unit tests with Debian's
# minisign (apt-get install minisign). Run it in this folder; it makes two
# fresh key pairs, so every file here changes together. The secret keys are
# thrown away.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

minisign -G -W -p "$work/a.pub" -s "$work/a.key" >/dev/null
minisign -G -W -p "$work/b.pub" -s "$work/b.key" >/dev/null
head -c 5000 /dev/urandom >package.bin

sign() {  # sign NAME KEY TRUSTED_COMMENT [-l]
    minisign -S -s "$work/$2.key" -m package.bin -x "$work/$1.minisig" -t "$3" ${4:-} >/dev/null
}
sign prehashed a $'timestamp:1700000000\tfile:package.bin\tversion:1.0.1'
sign legacy a $'timestamp:1700000000\tfile:package.bin\tversion:1.0.1' -l
sign other_key b $'timestamp:1700000000\tfile:package.bin\tversion:1.0.1'
sign version_1_0_2 a $'timestamp:1700000000\tversion:1.0.2'
sign v_prefixed a $'timestamp:1700000000\tversion:v1.0.1'
sign no_version a $'timestamp:1700000000\tfile:package.bin\thashed'
sign legacy_no_version a $'timestamp:1700000000\tfile:package.bin' -l

# The trusted comment edited after signing.
sed 's/file:package.bin/file:other.bin/' "$work/prehashed.minisig" >"$work/edited_comment.minisig"
# Cut short: without the global signature line, and in the middle of line 2.
head -n 3 "$work/prehashed.minisig" >"$work/truncated_lines.minisig"
head -c 80 "$work/prehashed.minisig" >"$work/truncated_middle.minisig"

# Texts as the launcher receives them: the base64 of each file, one line.
for f in "$work"/*.minisig; do base64 -w0 "$f" >"$(basename "$f" .minisig).sig"; done
for k in a b; do base64 -w0 "$work/$k.pub" >"key_$k.pub"; done

# The same checks by minisign itself: only these two verify.
minisign -V -q -p "$work/a.pub" -m package.bin -x "$work/prehashed.minisig"
minisign -V -q -p "$work/a.pub" -m package.bin -x "$work/legacy.minisig"
