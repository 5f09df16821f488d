#!/usr/bin/env python3
"""A release of the launcher: every package of both systems, signed, and the update manifest.

    scripts/release.sh VERSION --key FILE --base-url URL --out DIR
                       (--previous DIR | --first-release) [--change-key] [--notes FILE] ...

Builds, with VERSION and the key's public half set at configure time, the Debian package (in
BUILD_DIR/linux) and the NSIS installer and MSI (in BUILD_DIR/windows; each from a copy of
orrimba.exe marked with its installer kind); signs each package with minisign; writes
latest.json and SHA256SUMS; then checks the result with the launcher's own code before it calls
the release good:

- for every installer kind, and for a copy of the previous version, the manifest offers exactly
  VERSION and that kind's package (tools/update_manifest), and a copy of VERSION is offered
  nothing;
- every signature verifies with the key built into the released launchers (tools/update_verify),
  and that key is the key's public half;
- the previous release's packages verify with that key too: launchers of the previous version
  can then verify this one. A new key must be asked for (--change-key).

The folder is written beside DIR and renamed to DIR only when every check has passed, so DIR
is either a whole, checked release or absent. An existing, non-empty DIR is never touched.
With --check, nothing is built: DIR, an existing release folder, is checked as above.

An encrypted key's password comes from ORRIMBA_RELEASE_KEY_PASSWORD or from a prompt on the
terminal, never from the command line. The build folders are kept (default build-release/):
the next release builds only what changed, and the Windows form's third-party libraries and
WebView2 SDK are made there once (or taken from another build folder, --windows-deps-from).
"""

import argparse
import base64
import datetime
import getpass
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "packaging" / "windows"))
import authenticode_sign  # noqa: E402  (the Windows build's signing step)

PASSWORD_ENV = "ORRIMBA_RELEASE_KEY_PASSWORD"
AUTHENTICODE_PASSWORD_ENV = "ORRIMBA_AUTHENTICODE_PASSWORD"
PRODUCT = "Pelarong"
# semver.org's grammar; no leading "v": the manifest's version is written as it is given.
SEMVER = re.compile(
    r"^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)"
    r"(?:-((?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*)(?:\.(?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*))*))?"
    r"(?:\+([0-9a-zA-Z-]+(?:\.[0-9a-zA-Z-]+)*))?$")
# A public key text (base64 of a minisign public-key file) as it sits in a program file.
PUBKEY_TEXT = re.compile(
    re.escape(base64.b64encode(b"untrusted comment: minisign public key ")) + rb"[A-Za-z0-9+/]{60,}={0,2}")
DEB_ARCH = {"amd64": "x86_64", "arm64": "aarch64", "i386": "i686", "armhf": "armv7",
            "riscv64": "riscv64"}


class Refused(Exception):
    """The release is refused; the message says why and what to do."""


def say(text):
    print(f"release: {text}", flush=True)


# ---- versions -------------------------------------------------------------------------------


def version_key(text):
    """The launcher's version order: numbers, then the pre-release (none ranks above one), then
    the build metadata as the final tie-break (none ranks below one)."""
    m = SEMVER.match(text)
    if not m:
        raise ValueError(text)

    def identifiers(part):
        # Numeric identifiers rank below alphanumeric ones and compare by value.
        return [(0, int(i), "") if i.isdigit() else (1, 0, i) for i in part.split(".")] if part else []

    pre, build = m.group(4), m.group(5)
    return (int(m.group(1)), int(m.group(2)), int(m.group(3)),
            pre is None, identifiers(pre), build is not None, identifiers(build))


# ---- minisign keys and signatures -------------------------------------------------------------


def key_lines(path, what):
    try:
        lines = Path(path).read_text().splitlines()
    except (OSError, UnicodeDecodeError) as e:
        raise Refused(f"cannot read the {what} {path}: {e}") from None
    if len(lines) < 2 or not lines[0].startswith("untrusted comment: "):
        raise Refused(f"{path} is not a minisign {what} file")
    try:
        return lines, base64.b64decode(lines[1], validate=True)
    except ValueError:
        raise Refused(f"{path} is not a minisign {what} file") from None


