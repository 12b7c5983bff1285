#!/usr/bin/python3
"""Two updaters on one installation: the second one changes nothing.

    two_updaters_test.py NORVEX_UPDATE

A release of a few thousand files in two archives is served slowly on
loopback and applied with `norvex-update --yes --json`. At its fileStart,
extraction and commit events a second updater is started on the same
installation, once with --check and once with --yes. Each must exit with 4
and an error event at once, and the first must end with exactly the new tree.
Once the first has ended, --check runs normally again.
"""
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import kill_test  # noqa: E402  (the release, the server and the tree)

BUSY = "另一个升级程序正在处理这个安装文件夹"
TRIGGERS = ("fileStart", "extraction", "commit")


def second_updater(binary, install, mode):
    result = subprocess.run([binary, "--install-dir", install, mode, "--json"],
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, timeout=60)
    events = [json.loads(line) for line in result.stdout.splitlines()]
    errors = [e for e in events if e["event"] == "error"]
    problems = []
    if result.returncode != 4:
        problems.append("exited %d, not 4: %s" % (result.returncode, result.stderr.strip()))
    if not errors or BUSY not in errors[0]["message"]:
        problems.append("no error event saying the installation is busy: %s" % events)
    if not events or events[-1]["event"] != "done" or events[-1]["exitCode"] != 4:
        problems.append("the last event is not done with 4: %s" % events[-1:])
    return problems


def main():
    binary = sys.argv[1]
    work = tempfile.mkdtemp(prefix="norvex-two-")
    server = None
    failures = 0
    try:
        old, www = kill_test.make_release(work, random.Random(7))
        server, port = kill_test.start_server(www, 4 * 1024 * 1024)
        host = "127.0.0.1:%d" % port
        old_tree = kill_test.tree(kill_test.fresh_installation(old, work, host))
        _, new_tree = kill_test.measure(binary, old, work, host)  # undisturbed
        for mode in ("--check", "--yes"):
            install = kill_test.fresh_installation(old, work, host)
            first = subprocess.Popen([binary, "--install-dir", install, "--yes", "--json"],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
            seen = set()
            for line in first.stdout:
                event = json.loads(line)["event"]
                if event in TRIGGERS and event not in seen:
                    seen.add(event)
                    problems = second_updater(binary, install, mode)
                    print("%s at the first's %s: %s" % (mode, event, "; ".join(problems) or "exit 4, nothing changed"))
                    failures += bool(problems)
            code = first.wait()
            after = kill_test.tree(install)
            if code != 0 or after != new_tree or seen != set(TRIGGERS):
                failures += 1
                print("the first updater exited %d, events seen %s, tree %s" %
                      (code, sorted(seen), "old" if after == old_tree else "new" if after == new_tree
                       else "MIXED"))
            leftover = os.path.exists(os.path.join(install, ".norvex-update"))
            again = kill_test.run(binary, install, "--check")
            if again.returncode != 0 or leftover:
                failures += 1
                print("afterwards: --check exited %d%s: %s" %
                      (again.returncode, ", a work folder was left" if leftover else "", again.stderr))
        print("%d problem(s)" % failures)
        return 1 if failures else 0
    finally:
        if server:
            server.terminate()
            server.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
