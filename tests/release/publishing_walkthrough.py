#!/usr/bin/python3
"""Runs the vendor's walk-through of docs/PUBLISHING.md as it stands there:
the sh block under "From a new key to a served release", then the command
of the crontab line that signs the release again before it expires. The
vendor's folder holds the archives and installed/, an installation as the
release before left it, which the walk-through's delta is made against.

    publishing_walkthrough.py PUBLISHING.md NORVEX_RELEASE

Everything happens in a temporary folder that stands for the vendor's home:
norvex-release is the built one, cmake and cpack only note their
arguments, and rsync copies into a folder that stands for the server
(www.example.com:/srv/... becomes <server>/srv/...), which a local HTTP
server serves in place of https://download.example.com/ for check --url. Exits 0 when every
command succeeded and the server ends up holding a release that verifies
with the new key: signed twice more by the crontab line, each time with a
higher serial, and then the next release made from a manifest written anew,
whose serial is higher still.
"""
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

RSYNC_STUB = r'''#!/usr/bin/python3
# rsync as the walk-through uses it: -a, --delay-updates, --exclude, local
# sources, and host:path as the destination.
import fnmatch, os, shutil, sys
excludes, paths, args = [], [], sys.argv[1:]
while args:
    arg = args.pop(0)
    if arg == "--exclude":
        excludes.append(args.pop(0))
    elif arg.startswith("--exclude="):
        excludes.append(arg.split("=", 1)[1])
    elif arg.startswith("-"):
        continue
    else:
        paths.append(arg)
*sources, destination = paths
host, _, remote = destination.partition(":")
target = os.path.join(os.environ["WALKTHROUGH_SERVER"], remote.lstrip("/"))
os.makedirs(target, exist_ok=True)
copied = []
for source in sources:
    if os.path.isdir(source):
        base = source if source.endswith("/") else os.path.dirname(source.rstrip("/"))
        for root, _, files in os.walk(source):
            for name in files:
                relative = os.path.relpath(os.path.join(root, name), base)
                if any(fnmatch.fnmatch(name, p) for p in excludes):
                    continue
                os.makedirs(os.path.dirname(os.path.join(target, relative)), exist_ok=True)
                shutil.copy2(os.path.join(root, name), os.path.join(target, relative))
                copied.append(relative)
    else:
        shutil.copy2(source, os.path.join(target, os.path.basename(source)))
        copied.append(os.path.basename(source))
with open(os.environ["WALKTHROUGH_LOG"], "a") as log:
    log.write("rsync %s %s\n" % (host, " ".join(sorted(copied))))
'''

CMAKE_STUB = r'''#!/bin/sh
# Notes its arguments; a configure step leaves the build folder cpack needs.
printf '%s\n' "$(basename "$0") $*" >> "$WALKTHROUGH_LOG"
if [ "$1" = "--preset" ]; then mkdir -p "build/$2"; fi
'''


def fail(message):
    print("FAILED: " + message)
    sys.exit(1)


def walkthrough_blocks(text):
    section = text.split("## From a new key to a served release", 1)
    if len(section) != 2:
        fail("PUBLISHING.md has no section 'From a new key to a served release'")
    body = section[1].split("\n## ", 1)[0]
    script = re.search(r"```sh\n(.*?)```", body, re.S)
    crontab = re.search(r"```crontab\n(.*?)```", text, re.S)
    if not script or not crontab:
        fail("the walk-through's sh block or the crontab block is missing")
    entries = [line for line in crontab.group(1).splitlines() if line.strip() and not line.startswith("#")]
    if len(entries) != 1 or len(entries[0].split(None, 5)) != 6:
        fail("the crontab block should hold one entry: %r" % entries)
    return script.group(1), entries[0].split(None, 5)[5]


def make_tools(work, binary):
    tools = os.path.join(work, "bin")
    os.makedirs(tools)
    os.symlink(binary, os.path.join(tools, "norvex-release"))
    for name, text in (("rsync", RSYNC_STUB), ("cmake", CMAKE_STUB), ("cpack", CMAKE_STUB)):
        with open(os.path.join(tools, name), "w") as stub:
            stub.write(text)
        os.chmod(os.path.join(tools, name), 0o755)
    return tools