def secret_key_is_encrypted(path):
    _, raw = key_lines(path, "secret key")
    # Signature algorithm "Ed", then the key derivation: "Sc" (scrypt) or none (minisign -W).
    if len(raw) != 158 or raw[:2] != b"Ed" or raw[2:4] not in (b"Sc", b"\0\0"):
        raise Refused(f"{path} is not a minisign secret key file (as `minisign -G` writes it)")
    return raw[2:4] == b"Sc"


def public_key_id(pubkey_text):
    """The key id of a public key text (base64 of a public-key file)."""
    lines = base64.b64decode(pubkey_text).decode().splitlines()
    return base64.b64decode(lines[1])[2:10]


def signature_key_id(signature_text):
    lines = base64.b64decode(signature_text).decode().splitlines()
    return base64.b64decode(lines[1])[2:10]


class Key:
    """The update key: its secret key file, the password if it has one, its public half."""

    def __init__(self, path, public_allowed=False):
        self.path = Path(path).resolve()
        self.password = None
        lines, raw = key_lines(self.path, "key")
        if public_allowed and len(raw) == 42 and raw[:2] == b"Ed":
            # A public key checks a release; it cannot make one.
            self.public_file = f"{lines[0]}\n{lines[1]}\n"
            self.public_text = base64.b64encode(self.public_file.encode()).decode()
            return
        if secret_key_is_encrypted(self.path):
            self.password = os.environ.get(PASSWORD_ENV)
            if self.password is None:
                if not sys.stdin.isatty():
                    raise Refused(f"the key {path} is protected by a password: set {PASSWORD_ENV}, "
                                  "or run on a terminal to be asked for it")
                self.password = getpass.getpass(f"Password of the update key {path}: ")
        with tempfile.TemporaryDirectory() as tmp:
            pub = Path(tmp) / "update.pub"
            self._minisign(["-R", "-s", str(self.path), "-p", str(pub)],
                           "cannot read the key (a wrong password?)")
            lines = pub.read_text().splitlines()
        # The public-key file as `minisign -G` writes it: two lines, each ended.
        self.public_file = f"{lines[0]}\n{lines[1]}\n"
        self.public_text = base64.b64encode(self.public_file.encode()).decode()

    def _minisign(self, args, failure):
        feed = f"{self.password}\n" if self.password is not None else ""
        done = subprocess.run(["minisign", *args], input=feed, text=True, capture_output=True,
                              timeout=300)
        if done.returncode != 0:
            detail = (done.stderr or done.stdout).strip().splitlines()
            raise Refused(f"{failure}: minisign: {detail[-1] if detail else done.returncode}")

    def sign(self, package, version):
        """Writes PACKAGE.minisig; returns the signature text as the manifest carries it."""
        comment = f"timestamp:{int(time.time())}\tfile:{package.name}\tversion:{version}"
        signature = Path(f"{package}.minisig")
        self._minisign(["-S", "-s", str(self.path), "-m", str(package), "-x", str(signature),
                        "-t", comment], f"cannot sign {package.name}")
        return base64.b64encode(signature.read_bytes()).decode()


# ---- building -------------------------------------------------------------------------------


def run(args, log, cwd=None, env=None):
    """Runs a build step, its output to `log`; a failure names the log."""
    with open(log, "a") as out:
        out.write(f"\n$ {' '.join(map(str, args))}\n")
        out.flush()
        done = subprocess.run([str(a) for a in args], stdout=out, stderr=subprocess.STDOUT,
                              cwd=cwd, env=env)
    if done.returncode != 0:
        tail = Path(log).read_text(errors="replace").splitlines()[-25:]
        raise Refused(f"{Path(args[0]).name} failed ({done.returncode}); the last lines of {log}:\n"
                      + "\n".join(tail))


