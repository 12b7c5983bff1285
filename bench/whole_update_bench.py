#!/usr/bin/python3
"""A whole update, timed from the start of the program to its end.

    whole_update_bench.py --updater NAME=PATH [--updater NAME=PATH ...]
                          [--size-mib N] [--runs N] [--data FOLDER]

A release of two archives (about N MiB extracted, 700 by default: text-like
files that deflate, and some that do not) is served by nginx on loopback.
Each updater (a norvex-update binary) updates a fresh copy of a small
installation with `--yes --quiet`; as a yardstick, `curl -o` fetches both
archives and `unzip -o` extracts them into another fresh copy. Each command
runs --runs times (3 by default) in turn; the medians of the wall times and
of the bytes each command read (the kernel's rchar: from the disk or the
page cache alike), the ratio of the yardstick to each updater, and each
updater's peak resident memory are printed. The manifest lists each
archive's size and SHA-256, as a real release does, so the updater checks
them. The release is made once and kept in --data (by default
build/bench/data next to this script's build) for later runs.
"""
import argparse
import hashlib
import os
import random
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile

MIB = 1024 * 1024
WORDS = [b"update", b"archive", b"quota", b"price", b"rate", b"project", b"entry", b"folder",
         "定额".encode(), "清单".encode(), "造价".encode(), b"1234.50", b"0.875", b"\r\n"]


def text_block(rng, size):
    out = bytearray()
    while len(out) < size:
        out += rng.choice(WORDS) + b" "
    return bytes(out[:size])


def make_release(folder, size_mib):
    """Two archives whose files add up to about size_mib MiB."""
    release = os.path.join(folder, "www", "DownLoad", "VelmoraCost")
    marker = os.path.join(folder, "release-%d-hashed.done" % size_mib)
    if os.path.exists(marker):
        return release
    shutil.rmtree(os.path.join(folder, "www"), ignore_errors=True)
    os.makedirs(release)
    rng = random.Random(2026)
    # A pool of text blocks, shuffled into files, so that making the data
    # costs little and deflate still has work to do.
    blocks = [text_block(rng, 256 * 1024) for _ in range(64)]
    total = size_mib * MIB
    for number, share in enumerate((0.55, 0.45)):
        path = os.path.join(release, "Patch2.%d.0.zip" % (number + 1))
        written = 0
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
            i = 0
            while written < total * share:
                if i % 10 == 9:
                    data = os.urandom(rng.randrange(64 * 1024, 2 * MIB))  # stored-like data
                else:
                    parts = rng.randrange(1, 16)
                    data = b"".join(rng.choice(blocks) for _ in range(parts))
                name = "Module%02d/file%05d.dat" % (i % 50, i)
                z.writestr(name, data)
                written += len(data)
                i += 1
    # Each archive's size and SHA-256, which the updater checks before it
    # extracts anything.
    hashes = b""
    for number in (1, 2):
        with open(os.path.join(release, "Patch2.%d.0.zip" % number), "rb") as f:
            body = f.read()
        hashes += b"File%d=%d %s\r\n" % (number, len(body), hashlib.sha256(body).hexdigest().encode())
    with open(os.path.join(release, "VelmoraCostVersion.ini"), "wb") as f:
        f.write(b"[VerInfo]\r\nVer=2.2.0\r\n[FilesList]\r\nFile1=Patch2.1.0.zip\r\nFile2=Patch2.2.0.zip\r\n"
                b"[FilesHash]\r\n" + hashes)
    subprocess.run(["chmod", "-R", "a+rX", os.path.join(folder, "www")], check=True)
    open(marker, "w").close()
    return release


