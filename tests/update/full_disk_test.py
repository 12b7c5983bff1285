#!/usr/bin/python3
"""An update on a disk that fills up during staging changes nothing.

    full_disk_test.py NORVEX_UPDATE

The installation lies on a small tmpfs that this test mounts (it needs
root; without it, or where mounting is not allowed, it is skipped with exit
code 77). The tmpfs has room for the installation, both archives and the
staging of the first archive, but not of the second. norvex-update --yes
must fail with the usual error, leave the product's files as they were and
leave no staging folder; after the tmpfs has grown, a second run succeeds.
"""
import os
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "..", "fixtures", "static_http_server.py")
SKIP = 77
MB = 1024 * 1024


def product_files(root):
    """The product's files with their contents, without the updater's own."""
    own = {"Patch2.1.4.zip", "Patch2.2.0.zip", "tempVelmoraCostVersion.ini", "Error.Log"}
    result = {}
    for folder, dirs, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, root)
            if relative not in own:
                with open(path, "rb") as f:
                    result[relative] = f.read()
        for name in dirs:
            result[os.path.relpath(os.path.join(folder, name), root) + "/"] = b""
    return result


def main():
    binary = sys.argv[1]
    if os.geteuid() != 0:
        print("skipped: mounting a tmpfs needs root")
        return SKIP
    work = tempfile.mkdtemp(prefix="norvex-full-")
    install = os.path.join(work, "install")
    os.makedirs(install)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=7m,mode=0755", "tmpfs", install]).returncode != 0:
        print("skipped: this machine does not allow mounting a tmpfs")
        return SKIP
    server = None
    try:
        release = os.path.join(work, "www", "DownLoad", "VelmoraCost")
        os.makedirs(release)
        # Stored random data: the archives take as much room as their staging.
        for name, size in (("Patch2.1.4.zip", 1 * MB), ("Patch2.2.0.zip", 3 * MB)):
            with zipfile.ZipFile(os.path.join(release, name), "w", zipfile.ZIP_STORED) as z:
                z.writestr("Data/%s.dat" % name[:-4], os.urandom(size))
        with open(os.path.join(release, "VelmoraCostVersion.ini"), "wb") as f:
            f.write(b"[VerInfo]\r\nVer=2.2.0\r\n[FilesList]\r\nFile1=Patch2.1.4.zip\r\nFile2=Patch2.2.0.zip\r\n")
        server = subprocess.Popen(["/usr/bin/python3", SERVER, os.path.join(work, "www")],
                                  stdout=subprocess.PIPE, text=True)
        port = int(server.stdout.readline().split()[1])

        with open(os.path.join(install, "VelmoraCostVersion.ini"), "wb") as f:
            f.write(b"[VerInfo]\r\nVer=Ver2.1.3\r\nSoftWareTag=VelmoraCost\r\nDownloadHost=127.0.0.1:%d\r\n" % port)
        os.makedirs(os.path.join(install, "Data"))
        with open(os.path.join(install, "Data", "Patch2.1.4.dat"), "wb") as f:
            f.write(b"the old data")
        before = product_files(install)

        full = subprocess.run([binary, "--install-dir", install, "--yes"], stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=120)
        print("first run, exit %d: %s" % (full.returncode, full.stderr.strip()))
        failures = []
        if full.returncode != 1:
            failures.append("the run on a full disk exited with %d, not 1" % full.returncode)
        if "Patch2.2.0" not in full.stderr:
            failures.append("the error does not name the archive that did not fit")
        if product_files(install) != before:
            failures.append("the product's files changed")
        if os.path.exists(os.path.join(install, ".norvex-update")):
            failures.append("a staging folder was left behind")

        subprocess.run(["mount", "-o", "remount,size=64m", install], check=True)
        again = subprocess.run([binary, "--install-dir", install, "--yes"], stdin=subprocess.DEVNULL,
                               capture_output=True, text=True, timeout=120)
        print("second run, exit %d" % again.returncode)
        if again.returncode != 0:
            failures.append("the run after space was freed failed: " + again.stderr)
        elif b"Ver=2.2.0" not in open(os.path.join(install, "VelmoraCostVersion.ini"), "rb").read():
            failures.append("the second run did not record 2.2.0")
        for failure in failures:
            print("FAIL: " + failure)
        return 1 if failures else 0
    finally:
        if server:
            server.terminate()
            server.wait()
        subprocess.run(["umount", install])
        subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    sys.exit(main())