class Builder:
    def __init__(self, options, key_text):
        self.version = options.version
        self.key_text = key_text
        self.dir = Path(options.build_dir).resolve()
        self.jobs = str(options.jobs)
        self.deps_from = options.windows_deps_from
        self.authenticode = Authenticode(options) if options.authenticode else None
        self.dir.mkdir(parents=True, exist_ok=True)
        self.log = self.dir / f"release-{self.version}.log"
        self.log.write_text("")

    def configured(self, name, extra):
        return ["cmake", "-S", ROOT, "-B", self.dir / name, "-DCMAKE_BUILD_TYPE=Release",
                f"-DORRIMBA_VERSION={self.version}", f"-DORRIMBA_UPDATER_PUBKEY={self.key_text}",
                *extra]

    def linux(self, staging):
        """The Debian package, and the tools that check the release."""
        say(f"building the Linux form in {self.dir / 'linux'} (log: {self.log})")
        build = self.dir / "linux"
        # cpack installs what the launcher's targets made, without building the rest first.
        run(self.configured("linux", ["-DORRIMBA_BENCH=OFF", "-DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON",
                                      "-DORRIMBA_TESTKEY_LAUNCHER=OFF", "-DORRIMBA_DEMO_LAUNCHER=OFF"]),
            self.log)
        run(["cmake", "--build", build, "-j", self.jobs, "--target", "orrimba", "installer_kind",
             "update_manifest", "update_verify"], self.log)
        out = staging / "deb"
        shutil.rmtree(out, ignore_errors=True)
        run(["cpack", "-G", "DEB", "--config", build / "CPackConfig.cmake", "-B", out], self.log)
        debs = sorted(out.glob("*.deb"))
        if len(debs) != 1:
            raise Refused(f"cpack made {len(debs)} Debian packages in {out}, not one")
        return debs[0], build

    def windows(self):
        """The NSIS installer and the MSI, and the marked orrimba.exe each installs."""
        say(f"building the Windows form in {self.dir / 'windows'} (log: {self.log})")
        build = self.dir / "windows"
        # The settings of the windows preset, which CI builds and tests.
        # Unsigned from the build: the launchers are signed here once marked, and the
        # installers by make-installers.sh, which is given the certificate below.
        extra = [f"-DCMAKE_TOOLCHAIN_FILE={ROOT / 'cmake' / 'mingw-w64-x86_64.cmake'}",
                 "-DORRIMBA_WERROR=ON", "-DORRIMBA_AUTHENTICODE_PKCS12=",
                 "-DORRIMBA_AUTHENTICODE_TIMESTAMP="]
        if self.deps_from:
            source = Path(self.deps_from).resolve()
            extra += [f"-DORRIMBA_DEPS_DIR={source / 'deps'}",
                      f"-DORRIMBA_WEBVIEW2_ROOT={source / 'webview2-sdk'}"]
        run(self.configured("windows", extra), self.log)
        run(["cmake", "--build", build, "-j", self.jobs, "--target", "orrimba_installers"], self.log)
        installers = build / "installers"
        launchers = {"nsis": installers / "stage-nsis" / "orrimba.exe",
                     "msi": installers / "stage-msi" / "orrimba.exe"}
        if self.authenticode:
            # The marked launchers first (marking after signing would break the signature),
            # then the installers made again of them, signed by the build's own script with
            # the NSIS uninstaller inside.
            for program in launchers.values():
                self.authenticode.sign(program, "Pelarong", self.log)
            installers = self.dir / "staging" / "windows"
            shutil.rmtree(installers, ignore_errors=True)
            installers.mkdir(parents=True)
            run([build / "installers" / "make-installers.sh", self.version, installers], self.log,
                env=self.authenticode.environment())
        packages = {"nsis": installers / f"{PRODUCT}-{self.version}-x64-setup.exe",
                    "msi": installers / f"{PRODUCT}-{self.version}-x64.msi"}
        return packages, launchers


