#!/usr/bin/python3
"""Kills norvex-update at random moments of a whole update and checks that
every kill leaves the old installation or the new one, never a mix.

    kill_test.py NORVEX_UPDATE [KILLS] [SEED]

A release of a few thousand files in two archives is served slowly on
loopback. One run without a kill measures when the download, the staging and
the commit begin and end (from the --json events). Then, for each kill, a
fresh copy of the old installation is updated with `norvex-update --yes`,
the process gets SIGKILL at a moment drawn at random within one of the three
phases (in turn), and the program is started once more (`--check`, which
first puts right what the kill left). The installation's tree (paths, sizes,
content hashes and modes of the product's files, the version file included)
must then equal the old tree or the new one exactly.
"""
import hashlib
import io
import json
import os
import random
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "..", "fixtures", "static_http_server.py")
PHASES = ("download", "staging", "commit")
# The updater's own files, which are not part of the product's tree: the
# archives (kept after an update), the temporary manifest and the error log.
OWN_FILES = ("Patch2.1.4.zip", "Patch2.2.0.zip", "tempVelmoraCostVersion.ini",
             "tempVelmoraCostVersion.ini.sig", "Error.Log",
             "Patch2.1.4.zip.part", "Patch2.2.0.zip.part",
             "Patch2.1.4.zip.part.validator", "Patch2.2.0.zip.part.validator")


def tree(root):
    """path -> (mode, size, sha256) of everything under root but OWN_FILES."""
    result = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, root)
            if relative in OWN_FILES:
                continue
            info = os.lstat(path)
            digest = ""
            if stat.S_ISREG(info.st_mode):
                with open(path, "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest()[:16]
            result[relative] = (oct(info.st_mode), info.st_size if digest else 0, digest)
    return result


def make_release(work, rng):
    """The old installation and a release of 2.2.0 in two archives."""
    old = os.path.join(work, "old")
    os.makedirs(os.path.join(old, "Update"))
    with open(os.path.join(old, "VelmoraCostVersion.ini"), "wb") as f:
        f.write(b"[VerInfo]\r\nVer=Ver2.1.3\r\nSoftWareTag=VelmoraCost\r\nDownloadHost=@HOST@\r\n")
    for i in range(2000):
        path = os.path.join(old, "Data%02d" % (i % 40), "old%04d.dat" % i)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(rng.randbytes(rng.randrange(200, 4000)))

    release = os.path.join(work, "www", "DownLoad", "VelmoraCost")
    os.makedirs(release)
    for number, name in enumerate(("Patch2.1.4.zip", "Patch2.2.0.zip")):
        with zipfile.ZipFile(os.path.join(release, name), "w", zipfile.ZIP_DEFLATED) as z:
            for i in range(1600):
                # Half replace files of the old installation (and of the
                # other archive), half are new, some in new folders.
                if i % 2 == 0:
                    j = (i * 7 + number * 3) % 2000
                    inside = "Data%02d/old%04d.dat" % (j % 40, j)
                else:
                    inside = "New%02d/new%04d.dat" % (i % 30, i)
                z.writestr(inside, rng.randbytes(rng.randrange(200, 4000)))
    with open(os.path.join(release, "VelmoraCostVersion.ini"), "wb") as f:
        f.write(b"[VerInfo]\r\nVer=2.2.0\r\n[FilesList]\r\nFile1=Patch2.1.4.zip\r\nFile2=Patch2.2.0.zip\r\n")
    return old, os.path.join(work, "www")


def start_server(www, rate):
    server = subprocess.Popen(["/usr/bin/python3", SERVER, www, str(rate)],
                              stdout=subprocess.PIPE, text=True)
    word, port = server.stdout.readline().split()
    assert word == "PORT", word
    return server, int(port)


def fresh_installation(old, work, host):
    install = os.path.join(work, "install")
    shutil.rmtree(install, ignore_errors=True)
    shutil.copytree(old, install, symlinks=True)
    path = os.path.join(install, "VelmoraCostVersion.ini")
    with open(path, "rb") as f:
        text = f.read().replace(b"@HOST@", host.encode())
    with open(path, "wb") as f:
        f.write(text)
    return install


def run(binary, install, *args):
    return subprocess.run([binary, "--install-dir", install, *args], stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=300)


def measure(binary, old, work, host):
    """The phases of one whole update: (begin, end) in seconds from the start."""
    install = fresh_installation(old, work, host)
    start = time.monotonic()
    process = subprocess.Popen([binary, "--install-dir", install, "--yes", "--json"],
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
    moments = {}
    for line in process.stdout:
        event = json.loads(line)["event"]
        moments.setdefault(event, time.monotonic() - start)
    assert process.wait() == 0, "the update without a kill failed"
    phases = {
        "download": (moments["fileStart"], moments["extraction"]),
        "staging": (moments["extraction"], moments["commit"]),
        "commit": (moments["commit"], moments["done"]),
    }
    return phases, tree(install)


def main():
    binary = sys.argv[1]
    kills = int(sys.argv[2]) if len(sys.argv) > 2 else 30
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else int(time.time())
    rng = random.Random(seed)
    print("seed %d, %d kills" % (seed, kills))
    work = tempfile.mkdtemp(prefix="norvex-kill-")
    server = None
    try:
        old, www = make_release(work, random.Random(7))
        server, port = start_server(www, 4 * 1024 * 1024)
        host = "127.0.0.1:%d" % port
        old_tree = tree(fresh_installation(old, work, host))
        phases, new_tree = measure(binary, old, work, host)
        for name in PHASES:
            begin, end = phases[name]
            print("%-8s %.3f s to %.3f s" % (name, begin, end))
        assert old_tree != new_tree

        failures = 0
        outcomes = {name: {"old": 0, "new": 0} for name in PHASES}
        for k in range(kills):
            phase = PHASES[k % len(PHASES)]
            begin, end = phases[phase]
            moment = rng.uniform(begin, end)
            install = fresh_installation(old, work, host)
            process = subprocess.Popen([binary, "--install-dir", install, "--yes"],
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
            time.sleep(moment)
            process.send_signal(signal.SIGKILL)
            process.wait()
            restart = run(binary, install, "--check")
            after = tree(install)
            leftover = os.path.exists(os.path.join(install, ".norvex-update"))
            outcome = "old" if after == old_tree else "new" if after == new_tree else "MIXED"
            if outcome == "MIXED" or leftover or restart.returncode not in (0, 10):
                failures += 1
                changed = sorted(set(after.items()) ^ set(old_tree.items()))[:5]
                print("kill %2d in %-8s at %.3f s: %s%s, --check exited %d %s" %
                      (k + 1, phase, moment, outcome, " with a work folder left" if leftover else "",
                       restart.returncode, changed))
            else:
                outcomes[phase][outcome] += 1
                print("kill %2d in %-8s at %.3f s: %s tree" % (k + 1, phase, moment, outcome))
        for name in PHASES:
            print("%-8s old %d, new %d" % (name, outcomes[name]["old"], outcomes[name]["new"]))
        print("%d of %d kills left the old or the new installation" % (kills - failures, kills))
        return 1 if failures else 0
    finally:
        if server:
            server.terminate()
            server.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
