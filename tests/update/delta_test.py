#!/usr/bin/python3
"""Whole updates by deltas: norvex-update against nginx, the release made
with norvex-release as a vendor makes it.

    delta_test.py NORVEX_UPDATE NORVEX_RELEASE [KILLS]

An installation at 2.1.3 and a release of 2.2.0 in two archives: 2.1.4
changes a program and adds files, 2.2.0 changes that program again and
another. Each archive has its delta (norvex-release delta, against the tree
of the release before it), and the release is signed (norvex-release sign
writes FilesDelta). The cases:
  applied    both deltas; the second patches what the first staged, not
             the installed file; only the deltas are requested; the events
             count the deltas' bytes
  differs    the customer changed a file the second delta patches: that
             archive alone is fetched whole, said in an event and the log;
             the tree is the release's all the same
  tampered   a delta changed on the server after signing: refused as a
             trust failure, nothing changed, the delta removed
  resume     a delta's download killed half-way goes on with a Range
             request at the next run
  kill       norvex-update killed at random moments of a delta update
             served slowly; the next start finds the old tree or the new
"""
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "windows"))
# nginx on loopback at full speed and slowly, and the tree of an installation
# without the updater's own files.
from console_under_wine import TAG, VERSION_FILE, Failure, Nginx, check, tree  # noqa: E402



def program(rng, size):
    return rng.randbytes(size)


