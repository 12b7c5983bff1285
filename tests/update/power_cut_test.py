#!/usr/bin/python3
"""Cuts the power at many points of a whole update and checks that the next
start always finds the old installation or the new one, never a mix.

    power_cut_test.py NORVEX_UPDATE [CUTS] [SEED] [--renumber] [--delta NORVEX_RELEASE]

The installation lies on crashfs (tests/fixtures/crashfs.py), a FUSE file
system that, on command, throws away every file content that was not synced
(metadata is kept as the kernel did it). A release of a few hundred files of
varied sizes is served on loopback. One traced run learns which mutating
operations staging and the commit consist of. Then, for each cut point, a
fresh copy of the old installation is updated with `norvex-update --yes` and
the power goes right after that operation; the file system is mounted again
and `norvex-update --check` puts right what it finds. The tree (paths, sizes,
content hashes, modes, the version file included) must then equal the old
one or the new one exactly. Cut points: right after each kind of step the
commit protocol orders (the last staged write, the journal's sync, the first
and the middle rename, the last folder sync before the version file, the
version file's rename, the done mark, the journal's removal), and the rest at random operation
counts, half of them in staging and half in the commit.

--renumber: the file system shows other inode numbers after each cut than
before it, as vfat, exFAT, CIFS mounted with noserverino and many FUSE file
systems do at each mount; the rollback must know the moved files all the
same.

--delta: each archive has its delta (made with the release tool given), and
the update stages patched files from their bases; the commit and the cuts
are those of any staged file.

Exits 77 (skipped) when FUSE cannot be mounted here.
"""
import hashlib
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "fixtures"))
import crashfs  # noqa: E402
import kill_test  # noqa: E402  (the server, the installation copy, the tree)

SKIP = 77
# The downloads' writes come in as many pieces as the network cut the data
# into; left uncounted, they do not shift the cut points of the steps after.
UNCOUNTED = (".part",)


def make_release(work, rng, release_tool=None):
    """An old installation of 300 files and a release of 2.2.0 in two archives
    that replace some, add others and bring a new version file. With the
    release tool, each archive gets its delta, made against the tree of the
    release before it, and the files it replaces are the old ones changed in
    places, as a rebuilt program is, so that most are patched."""
    old = os.path.join(work, "old")
    os.makedirs(os.path.join(old, "Update"))
    with open(os.path.join(old, "VelmoraCostVersion.ini"), "wb") as f:
        f.write(b"[VerInfo]\r\nVer=Ver2.1.3\r\nSoftWareTag=VelmoraCost\r\nDownloadHost=@HOST@\r\n")

    def size():
        return rng.choice((0, 1, rng.randrange(2, 4096), rng.randrange(4096, 200000),
                           rng.randrange(200000, 1500000)))

    def changed(data):
        if not release_tool or len(data) < 64:
            return rng.randbytes(size())
        data = bytearray(data)
        for _ in range(3):
            at = rng.randrange(0, len(data) - 32)
            data[at:at + 16] = rng.randbytes(24)
        return bytes(data)

    tree = {}
    for i in range(300):
        inside = "Data%d/old%03d.dat" % (i % 6, i)
        tree[inside] = rng.randbytes(size())
        path = os.path.join(old, inside)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(tree[inside])
    release = os.path.join(work, "www", "DownLoad", "VelmoraCost")
    os.makedirs(release)
    names = ("Patch2.1.4.zip", "Patch2.2.0.zip")
    base = old
    deltas = b""
    for number, name in enumerate(names):
        with zipfile.ZipFile(os.path.join(release, name), "w", zipfile.ZIP_DEFLATED) as z:
            for i in range(150):
                if i % 2 == 0:
                    j = (i * 7 + number * 3) % 300
                    inside = "Data%d/old%03d.dat" % (j % 6, j)
                    data = changed(tree[inside])
                else:
                    inside = "New%d/new%03d.dat" % (i % 4, i)
                    data = rng.randbytes(size())
                tree[inside] = data
                z.writestr(inside, data)
        if release_tool:
            subprocess.run([release_tool, "delta", os.path.join(release, name), "--from", base],
                           check=True, stdout=subprocess.DEVNULL)
            with open(os.path.join(release, name.replace(".zip", ".delta.zip")), "rb") as f:
                body = f.read()
            deltas += b"File%d=%s %d %s\r\n" % (number + 1, name.replace(".zip", ".delta.zip").encode(), len(body),
                                                 hashlib.sha256(body).hexdigest().encode())
            # The next delta starts from this release's tree.
            base = os.path.join(work, "tree-%d" % number)
            shutil.copytree(old, base)
            for inside, data in tree.items():
                os.makedirs(os.path.dirname(os.path.join(base, inside)), exist_ok=True)
                with open(os.path.join(base, inside), "wb") as f:
                    f.write(data)
    if release_tool:
        sizes = [os.path.getsize(os.path.join(release, n.replace(".zip", suffix)))
                 for n in names for suffix in (".zip", ".delta.zip")]
        print("deltas of %d and %d bytes for archives of %d and %d" % (sizes[1], sizes[3], sizes[0], sizes[2]))
    with open(os.path.join(release, "VelmoraCostVersion.ini"), "wb") as f:
        f.write(b"[VerInfo]\r\nVer=2.2.0\r\n[FilesList]\r\nFile1=Patch2.1.4.zip\r\nFile2=Patch2.2.0.zip\r\n" +
                (b"[FilesDelta]\r\n" + deltas if deltas else b""))
    return old, os.path.join(work, "www")