class Authenticode:
    """The Windows signing certificate (osslsigncode; sha256, with a time stamp when given)."""

    def __init__(self, options):
        self.pkcs12 = Path(options.authenticode).resolve()
        self.timestamp = options.authenticode_timestamp
        self.password = os.environ.get(AUTHENTICODE_PASSWORD_ENV)
        if self.password is None and sys.stdin.isatty():
            self.password = getpass.getpass(f"Password of {self.pkcs12}: ")

    def sign(self, path, description, log):
        authenticode_sign.sign(path, description, self.pkcs12, self.password, self.timestamp,
                               run=lambda command: run(command, log))

    def environment(self):
        """The environment in which the build's make-installers.sh signs with this certificate."""
        env = {**os.environ, "ORRIMBA_AUTHENTICODE_PKCS12": str(self.pkcs12),
               "ORRIMBA_AUTHENTICODE_TIMESTAMP": self.timestamp or ""}
        env[AUTHENTICODE_PASSWORD_ENV] = self.password if self.password is not None else ""
        return env


def check_windows_deps_folder(folder):
    folder = Path(folder)
    stamps = folder / "deps" / "stamps"
    missing = [s for s in ("libsodium.built", "libarchive.built") if not (stamps / s).exists()]
    if missing or not list((folder / "webview2-sdk" / "packages").glob("*/*/build/native/include/WebView2.h")):
        raise Refused(f"--windows-deps-from {folder}: no finished third-party libraries "
                      "(deps/) and WebView2 SDK (webview2-sdk/) there; configure that Windows build "
                      "first, or leave the option out")


# ---- what a release checks --------------------------------------------------------------------


class Tools:
    """The launcher's own code, built with the release: the update check's judgement of a
    manifest, its signature verification, the installer-kind marker."""

    def __init__(self, build):
        self.build = Path(build)

    def _run(self, *args):
        done = subprocess.run([str(self.build / args[0]), *map(str, args[1:])],
                              capture_output=True, text=True, timeout=300)
        return done.returncode, (done.stdout + done.stderr).strip()

    def offered(self, manifest, current, kind, target):
        return self._run("update_manifest", manifest, current, kind, target)[1]

    def verify(self, package, signature_text, pubkey_text, version):
        with tempfile.NamedTemporaryFile("w", suffix=".sig") as sig:
            sig.write(signature_text)
            sig.flush()
            status, out = self._run("update_verify", package, sig.name, pubkey_text, version)
        return out if status != 0 else None

    def kind(self, program):
        status, out = self._run("installer_kind", program)
        return out if status == 0 else f"({out})"


def built_in_keys(program):
    """The public key texts compiled into a program file."""
    return {m.group().decode() for m in PUBKEY_TEXT.finditer(Path(program).read_bytes())}


def platform_entries(deb, nsis, msi, arch):
    """Platform key -> package file: every key that a copy in the field asks for."""
    return {f"linux-{arch}-deb": deb, f"linux-{arch}": deb,
            "windows-x86_64-nsis": nsis, "windows-x86_64-msi": msi, "windows-x86_64": nsis}


# Who asks for what: (installer kind, system) -> the platform key whose package it must get.
def askers(arch):
    return [("deb", "linux", f"linux-{arch}-deb"), ("unknown", "linux", f"linux-{arch}"),
            ("nsis", "windows", "windows-x86_64-nsis"), ("msi", "windows", "windows-x86_64-msi"),
            ("unknown", "windows", "windows-x86_64")]


def package_url(base_url, name):
    return urllib.parse.urljoin(base_url, urllib.parse.quote(name))


def read_manifest(folder):
    path = Path(folder) / "latest.json"
    try:
        manifest = json.loads(path.read_text())
        if not isinstance(manifest, dict):
            raise ValueError("not a JSON object")
        return manifest
    except (OSError, ValueError) as e:
        raise Refused(f"cannot read {path}: {e}") from None


def local_package(folder, entry, key):
    """The file in `folder` that a platform entry's URL names."""
    name = urllib.parse.unquote(urllib.parse.urlsplit(entry.get("url", "")).path.rsplit("/", 1)[-1])
    path = Path(folder) / name
    if not name or not path.is_file():
        raise Refused(f"{key}: its package {name or entry.get('url')!r} is not in {folder}")
    return path


