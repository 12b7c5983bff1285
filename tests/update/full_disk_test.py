#!/usr/bin/python3
"""An update that does not fit on the installation's disk changes nothing,
says so once, and leaves nothing of its own behind.

    full_disk_test.py NORVEX_UPDATE

Each case puts the installation on a disk of its own and runs
norvex-update --yes --json twice; both runs must end the same way: exit
code 1, exactly one error event, of kind "disk", whose text names how much
the update needs and how much is free; the product's files exactly as they
were; no archive, partial download or work folder left; and the error log
holding the run's one line, or, where not one byte is left for it, a word
on the standard error that it could not be written. Once there is room,
the next run updates.

  room for nothing        a tmpfs smaller than the archive: refused before
                          the archive is asked for
  room for the download   a tmpfs that holds the archive but not its files
                          unpacked: refused after the download, before
                          anything is unpacked
  full while downloading  a file system (crashfs) that fills up when the
                          archive's first bytes are written, as if another
                          program took the rest at that moment
  full while unpacking    the same, when the first file of the archive is
                          being unpacked

Mounting needs root: without it, or where this machine does not allow
mounting, the test is skipped with exit code 77.
"""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "fixtures"))
import crashfs  # noqa: E402

SERVER = os.path.join(HERE, "..", "fixtures", "static_http_server.py")
SKIP = 77
MB = 1024 * 1024
ARCHIVE = "Patch2.2.0.zip"


def product_files(root):
    """The product's files with their contents; the error log and the
    manifest's copy aside."""
    result = {}
    for folder, dirs, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, root)
            if relative not in ("Error.Log", "tempVelmoraCostVersion.ini"):
                with open(path, "rb") as f:
                    result[relative] = f.read()
        for name in dirs:
            result[os.path.relpath(os.path.join(folder, name), root) + "/"] = b""
    return result


def make_release(www):
    """One archive of two stored files of random bytes (3 MB in all), listed
    with its size and SHA-256."""
    release = os.path.join(www, "DownLoad", "VelmoraCost")
    os.makedirs(release)
    path = os.path.join(release, ARCHIVE)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        z.writestr("Data/a.dat", os.urandom(1 * MB))
        z.writestr("Data/b.dat", os.urandom(2 * MB))
    with open(path, "rb") as f:
        data = f.read()
    with open(os.path.join(release, "VelmoraCostVersion.ini"), "wb") as f:
        f.write(b"[VerInfo]\r\nVer=2.2.0\r\n[FilesList]\r\nFile1=%s\r\n[FilesHash]\r\nFile1=%d %s\r\n"
                % (ARCHIVE.encode(), len(data), hashlib.sha256(data).hexdigest().encode()))


def make_installation(install, port):
    with open(os.path.join(install, "VelmoraCostVersion.ini"), "wb") as f:
        f.write(b"[VerInfo]\r\nVer=Ver2.1.3\r\nSoftWareTag=VelmoraCost\r\nDownloadHost=127.0.0.1:%d\r\n" % port)
    os.makedirs(os.path.join(install, "Data"))
    with open(os.path.join(install, "Data", "a.dat"), "wb") as f:
        f.write(b"the old data")


def run_once(binary, install, requests):
    """One run; what it said and did, as a list of failures."""
    open(requests, "w").close()
    before = product_files(install)
    result = subprocess.run([binary, "--install-dir", install, "--yes", "--json"],
                            stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300)
    events = [json.loads(line) for line in result.stdout.splitlines() if line.startswith("{")]
    errors = [e for e in events if e.get("event") == "error"]
    print("  exit %d; errors: %s; stderr: %s"
          % (result.returncode, [(e.get("kind"), e.get("message")) for e in errors],
             result.stderr.strip()))
    failures = []
    if result.returncode != 1:
        failures.append("exit code %d, not 1" % result.returncode)
    if len(errors) != 1 or errors[0].get("kind") != "disk":
        failures.append("not exactly one error of kind disk")
    elif "至少需要" not in errors[0].get("message", "") or "可用的只有" not in errors[0].get("message", ""):
        failures.append("the error does not name the room needed and the room free")
    if product_files(install) != before:
        failures.append("the product's files changed")
    left = [name for name in os.listdir(install)
            if name.startswith(ARCHIVE) or name == ".norvex-update"]
    if left:
        failures.append("left behind: %s" % left)
    with open(requests) as f:
        asked = f.read().split()
    return failures, asked, result.stderr


