#!/usr/bin/python3
"""What the manifest costs the updater: `norvex-update --check` timed against
manifests of 1,000 and 16,000 [FilesList] entries, unsigned (the console
built without keys) and signed (the console trusting test keys 1 and 2), and
a 1 MiB unsigned manifest against the console with keys, which must be
refused on its signature before any of it is parsed.

    manifest_cost_bench.py [--build DIR] [--runs N]

Python's http.server serves each release on loopback. After one untimed run,
each case runs --runs times (3 by default); the table holds the median wall
time of the whole process and its ratio to the same kind at 1,000 entries.
Signing uses Python's `cryptography` if installed, else `openssl pkeyutl`.
"""
import argparse
import base64
import datetime
import hashlib
import http.server
import io
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
KEYS = os.path.join(SOURCE, "tests", "fixtures", "release-keys")
MANIFEST = "VelmoraCostVersion.ini"
UNSIGNED_BYTES = 1024 * 1024  # the unsigned manifest a build with keys must refuse
BINARIES = {"plain": "src/console/norvex-update", "keys": "tests/console/norvex-update-testkeys",
            "release": "tools/release/norvex-release"}
GOAL = """Goal: linear (16,000 entries cost at most about 16x the time of 1,000; fixed costs
make it less), under 0.5 s at 16,000 entries on this machine, and the unsigned 1 MiB
manifest refused (exit 1, no signature) about as fast as a 1,000-entry check."""


def tiny_archive():
    """One small, fixed archive: the size and hash every signed entry lists."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        z.writestr(zipfile.ZipInfo("readme.txt", (2026, 1, 1, 0, 0, 0)), b"cost\r\n")
    return out.getvalue()


def manifest(entries, archive=None, pad_to=0):
    """The manifest's bytes; given the archive's bytes, with [Release] and
    [FilesHash] as well, as a signed release carries them."""
    lines = ["[VerInfo]", "Ver=2.0.0", "", "[FilesList]"]
    lines += ["File%d=Patch1.0.%d.zip" % (n, n) for n in range(1, entries + 1)]
    if archive is not None:
        expires = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(days=30)
        lines += ["", "[Release]", "Serial=1", expires.strftime("Expires=%Y-%m-%dT%H:%M:%SZ"),
                  "SoftWareTag=VelmoraCost", "", "[FilesHash]"]
        check = "%d %s" % (len(archive), hashlib.sha256(archive).hexdigest())
        lines += ["File%d=%s" % (n, check) for n in range(1, entries + 1)]
    data = ("\r\n".join(lines) + "\r\n").encode()
    if pad_to:
        # One more entry, in a section of its own, fills it up to the byte.
        filler = b"[Padding]\r\nFill=\r\n"
        data += filler[:-2] + b"x" * (pad_to - len(data) - len(filler)) + b"\r\n"
    return data


def sign(data, pem):
    """The 64-byte Ed25519 signature over data."""
    try:
        from cryptography.hazmat.primitives.serialization import load_pem_private_key
        with open(pem, "rb") as f:
            return load_pem_private_key(f.read(), None).sign(data)
    except ImportError:
        with tempfile.NamedTemporaryFile() as f:
            f.write(data)
            f.flush()
            return subprocess.run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey", pem,
                                   "-in", f.name], check=True, capture_output=True).stdout


def publish(root, data, signature):
    folder = os.path.join(root, "DownLoad", "VelmoraCost")
    os.makedirs(folder)
    with open(os.path.join(folder, MANIFEST), "wb") as f:
        f.write(data)
    if signature is not None:
        with open(os.path.join(folder, MANIFEST + ".sig"), "wb") as f:
            f.write(base64.b64encode(signature) + b"\n")
    return folder


def installation(folder, console, port):
    """An installation at Ver1.0.0 with a copy of console in Update/: the
    console's installation is the folder above its own, links resolved."""
    os.makedirs(os.path.join(folder, "Update"))
    updater = os.path.join(folder, "Update", "norvex-update")
    shutil.copy2(console, updater)
    with open(os.path.join(folder, MANIFEST), "wb") as f:
        f.write(b"[VerInfo]\r\nVer=Ver1.0.0\r\nSoftWareTag=VelmoraCost\r\n"
                b"DownloadHost=127.0.0.1:%d\r\n" % port)
    return updater


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class Server(http.server.ThreadingHTTPServer):
    root = None  # the folder served, changed between cases

    def finish_request(self, request, address):
        Quiet(request, address, self, directory=self.root)

    def handle_error(self, request, address):
        if not isinstance(sys.exc_info()[1], ConnectionError):  # a refused manifest's hang-up
            super().handle_error(request, address)