def fresh_backing(old, work, host):
    """backing/install: a copy of the old installation, durable as it is."""
    backing = os.path.join(work, "backing")
    shutil.rmtree(backing, ignore_errors=True)
    os.makedirs(backing)
    source = kill_test.fresh_installation(old, work, host)
    shutil.move(source, os.path.join(backing, "install"))
    return backing


def update(binary, install, events=False):
    return subprocess.run([binary, "--install-dir", install, "--yes"] + (["--json"] if events else []),
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, timeout=600)


def learn(binary, old, work, host, mount):
    """The traced operations of one whole update: [(count, op, path)]."""
    backing = fresh_backing(old, work, host)
    trace = os.path.join(work, "trace")
    if os.path.exists(trace):
        os.unlink(trace)
    with crashfs.CrashFs(backing, mount, trace=trace, uncounted=UNCOUNTED):
        result = update(binary, os.path.join(mount, "install"))
        assert result.returncode == 0, "the update without a cut failed: " + result.stderr
    operations = []
    with open(trace) as f:
        for line in f:
            count, op, path = (line.rstrip("\n").split(" ", 2) + [""])[:3]
            operations.append((int(count), op, path))
    return operations, kill_test.tree(os.path.join(backing, "install"))


def choose_cuts(operations, cuts, rng):
    """Cut points (operation counts) over staging and commit: the named steps
    first, then random counts."""
    stage_writes = [c for c, op, p in operations if "/.norvex-update/stage/" in p and op == "write"]
    # The journal is written beside its name, synced, renamed into place, and
    # its folder synced.
    journal = [c for c, op, p in operations if op == "rename" and p.endswith("/.norvex-update/journal")]
    begin = stage_writes[0]
    after_journal = min([c for c, op, p in operations if op == "fsyncdir" and journal and c > journal[0]]
                        or journal or [begin])
    renames = [c for c, op, p in operations if op == "rename" and c > after_journal]
    version_renames = [c for c, op, p in operations
                       if op == "rename" and c > after_journal and "VelmoraCostVersion.ini" in p]
    done = [c for c, op, p in operations if op == "rename" and p.endswith("/.norvex-update/done")]
    end = done[-1] if done else operations[-1][0]
    dir_syncs = [c for c, op, p in operations if op == "fsyncdir" and after_journal < c]
    journal_gone = [c for c, op, p in operations if op == "unlink" and p.endswith("/.norvex-update/journal")]
    named = {
        "the last staged write": stage_writes[-1],
        "the journal's sync": after_journal,
        "the first rename of the commit": renames[0] if renames else after_journal,
        "a middle rename": renames[len(renames) // 2] if renames else after_journal,
        "the version file's rename": version_renames[-1] if version_renames else end,
        "the folder sync before it": max([c for c in dir_syncs if not version_renames or
                                          c < version_renames[-1]] or [after_journal]),
        "the done mark": end,
        "the journal's removal": journal_gone[-1] if journal_gone else end,
    }
    points = [(count, name) for name, count in named.items()][:cuts]
    # Staging has far more operations than the commit: draw from each in turn.
    while len(points) < cuts:
        low, high = (begin, after_journal) if len(points) % 2 else (after_journal, end)
        count = rng.randrange(low, high + 1)
        points.append((count, "operation %d" % count))
    return sorted(points), (begin, after_journal, end)


def main():
    arguments = sys.argv[1:]
    renumber = "--renumber" in arguments
    release_tool = None
    if "--delta" in arguments:
        at = arguments.index("--delta")
        release_tool = os.path.abspath(arguments[at + 1])
        del arguments[at:at + 2]
        # The deltas stay beside the archives after an update, as they do.
        kill_test.OWN_FILES += tuple(n.replace(".zip", ".delta.zip") + suffix
                                     for n in ("Patch2.1.4.zip", "Patch2.2.0.zip")
                                     for suffix in ("", ".part", ".part.validator"))
    arguments = [a for a in arguments if a != "--renumber"]
    binary = os.path.abspath(arguments[0])
    cuts = int(arguments[1]) if len(arguments) > 1 else 50
    seed = int(arguments[2]) if len(arguments) > 2 else 1
    if crashfs.FUSEPY_MISSING or not os.path.exists("/dev/fuse"):
        print("skipped: FUSE is not available here:", crashfs.FUSEPY_MISSING or "no /dev/fuse")
        return SKIP
    rng = random.Random(seed)
    work = tempfile.mkdtemp(prefix="norvex-power-")
    mount = os.path.join(work, "mnt")
    os.makedirs(mount)
    server = None
    try:
        old, www = make_release(work, random.Random(7), release_tool)
        server, port = kill_test.start_server(www, 0)
        host = "127.0.0.1:%d" % port
        old_tree = kill_test.tree(os.path.join(fresh_backing(old, work, host), "install"))
        try:
            operations, new_tree = learn(binary, old, work, host, mount)
        except crashfs.CrashFsError as error:
            print("skipped: crashfs cannot mount here:", error)
            return SKIP
        assert old_tree != new_tree
        points, (begin, journal, end) = choose_cuts(operations, cuts, rng)
        print("seed %d: %d operations in all; staging from %d, the journal synced at %d, the done mark at %d"
              % (seed, operations[-1][0], begin, journal, end))
        outcomes = {"old": 0, "new": 0}
        failures = 0
        for count, name in points:
            backing = fresh_backing(old, work, host)
            install = os.path.join(mount, "install")
            # Renumbering: the mount after the cut shows every file under
            # another inode number than the mount it was cut on.
            offsets = (1000003, 2000006) if renumber else (0, 0)
            with crashfs.CrashFs(backing, mount, uncounted=UNCOUNTED, inode_offset=offsets[0]) as fs:
                fs.cut_after(count)
                cut_run = update(binary, install)
            with crashfs.CrashFs(backing, mount, inode_offset=offsets[1]):
                restart = kill_test.run(binary, install, "--check")
                after = kill_test.tree(install)
                leftover = os.path.exists(os.path.join(install, ".norvex-update"))
            outcome = "old" if after == old_tree else "new" if after == new_tree else "MIXED"
            phase = "staging" if count < journal else "commit"
            if outcome == "MIXED" or leftover or restart.returncode not in (0, 10):
                failures += 1
                changed = sorted(set(after.items()) ^ set((new_tree if count > journal else old_tree).items()))
                empty = sum(1 for _, (mode, size, digest) in after.items()
                            if digest == "e3b0c44298fc1c14" and size == 0)
                print("cut after %-34s (%-7s, update exited %d): %s%s, --check exited %d; %d differ, %d empty: %s"
                      % (name, phase, cut_run.returncode, outcome,
                         " with a work folder left" if leftover else "", restart.returncode,
                         len(changed), empty, changed[:3]))
                if restart.returncode not in (0, 10):
                    print("  --check said: " + restart.stderr.strip()[-2000:])
            else:
                outcomes[outcome] += 1
                print("cut after %-34s (%-7s): %s tree" % (name, phase, outcome))
        print("%d cuts: old tree %d, new tree %d, other %d" % (len(points), outcomes["old"], outcomes["new"],
                                                              failures))
        return 1 if failures else 0
    finally:
        if server:
            server.terminate()
            server.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
