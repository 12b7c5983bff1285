#!/usr/bin/python3
"""Deltas on real recompiled programs: how small, and how fast to apply.

    delta_bench.py --updater PATH --release-tool PATH [--pair FROM TO]...
                   [--runs N] [--data FOLDER] [--synthetic]

Debian serves several builds of libssl3; this takes libcrypto.so.3 and
libssl.so.3 from each pair of versions (by default every pair of the builds
`apt-cache madison libssl3` lists), fetched once with `apt-get download`
into --data. For each pair it prints:

  - the full archive as a vendor makes it (deflate, level 9) of the newer
    two files, and our delta of it (`norvex-release delta --from` the older
    two), with the time the tool took;
  - bsdiff's and xdelta3's (-9) patches of the same two files, and the time
    their own tools take to apply them (bspatch, xdelta3 -d);
  - a whole update by norvex-update from the older files to the newer, once
    by the full archive and once by the delta, each served by nginx on
    loopback (the median wall time of --runs runs, and the peak resident
    memory); the manifest lists both with their sizes and SHA-256, as
    `norvex-release sign` writes them;
  - how long each download takes on an office line of 10 Mbit/s.

The goal: the delta at most 10 % of the full archive, and no larger than
bsdiff's patch. --synthetic uses two generated "programs" instead of
Debian's (no download; the smoke test's form).
"""
import argparse
import hashlib
import itertools
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from whole_update_bench import start_nginx, timed  # noqa: E402

FILES = ("libcrypto.so.3", "libssl.so.3")
LIBDIR = "usr/lib/x86_64-linux-gnu"


def versions():
    out = subprocess.run(["apt-cache", "madison", "libssl3"], capture_output=True, text=True, check=True).stdout
    found = [line.split("|")[1].strip() for line in out.splitlines() if "|" in line]
    return sorted(set(found))


def fetched(data, version):
    """The folder holding the two libraries of libssl3 at version."""
    folder = os.path.join(data, "libssl3-" + version.replace("~", "_"))
    if os.path.exists(os.path.join(folder, ".done")):
        return os.path.join(folder, LIBDIR)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    subprocess.run(["apt-get", "download", "-q", "-o", "APT::Sandbox::User=root", "libssl3=" + version], cwd=folder, check=True,
                   stdout=subprocess.DEVNULL)
    deb = [n for n in os.listdir(folder) if n.endswith(".deb")][0]
    subprocess.run(["dpkg-deb", "-x", deb, "."], cwd=folder, check=True)
    open(os.path.join(folder, ".done"), "w").close()
    return os.path.join(folder, LIBDIR)