def run_check(updater, runs):
    """Median seconds, exit codes and the error message of --check --json."""
    times, codes, message = [], set(), ""
    for _ in range(runs + 1):  # the first warms the caches and is not counted
        start = time.perf_counter()
        done = subprocess.run([updater, "--check", "--json"], stdin=subprocess.DEVNULL,
                              capture_output=True)
        times.append(time.perf_counter() - start)
        codes.add(done.returncode)
        for line in done.stdout.decode(errors="replace").splitlines():
            event = json.loads(line)
            if event.get("event") == "error":
                message = " ".join(event["message"].split())
    return statistics.median(times[1:]), "/".join(map(str, sorted(codes))), message


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(SOURCE, "build", "test"))
    parser.add_argument("--runs", type=int, default=3, choices=range(1, 1001), metavar="N")
    args = parser.parse_args()
    binaries = {name: os.path.join(os.path.abspath(args.build), path)
                for name, path in BINARIES.items()}
    for path in (path for path in binaries.values() if not os.access(path, os.X_OK)):
        sys.exit("%s is missing: build its target in %s" % (path, args.build))
    archive = tiny_archive()
    key = os.path.join(KEYS, "test-key-1.pem")
    # A signed entry weighs about 110 bytes: 16,000 of them are some 1.7 MB.
    filled = next(n for n in range(50000, 0, -1000) if len(manifest(n)) + 64 <= UNSIGNED_BYTES)
    cases = [  # kind, console, entries, signed, bytes padded to
        ("plain", "plain", 1000, False, 0), ("plain", "plain", 16000, False, 0),
        ("signed", "keys", 1000, True, 0), ("signed", "keys", 16000, True, 0),
        ("1 MiB unsigned, keys", "keys", filled, False, UNSIGNED_BYTES)]
    with tempfile.TemporaryDirectory(prefix="manifest-cost-") as work:
        server = Server(("127.0.0.1", 0), Quiet)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        port = server.server_address[1]
        updaters = {name: installation(os.path.join(work, "install-" + name), binaries[name], port)
                    for name in ("plain", "keys")}
        with open(os.path.join(work, "tiny.zip"), "wb") as tiny:
            tiny.write(archive)
        rows, baseline = [], {}
        for number, (kind, console, entries, signed, pad_to) in enumerate(cases):
            data = manifest(entries, archive if signed else None, pad_to)
            server.root = os.path.join(work, "case%d" % number)
            folder = publish(server.root, data, sign(data, key) if signed else None)
            if signed and entries == 1000:
                # The release tool checks this signing, and the archives' hashes.
                for n in range(1, entries + 1):
                    os.link(tiny.name, os.path.join(folder, "Patch1.0.%d.zip" % n))
                subprocess.run([binaries["release"], "verify", folder, "--public-key",
                                os.path.join(KEYS, "test-key-1.pub")],
                               check=True, capture_output=True)
            seconds, code, message = run_check(updaters[console], args.runs)
            if entries == 1000:
                baseline[kind] = seconds
            ratio = "%.1fx" % (seconds / baseline[kind]) if code != "1" and entries != 1000 else ""
            rows.append((kind, entries, len(data), code, seconds, ratio, message))
        server.shutdown()

    print("norvex-update --check --json, median of %d runs (exit 10: a newer version is "
          "published, 0: up to date, 1: failed)" % args.runs)
    print("%-22s %8s %10s %5s %9s %9s"
          % ("case", "entries", "bytes", "exit", "median s", "vs 1,000"))
    for kind, entries, size, code, seconds, ratio, _ in rows:
        print("%-22s %8d %10d %5s %9.3f %9s" % (kind, entries, size, code, seconds, ratio))
    for kind, entries, _, _, _, _, message in rows:
        if message:
            print("%s, %d entries: %s" % (kind, entries, message))
    print(GOAL)


if __name__ == "__main__":
    main()
