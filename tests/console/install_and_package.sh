#!/usr/bin/env bash
# Installs the build into a temporary prefix and runs the installed
# norvex-update --check from there against a local server, with no
# --install-dir: the installation is the prefix, found from the program's own
# place. Then packages the build and checks both packages: the .tar.gz holds
# Update/ at its top and, unpacked into an installation, runs against that
# installation; the .deb puts the programs under /opt/norvex/Update/, depends
# on a font with Chinese glyphs and carries the polkit action that names the
# installed window program.
#
# Usage: install_and_package.sh <build folder>
set -euo pipefail
build=$(cd "${1:?usage: $0 <build folder>}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
server_pid=""
cleanup() {
    if [ -n "$server_pid" ]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

prefix=$work/prefix
installed=$(cmake --install "$build" --prefix "$prefix")
for program in norvex-updater norvex-update; do
    [ -x "$prefix/Update/$program" ] || fail "cmake --install did not put $program in Update/"
done
# Nothing outside the prefix: the polkit action, which has an absolute place,
# belongs to the .deb alone.
grep -qxF -- "-- Installing: $prefix/Update/norvex-updater" <<<"$installed" ||
    fail "cmake --install did not report what it installed: $installed"
outside=$(sed -nE 's/^-- (Installing|Up-to-date): //p' <<<"$installed" | grep -v "^$prefix/" || true)
[ -z "$outside" ] || fail "cmake --install wrote outside its prefix: $outside"

# A release of 2.2.0 on a server that chose its own port.
release=$work/www/DownLoad/VelmoraCost
mkdir -p "$release"
printf '[VerInfo]\r\nVer=2.2.0\r\n[FilesList]\r\nFile1=Patch2.2.0.zip\r\n' > "$release/VelmoraCostVersion.ini"
fifo=$work/port
mkfifo "$fifo"
/usr/bin/python3 "$here/../fixtures/static_http_server.py" "$work/www" >"$fifo" &
server_pid=$!
read -r -t 10 word port <"$fifo" || fail "the test server did not start"
[ "$word" = PORT ] || fail "the test server said: $word $port"

printf '[VerInfo]\r\nVer=Ver2.1.3\r\nSoftWareTag=VelmoraCost\r\nDownloadHost=127.0.0.1:%s\r\n' "$port" \
    > "$prefix/VelmoraCostVersion.ini"
rc=0
out=$("$prefix/Update/norvex-update" --check) || rc=$?
echo "$out"
[ "$rc" -eq 10 ] || fail "the installed norvex-update --check exited with $rc, not 10"
grep -q 'Patch2.2.0.zip' <<<"$out" || fail "the check did not list the archive"

(cd "$work" && cpack --config "$build/CPackConfig.cmake" -G "TGZ;DEB" -B "$work/package" >/dev/null)

# The .tar.gz: Update/ and nothing else at its top, no folder named after the
# package above it, and no polkit action (its path fits the .deb alone).
tgz=$(ls "$work"/package/*.tar.gz)
tgz_listing=$(tar tzf "$tgz")
echo "$tgz_listing"
for program in norvex-updater norvex-update; do
    grep -qx "Update/$program" <<<"$tgz_listing" ||
        fail "$(basename "$tgz") does not hold Update/$program at its top"
done
outside=$(grep -v '^Update/' <<<"$tgz_listing" || true)
[ -z "$outside" ] || fail "$(basename "$tgz") holds more than Update/ at its top: $outside"
! grep -q 'polkit\|\.policy$' <<<"$tgz_listing" || fail "$(basename "$tgz") holds the polkit action"

# Unpacked into an installation as the README says, its console finds that
# installation from its own place.
unpacked=$work/unpacked
mkdir -p "$unpacked"
cp "$prefix/VelmoraCostVersion.ini" "$unpacked/"
tar xzf "$tgz" -C "$unpacked"
rc=0
out=$("$unpacked/Update/norvex-update" --check --json) || rc=$?
[ "$rc" -eq 10 ] || fail "norvex-update unpacked from the .tar.gz exited with $rc, not 10: $out"
/usr/bin/python3 - "$unpacked" "$out" <<'PY' || fail "norvex-update unpacked from the .tar.gz ran against another folder"
import json, os, sys
expected = os.path.realpath(sys.argv[1])
start = next(e for e in map(json.loads, sys.argv[2].splitlines()) if e["event"] == "start")
print("unpacked .tar.gz runs against", start["installDir"])
sys.exit(0 if os.path.realpath(start["installDir"]) == expected else 1)
PY

# The .deb: where the programs go, what it depends on, the polkit action.
deb=$(ls "$work"/package/*.deb)
listing=$(dpkg-deb -c "$deb")
echo "$listing"
for program in norvex-updater norvex-update; do
    grep -qE " \./opt/norvex/Update/$program\$" <<<"$listing" ||
        fail "$(basename "$deb") does not hold /opt/norvex/Update/$program"
done
policy_in_deb=usr/share/polkit-1/actions/com.norvex.updater.policy
grep -qE " \./$policy_in_deb\$" <<<"$listing" ||
    fail "$(basename "$deb") does not hold /$policy_in_deb"

dpkg-deb -I "$deb"
depends=$(dpkg-deb -f "$deb" Depends)
# The fonts are one dependency with alternatives, and dpkg-shlibdeps still
# adds the libraries the programs link.
grep -qE '(^|, )fonts-noto-cjk \| fonts-wqy-microhei \| fonts-wqy-zenhei(,|$)' <<<"$depends" ||
    fail "the .deb does not depend on a font with Chinese glyphs: $depends"
grep -q 'libqt6core6' <<<"$depends" || fail "the .deb lost the libraries' dependencies: $depends"

# The policy as the .deb installs it: well-formed, one action, sensible
# defaults, and its exec.path the very file the .deb installs the window as.
extracted=$work/deb-root
dpkg-deb -x "$deb" "$extracted"
window_in_deb=/opt/norvex/Update/norvex-updater
[ -x "$extracted$window_in_deb" ] || fail "the .deb's $window_in_deb is not an executable"
/usr/bin/python3 - "$extracted/$policy_in_deb" "$window_in_deb" <<'PY' || fail "the .deb's polkit action is wrong"
import sys
import xml.etree.ElementTree as ET

path, window = sys.argv[1], sys.argv[2]
root = ET.parse(path).getroot()
problems = []
def expect(ok, what):
    if not ok:
        problems.append(what)

LANG = "{http://www.w3.org/XML/1998/namespace}lang"
expect(root.tag == "policyconfig", f"root element is {root.tag}")
actions = root.findall("action")
expect([a.get("id") for a in actions] == ["com.norvex.updater.run"],
       f"actions are {[a.get('id') for a in actions]}")
action = actions[0] if actions else ET.Element("action")
annotations = {a.get("key"): (a.text or "").strip() for a in action.findall("annotate")}
expect(annotations.get("org.freedesktop.policykit.exec.path") == window,
       f"exec.path is {annotations.get('org.freedesktop.policykit.exec.path')!r}, not {window!r}")
expect(annotations.get("org.freedesktop.policykit.exec.allow_gui") == "true",
       "exec.allow_gui is not true: pkexec would drop the display")
defaults = {d.tag: (d.text or "").strip() for d in action.findall("defaults/*")}
for key, wanted in (("allow_any", "auth_admin"), ("allow_inactive", "auth_admin"),
                    ("allow_active", "auth_admin")):  # asked every time, never kept
    expect(defaults.get(key) == wanted, f"{key} is {defaults.get(key)!r}, not {wanted!r}")
for element in ("description", "message"):
    texts = {e.get(LANG): (e.text or "").strip() for e in action.findall(element)}
    expect(texts.get(None), f"no {element} in English")
    expect(any("\u4e00" <= c <= "\u9fff" for c in texts.get("zh_CN", "")),
           f"no {element} in Chinese (zh_CN)")
for p in problems:
    print("policy:", p, file=sys.stderr)
print("polkit action", action.get("id"), "runs", annotations.get("org.freedesktop.policykit.exec.path"))
sys.exit(1 if problems else 0)
PY
# polkit's own DTD, where polkitd is installed, also checks the elements'
# order and names.
dtd=/usr/share/polkit-1/policyconfig-1.dtd
if command -v xmllint >/dev/null && [ -r "$dtd" ]; then
    xmllint --noout --dtdvalid "$dtd" "$extracted/$policy_in_deb" ||
        fail "the .deb's polkit action does not follow polkit's DTD"
    echo "polkit action valid against $dtd"
else
    echo "note: xmllint or $dtd missing, polkit's DTD not checked"
fi
echo "installed, checked and packaged"