def start_nginx(work, root):
    """nginx on a listening socket made here, so the port cannot be taken."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(128)
    port = listener.getsockname()[1]
    conf = os.path.join(work, "nginx.conf")
    with open(conf, "w") as f:
        f.write("daemon off; worker_processes 1; pid %(w)s/nginx.pid; error_log %(w)s/error.log;\n"
                "events { worker_connections 64; }\n"
                "http { access_log off; client_body_temp_path %(w)s/b; proxy_temp_path %(w)s/p;\n"
                "  fastcgi_temp_path %(w)s/f; uwsgi_temp_path %(w)s/u; scgi_temp_path %(w)s/s;\n"
                "  default_type application/octet-stream; sendfile on;\n"
                "  server { listen 127.0.0.1:%(p)d; root %(r)s; } }\n" % {"w": work, "p": port, "r": root})
    fd = listener.fileno()
    os.set_inheritable(fd, True)
    env = dict(os.environ, NGINX="%d;" % fd)
    nginx = subprocess.Popen(["nginx", "-p", work + "/", "-c", conf, "-e", work + "/early.log"],
                             env=env, pass_fds=(fd,))
    listener.close()
    for _ in range(100):
        if os.path.exists(os.path.join(work, "nginx.pid")):
            break
        time.sleep(0.05)
    return nginx, port


def fresh_installation(work, port):
    install = os.path.join(work, "install")
    subprocess.run(["rm", "-rf", install], check=True)
    os.makedirs(os.path.join(install, "Update"))
    with open(os.path.join(install, "VelmoraCostVersion.ini"), "wb") as f:
        f.write(b"[VerInfo]\r\nVer=Ver2.0.0\r\nSoftWareTag=VelmoraCost\r\nDownloadHost=127.0.0.1:%d\r\n" % port)
    subprocess.run(["sync"])
    return install


def timed(command, work):
    """Wall seconds, peak resident memory (MiB) and bytes read of one run.
    GNU time measures the memory: a process forked from this one would carry
    this interpreter's resident size into its own figure. The bytes read are
    GNU time's rchar, read while it is a zombie: a process's counters take
    in those of the children it has waited for, here the command's."""
    report = os.path.join(work, "time.out")
    start = time.monotonic()
    process = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", report] + command,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    os.waitid(os.P_PID, process.pid, os.WEXITED | os.WNOWAIT)
    wall = time.monotonic() - start
    with open("/proc/%d/io" % process.pid) as f:
        read = int(dict(line.split(": ") for line in f.read().splitlines())["rchar"])
    if process.wait() != 0:
        raise SystemExit("%s failed (%d)" % (command[0], process.returncode))
    with open(report) as f:
        return wall, int(f.read().split()[-1]) / 1024.0, read


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--updater", action="append", required=True, metavar="NAME=PATH")
    parser.add_argument("--size-mib", type=int, default=700)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--data", default=os.path.join(os.getcwd(), "build", "bench", "data"))
    args = parser.parse_args()
    os.makedirs(args.data, exist_ok=True)
    print("making the release (once)...", flush=True)
    release = make_release(args.data, args.size_mib)
    archives = sorted(n for n in os.listdir(release) if n.endswith(".zip"))
    extracted = sum(i.file_size for a in archives for i in zipfile.ZipFile(os.path.join(release, a)).infolist())
    served = sum(os.path.getsize(os.path.join(release, a)) for a in archives)
    print("release: %d archives, %.0f MiB served, %.0f MiB extracted" % (len(archives), served / MIB, extracted / MIB))

    work = tempfile.mkdtemp(prefix="norvex-bench-", dir=args.data)
    nginx, port = start_nginx(work, os.path.join(args.data, "www"))
    try:
        base = "http://127.0.0.1:%d/DownLoad/VelmoraCost/" % port
        yardstick = ("curl+unzip", ["sh", "-c",
                                    "set -e; cd \"$0\"; for a in %s; do curl -s -f -o $a %s$a; done; "
                                    "for a in %s; do unzip -o -q $a; done" % (" ".join(archives), base, " ".join(archives))])
        commands = [(name, [path, "--install-dir", None, "--yes", "--quiet"])
                    for name, path in (u.split("=", 1) for u in args.updater)]
        results = {name: [] for name, _ in commands + [yardstick]}
        for _ in range(args.runs):
            for name, command in commands + [yardstick]:
                install = fresh_installation(work, port)
                run = [install if part is None else part for part in command]
                if name == yardstick[0]:
                    run = command[:3] + [install]
                results[name].append(timed(run, work))
        curl = statistics.median(w for w, _, _ in results[yardstick[0]])
        print("%-12s %8s %10s %12s %12s" % ("", "wall (s)", "MiB/s", "peak RSS", "read"))
        for name, runs in results.items():
            wall = statistics.median(w for w, _, _ in runs)
            rss = max(r for _, r, _ in runs)
            read = statistics.median(b for _, _, b in runs)
            print("%-12s %8.2f %10.1f %9.1f MiB %8.1f MiB" % (name, wall, extracted / MIB / wall, rss,
                                                              read / MIB))
        for name, _ in commands:
            wall = statistics.median(w for w, _, _ in results[name])
            print("%s is %.2f times as fast as curl+unzip" % (name, curl / wall))
    finally:
        nginx.terminate()
        nginx.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