def check_release(folder, version, base_url, pubkey_text, previous_version, tools, arch):
    """The launcher's own judgement of a release folder; raises Refused on the first fault."""
    folder = Path(folder)
    manifest = read_manifest(folder)
    if manifest.get("version") != version:
        raise Refused(f"latest.json announces {manifest.get('version')!r}, not {version}")
    platforms = manifest.get("platforms") or {}
    for kind, target, key in askers(arch):
        entry = platforms.get(key)
        if not isinstance(entry, dict):
            raise Refused(f"latest.json has no entry {key}: copies of kind {kind} on {target} "
                          "would not be offered this release")
        package = local_package(folder, entry, key)
        expected_url = package_url(base_url, package.name)
        answer = tools.offered(folder / "latest.json", previous_version, kind, target)
        if answer != f"update {version} {expected_url}":
            raise Refused(f"a {previous_version} copy of kind {kind} on {target} is not offered "
                          f"{version} from {expected_url}: the launcher's check says {answer!r}")
        answer = tools.offered(folder / "latest.json", version, kind, target)
        if answer != "no update":
            raise Refused(f"a {version} copy of kind {kind} on {target} would be offered an "
                          f"update: {answer!r}")
        problem = tools.verify(package, entry.get("signature", ""), pubkey_text, version)
        if problem:
            raise Refused(f"{key}: the signature of {package.name} does not verify with the "
                          f"launcher's update key: {problem}")
        minisig = Path(f"{package}.minisig")
        if not minisig.is_file() or base64.b64encode(minisig.read_bytes()).decode() != entry["signature"]:
            raise Refused(f"{key}: {minisig.name} is missing or is not the manifest's signature")
    sums = folder / "SHA256SUMS"
    if not sums.is_file():
        raise Refused(f"{sums} is missing")
    done = subprocess.run(["sha256sum", "--check", "--strict", "--quiet", "SHA256SUMS"],
                          cwd=folder, capture_output=True, text=True)
    if done.returncode != 0:
        raise Refused(f"SHA256SUMS does not match the files: {(done.stdout + done.stderr).strip()}")


def previous_release(folder):
    """(version, {key: (package path, signature text)}) of an earlier release folder."""
    manifest = read_manifest(folder)
    version = manifest.get("version")
    if not isinstance(version, str) or not SEMVER.match(version):
        raise Refused(f"{folder}/latest.json has no valid version: {version!r}")
    entries = {}
    for key, entry in (manifest.get("platforms") or {}).items():
        if isinstance(entry, dict):
            entries[key] = (local_package(folder, entry, key), entry.get("signature", ""))
    if not entries:
        raise Refused(f"{folder}/latest.json has no platform entries")
    return version, entries


# ---- the command ----------------------------------------------------------------------------


def parse_options(argv):
    p = argparse.ArgumentParser(
        prog="scripts/release.sh",
        description="Builds, signs and checks a release of the launcher: the .deb, the NSIS "
                    "installer, the MSI, their .minisig files, latest.json and SHA256SUMS.")
    p.add_argument("version", metavar="VERSION", help="the new version, MAJOR.MINOR.PATCH")
    p.add_argument("--key", required=True, metavar="FILE",
                   help=f"the minisign secret key (its password from ${PASSWORD_ENV} or a prompt)")
    p.add_argument("--base-url", required=True, metavar="URL",
                   help="https URL under which the folder's files are served")
    p.add_argument("--out", required=True, metavar="DIR", help="the release folder; must not exist")
    p.add_argument("--previous", metavar="DIR",
                   help="the previous release's folder (its latest.json and packages)")
    p.add_argument("--first-release", action="store_true",
                   help="there is no previous release (no version or key to follow)")
    p.add_argument("--change-key", action="store_true",
                   help="the key differs from the previous release's on purpose; its launchers "
                        "will not accept this release")
    p.add_argument("--notes", metavar="FILE", help="release notes (UTF-8 text) for latest.json")
    p.add_argument("--check", action="store_true",
                   help="build nothing: check the existing release folder --out (--key may then "
                        "name the public key file)")
    p.add_argument("--build-dir", default=str(ROOT / "build-release"), metavar="DIR",
                   help="where the release builds are kept between releases (default: build-release)")
    p.add_argument("--windows-deps-from", metavar="BUILD_DIR",
                   help="take the Windows third-party libraries and WebView2 SDK from this Windows "
                        "build folder instead of making them in the release's own")
    p.add_argument("--authenticode", metavar="FILE.p12",
                   help="also sign orrimba.exe and both Windows installers with this Windows "
                        f"signing certificate and key (PKCS#12; its password from ${AUTHENTICODE_PASSWORD_ENV})")
    p.add_argument("--authenticode-timestamp", metavar="URL",
                   help="an RFC 3161 time-stamp server for the Authenticode signatures")
    p.add_argument("-j", "--jobs", type=int, default=os.cpu_count() or 2)
    return p.parse_args(argv)