def program(version):
    """A program as a build of the given version gives it: the same bytes
    but for a few stretches, which a delta patches in a few hundred bytes."""
    generator = random.Random(7)
    data = bytearray(generator.getrandbits(8) for _ in range(200000))
    for at in (1000, 90000, 150000):
        data[at:at + 16] = ("%-16s" % version).encode()
    return bytes(data)


def make_archives(folder):
    """The archives of 2.1.4 and 2.2.0, and installed/, an installation as
    2.1.4 left it."""
    os.makedirs(folder)
    for name, entry, data in (("Patch2.1.4.zip", "readme.txt", b"readme.txt of Patch2.1.4.zip\n"),
                              ("Patch2.2.0.zip", "Bin/VelmoraCost.dll", program("2.2.0"))):
        with zipfile.ZipFile(os.path.join(folder, name), "w", zipfile.ZIP_DEFLATED) as archive:
            archive.writestr(entry, data)
    installed = os.path.join(folder, "installed")
    os.makedirs(os.path.join(installed, "Bin"))
    with open(os.path.join(installed, "readme.txt"), "wb") as f:
        f.write(b"readme.txt of Patch2.1.4.zip\n")
    with open(os.path.join(installed, "Bin", "VelmoraCost.dll"), "wb") as f:
        f.write(program("2.1.4"))


def run(command, env, cwd, what):
    done = subprocess.run(["/bin/sh", "-c", command], env=env, cwd=cwd,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=300)
    print("== %s\n%s" % (what, done.stdout))
    if done.returncode != 0:
        fail("%s exited with %d" % (what, done.returncode))


def release_fields(manifest_path):
    with open(manifest_path, "rb") as manifest:
        text = manifest.read().decode("utf-8")
    return dict(re.findall(r"^(Serial|Expires|SoftWareTag)=(.*?)\r?$", text, re.M))


def check_served(binary, served, public_key_file, env):
    for name in ("VelmoraCostVersion.ini", "VelmoraCostVersion.ini.sig", "Patch2.1.4.zip", "Bin/Patch2.2.0.zip",
                 "Bin/Patch2.2.0.delta.zip"):
        if not os.path.isfile(os.path.join(served, name)):
            fail("the server lacks " + name)
    # The delta, recorded in the signed manifest, patches the program
    # rather than carrying it whole.
    with open(os.path.join(served, "VelmoraCostVersion.ini"), "rb") as manifest:
        if not re.search(rb"^\[FilesDelta\]\r?\nFile2=Bin\\Patch2\.2\.0\.delta\.zip \d+ [0-9a-f]{64}\r?$",
                         manifest.read(), re.M):
            fail("the served manifest should name the delta under File2 in [FilesDelta]")
    with zipfile.ZipFile(os.path.join(served, "Bin/Patch2.2.0.delta.zip")) as delta:
        if '"Bin/VelmoraCost.dll"' not in delta.read(".norvex-delta").decode():
            fail("the delta should patch Bin/VelmoraCost.dll")
    if os.path.getsize(os.path.join(served, "Bin/Patch2.2.0.delta.zip")) * 20 > \
            os.path.getsize(os.path.join(served, "Bin/Patch2.2.0.zip")):
        fail("the delta should be a small part of its archive")
    for root, _, files in os.walk(served):
        for name in files:
            with open(os.path.join(root, name), "rb") as f:
                if b"PRIVATE KEY" in f.read():
                    fail("a private key was published: " + name)
    run("'%s' verify '%s' --public-key '%s'" % (binary, served, public_key_file), env, served,
        "verify what the server holds")