def rebuilt(rng, old):
    """The next build of a program: code rewritten and added, addresses shifted."""
    data = bytearray(old)
    at = rng.randrange(0, len(data) // 2)
    data[at:at + 1000] = program(rng, 120_000)
    for i in range(4096, len(data) - 4, 1009):
        data[i] = (data[i] + 32) % 256
    return bytes(data)


def write_tree(root, files):
    for name, data in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def zip_of(path, files):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in files.items():
            z.writestr(name, data)


class Release:
    def __init__(self, work, release_tool):
        rng = random.Random(36)
        self.release_tool = release_tool
        core1, other1 = program(rng, 3_000_000), program(rng, 1_500_000)
        core2 = rebuilt(rng, core1)
        core3, other2 = rebuilt(rng, core2), rebuilt(rng, other1)
        self.old_files = {"Bin/core.dll": core1, "Bin/other.dll": other1, "Data/keep.dat": b"kept" * 100}
        self.archives = {
            "Patch2.1.4.zip": {"Bin/core.dll": core2, "Docs/readme.txt": "说明 2.1.4".encode() * 50},
            "Patch2.2.0.zip": {"Bin/core.dll": core3, "Bin/other.dll": other2, "Docs/new.txt": b"new" * 10},
        }
        self.old = os.path.join(work, "old")
        write_tree(self.old, self.old_files)
        os.makedirs(os.path.join(self.old, "Update"))
        # The tree each delta starts from: the release before it.
        between = os.path.join(work, "tree-2.1.4")
        write_tree(between, {**self.old_files, **self.archives["Patch2.1.4.zip"]})
        self.www = os.path.join(work, "www")
        self.folder = os.path.join(self.www, "DownLoad", TAG)
        os.makedirs(self.folder)
        for name, files in self.archives.items():
            zip_of(os.path.join(self.folder, name), files)
        for name, base in (("Patch2.1.4.zip", self.old), ("Patch2.2.0.zip", between)):
            made = subprocess.run([release_tool, "delta", os.path.join(self.folder, name), "--from", base],
                                  capture_output=True, text=True)
            check(made.returncode == 0, "delta %s: %s%s" % (name, made.stdout, made.stderr))
        with open(os.path.join(self.folder, VERSION_FILE), "wb") as f:
            f.write(b"[VerInfo]\r\nVer=2.2.0\r\n[FilesList]\r\nFile1=Patch2.1.4.zip\r\nFile2=Patch2.2.0.zip\r\n")
        key = os.path.join(work, "release.pem")
        for step in (["keygen", key], ["sign", self.folder, "--key", key, "--tag", TAG]):
            done = subprocess.run([release_tool, *step], capture_output=True, text=True)
            check(done.returncode == 0, "%s: %s%s" % (step[0], done.stdout, done.stderr))
        with open(os.path.join(self.folder, VERSION_FILE), "rb") as f:
            manifest = f.read().decode()
        check("[FilesDelta]" in manifest, "sign wrote no FilesDelta:\n" + manifest)
        os.chmod(work, 0o755)  # nginx's workers read the release as nobody
        self.new_tree = None

    def delta_size(self, name):
        return os.path.getsize(os.path.join(self.folder, name.replace(".zip", ".delta.zip")))

    def install(self, work, host, name="install"):
        install = os.path.join(work, name)
        shutil.rmtree(install, ignore_errors=True)
        shutil.copytree(self.old, install)
        with open(os.path.join(install, VERSION_FILE), "wb") as f:
            f.write(("[VerInfo]\r\nVer=Ver2.1.3\r\nSoftWareTag=%s\r\nDownloadHost=%s\r\n" % (TAG, host)).encode())
        return install

    def expected(self, host, work):
        """The tree of 2.2.0: the old one with both archives over it."""
        if self.new_tree is None:
            root = os.path.join(work, "expected")
            shutil.rmtree(root, ignore_errors=True)
            shutil.copytree(self.old, root)
            for files in self.archives.values():
                write_tree(root, files)
            self.new_tree = product_tree(root)
        return self.new_tree


def update(binary, install, *more, timeout=300):
    done = subprocess.run([binary, "--install-dir", install, "--yes", "--json", *more],
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=timeout)
    return done, [json.loads(line) for line in done.stdout.splitlines() if line.startswith("{")]


def product_tree(install):
    t = tree(install)
    t.pop(VERSION_FILE, None)
    return t


def version_of(install):
    with open(os.path.join(install, VERSION_FILE), "rb") as f:
        for line in f.read().decode().splitlines():
            if line.startswith("Ver="):
                return line[4:]
    return None


def case_applied(ctx):
    host = "127.0.0.1:%d" % ctx.nginx.fast
    install = ctx.release.install(ctx.work, host)
    before = len(ctx.nginx.requests())
    done, events = update(ctx.update, install)
    check(done.returncode == 0, "the update failed: %s" % done.stderr)
    check(product_tree(install) == ctx.release.expected(host, ctx.work), "the tree is not the release's")
    check(version_of(install) == "2.2.0", "the version file says %s" % version_of(install))
    deltas = [e for e in events if e["event"] == "delta"]
    check([e["file"] for e in deltas] == ["Patch2.1.4.zip", "Patch2.2.0.zip"], "delta events: %s" % deltas)
    check(not [e for e in events if e["event"] == "deltaFallback"], "a fallback: %s" % events)
    for name in ("Patch2.1.4.zip", "Patch2.2.0.zip"):
        size = ctx.release.delta_size(name)
        done_event = [e for e in events if e["event"] == "fileDone" and e["file"] == name]
        check(done_event and done_event[0]["bytes"] == size, "fileDone of %s: %s, not %d" % (name, done_event, size))
        totals = {e["total"] for e in events if e["event"] == "progress" and e["file"] == name}
        check(totals <= {size, None}, "progress of %s counts %s, not the delta's %d" % (name, totals, size))
    asked = [r[1] for r in ctx.nginx.requests()[before:]]
    check(not [p for p in asked if p.endswith(("Patch2.1.4.zip", "Patch2.2.0.zip"))],
          "a full archive was requested: %s" % asked)
    full = sum(os.path.getsize(os.path.join(ctx.release.folder, n)) for n in ctx.release.archives)
    fetched = sum(ctx.release.delta_size(n) for n in ctx.release.archives)
    print("  applied: %d bytes of deltas instead of %d of archives (%.1f %%)" % (fetched, full, 100.0 * fetched / full))


def case_differs(ctx):
    host = "127.0.0.1:%d" % ctx.nginx.fast
    install = ctx.release.install(ctx.work, host)
    with open(os.path.join(install, "Bin", "other.dll"), "r+b") as f:
        f.seek(1000)
        f.write(b"changed by the customer")
    before = len(ctx.nginx.requests())
    done, events = update(ctx.update, install)
    check(done.returncode == 0, "the update failed: %s" % done.stderr)
    check(product_tree(install) == ctx.release.expected(host, ctx.work), "the tree is not the release's")
    fallbacks = [e for e in events if e["event"] == "deltaFallback"]
    check([e["file"] for e in fallbacks] == ["Patch2.2.0.zip"], "fallbacks: %s" % fallbacks)
    check("Bin/other.dll" in fallbacks[0]["reason"], "the reason: %s" % fallbacks[0]["reason"])
    asked = [r[1] for r in ctx.nginx.requests()[before:]]
    check(any(p.endswith("/Patch2.2.0.zip") for p in asked), "the full archive was not requested: %s" % asked)
    check(not any(p.endswith("/Patch2.1.4.zip") for p in asked), "the first archive was fetched whole: %s" % asked)
    with open(os.path.join(install, "Error.Log"), "rb") as f:
        log = f.read()
    check(b"Patch2.2.0.zip" in log, "the error log does not name the fallback: %r" % log)


def case_tampered(ctx):
    host = "127.0.0.1:%d" % ctx.nginx.fast
    install = ctx.release.install(ctx.work, host)
    old = product_tree(install)
    path = os.path.join(ctx.release.folder, "Patch2.2.0.delta.zip")
    with open(path, "rb") as f:
        original = f.read()
    try:
        spoilt = bytearray(original)
        spoilt[len(spoilt) // 2] ^= 0xFF
        with open(path, "wb") as f:
            f.write(spoilt)
        done, events = update(ctx.update, install)
    finally:
        with open(path, "wb") as f:
            f.write(original)
    check(done.returncode == 1, "exit code %d" % done.returncode)
    errors = [e for e in events if e["event"] == "error"]
    check(errors and errors[0]["kind"] == "trust", "errors: %s" % errors)
    check(product_tree(install) == old, "the tree changed")
    check(version_of(install) == "Ver2.1.3", "the version changed")
    check(not os.path.exists(os.path.join(install, "Patch2.2.0.delta.zip")), "the tampered delta stayed")


def case_resume(ctx):
    """A delta download cut short goes on where it stopped at the next run."""
    install = ctx.release.install(ctx.work, "127.0.0.1:%d" % ctx.nginx.slow)
    process = subprocess.Popen([ctx.update, "--install-dir", install, "--yes"], stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    part = os.path.join(install, "Patch2.1.4.delta.zip.part")

    def held_bytes():
        try:
            return os.path.getsize(part)
        except FileNotFoundError:  # not begun yet, or (on a machine far too slow) done
            return 0

    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and held_bytes() < 32 * 1024:
        time.sleep(0.02)
    process.send_signal(signal.SIGKILL)
    process.wait()
    held = held_bytes()
    check(held >= 32 * 1024, "the delta's partial download holds %d bytes" % held)
    host = "127.0.0.1:%d" % ctx.nginx.fast
    with open(os.path.join(install, VERSION_FILE), "rb") as f:
        text = f.read()
    with open(os.path.join(install, VERSION_FILE), "wb") as f:
        f.write(text.replace(b"%d" % ctx.nginx.slow, b"%d" % ctx.nginx.fast))
    before = len(ctx.nginx.requests())
    done, events = update(ctx.update, install)
    check(done.returncode == 0, "the update after the cut failed: %s" % done.stderr)
    check(product_tree(install) == ctx.release.expected(host, ctx.work), "the tree is not the release's")
    # The killed request, on the slow port, may be logged only now: the
    # run after the cut asked on the fast one.
    ranges = [r for r in ctx.nginx.requests()[before:]
              if r[0] == ctx.nginx.fast and r[1].endswith("/Patch2.1.4.delta.zip")]
    check(ranges and ranges[0][3].startswith("bytes="), "the delta was fetched again from its start: %s" % ranges)
    print("  resume: %d bytes held, then asked for %s" % (held, ranges[0][3]))


def case_kill(ctx):
    host = "127.0.0.1:%d" % ctx.nginx.slow
    install = ctx.release.install(ctx.work, host)
    start = time.monotonic()
    process = subprocess.Popen([ctx.update, "--install-dir", install, "--yes", "--json"],
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
    moments = {}
    for line in process.stdout:
        moments.setdefault(json.loads(line)["event"], time.monotonic() - start)
    check(process.wait() == 0, "the slow update failed")
    # In turn: while the deltas download, while they are staged (the
    # patches applied), while the files are moved into place.
    phases = [(moments["delta"], moments["extraction"]), (moments["extraction"], moments["commit"]),
              (moments["commit"], moments["done"])]
    old = product_tree(ctx.release.install(ctx.work, host, "old-copy"))
    new = ctx.release.expected(host, ctx.work)
    rng = random.Random(int(time.time()))
    outcomes = {"old": 0, "new": 0}
    for k in range(ctx.kills):
        install = ctx.release.install(ctx.work, host)
        process = subprocess.Popen([ctx.update, "--install-dir", install, "--yes"],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        moment = rng.uniform(*phases[k % len(phases)])
        time.sleep(moment)
        process.send_signal(signal.SIGKILL)
        process.wait()
        restart = subprocess.run([ctx.update, "--install-dir", install, "--check"], stdin=subprocess.DEVNULL,
                                 capture_output=True, text=True, timeout=300)
        after = product_tree(install)
        outcome = "old" if after == old else "new" if after == new else "MIXED"
        check(outcome != "MIXED", "killed at %.3f s: a mix of old and new" % moment)
        check(not os.path.exists(os.path.join(install, ".norvex-update")), "killed at %.3f s: a work folder left" % moment)
        check(restart.returncode in (0, 10), "killed at %.3f s: --check exited %d" % (moment, restart.returncode))
        outcomes[outcome] += 1
    print("  kill: %d kills in the download (%.2f s to %.2f s), the staging (to %.2f s) and the commit "
          "(to %.2f s): old %d, new %d" % (ctx.kills, phases[0][0], phases[0][1], phases[1][1], phases[2][1],
                                           outcomes["old"], outcomes["new"]))


class Context:
    pass


def main():
    ctx = Context()
    ctx.update, release_tool = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    ctx.kills = int(sys.argv[3]) if len(sys.argv) > 3 else 9
    ctx.work = tempfile.mkdtemp(prefix="norvex-delta-")
    ctx.nginx = None
    failures = 0
    try:
        ctx.release = Release(ctx.work, release_tool)
        # Slow enough that the kills fall into the download, the staging and the commit alike.
        ctx.nginx = Nginx(ctx.work, ctx.release.www, 200 * 1024)
        for name, case in (("applied", case_applied), ("differs", case_differs),
                           ("tampered", case_tampered), ("resume", case_resume), ("kill", case_kill)):
            try:
                case(ctx)
                print("%-9s passed" % name)
            except Failure as failure:
                failures += 1
                print("%-9s FAILED: %s" % (name, failure))
    finally:
        if ctx.nginx:
            ctx.nginx.stop()
        shutil.rmtree(ctx.work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