def log_lines(install):
    path = os.path.join(install, "Error.Log")
    if not os.path.exists(path):
        return []
    with open(path, "rb") as f:
        return [line for line in f.read().split(b"\r\n") if line]


def check_tmpfs_case(binary, work, requests, size, archive_asked):
    install = os.path.join(work, "install")
    os.makedirs(install)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s,mode=0755" % size, "tmpfs", install]).returncode != 0:
        return None
    try:
        make_installation(install, PORT)
        failures = []
        for number in (1, 2):
            found, asked, _ = run_once(binary, install, requests)
            failures += ["run %d: %s" % (number, f) for f in found]
            if any(ARCHIVE in path for path in asked) != archive_asked:
                failures.append("run %d: the archive was%s asked for"
                                % (number, "" if not archive_asked else " not"))
            if len(log_lines(install)) != number:
                failures.append("run %d: the error log holds %d lines, not %d"
                                % (number, len(log_lines(install)), number))
        # Once there is room, the same installation updates.
        subprocess.run(["mount", "-o", "remount,size=64m", install], check=True)
        again = subprocess.run([binary, "--install-dir", install, "--yes"], stdin=subprocess.DEVNULL,
                               capture_output=True, text=True, timeout=300)
        if again.returncode != 0:
            failures.append("the run after room was made failed: " + again.stderr)
        return failures
    finally:
        subprocess.run(["umount", install])
        shutil.rmtree(install, ignore_errors=True)


def check_crashfs_case(binary, work, requests, full_when):
    backing = os.path.join(work, "backing")
    install = os.path.join(work, "mount")
    os.makedirs(backing)
    os.makedirs(install)
    make_installation(backing, PORT)
    failures = []
    for number in (1, 2):
        with crashfs.CrashFs(backing, install, full_when=full_when) as fs:
            found, asked, stderr = run_once(binary, install, requests)
            fs.room()
        failures += ["run %d: %s" % (number, f) for f in found]
        if log_lines(backing):
            failures.append("run %d: a line reached an error log that had no room" % number)
        if "错误日志" not in stderr:
            failures.append("run %d: nothing on the standard error says the log was not written"
                            % number)
    return failures


def main():
    global PORT
    binary = sys.argv[1]
    if os.geteuid() != 0:
        print("skipped: mounting needs root")
        return SKIP
    work = tempfile.mkdtemp(prefix="norvex-full-")
    server = None
    try:
        www = os.path.join(work, "www")
        make_release(www)
        requests = os.path.join(work, "requests")
        server = subprocess.Popen(["/usr/bin/python3", SERVER, www], stdout=subprocess.PIPE, text=True,
                                  env=dict(os.environ, REQUEST_LOG=requests))
        PORT = int(server.stdout.readline().split()[1])

        failures = []
        for name, size, archive_asked in (("room for nothing", "2m", False),
                                          ("room for the download", "5m", True)):
            print(name)
            found = check_tmpfs_case(binary, os.path.join(work, name.replace(" ", "-")), requests,
                                     size, archive_asked)
            if found is None:
                print("skipped: this machine does not allow mounting a tmpfs")
                return SKIP
            failures += ["%s: %s" % (name, f) for f in found]
        for name, full_when in (("full while downloading", ARCHIVE + ".part"),
                                ("full while unpacking", ".norvex-update/stage/Data/")):
            print(name)
            try:
                found = check_crashfs_case(binary, os.path.join(work, name.replace(" ", "-")),
                                           requests, full_when)
            except crashfs.CrashFsError as error:
                print("skipped: crashfs cannot mount here: %s" % error)
                return SKIP
            failures += ["%s: %s" % (name, f) for f in found]
        for failure in failures:
            print("FAIL: " + failure)
        return 1 if failures else 0
    finally:
        if server:
            server.terminate()
            server.wait()
        subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    sys.exit(main())