def check_options(o):
    """Everything that can be refused before anything is built."""
    if not SEMVER.match(o.version):
        raise Refused(f"VERSION {o.version!r} is not a semantic version (MAJOR.MINOR.PATCH, "
                      "without a leading v)")
    major, minor, patch = (int(x) for x in SEMVER.match(o.version).groups()[:3])
    if major > 255 or minor > 255 or patch > 65534:
        raise Refused(f"VERSION {o.version}: a Windows Installer version takes at most 255.255.65534")
    url = urllib.parse.urlsplit(o.base_url)
    if url.scheme != "https" or not url.hostname:
        raise Refused(f"--base-url {o.base_url!r} is not an https URL: the launcher downloads "
                      "updates over https only")
    if url.query or url.fragment or url.username or url.password:
        raise Refused(f"--base-url {o.base_url!r} must not have a query, fragment or user name")
    if not o.base_url.endswith("/"):
        o.base_url += "/"
    out = Path(o.out)
    if o.check:
        if not (out / "latest.json").is_file():
            raise Refused(f"--check: {out} is not a release folder (no latest.json)")
    elif out.exists() and (not out.is_dir() or any(out.iterdir())):
        raise Refused(f"{out} already exists: a release folder is never overwritten; choose "
                      "another --out")
    if o.previous and o.first_release:
        raise Refused("--previous and --first-release exclude each other")
    if not o.previous and not o.first_release and not o.check:
        raise Refused("name the previous release's folder (--previous DIR), or say --first-release")
    if o.notes:
        try:
            o.notes_text = Path(o.notes).read_text(encoding="utf-8")
        except (OSError, UnicodeDecodeError) as e:
            raise Refused(f"cannot read the notes {o.notes}: {e}") from None
    if o.windows_deps_from:
        check_windows_deps_folder(o.windows_deps_from)
    if o.authenticode:
        if not Path(o.authenticode).is_file():
            raise Refused(f"--authenticode {o.authenticode}: no such file")
        if not shutil.which("osslsigncode"):
            raise Refused("--authenticode needs osslsigncode (./scripts/install-deps.sh installs it)")
    elif o.authenticode_timestamp:
        raise Refused("--authenticode-timestamp without --authenticode")
    o.prev_version, o.prev_entries = (previous_release(o.previous) if o.previous else ("0.0.0", {}))
    if version_key(o.version) <= version_key(o.prev_version):
        raise Refused(f"VERSION {o.version} is not greater than the previous release "
                      f"{o.prev_version}: the launcher never offers it")


def check_key_follows(o, key_text):
    """The key is the previous release's: its signatures carry this key's id (before the build;
    the previous packages are verified with the built launcher's key after it)."""
    key_id = public_key_id(key_text)
    for key, (_, signature) in o.prev_entries.items():
        try:
            theirs = signature_key_id(signature)
        except (ValueError, IndexError, UnicodeDecodeError):
            raise Refused(f"{o.previous}/latest.json: the signature of {key} cannot be read") from None
        if theirs != key_id:
            if o.change_key:
                say(f"warning: the key differs from that of {o.prev_version} (--change-key): "
                    f"launchers of {o.prev_version} and earlier will not accept this release")
                return
            raise Refused(f"the key {o.key} is not the key of the previous release "
                          f"{o.prev_version} (key id {key_id.hex().upper()}, theirs "
                          f"{theirs.hex().upper()}): launchers of {o.prev_version} could not "
                          "verify this release. Use the previous release's key, or give "
                          "--change-key to change the update key on purpose")


