#!/usr/bin/env bash
# Shows the updater doing its job: a demo installation at an old version, a
# demo release served by nginx on a free loopback port, and one update run.
# With a display the real window opens (press 升级程序); without one a driver
# hosts the same window offscreen, presses the button, answers the boxes and
# prints what the window showed, then saves screenshots.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/deps.sh

build=build/demo
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNORVEX_BUILD_TESTS=OFF \
      -DNORVEX_BUILD_DEMO=ON >/dev/null
cmake --build "$build" --target norvex-release >/dev/null

# The vendor's release key, made once with the release tool and kept beside
# the demo build; the updater is built to trust it.
key=$build/demo-release-key.pem
if [ ! -f "$key" ]; then
  "$build/tools/release/norvex-release" keygen "$key" --public-out "$build/demo-release-key.pub"
fi
public_key=$(cat "$build/demo-release-key.pub")
cmake -S . -B "$build" -DNORVEX_RELEASE_KEYS="$public_key" >/dev/null
cmake --build "$build" --target norvex-updater norvex-update norvex-demo-driver >/dev/null

work=$(mktemp -d /tmp/norvex-demo.XXXXXX)
chmod 755 "$work"
nginx_pid=""
cleanup() {
  if [ -n "$nginx_pid" ]; then
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# --- nginx on a free loopback port -------------------------------------------
# The listening socket is bound to port 0 here and handed to nginx, which takes
# over the sockets its NGINX variable names (as the tests' nginx fixture does):
# no other process can take the port between its choice and nginx's use of it.
# The configuration is written with @PORT@ for the port the kernel chose.
mkdir -p "$work/nginx"
cat > "$work/nginx/nginx.conf.in" <<CONF
daemon off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 64; }
http {
  access_log $work/nginx/access.log;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  default_type application/octet-stream;
  server { listen 127.0.0.1:@PORT@; root $work/www; }
}
CONF
/usr/bin/python3 - "$work/nginx" <<'PY' &
import os, socket, sys
folder = sys.argv[1]
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(128)
port = str(listener.getsockname()[1])
with open(folder + "/nginx.conf.in") as template, open(folder + "/nginx.conf", "w") as conf:
    conf.write(template.read().replace("@PORT@", port))
with open(folder + "/port", "w") as f:
    f.write(port + "\n")
os.set_inheritable(listener.fileno(), True)
os.environ["NGINX"] = "%d;" % listener.fileno()
os.execvp("nginx", ["nginx", "-p", folder + "/", "-c", folder + "/nginx.conf",
                    "-e", folder + "/early-error.log"])
PY
nginx_pid=$!  # the same process once it has become nginx
# nginx writes its pid file once it has loaded its configuration and taken the
# socket over; until then connections wait in the socket's queue.
for _ in $(seq 200); do
  if [ -s "$work/nginx/nginx.pid" ] || ! kill -0 "$nginx_pid" 2>/dev/null; then break; fi
  sleep 0.05
done
if [ ! -s "$work/nginx/nginx.pid" ]; then
  echo "nginx did not start:" >&2
  cat "$work/nginx/early-error.log" "$work/nginx/error.log" >&2 2>/dev/null || true
  exit 1
fi
port=$(cat "$work/nginx/port")

# --- the installation, at an old version --------------------------------------
install=$work/install
mkdir -p "$install/Update" "$install/Bin"
cp "$build/src/app/norvex-updater" "$build/src/console/norvex-update" "$install/Update/"
printf '[VerInfo]\r\nVer=Ver1.0.0\r\nProductName=Norvex造价软件平台\r\nMainExe=VelmoraCost\r\nSoftWareTag=VelmoraCost\r\nDownloadHost=127.0.0.1:%s\r\n' \
  "$port" > "$install/VelmoraCostVersion.ini"
cat > "$install/VelmoraCost" <<MAIN
#!/bin/sh
echo "VelmoraCost started in \$(pwd)" > "$work/product-started.txt"
MAIN
chmod 755 "$install/VelmoraCost"
echo "Norvex 1.0.0" > "$install/readme.txt"
# A program of the product's, and its next build: the same code, a few
# functions changed and the addresses after them shifted.
/usr/bin/python3 - "$install/Bin/VelmoraCost.dll" "$work/VelmoraCost-1.2.0.dll" <<'PY'
import random, sys
rng = random.Random(2026)
words = [rng.randbytes(rng.randrange(2, 9)) for _ in range(4000)]
old = bytearray(b"MZ" + b"".join(rng.choice(words) for _ in range(120000)))
new = bytearray(old)
new[30000:30400] = rng.randbytes(600)
for i in range(40000, len(new) - 4, 997):
    new[i] = (new[i] + 16) % 256