def synthetic(data):
    """Two builds of two generated programs, the second with code changed and addresses shifted."""
    rng = random.Random(2027)
    old = os.path.join(data, "synthetic-old")
    new = os.path.join(data, "synthetic-new")
    for folder in (old, new):
        os.makedirs(folder, exist_ok=True)
    for name, size in zip(FILES, (900_000, 200_000)):
        words = [bytes(rng.getrandbits(8) for _ in range(rng.randrange(2, 9))) for _ in range(3000)]
        body = bytearray(b"".join(rng.choice(words) for _ in range(size // 5)))
        with open(os.path.join(old, name), "wb") as f:
            f.write(body)
        body[len(body) // 3:len(body) // 3 + 500] = bytes(rng.getrandbits(8) for _ in range(700))
        for i in range(len(body) // 2, len(body) - 4, 1013):
            body[i] = (body[i] + 64) % 256
        with open(os.path.join(new, name), "wb") as f:
            f.write(body)
    return old, new


def clock(command):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def size(path):
    return os.path.getsize(path)


def entry(path):
    with open(path, "rb") as f:
        body = f.read()
    return len(body), hashlib.sha256(body).hexdigest()


def release_folder(work, port, new_dir, full, delta, by_delta):
    """www/DownLoad/VelmoraCost with the archive, its delta (when by_delta) and the manifest."""
    www = os.path.join(work, "www-delta" if by_delta else "www-full")
    folder = os.path.join(www, "DownLoad", "VelmoraCost")
    shutil.rmtree(www, ignore_errors=True)
    os.makedirs(folder)
    shutil.copy(full, os.path.join(folder, "Patch2.2.0.zip"))
    manifest = b"[VerInfo]\r\nVer=2.2.0\r\n[FilesList]\r\nFile1=Patch2.2.0.zip\r\n[FilesHash]\r\nFile1=%d %s\r\n" % (
        size(full), entry(full)[1].encode())
    if by_delta:
        shutil.copy(delta, os.path.join(folder, "Patch2.2.0.delta.zip"))
        manifest += b"[FilesDelta]\r\nFile1=Patch2.2.0.delta.zip %d %s\r\n" % (size(delta), entry(delta)[1].encode())
    with open(os.path.join(folder, "VelmoraCostVersion.ini"), "wb") as f:
        f.write(manifest)
    subprocess.run(["chmod", "-R", "a+rX", www], check=True)
    return www


def installation(work, old_dir, port):
    install = os.path.join(work, "install")
    shutil.rmtree(install, ignore_errors=True)
    os.makedirs(os.path.join(install, "Update"))
    os.makedirs(os.path.join(install, "Bin"))
    for name in FILES:
        shutil.copy(os.path.join(old_dir, name), os.path.join(install, "Bin", name))
    with open(os.path.join(install, "VelmoraCostVersion.ini"), "wb") as f:
        f.write(b"[VerInfo]\r\nVer=Ver2.1.0\r\nSoftWareTag=VelmoraCost\r\nDownloadHost=127.0.0.1:%d\r\n" % port)
    return install


def bench_pair(args, label, old_dir, new_dir, work):
    # The full archive and the tree it starts from, as a vendor has them.
    tree = os.path.join(work, "tree")
    shutil.rmtree(tree, ignore_errors=True)
    os.makedirs(os.path.join(tree, "Bin"))
    full = os.path.join(work, "Patch2.2.0.zip")
    with zipfile.ZipFile(full, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        for name in FILES:
            shutil.copy(os.path.join(old_dir, name), os.path.join(tree, "Bin", name))
            z.write(os.path.join(new_dir, name), "Bin/" + name)
    delta = os.path.join(work, "Patch2.2.0.delta.zip")
    made = clock([args.release_tool, "delta", full, "--from", tree, "--out", delta])

    bsdiff = xdelta = 0
    bspatch_time = xdelta_time = 0.0
    for name in FILES:
        old, new = os.path.join(old_dir, name), os.path.join(new_dir, name)
        b, x = os.path.join(work, name + ".bsdiff"), os.path.join(work, name + ".xdelta")
        subprocess.run(["bsdiff", old, new, b], check=True)
        subprocess.run(["xdelta3", "-e", "-9", "-f", "-s", old, new, x], check=True)
        bsdiff += size(b)
        xdelta += size(x)
        bspatch_time += min(clock(["bspatch", old, os.path.join(work, "out"), b]) for _ in range(args.runs))
        xdelta_time += min(clock(["xdelta3", "-d", "-f", "-s", old, x, os.path.join(work, "out")])
                           for _ in range(args.runs))

    updates = {}
    for by_delta in (False, True):
        nginx_work = os.path.join(work, "nginx-%d" % by_delta)
        os.makedirs(nginx_work, exist_ok=True)
        www = release_folder(work, 0, new_dir, full, delta, by_delta)
        nginx, port = start_nginx(nginx_work, www)
        try:
            runs = []
            for _ in range(args.runs):
                install = installation(work, old_dir, port)
                runs.append(timed([args.updater, "--install-dir", install, "--yes", "--quiet"], work))
                for name in FILES:
                    with open(os.path.join(install, "Bin", name), "rb") as got, \
                            open(os.path.join(new_dir, name), "rb") as want:
                        if got.read() != want.read():
                            raise SystemExit("the update by %s left another %s" % (
                                "delta" if by_delta else "archive", name))
            updates[by_delta] = (statistics.median(w for w, _, _ in runs), max(r for _, r, _ in runs))
        finally:
            nginx.terminate()
            nginx.wait()

    full_size, delta_size = size(full), size(delta)
    print("%s" % label)
    print("  %-34s %10d bytes" % ("full archive (deflate -9)", full_size))
    print("  %-34s %10d bytes  %5.1f %%  made in %.2f s" % ("our delta", delta_size, 100.0 * delta_size / full_size, made))
    print("  %-34s %10d bytes  %5.1f %%  applied in %.3f s" % ("bsdiff", bsdiff, 100.0 * bsdiff / full_size, bspatch_time))
    print("  %-34s %10d bytes  %5.1f %%  applied in %.3f s" % ("xdelta3 -9", xdelta, 100.0 * xdelta / full_size, xdelta_time))
    for by_delta, name in ((False, "update by the full archive"), (True, "update by the delta")):
        wall, rss = updates[by_delta]
        print("  %-34s %10.3f s   peak RSS %.1f MiB" % (name, wall, rss))
    # What a customer waits for: the download, on an office line.
    line = 10_000_000 / 8
    print("  %-34s %10.1f s for the archive, %.1f s for the delta" % (
        "at 10 Mbit/s, the download", full_size / line, delta_size / line))
    print("  goal: delta <= 10 %% of the full archive: %s; delta <= bsdiff: %s" % (
        "met" if delta_size <= full_size * 0.10 else "NOT met", "met" if delta_size <= bsdiff else "NOT met"))
    return delta_size <= bsdiff


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--updater", required=True)
    parser.add_argument("--release-tool", required=True)
    parser.add_argument("--pair", nargs=2, action="append", metavar=("FROM", "TO"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--data", default="/var/tmp/norvex-delta-bench")
    parser.add_argument("--synthetic", action="store_true")
    args = parser.parse_args()
    args.updater, args.release_tool = os.path.abspath(args.updater), os.path.abspath(args.release_tool)
    os.makedirs(args.data, exist_ok=True)
    work = tempfile.mkdtemp(prefix="norvex-delta-bench-")
    os.chmod(work, 0o755)  # nginx's workers read the release as nobody
    try:
        if args.synthetic:
            old, new = synthetic(args.data)
            bench_pair(args, "synthetic programs", old, new, work)
            return 0
        pairs = args.pair or list(itertools.combinations(versions(), 2))
        for older, newer in pairs:
            bench_pair(args, "libssl3 %s -> %s" % (older, newer), fetched(args.data, older), fetched(args.data, newer),
                       work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
