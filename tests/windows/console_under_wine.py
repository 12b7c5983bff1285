#!/usr/bin/python3
"""norvex-update.exe under Wine, through whole updates against nginx.

    console_under_wine.py WINE_RUN NORVEX_UPDATE_EXE NORVEX_RELEASE_EXE KEY_PEM HOLD_FILE_EXE

WINE_RUN is scripts/windows/wine-run.sh; NORVEX_UPDATE_EXE a console built
to trust KEY_PEM's public key; NORVEX_RELEASE_EXE signs the releases with
KEY_PEM; HOLD_FILE_EXE holds a file open as a running program does. nginx serves them on 127.0.0.1 from the Linux side, at full speed
and, on a second port, slowly. The installation lives in a folder whose
path holds spaces and Chinese, and the archives hold Chinese names, some
with "\\" between their parts, as Windows tools write them.

Each case checks the installation's whole tree (paths, sizes and content
hashes) against the one it must be, byte for byte:
  names      --check, then --yes (its start event names the folder with
             "\\"), then --check again
  tampered   an archive changed after signing: refused, nothing changed
  delta      a delta made by norvex-release.exe delta and applied; a file
             the customer changed falls back to the archive, the same tree
  resume     the download killed half-way; the next run asks for the rest
  kill       the console killed while it stages and while it commits
             (Wine's taskkill /F); the next start leaves the old or the new
             tree, never a mix, and no work folder
  https      over TLS with the installation's CAFile: trusted with it,
             refused without it
  in use     a file the update replaces is held open by another program:
             the update is rolled back and says which file (its path
             written with "\\") and why
  itself     the console runs from the installation's Update folder and the
             release replaces that very program: the update ends, the new
             program is in place, and its next run is the new one
"""
import hashlib
import json
import os
import re
import random
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import zipfile

TAG = "VelmoraCost"
VERSION_FILE = "VelmoraCostVersion.ini"
# Written by the updater beside the product's files and not part of its tree.
OWN_FILES = {"Error.Log", "temp" + VERSION_FILE, "temp" + VERSION_FILE + ".sig"}
OWN_SUFFIXES = (".zip", ".zip.part", ".zip.part.validator")


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def tree(root):
    """relative path -> (size, sha256) of every file, "" for a folder."""
    result = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs:
            relative = os.path.relpath(os.path.join(folder, name), root)
            result[relative] = ""
        for name in files:
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, root)
            if relative in OWN_FILES or (os.sep not in relative and relative.endswith(OWN_SUFFIXES)):
                continue
            with open(path, "rb") as f:
                data = f.read()
            result[relative] = (len(data), hashlib.sha256(data).hexdigest()[:16])
    return result


def difference(after, expected):
    """The first few paths where two trees differ, for a failure message."""
    changed = sorted(set(after.items()) ^ set(expected.items()))
    return " (differs at %s)" % ", ".join(sorted({path for path, _ in changed})[:5])


def windows_path(path):
    """The same folder as Wine's Z: drive names it."""
    return "Z:" + path.replace("/", "\\")