open(sys.argv[1], "wb").write(old)
open(sys.argv[2], "wb").write(new)
PY

# --- the release: a manifest and two archives, one in a sub-folder -----------
# (the second with a delta, which the updater downloads instead)
release=$work/www/DownLoad/VelmoraCost
mkdir -p "$release/Bin" "$work/stage/a/Templates"
printf '[VerInfo]\r\nVer=1.2.0\r\n\r\n[FilesList]\r\nFile1=Patch1.1.0.zip\r\nFile2=Bin\\Patch1.2.0.zip\r\n' \
  > "$release/VelmoraCostVersion.ini"
echo "Norvex 1.1.0" > "$work/stage/a/readme.txt"
echo "quota tables 2026" > "$work/stage/a/Templates/quota.txt"
(cd "$work/stage/a" && zip -q -X -r "$release/Patch1.1.0.zip" readme.txt Templates)
/usr/bin/python3 - "$release/Bin/Patch1.2.0.zip" "$work/VelmoraCost-1.2.0.dll" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("readme.txt", "Norvex 1.2.0\n")
    z.write(sys.argv[2], "Bin/VelmoraCost.dll")
    z.writestr("说明.txt", "本次升级更新了定额库。\n")
PY

# --- the second archive's delta, against the tree 1.1.0 left -----------------
echo "== norvex-release delta"
mkdir -p "$work/tree-1.1.0"
cp -r "$install/Bin" "$install/readme.txt" "$work/tree-1.1.0/"
cp -r "$work/stage/a/." "$work/tree-1.1.0/"
"$build/tools/release/norvex-release" delta "$release/Bin/Patch1.2.0.zip" --from "$work/tree-1.1.0"

# --- signed by the vendor's tool ----------------------------------------------
echo "== norvex-release sign, verify and check"
"$build/tools/release/norvex-release" sign "$release" --key "$key" --tag VelmoraCost --base "$install"
"$build/tools/release/norvex-release" verify "$release" --public-key "$public_key"
"$build/tools/release/norvex-release" check "$release" --from Ver1.0.0 --public-key "$public_key" --base "$install"
chmod -R a+rX "$work/www"

echo "== demo installation: $install"
echo "-- version file before:"; tr -d '\r' < "$install/VelmoraCostVersion.ini"
echo "== release served at http://127.0.0.1:$port/DownLoad/VelmoraCost/"
echo "== norvex-update --check (the console front end; the build trusts $public_key)"
check_status=0
"$install/Update/norvex-update" --check || check_status=$?
echo "-- exit code $check_status (10: a newer version is published and its signature checks out)"

# --- the run -------------------------------------------------------------------
shots=$root/$build/screenshots
status=0
if [ -n "${DISPLAY:-}" ]; then
  echo "== the updater's window is open: press 升级程序"
  "$install/Update/norvex-updater" || status=$?
else
  echo "== no display: the driver runs the window offscreen"
  mkdir -m 700 "$work/xdg"
  XDG_RUNTIME_DIR=$work/xdg QT_QPA_PLATFORM=offscreen "$build/demo/norvex-demo-driver" \
    "$install/Update/norvex-updater" "$shots" || status=$?
fi

# The product is started detached as the window closes; give it a moment.
for _ in $(seq 50); do [ -f "$work/product-started.txt" ] && break; sleep 0.1; done

echo "== after the run"
echo "-- version file after:"; tr -d '\r' < "$install/VelmoraCostVersion.ini"
echo "-- files of the installation:"
(cd "$install" && find . -path ./Update -prune -o -type f -print | sort)
echo "-- readme.txt: $(cat "$install/readme.txt")"
if [ -f "$install/说明.txt" ]; then echo "-- 说明.txt: $(cat "$install/说明.txt")"; fi
if [ -f "$work/product-started.txt" ]; then
  cat "$work/product-started.txt"
elif [ "$(id -u)" -eq 0 ]; then
  echo "the product was not started: run as root, the updater starts nothing (a customer's own account would see it start)"
else
  echo "the product was not started"
fi
echo "-- requests the server saw:"; awk '{print $7, $9}' "$work/nginx/access.log"
if [ -z "${DISPLAY:-}" ]; then echo "-- screenshots: $shots"; fi
exit "$status"