def release(o):
    check_options(o)
    key = Key(o.key, public_allowed=o.check)
    arch = DEB_ARCH.get(subprocess.run(["dpkg", "--print-architecture"], capture_output=True,
                                       text=True, check=True).stdout.strip())
    if not arch:
        raise Refused("this machine's architecture has no update platform key")
    if o.check:
        tools = Tools(Path(o.build_dir).resolve() / "linux")
        if not (tools.build / "update_manifest").exists():
            raise Refused(f"--check needs the release's tools in {tools.build}: make a release first")
        check_release(o.out, o.version, o.base_url, key.public_text, o.prev_version, tools, arch)
        say(f"{o.out} is a good release of {o.version}")
        return
    check_key_follows(o, key.public_text)

    started = time.monotonic()
    out = Path(o.out).resolve()
    out.parent.mkdir(parents=True, exist_ok=True)
    partial = Path(tempfile.mkdtemp(prefix=f".{out.name}.partial-", dir=out.parent))
    try:
        builder = Builder(o, key.public_text)
        staging = builder.dir / "staging"
        deb, linux_build = builder.linux(staging)
        tools = Tools(linux_build)
        installers, launchers = builder.windows()
        say(f"built in {time.monotonic() - started:.0f} s")

        # What each package installs says its kind and trusts exactly this key.
        extracted = staging / "deb-contents"
        shutil.rmtree(extracted, ignore_errors=True)
        run(["dpkg-deb", "-x", deb, extracted], builder.log)
        launchers["deb"] = extracted / "usr" / "lib" / "orrimba" / "orrimba-gtk.so"
        for kind, program in launchers.items():
            if tools.kind(program) != kind:
                raise Refused(f"the {kind} package's launcher says installer kind "
                              f"{tools.kind(program)!r}, not {kind!r}")
            keys = built_in_keys(program)
            if keys != {key.public_text}:
                raise Refused(f"the {kind} package's launcher trusts {sorted(keys) or 'no key'}, "
                              f"not the key's public half {key.public_text}")

        packages = {"deb": deb, **installers}
        signatures = {}
        for kind, package in packages.items():
            copy = partial / package.name
            shutil.copyfile(package, copy)
            signatures[kind] = key.sign(copy, o.version)
        files = {k: partial / p.name for k, p in packages.items()}
        manifest = {"version": o.version}
        if getattr(o, "notes_text", None) is not None:
            manifest["notes"] = o.notes_text
        manifest["pub_date"] = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
        by_file = {files[k]: signatures[k] for k in files}
        manifest["platforms"] = {
            key_name: {"url": package_url(o.base_url, path.name), "signature": by_file[path]}
            for key_name, path in platform_entries(files["deb"], files["nsis"], files["msi"], arch).items()}
        (partial / "latest.json").write_text(json.dumps(manifest, indent=2, ensure_ascii=False) + "\n")
        names = sorted(p.name for p in partial.iterdir())
        sums = "".join(f"{hashlib.sha256((partial / n).read_bytes()).hexdigest()}  {n}\n" for n in names)
        (partial / "SHA256SUMS").write_text(sums)

        check_release(partial, o.version, o.base_url, key.public_text, o.prev_version, tools, arch)
        for key_name, (package, signature) in o.prev_entries.items():
            problem = tools.verify(package, signature, key.public_text, o.prev_version)
            if problem and not o.change_key:
                raise Refused(f"the previous release's {key_name} ({package.name}) does not verify "
                              f"with this release's key ({problem}): launchers of {o.prev_version} "
                              "could not verify this release. Give --change-key to change the key "
                              "on purpose")
        for p in partial.iterdir():
            p.chmod(0o644)
        partial.chmod(0o755)
        partial.rename(out)
    except BaseException:
        shutil.rmtree(partial, ignore_errors=True)
        raise
    say(f"{o.version} released in {out} ({time.monotonic() - started:.0f} s): "
        + ", ".join(sorted(p.name for p in out.iterdir())))


def main(argv):
    o = parse_options(argv)
    try:
        release(o)
    except Refused as e:
        print(f"release: refused: {e}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print("release: interrupted; nothing was released", file=sys.stderr)
        return 130
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
