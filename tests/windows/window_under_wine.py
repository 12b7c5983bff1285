#!/usr/bin/python3
"""norvex-updater.exe under Wine on a virtual X display: a picture of it.

    window_under_wine.py WINE_RUN NORVEX_UPDATER_EXE PICTURE.png

Starts an Xvfb of its own, an installation at version 2.1.3 whose download
server refuses connections, and the window for it; once the window is up,
writes what the display shows to PICTURE.png and ends the window. Fails when
no window appeared. Whether the Chinese texts render is for a person to see
in the picture.
"""
import ctypes
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import zlib

X = ctypes.CDLL("libX11.so.6")
X.XOpenDisplay.restype = ctypes.c_void_p
X.XOpenDisplay.argtypes = [ctypes.c_char_p]
X.XDefaultRootWindow.restype = ctypes.c_ulong
X.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
X.XGetImage.restype = ctypes.c_void_p
X.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                        ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
X.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                         ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                         ctypes.POINTER(ctypes.c_uint)]
X.XFree.argtypes = [ctypes.c_void_p]
X.XCloseDisplay.argtypes = [ctypes.c_void_p]


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
                ("visual", ctypes.c_void_p), ("root", ctypes.c_ulong), ("c_class", ctypes.c_int),
                ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


X.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XWindowAttributes)]
Z_PIXMAP = 2
ALL_PLANES = 0xFFFFFFFF
IS_VIEWABLE = 2


def viewable_windows(display):
    """(width, height) of the root's viewable children."""
    root = X.XDefaultRootWindow(display)
    parent, root_out = ctypes.c_ulong(), ctypes.c_ulong()
    children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
    if not X.XQueryTree(display, root, ctypes.byref(root_out), ctypes.byref(parent),
                        ctypes.byref(children), ctypes.byref(count)):
        return []
    sizes = []
    for i in range(count.value):
        attributes = XWindowAttributes()
        if X.XGetWindowAttributes(display, children[i], ctypes.byref(attributes)) and \
                attributes.map_state == IS_VIEWABLE:
            sizes.append((attributes.width, attributes.height))
    if children:
        X.XFree(children)
    return sizes


def png(width, height, rows):
    """A PNG of 8-bit RGB rows."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    raw = b"".join(b"\0" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def screenshot(display, path):
    root = X.XDefaultRootWindow(display)
    attributes = XWindowAttributes()
    X.XGetWindowAttributes(display, root, ctypes.byref(attributes))
    w, h = attributes.width, attributes.height
    image = ctypes.cast(X.XGetImage(display, root, 0, 0, w, h, ALL_PLANES, Z_PIXMAP),
                        ctypes.POINTER(XImage)).contents
    assert image.bits_per_pixel == 32, image.bits_per_pixel
    data = ctypes.string_at(image.data, image.bytes_per_line * h)
    rows = []
    for y in range(h):
        line = data[y * image.bytes_per_line:y * image.bytes_per_line + 4 * w]
        # BGRX in memory on a little-endian server.
        rows.append(bytes(b for i in range(0, len(line), 4) for b in (line[i + 2], line[i + 1], line[i])))
    with open(path, "wb") as f:
        f.write(png(w, h, rows))


def refused_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    return s  # bound, not listening: connections are refused


def main():
    wine_run, exe, picture = sys.argv[1:4]
    work = tempfile.mkdtemp(prefix="norvex-wine-window-")
    port = refused_port()
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "800x600x24", "-nolisten",
                             "tcp", "-noreset"], pass_fds=[write_fd], stderr=subprocess.DEVNULL)
    os.close(write_fd)
    window = None
    prefix = "/var/tmp/norvex-wine-window-%d" % os.getuid()
    try:
        number = os.read(read_fd, 64).decode().strip()
        os.close(read_fd)
        display_name = ":" + number
        install = os.path.join(work, "造价 软件")
        os.makedirs(os.path.join(install, "Update"))
        with open(os.path.join(install, "VelmoraCostVersion.ini"), "wb") as f:
            f.write(b"[VerInfo]\r\nVer=2.1.3\r\nSoftWareTag=VelmoraCost\r\nProductName=Velmora Cost\r\n"
                    b"DownloadHost=127.0.0.1:%d\r\n" % port.getsockname()[1])
        # A Wine prefix of its own: Wine's desktop process keeps the display
        # it was started with, and ends with the prefix's server below.
        env = dict(os.environ, DISPLAY=display_name, NORVEX_WINE_DISPLAY="1", NORVEX_WINEPREFIX=prefix)
        window = subprocess.Popen([wine_run, exe, "--install-dir", "Z:" + install.replace("/", "\\")],
                                  env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        display = X.XOpenDisplay(display_name.encode())
        assert display, "cannot open the display " + display_name
        deadline = time.monotonic() + 120
        while not [s for s in viewable_windows(display) if s[0] > 200 and s[1] > 100]:
            if window.poll() is not None:
                print("the window ended with %d before it showed" % window.returncode)
                return 1
            if time.monotonic() > deadline:
                print("no window appeared within two minutes")
                return 1
            time.sleep(0.5)
        time.sleep(3)  # painted
        os.makedirs(os.path.dirname(os.path.abspath(picture)), exist_ok=True)
        screenshot(display, picture)
        print("window %s; picture in %s" % (viewable_windows(display), picture))
        X.XCloseDisplay(display)
        return 0
    finally:
        if window is not None:
            window.kill()
            window.wait()
            subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=prefix),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        xvfb.terminate()
        xvfb.wait()
        port.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