def main():
    doc, binary = sys.argv[1], os.path.abspath(sys.argv[2])
    with open(doc, encoding="utf-8") as f:
        script, cron_command = walkthrough_blocks(f.read())
    work = tempfile.mkdtemp(prefix="walkthrough-")
    http_server = None
    try:
        home = os.path.join(work, "home")
        source = os.path.join(work, "source")  # the updater's source folder
        server = os.path.join(work, "server")
        log = os.path.join(work, "log")
        os.makedirs(source)
        make_archives(os.path.join(home, "norvex"))
        env = {"HOME": home, "PATH": make_tools(work, binary) + ":/usr/bin:/bin", "LANG": "C.UTF-8",
               "WALKTHROUGH_SERVER": server, "WALKTHROUGH_LOG": log}

        # The download server: <server>/srv/www served over HTTP, standing
        # for https://download.example.com/ in check --url.
        os.makedirs(os.path.join(server, "srv", "www"))
        http_server = subprocess.Popen(
            [sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures",
                                          "static_http_server.py"), os.path.join(server, "srv", "www")],
            stdout=subprocess.PIPE, text=True)
        word, port = http_server.stdout.readline().split()
        if word != "PORT":
            fail("the test's HTTP server did not start")
        if "https://download.example.com/" not in script:
            fail("the walk-through should check the release as served, with check --url")
        script = script.replace("https://download.example.com/", "http://127.0.0.1:%s/" % port)

        run(script, env, source, "the walk-through")
        with open(os.path.join(home, "keys", "norvex-release.pub")) as f:
            public_key = f.read().strip()
        with open(log) as f:
            calls = f.read().splitlines()
        print("\n".join(calls))
        if len(public_key) != 44 or not any("-DNORVEX_RELEASE_KEYS=" + public_key in c for c in calls):
            fail("the build was not given the new public key")
        uploads = [c for c in calls if c.startswith("rsync ")]
        if len(uploads) != 2 or "VelmoraCostVersion.ini" in uploads[0] or \
                not uploads[1].endswith("VelmoraCostVersion.ini VelmoraCostVersion.ini.sig"):
            fail("the archives should go up first, then the manifest with its signature")
        served = os.path.join(server, "srv/www/DownLoad/VelmoraCost")
        public_key_file = os.path.join(home, "keys", "norvex-release.pub")
        check_served(binary, served, public_key_file, env)
        first = release_fields(os.path.join(served, "VelmoraCostVersion.ini"))
        if not re.fullmatch(r"\d{17}", first.get("Serial", "")) or first.get("SoftWareTag") != "VelmoraCost":
            fail("the first release should have a serial from the clock and the tag: %r" % first)

        # The crontab line, twice: each time a higher serial, the same tag,
        # a later expiry.
        served_serials = [int(first["Serial"])]
        again = first
        for week in (1, 2):
            run(cron_command, env, home, "the crontab line")
            check_served(binary, served, public_key_file, env)
            before, again = again, release_fields(os.path.join(served, "VelmoraCostVersion.ini"))
            if int(again.get("Serial", "0")) <= served_serials[-1] or \
                    again.get("SoftWareTag") != "VelmoraCost" or again.get("Expires", "") < before["Expires"]:
                fail("signing again should serve a higher serial, the same tag and a later expiry: %r" % again)
            served_serials.append(int(again["Serial"]))

        # The next release, made as "every release" says, from a manifest
        # written anew: its serial is above the re-signed one that
        # installations have recorded, so they accept it.
        run("set -e\n" + script[script.index("# every release"):], env, source, "the next release")
        check_served(binary, served, public_key_file, env)
        following = release_fields(os.path.join(served, "VelmoraCostVersion.ini"))
        if int(following.get("Serial", "0")) <= served_serials[-1]:
            fail("the next release should have a serial above the re-signed one: %r after %r"
                 % (following, served_serials))
        # sign's history of the folder stays with the vendor.
        if not os.path.isfile(os.path.join(home, "norvex", "release", "VelmoraCostVersion.ini.history")) or \
                os.path.exists(os.path.join(served, "VelmoraCostVersion.ini.history")):
            fail("the signing history should be kept in release/ and never uploaded")
        print("walk-through ran: %r, re-signed as %r, then %r" % (first, served_serials[1:], following))
        return 0
    finally:
        if http_server:
            http_server.terminate()
            http_server.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