def make_certificate(folder):
    """A test authority (ca.pem) and a certificate for 127.0.0.1 it signed."""
    with open(os.path.join(folder, "leaf.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    for step in (["req", "-x509", *ec, "-days", "2", "-subj", "/CN=Norvex Wine Test CA",
                  "-keyout", "ca.key", "-out", "ca.pem"],
                 ["req", *ec, "-subj", "/CN=127.0.0.1", "-keyout", "key.pem", "-out", "leaf.csr"],
                 ["x509", "-req", "-in", "leaf.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                  "-CAcreateserial", "-days", "2", "-extfile", "leaf.ext", "-out", "cert.pem"]):
        subprocess.run(["openssl", *step], cwd=folder, check=True, capture_output=True)
    return os.path.join(folder, "ca.pem")


class Nginx:
    """nginx on three loopback ports, all serving www: one at full speed, one
    at rate bytes a second, one over TLS with a certificate of a test
    authority (self.ca). The sockets are bound here and handed over
    (NGINX=fd;fd;fd;), so no other process can take the ports meanwhile."""

    def __init__(self, work, www, rate):
        self.work = os.path.join(work, "nginx")
        os.makedirs(self.work)
        self.sockets = []
        for _ in range(3):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.bind(("127.0.0.1", 0))
            s.listen(64)
            s.set_inheritable(True)
            self.sockets.append(s)
        self.fast, self.slow, self.tls = (s.getsockname()[1] for s in self.sockets)
        self.ca = make_certificate(self.work)
        self.log = os.path.join(self.work, "access.log")
        config = os.path.join(self.work, "nginx.conf")
        with open(config, "w") as f:
            f.write("""daemon off; worker_processes 1; pid {w}/nginx.pid; error_log {w}/error.log;
events {{ worker_connections 64; }}
http {{
  log_format ranges '$server_port $request_uri $status "$http_range"';
  access_log {log} ranges;
  client_body_temp_path {w}/body; proxy_temp_path {w}/proxy; fastcgi_temp_path {w}/fastcgi;
  uwsgi_temp_path {w}/uwsgi; scgi_temp_path {w}/scgi;
  default_type application/octet-stream;
  server {{ listen 127.0.0.1:{fast}; root {www}; }}
  server {{ listen 127.0.0.1:{slow}; root {www}; limit_rate {rate}; }}
  server {{ listen 127.0.0.1:{tls} ssl; root {www};
           ssl_certificate {w}/cert.pem; ssl_certificate_key {w}/key.pem; }}
}}
""".format(w=self.work, log=self.log, www=www, fast=self.fast, slow=self.slow, rate=rate,
           tls=self.tls))
        env = dict(os.environ, NGINX="".join("%d;" % s.fileno() for s in self.sockets))
        self.process = subprocess.Popen(["nginx", "-c", config, "-e", self.work + "/error.log"],
                                        env=env, pass_fds=[s.fileno() for s in self.sockets])

    def requests(self):
        """(port, path, status, range) of every request so far."""
        if not os.path.exists(self.log):
            return []
        rows = []
        with open(self.log) as f:
            for line in f:
                port, path, status, rest = line.split(" ", 3)
                rows.append((int(port), path, int(status), rest.strip().strip('"')))
        return rows

    def stop(self):
        self.process.terminate()
        self.process.wait()
        for s in self.sockets:
            s.close()


class Release:
    """An old installation and the release that updates it."""

    def __init__(self, work, name, old_files, archives, version="2.2.0"):
        self.www = os.path.join(work, "www")
        self.folder = os.path.join(self.www, "DownLoad", TAG)
        os.makedirs(self.folder, exist_ok=True)
        self.old = os.path.join(work, name + "-old")
        for relative, data in old_files.items():
            path = os.path.join(self.old, relative)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        lines = ["[VerInfo]", "Ver=" + version, "[FilesList]"]
        for number, (archive, entries) in enumerate(archives, 1):
            with zipfile.ZipFile(os.path.join(self.folder, archive), "w", zipfile.ZIP_DEFLATED) as z:
                for inside, data in entries:
                    z.writestr(inside, data)
            lines.append("File%d=%s" % (number, archive))
        with open(os.path.join(self.folder, VERSION_FILE), "wb") as f:
            f.write(("\r\n".join(lines) + "\r\n").encode())
        self.archives = archives
        self.version = version

    def serial(self):
        """The Serial of the signed manifest."""
        with open(os.path.join(self.folder, VERSION_FILE), "rb") as f:
            found = re.search(rb"^Serial=(\d+)\r?$", f.read(), re.M)
        check(found is not None, "the signed manifest has no Serial")
        return found.group(1).decode()

    def expected(self, host):
        """The tree the update must leave: the old one, each archive over it
        in turn ("\\" separating parts too), and the new version recorded."""
        work = tempfile.mkdtemp()
        try:
            root = os.path.join(work, "x")
            shutil.copytree(self.old, root)
            for _, entries in self.archives:
                for inside, data in entries:
                    path = os.path.join(root, *inside.replace("\\", "/").split("/"))
                    os.makedirs(os.path.dirname(path), exist_ok=True)
                    with open(path, "wb") as f:
                        f.write(data)
            # The serial norvex-release sign gave the release (the time it
            # signed), which the updater records with the version.
            write_version_file(root, self.version, host, "ReleaseSerial=%s\r\n" % self.serial())
            result = tree(root)
        finally:
            shutil.rmtree(work)
        return result


def write_version_file(root, version, host, more=""):
    with open(os.path.join(root, VERSION_FILE), "wb") as f:
        f.write(("[VerInfo]\r\nVer=%s\r\nSoftWareTag=%s\r\nDownloadHost=%s\r\n%s" %
                 (version, TAG, host, more)).encode())


class Console:
    def __init__(self, wine_run, exe):
        self.wine_run = wine_run
        self.exe = exe

    def command(self, install, *args):
        return [self.wine_run, self.exe, "--install-dir", windows_path(install), *args]

    def run(self, install, *args, timeout=300):
        done = subprocess.run(self.command(install, *args), stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
        return done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")

    def start(self, install, *args):
        return subprocess.Popen(self.command(install, *args), stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)

    def kill(self):
        """Ends every running copy as Task Manager's "End task" would."""
        subprocess.run([self.wine_run, "taskkill", "/F", "/IM", os.path.basename(self.exe)],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)


def events(stdout):
    return [json.loads(line) for line in stdout.splitlines() if line.startswith("{")]


def sign(wine_run, release_exe, key, release):
    done = subprocess.run([wine_run, release_exe, "sign", windows_path(release.folder),
                           "--key", windows_path(key), "--tag", TAG],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
    check(done.returncode == 0, "norvex-release.exe sign failed: " + done.stdout.decode("utf-8", "replace"))


def fresh_install(work, release, host, name="客户 安装/造价 软件"):
    install = os.path.join(work, name)
    shutil.rmtree(install, ignore_errors=True)
    shutil.copytree(release.old, install)
    write_version_file(install, "2.1.3", host)
    return install


def case_names(ctx):
    rng = random.Random(1)
    release = Release(ctx.work, "names", {
        "Bin/旧程序.dll": b"old dll",
        "Bin/保留.dat": b"kept as it is",
        "资料/说明 文档.txt": "旧的说明".encode("utf-8"),
    }, [
        ("Patch2.1.4.zip", [("Bin\\旧程序.dll", rng.randbytes(5000)),
                            ("资料/说明 文档.txt", "新的说明\r\n".encode("utf-8")),
                            ("新 文件夹\\子 目录\\数据.bin", rng.randbytes(70000))]),
        ("Patch2.2.0.zip", [("Bin/旧程序.dll", rng.randbytes(6000)),
                            ("Bin/新程序.exe", rng.randbytes(9000))]),
    ])
    sign(ctx.wine_run, ctx.release_exe, ctx.key, release)
    host = "127.0.0.1:%d" % ctx.nginx.fast
    install = fresh_install(ctx.work, release, host)
    old_tree = tree(install)

    code, out, err = ctx.console.run(install, "--check")
    check(code == 10, "--check: exit %d, not 10 (a newer version)\n%s%s" % (code, out, err))
    check(tree(install) == old_tree, "--check changed the installation" + difference(tree(install), old_tree))

    code, out, err = ctx.console.run(install, "--yes", "--json")
    check(code == 0, "--yes: exit %d\n%s%s" % (code, out, err))
    start = events(out)[0]
    check(start["event"] == "start" and start["installDir"] == windows_path(install) + "\\",
          "the start event names the folder %r, not %r" % (start, windows_path(install) + "\\"))
    last = events(out)[-1]
    check(last == {"event": "done", "exitCode": 0, "version": "2.2.0", "updated": True},
          "--yes ended with %r" % last)
    after = tree(install)
    expected = release.expected(host)
    check(after == expected, "the tree after the update is not the release's:\n  extra %r\n  missing %r" %
          (sorted(set(after.items()) - set(expected.items())),
           sorted(set(expected.items()) - set(after.items()))))
    check(not os.path.exists(os.path.join(install, ".norvex-update")), "a work folder was left")

    code, out, err = ctx.console.run(install, "--check")
    check(code == 0, "--check after the update: exit %d, not 0 (up to date)\n%s%s" % (code, out, err))
    return "%d files and folders exact; --check 10, --yes 0, --check 0" % len(after)


def case_tampered(ctx):
    release = Release(ctx.work, "tampered", {"Bin/a.dll": b"old"},
                      [("Patch2.2.0.zip", [("Bin/a.dll", b"new" * 1000)])])
    sign(ctx.wine_run, ctx.release_exe, ctx.key, release)
    with zipfile.ZipFile(os.path.join(release.folder, "Patch2.2.0.zip"), "a") as z:
        z.writestr("Bin/planted.dll", b"not signed")
    host = "127.0.0.1:%d" % ctx.nginx.fast
    install = fresh_install(ctx.work, release, host, "tampered")
    before = tree(install)
    code, out, err = ctx.console.run(install, "--yes", "--json")
    check(code == 1, "an archive changed after signing: exit %d, not 1\n%s%s" % (code, out, err))
    errors = [e for e in events(out) if e["event"] == "error"]
    check(errors, "no error event: " + out)
    check(tree(install) == before, "the refused release changed the installation" + difference(tree(install), before))
    return "refused with kind %r, tree unchanged" % errors[0].get("kind")


def case_delta(ctx):
    rng = random.Random(3)
    program = rng.randbytes(400_000)
    rebuilt = bytearray(program)
    rebuilt[1000:1100] = rng.randbytes(300)
    for i in range(4096, len(rebuilt) - 4, 1009):
        rebuilt[i] = (rebuilt[i] + 32) % 256
    release = Release(ctx.work, "delta", {"Bin/程序.dll": program, "资料/说明.txt": "旧的说明".encode("utf-8")},
                      [("Patch2.2.0.zip", [("Bin\\程序.dll", bytes(rebuilt)),
                                           ("资料/说明.txt", "新的说明".encode("utf-8"))])])
    # The vendor's tool on Windows makes the delta against the old tree.
    made = subprocess.run([ctx.wine_run, ctx.release_exe, "delta",
                           windows_path(os.path.join(release.folder, "Patch2.2.0.zip")),
                           "--from", windows_path(release.old)],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
    check(made.returncode == 0, "norvex-release.exe delta failed: " + made.stdout.decode("utf-8", "replace"))
    delta = os.path.join(release.folder, "Patch2.2.0.delta.zip")
    try:
        return delta_update(ctx, release, delta)
    finally:
        # The cases after this one publish other archives under the same
        # name, which this delta would no longer match.
        os.remove(delta)


def delta_update(ctx, release, delta):
    sign(ctx.wine_run, ctx.release_exe, ctx.key, release)
    delta_size = os.path.getsize(delta)
    host = "127.0.0.1:%d" % ctx.nginx.fast

    install = fresh_install(ctx.work, release, host, "差分 安装")
    before = len(ctx.nginx.requests())
    code, out, err = ctx.console.run(install, "--yes", "--json")
    check(code == 0, "by delta: exit %d\n%s%s" % (code, out, err))
    check([e for e in events(out) if e["event"] == "delta"], "no delta event: " + out)
    done = [e for e in events(out) if e["event"] == "fileDone"]
    check(done and done[0]["bytes"] == delta_size, "fileDone %r, not the delta's %d bytes" % (done, delta_size))
    asked = [r[1] for r in ctx.nginx.requests()[before:]]
    check(not [p for p in asked if p.endswith("/Patch2.2.0.zip")], "the full archive was fetched: %r" % asked)
    after, expected = tree(install), release.expected(host)
    check(after == expected, "the tree after the delta is not the release's" + difference(after, expected))

    # A file the customer changed: the archive whole, the same tree.
    install = fresh_install(ctx.work, release, host, "差分 改过")
    with open(os.path.join(install, "Bin", "程序.dll"), "r+b") as f:
        f.write(b"changed")
    code, out, err = ctx.console.run(install, "--yes", "--json")
    check(code == 0, "after a fallback: exit %d\n%s%s" % (code, out, err))
    check([e for e in events(out) if e["event"] == "deltaFallback"], "no deltaFallback event: " + out)
    after = tree(install)
    check(after == expected, "the tree after the fallback is not the release's" + difference(after, expected))
    return "by a delta of %d bytes exact; a changed file fell back to the archive, exact" % delta_size


def case_resume(ctx):
    rng = random.Random(2)
    big = rng.randbytes(3 * 1024 * 1024)
    release = Release(ctx.work, "resume", {"Bin/a.dll": b"old"},
                      [("Patch2.2.0.zip", [("Data/大文件.bin", big), ("Bin/a.dll", b"new")])])
    # Stored, not deflated: the archive is as big as its data.
    with zipfile.ZipFile(os.path.join(release.folder, "Patch2.2.0.zip"), "w", zipfile.ZIP_STORED) as z:
        for inside, data in release.archives[0][1]:
            z.writestr(inside, data)
    sign(ctx.wine_run, ctx.release_exe, ctx.key, release)
    host = "127.0.0.1:%d" % ctx.nginx.slow
    install = fresh_install(ctx.work, release, host, "resume")
    process = ctx.console.start(install, "--yes", "--json")
    held = 0
    for line in process.stdout:
        event = json.loads(line)
        if event["event"] == "progress" and event.get("received", 0) >= 1024 * 1024:
            held = event["received"]
            break
    check(held > 0, "no progress past 1 MiB was reported")
    ctx.console.kill()
    process.wait()
    code, out, err = ctx.console.run(install, "--yes", "--json")
    check(code == 0, "the run after the kill: exit %d\n%s%s" % (code, out, err))
    archive_requests = [r for r in ctx.nginx.requests() if r[0] == ctx.nginx.slow and r[1].endswith("Patch2.2.0.zip")]
    check(len(archive_requests) >= 2, "the archive was requested %d times" % len(archive_requests))
    last = archive_requests[-1]
    check(last[2] == 206 and last[3].startswith("bytes=") and not last[3].startswith("bytes=0-"),
          "the second run did not ask for the rest only: %r" % (last,))
    check(tree(install) == release.expected(host), "the tree after the resumed update is not the release's")
    return "killed at %d bytes; the next run asked for %s (206); tree exact" % (held, last[3])


def case_kill(ctx):
    rng = random.Random(3)
    old_files = {"Data%02d/old%04d.dat" % (i % 20, i): rng.randbytes(rng.randrange(200, 3000))
                 for i in range(1500)}
    entries = []
    for i in range(1200):
        if i % 2 == 0:
            j = (i * 7) % 1500
            entries.append(("Data%02d\\old%04d.dat" % (j % 20, j), rng.randbytes(rng.randrange(200, 3000))))
        else:
            entries.append(("新的%02d/new%04d.dat" % (i % 15, i), rng.randbytes(rng.randrange(200, 3000))))
    release = Release(ctx.work, "kill", old_files, [("Patch2.2.0.zip", entries)])
    sign(ctx.wine_run, ctx.release_exe, ctx.key, release)
    host = "127.0.0.1:%d" % ctx.nginx.fast
    new_tree = release.expected(host)
    outcomes = []
    for phase in ("extraction", "commit"):
        install = fresh_install(ctx.work, release, host, "kill")
        old_tree = tree(install)
        process = ctx.console.start(install, "--yes", "--json")
        for line in process.stdout:
            if json.loads(line)["event"] == phase:
                ctx.console.kill()
                break
        process.wait()
        code, out, err = ctx.console.run(install, "--check")
        after = tree(install)
        outcome = "old" if after == old_tree else "new" if after == new_tree else "MIXED"
        check(outcome != "MIXED", "killed at %s: the tree is neither the old nor the new one%s" %
              (phase, difference(after, old_tree)))
        check(not os.path.exists(os.path.join(install, ".norvex-update")),
              "killed at %s: the next start left a work folder" % phase)
        check(code in (0, 10), "killed at %s: --check exited %d\n%s%s" % (phase, code, out, err))
        outcomes.append("at %s: %s tree (process exit %d)" % (phase, outcome, process.returncode))
    return "; ".join(outcomes)


def case_https(ctx):
    release = Release(ctx.work, "https", {"Bin/a.dll": b"old"},
                      [("Patch2.2.0.zip", [("Bin/a.dll", b"over TLS" * 100)])])
    sign(ctx.wine_run, ctx.release_exe, ctx.key, release)
    host = "https://127.0.0.1:%d" % ctx.nginx.tls
    install = fresh_install(ctx.work, release, host, "安全 连接")
    before = tree(install)
    code, out, err = ctx.console.run(install, "--yes", "--json")
    check(code == 1, "an authority the installation does not name: exit %d, not 1\n%s%s" % (code, out, err))
    kinds = [e.get("kind") for e in events(out) if e["event"] == "error"]
    check(kinds == ["trust"] or kinds == ["network"], "the refusal's kind: %r" % kinds)
    check(tree(install) == before, "a refused server changed the installation")

    # The version file is read in the system code page: an ASCII name, in a
    # folder whose path is not.
    os.makedirs(os.path.join(install, "certs"))
    shutil.copy(ctx.nginx.ca, os.path.join(install, "certs", "ca.pem"))
    with open(os.path.join(install, VERSION_FILE), "ab") as f:
        f.write(b"CAFile=certs/ca.pem\r\n")
    code, out, err = ctx.console.run(install, "--yes", "--json")
    check(code == 0, "with CAFile: exit %d\n%s%s" % (code, out, err))
    after = tree(install)
    expected = release.expected(host)
    expected.pop(VERSION_FILE)
    for own in ("certs", os.path.join("certs", "ca.pem")):
        after.pop(own)
    check(after.pop(VERSION_FILE, None) is not None and after == expected,
          "the tree after the update over TLS is not the release's" + difference(after, expected))
    return "refused without CAFile (kind %s), updated with it" % kinds[0]


def case_in_use(ctx):
    release = Release(ctx.work, "inuse", {"Bin/a.dll": b"old a", "Bin/held.dll": b"old held"},
                      [("Patch2.2.0.zip", [("Bin/a.dll", b"new a"), ("Bin/held.dll", b"new held")])])
    sign(ctx.wine_run, ctx.release_exe, ctx.key, release)
    host = "127.0.0.1:%d" % ctx.nginx.fast
    install = fresh_install(ctx.work, release, host, "in use")
    before = tree(install)
    holder = subprocess.Popen([ctx.wine_run, ctx.hold_file, windows_path(os.path.join(install, "Bin", "held.dll"))],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        check(holder.stdout.readline().strip() == b"held", "hold-file.exe could not open the file")
        code, out, err = ctx.console.run(install, "--yes", "--json")
    finally:
        holder.stdin.close()
        holder.wait()
    check(code == 1, "a file held open: exit %d, not 1\n%s%s" % (code, out, err))
    errors = [e for e in events(out) if e["event"] == "error"]
    held = windows_path(os.path.join(install, "Bin", "held.dll"))
    check(errors and held in errors[0]["message"] and ".norvex-update" not in errors[0]["message"],
          "the message does not name the installed file as %r: %r" % (held, errors))
    check(tree(install) == before, "the held file's update was not rolled back" + difference(tree(install), before))
    check(not os.path.exists(os.path.join(install, ".norvex-update")), "a work folder was left")
    reason = errors[0]["message"].splitlines()[-1]
    code, out, err = ctx.console.run(install, "--yes")
    check(code == 0 and tree(install) == release.expected(host), "once the file is let go, the update failed")
    return "rolled back (%s); updated once the file was let go" % reason


def case_itself(ctx):
    """The updater replaces its own running image, as a release of the
    updater does: Update\\norvex-update.exe runs with no --install-dir and
    so works on the folder above its own."""
    with open(ctx.console_exe, "rb") as f:
        running = f.read()
    # Still a program that starts: bytes after a PE image are never loaded.
    newer = running + b"\0a newer build of the updater\0"
    release = Release(ctx.work, "itself", {"Update/norvex-update.exe": running, "Bin/a.dll": b"old a"},
                      [("Patch2.2.0.zip", [("Update\\norvex-update.exe", newer), ("Bin/a.dll", b"new a")])])
    sign(ctx.wine_run, ctx.release_exe, ctx.key, release)
    host = "127.0.0.1:%d" % ctx.nginx.fast
    install = fresh_install(ctx.work, release, host, "自己 更新")
    own = os.path.join(install, "Update", "norvex-update.exe")

    def run(*args):
        done = subprocess.run([ctx.wine_run, own, *args], stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
        return done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")

    code, out, err = run("--yes", "--json")
    check(code == 0, "updating its own folder: exit %d\n%s%s" % (code, out, err))
    last = events(out)[-1]
    check(last == {"event": "done", "exitCode": 0, "version": "2.2.0", "updated": True},
          "--yes ended with %r" % last)
    with open(own, "rb") as f:
        check(f.read() == newer, "Update\\norvex-update.exe is not the release's")
    # What the update moved aside may stay until the next start, nothing else.
    work = os.path.join(install, ".norvex-update")
    left = sorted(os.path.relpath(os.path.join(d, n), work) for d, _, names in os.walk(work) for n in names)
    check(left in ([], [os.path.join("leftover", "1")]),
          "the work folder holds more than the old program, moved aside: %r" % left)
    after = tree(install)
    for path in list(after):
        if path.startswith(".norvex-update"):
            after.pop(path)
    expected = release.expected(host)
    check(after == expected, "the tree after the update is not the release's" + difference(after, expected))

    # The next start is the new program: it runs, finds nothing newer and
    # removes what the last one left.
    code, out, err = run("--version")
    check(code == 0 and out.strip(), "the new program's --version: exit %d\n%s%s" % (code, out, err))
    code, out, err = run("--check")
    check(code == 0, "the new program's --check: exit %d, not 0 (up to date)\n%s%s" % (code, out, err))
    check(not os.path.exists(work), "the next start left the work folder")
    check(tree(install) == expected, "the next start changed the tree" + difference(tree(install), expected))
    return "replaced while it ran (%s left until the next start); the next run is the new one" % (
        "the old program" if left else "nothing")


class Context:
    pass


def main():
    if len(sys.argv) != 6:
        print(__doc__, file=sys.stderr)
        return 64
    ctx = Context()
    ctx.wine_run, ctx.console_exe, ctx.release_exe, key, ctx.hold_file = sys.argv[1:]
    ctx.console = Console(ctx.wine_run, ctx.console_exe)
    # Not under /tmp: Wine shows a folder's mode bits as its access list but
    # not the sticky bit, so /tmp is a folder everyone may change, and the
    # console, which Wine runs elevated, rightly refuses an installation in
    # it. A folder of root's that only root may write, as Program Files.
    base = os.environ.get("NORVEX_WINE_TESTS", "/var/lib/norvex-wine-tests")
    os.makedirs(base, mode=0o755, exist_ok=True)
    ctx.work = tempfile.mkdtemp(prefix="norvex-wine-", dir=base)
    os.chmod(ctx.work, 0o755)  # nginx's workers read the releases as nobody
    ctx.key = os.path.join(ctx.work, "release-key.pem")
    shutil.copy(key, ctx.key)
    ctx.nginx = Nginx(ctx.work, os.path.join(ctx.work, "www"), 1024 * 1024)
    failures = 0
    try:
        for name, case in (("names", case_names), ("tampered", case_tampered), ("delta", case_delta),
                           ("resume", case_resume), ("kill", case_kill), ("https", case_https),
                           ("in use", case_in_use), ("itself", case_itself)):
            started = time.monotonic()
            try:
                result = "ok: " + case(ctx)
            except Failure as e:
                failures += 1
                result = "FAILED: %s" % e
            print("%-9s %5.1f s  %s" % (name, time.monotonic() - started, result), flush=True)
    finally:
        ctx.console.kill()
        ctx.nginx.stop()
        shutil.rmtree(ctx.work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
