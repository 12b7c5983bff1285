#!/usr/bin/python3
"""The resources linked into the Windows programs, read back from the .exe.

    exe_resources.py [--loader WINE_RUN STAND_IN] PROJECT_VERSION PROGRAM=EXE...

PROGRAM is "window" or "console" (the expectations below), EXE the linked
program: norvex-updater.exe or a program linked with its .rc, and
norvex-update.exe. PROJECT_VERSION is CMake's (1.0.0); Windows shows it in
four parts (1.0.0.0).

A small PE reader of our own walks the .rsrc section as Windows' loader and
Explorer do (no pefile, no Windows tools) and checks, for each program:
  manifest  exactly one, ID 1 and one language; well-formed XML in the
            namespaces Windows reads (a setting in another one is ignored
            without a word): asInvoker without uiAccess, the five
            supportedOS identifiers, longPathAware; for the window also the
            DPI awareness (PerMonitorV2 and true/pm) and Common Controls 6
  version   VS_FIXEDFILEINFO's file and product version, an application for
            Windows NT; one string table, 040904E4, whose strings are
            code page 1252 text and name the program and the version; the
            translation 0409/1252 and nothing else
  icon      (window) icon group 1 first, with 16, 32, 48 and 256 pixels,
            each entry's RT_ICON present, as long as the group says, and a
            PNG or bitmap of the size the group gives

--loader: STAND_IN (tests/windows/window_resources.cpp, linked with the
window's resources) is started through WINE_RUN (scripts/windows/wine-run.sh)
and prints the window's settings as Wine's loader read them from its
manifest. A manifest the loader refuses leaves it none: Wine starts the
program anyway, where Windows would refuse to start it.
"""
import os
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24

ASM_V1 = "urn:schemas-microsoft-com:asm.v1"
ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
COMPAT = "urn:schemas-microsoft-com:compatibility.v1"
WS_2005 = "http://schemas.microsoft.com/SMI/2005/WindowsSettings"
WS_2016 = "http://schemas.microsoft.com/SMI/2016/WindowsSettings"

SUPPORTED_OS = {
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}",  # Vista
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  # 7
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  # 8
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  # 8.1
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  # 10 and 11
}
COMMON_CONTROLS_6 = {
    "type": "win32",
    "name": "Microsoft.Windows.Common-Controls",
    "version": "6.0.0.0",
    "processorArchitecture": "*",
    "publicKeyToken": "6595b64144ccf1df",
}

# What each program must carry; None: the setting must be absent.
PROGRAMS = {
    "window": {
        "file": "norvex-updater.exe",
        "dpiAwareness": "PerMonitorV2",
        "dpiAware": "true/pm",
        "commonControls6": True,
        "iconSizes": [16, 32, 48, 256],
    },
    "console": {
        "file": "norvex-update.exe",
        "dpiAwareness": None,
        "dpiAware": None,
        "commonControls6": False,
        "iconSizes": None,
    },
}

VOS_NT_WINDOWS32 = 0x00040004
VFT_APP = 1
VS_FF_DEBUG, VS_FF_PRERELEASE = 0x1, 0x2


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


# ---------------------------------------------------------------- PE reading

class PeFile:
    """The sections of a PE file and its resource tree:
    resources[type][name][language] = bytes, with numeric types, names and
    languages as ints and named ones as str."""

    def __init__(self, data):
        self.data = data
        check(data[:2] == b"MZ", "no MZ header")
        (pe_offset,) = struct.unpack_from("<I", data, 0x3C)
        check(data[pe_offset:pe_offset + 4] == b"PE\0\0", "no PE signature")
        coff = pe_offset + 4
        _machine, sections, _, _, _, optional_size, _ = struct.unpack_from("<HHIIIHH", data, coff)
        optional = coff + 20
        (magic,) = struct.unpack_from("<H", data, optional)
        check(magic in (0x10B, 0x20B), "unknown optional header magic %#x" % magic)
        directories = optional + (96 if magic == 0x10B else 112)
        (count,) = struct.unpack_from("<I", data, directories - 4)
        check(count > 2, "no resource data directory")
        self.rsrc_rva, self.rsrc_size = struct.unpack_from("<II", data, directories + 2 * 8)
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            name, vsize, va, raw_size, raw_ptr = struct.unpack_from("<8sIIII", data, table + 40 * i)
            self.sections.append((name.rstrip(b"\0").decode("ascii", "replace"),
                                  va, max(vsize, raw_size), raw_ptr, raw_size))
        check(self.rsrc_rva != 0 and self.rsrc_size != 0, "the program has no resources")
        self.rsrc = self.offset(self.rsrc_rva)
        self.resources = self._directory(0, 0)

    def offset(self, rva, length=0):
        """The file offset of RVA, whose LENGTH bytes must lie in one section."""
        for _name, va, size, raw_ptr, raw_size in self.sections:
            if va <= rva and rva + length <= va + size:
                check(rva - va + length <= raw_size, "RVA %#x beyond the section's data" % rva)
                return raw_ptr + rva - va
        raise Failure("RVA %#x lies in no section" % rva)

    def _directory(self, at, depth):
        check(depth < 3, "resource tree deeper than type, name, language")
        check(at + 16 <= self.rsrc_size, "resource directory outside .rsrc")
        named, numbered = struct.unpack_from("<HH", self.data, self.rsrc + at + 12)
        tree = {}
        for i in range(named + numbered):
            name, target = struct.unpack_from("<II", self.data, self.rsrc + at + 16 + 8 * i)
            if name & 0x80000000:
                (length,) = struct.unpack_from("<H", self.data, self.rsrc + (name & 0x7FFFFFFF))
                start = self.rsrc + (name & 0x7FFFFFFF) + 2
                key = self.data[start:start + 2 * length].decode("utf-16-le")
            else:
                key = name
            check(key not in tree, "resource %r twice in one directory" % (key,))
            if target & 0x80000000:
                check(depth < 2, "a directory where a language's data belongs")
                tree[key] = self._directory(target & 0x7FFFFFFF, depth + 1)
            else:
                check(depth == 2, "data where a directory belongs")
                rva, size, _codepage, _ = struct.unpack_from("<IIII", self.data, self.rsrc + target)
                start = self.offset(rva, size)
                tree[key] = self.data[start:start + size]
        return tree

    def one(self, type_id, name):
        """The data of resource NAME of TYPE_ID, which must have one language."""
        names = self.resources.get(type_id, {})
        check(name in names, "no resource %r of type %d (has %r)" % (name, type_id, sorted(names, key=str)))
        languages = names[name]
        check(len(languages) == 1, "resource %r of type %d in %d languages %r"
              % (name, type_id, len(languages), sorted(languages)))
        return next(iter(languages.values()))


# ----------------------------------------------------------------- manifest

def check_manifest(pe, expected, _version, report):
    manifests = pe.resources.get(RT_MANIFEST, {})
    check(list(manifests) == [1], "manifests %r: there must be exactly one, ID 1 (a second one, "
          "as a toolchain's default manifest, would make Windows pick one)" % sorted(manifests, key=str))
    text = pe.one(RT_MANIFEST, 1)
    # Not language-neutral: GNU ld drops a neutral manifest (a toolchain's
    # default one) in favour of another, so ours must be the other.
    language = next(iter(manifests[1]))
    check(language != 0, "the manifest is language-neutral")
    check(not text.startswith(b"\xef\xbb\xbf"), "the manifest starts with a byte order mark")
    root = ET.fromstring(text)
    check(root.tag == "{%s}assembly" % ASM_V1, "the manifest's root is %s" % root.tag)
    check(root.get("manifestVersion") == "1.0", "manifestVersion %r" % root.get("manifestVersion"))

    levels = root.findall("{%s}trustInfo/{%s}security/{%s}requestedPrivileges/{%s}requestedExecutionLevel"
                          % (ASM_V3, ASM_V3, ASM_V3, ASM_V3))
    check(len(levels) == 1, "%d requestedExecutionLevel elements" % len(levels))
    check(levels[0].get("level") == "asInvoker", "execution level %r" % levels[0].get("level"))
    check(levels[0].get("uiAccess") == "false", "uiAccess %r" % levels[0].get("uiAccess"))
    report("execution level asInvoker, uiAccess false")

    ids = [e.get("Id", "").lower() for e in
           root.findall("{%s}compatibility/{%s}application/{%s}supportedOS" % (COMPAT, COMPAT, COMPAT))]
    check(sorted(ids) == sorted(SUPPORTED_OS), "supportedOS %r, want Vista, 7, 8, 8.1 and 10: %r"
          % (ids, sorted(SUPPORTED_OS)))
    report("supportedOS: Vista, 7, 8, 8.1, 10")

    settings = root.findall("{%s}application/{%s}windowsSettings" % (ASM_V3, ASM_V3))
    check(len(settings) <= 1, "%d windowsSettings elements" % len(settings))

    def setting(namespace, name):
        found = settings[0].findall("{%s}%s" % (namespace, name)) if settings else []
        check(len(found) <= 1, "%s given %d times" % (name, len(found)))
        return found[0].text.strip() if found else None

    # A setting in a namespace Windows does not expect for it is ignored.
    if settings:
        for element in settings[0]:
            check(element.tag in ("{%s}dpiAware" % WS_2005, "{%s}dpiAwareness" % WS_2016,
                                  "{%s}longPathAware" % WS_2016),
                  "unexpected windowsSettings element %s" % element.tag)
    check(setting(WS_2016, "longPathAware") == "true", "longPathAware %r" % setting(WS_2016, "longPathAware"))
    report("longPathAware true")
    for namespace, name in ((WS_2016, "dpiAwareness"), (WS_2005, "dpiAware")):
        value = setting(namespace, name)
        check(value == expected[name], "%s %r, want %r" % (name, value, expected[name]))
        report("%s %s" % (name, value if value is not None else "absent"))

    dependencies = [e.attrib for e in root.findall(
        "{%s}dependency/{%s}dependentAssembly/{%s}assemblyIdentity" % (ASM_V1, ASM_V1, ASM_V1))]
    controls = [d for d in dependencies if d.get("name") == COMMON_CONTROLS_6["name"]]
    if expected["commonControls6"]:
        check(len(controls) == 1, "%d Common Controls dependencies" % len(controls))
        for key, value in COMMON_CONTROLS_6.items():
            check(controls[0].get(key) == value, "Common Controls %s %r, want %r"
                  % (key, controls[0].get(key), value))
        report("depends on Common Controls 6.0.0.0 (*, 6595b64144ccf1df)")
    else:
        check(not dependencies, "dependencies %r" % dependencies)
        report("no dependent assembly")


# ---------------------------------------------------------- version resource

def version_nodes(data, at=0):
    """One VS_VERSIONINFO-style node at AT: (key, type, value bytes, children)."""
    length, value_length, kind = struct.unpack_from("<HHH", data, at)
    check(length >= 6 and at + length <= len(data), "version node of length %d at %d" % (length, at))
    end = at + length
    key_start = at + 6
    key_end = key_start
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
        check(key_end < end, "version node key without its end")
    key = data[key_start:key_end].decode("utf-16-le")
    value_start = (key_end + 2 + 3) & ~3
    value_bytes = value_length * 2 if kind == 1 else value_length
    value = data[value_start:min(value_start + value_bytes, end)]
    children = []
    child = (value_start + value_bytes + 3) & ~3
    while child < end:
        node = version_nodes(data, child)
        children.append(node)
        child = (child + struct.unpack_from("<H", data, child)[0] + 3) & ~3
    return key, kind, value, children


def version_text(value):
    return value.decode("utf-16-le").split("\0", 1)[0]


def check_version(pe, expected, version, report):
    check(list(pe.resources.get(RT_VERSION, {})) == [1], "version resources %r, want ID 1 alone"
          % sorted(pe.resources.get(RT_VERSION, {}), key=str))
    key, _kind, fixed, children = version_nodes(pe.one(RT_VERSION, 1))
    check(key == "VS_VERSION_INFO", "version resource's key %r" % key)
    check(len(fixed) == 52, "VS_FIXEDFILEINFO of %d bytes" % len(fixed))
    (signature, _struct_version, file_ms, file_ls, product_ms, product_ls, flags_mask, flags,
     file_os, file_type, _subtype, _date_ms, _date_ls) = struct.unpack("<13I", fixed)
    check(signature == 0xFEEF04BD, "VS_FIXEDFILEINFO signature %#x" % signature)

    def dotted(ms, ls):
        return "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)

    check(dotted(file_ms, file_ls) == version,
          "FILEVERSION %s, want %s" % (dotted(file_ms, file_ls), version))
    check(dotted(product_ms, product_ls) == version,
          "PRODUCTVERSION %s, want %s" % (dotted(product_ms, product_ls), version))
    report("FILEVERSION and PRODUCTVERSION %s" % version)
    check(flags & flags_mask & (VS_FF_DEBUG | VS_FF_PRERELEASE) == 0, "FILEFLAGS %#x: a debug or "
          "prerelease build" % flags)
    check(file_os == VOS_NT_WINDOWS32 and file_type == VFT_APP,
          "FILEOS %#x, FILETYPE %d: want VOS_NT_WINDOWS32 and VFT_APP" % (file_os, file_type))

    blocks = {child[0]: child for child in children}
    check(sorted(blocks) == ["StringFileInfo", "VarFileInfo"] and len(children) == 2,
          "version blocks %r" % [child[0] for child in children])
    tables = blocks["StringFileInfo"][3]
    check([table[0] for table in tables] == ["040904E4"],
          "string tables %r, want 040904E4 alone" % [table[0] for table in tables])
    strings = {}
    for name, kind, value, _ in tables[0][3]:
        check(kind == 1, "string %s is not marked as text" % name)
        check(name not in strings, "string %s twice" % name)
        strings[name] = version_text(value)
    for name, text in sorted(strings.items()):
        try:
            encoded = text.encode("cp1252")
        except UnicodeEncodeError:
            raise Failure("%s %r does not fit code page 1252, which the table announces" % (name, text))
        # windres reads the .rc files, which are UTF-8, as code page 1252:
        # anything beyond ASCII typed into them arrives garbled ("Ã©" for "é").
        if not text.isascii():
            try:
                encoded.decode("utf-8")
                raise Failure("%s %r is UTF-8 read as code page 1252" % (name, text))
            except UnicodeDecodeError:
                pass
        check(text.strip() == text and text, "%s %r is empty or padded" % (name, text))
    want = {"FileVersion": version, "ProductVersion": version,
            "OriginalFilename": expected["file"], "InternalName": expected["file"][:-len(".exe")]}
    for name, value in want.items():
        check(strings.get(name) == value, "%s %r, want %r" % (name, strings.get(name), value))
    for name in ("CompanyName", "FileDescription", "ProductName"):
        check(name in strings, "no %s" % name)
    report("040904E4: " + ", ".join("%s %r" % item for item in sorted(strings.items())))

    variables = blocks["VarFileInfo"][3]
    check([var[0] for var in variables] == ["Translation"], "VarFileInfo %r" % [var[0] for var in variables])
    value = variables[0][2]
    check(len(value) % 4 == 0, "Translation of %d bytes" % len(value))
    pairs = [struct.unpack_from("<HH", value, i) for i in range(0, len(value), 4)]
    check(pairs == [(0x0409, 1252)], "Translation %r, want 0409/1252 alone"
          % ["%04x/%d" % pair for pair in pairs])
    report("Translation 0409/1252")


# --------------------------------------------------------------------- icon

def picture_size(data):
    """(width, height) of an icon's picture: a PNG, or a bitmap of colour and mask."""
    if data[:8] == b"\x89PNG\r\n\x1a\n":
        check(data[12:16] == b"IHDR", "a PNG without IHDR first")
        width, height, depth, colour = struct.unpack_from(">IIBB", data, 16)
        check((depth, colour) == (8, 6), "PNG of bit depth %d, colour type %d: want 8-bit RGBA"
              % (depth, colour))
        return width, height
    header, width, height = struct.unpack_from("<Iii", data, 0)
    check(header == 40, "an icon picture neither PNG nor BITMAPINFOHEADER")
    return width, height // 2


def check_icon(pe, expected, _version, report):
    groups = pe.resources.get(RT_GROUP_ICON, {})
    if expected["iconSizes"] is None:
        check(not groups, "icon groups %r" % sorted(groups, key=str))
        report("no icon")
        return
    # Explorer takes the first group: named ones sort before numbered ones.
    check(groups and all(isinstance(name, int) for name in groups) and min(groups) == 1,
          "icon groups %r: group 1 must come first" % sorted(groups, key=str))
    group = pe.one(RT_GROUP_ICON, 1)
    reserved, kind, count = struct.unpack_from("<HHH", group, 0)
    check((reserved, kind) == (0, 1) and len(group) == 6 + 14 * count,
          "icon group header %r for %d bytes" % ((reserved, kind, count), len(group)))
    sizes = []
    for i in range(count):
        width, height, _colours, _, planes, bits, length, icon_id = struct.unpack_from(
            "<BBBBHHIH", group, 6 + 14 * i)
        width, height = width or 256, height or 256
        picture = pe.one(RT_ICON, icon_id)
        check(len(picture) == length,
              "icon %d: %d bytes, the group says %d" % (icon_id, len(picture), length))
        check((planes, bits) == (1, 32), "icon %d: %d planes, %d bits" % (icon_id, planes, bits))
        check(picture_size(picture) == (width, height), "icon %d: a %r picture where the group says %r"
              % (icon_id, picture_size(picture), (width, height)))
        check(width == height, "icon %d is not square" % icon_id)
        sizes.append(width)
    check(sorted(sizes) == expected["iconSizes"],
          "icon sizes %r, want %r" % (sorted(sizes), expected["iconSizes"]))
    total = sum(len(pe.one(RT_ICON, i)) for i in pe.resources[RT_ICON])
    report("icon group 1: %s px, %d bytes" % (", ".join(map(str, sorted(sizes))), total))


# ------------------------------------------------------------- the loader

def check_loader(wine_run, stand_in, expected, report):
    env = dict(os.environ, PATH="/usr/bin:/bin:" + os.environ.get("PATH", ""))
    done = subprocess.run([wine_run, "--spool", stand_in, "--settings"], env=env, timeout=90,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    check(done.returncode == 0, "the stand-in ended with %d: %s"
          % (done.returncode, done.stderr.decode(errors="replace")))
    lines = done.stdout.decode("ascii").split()
    settings = dict(line.split("=", 1) for line in lines)
    want = {"dpiAwareness": expected["dpiAwareness"] or "", "dpiAware": expected["dpiAware"] or "",
            "longPathAware": "true"}
    check(settings == want, "the loader read %r from the manifest, want %r" % (settings, want))
    report("the loader reads " + ", ".join("%s %s" % item for item in sorted(settings.items())))


def report(line):
    print("  ok  " + line)


def main(argv):
    loader = None
    if len(argv) > 3 and argv[1] == "--loader":
        loader = argv[2:4]
        argv = argv[:1] + argv[4:]
    if len(argv) < 3 or any("=" not in arg for arg in argv[2:]):
        sys.exit(__doc__)
    parts = argv[1].split(".")
    version = ".".join(parts + ["0"] * (4 - len(parts)))
    failed = 0
    for arg in argv[2:]:
        program, path = arg.split("=", 1)
        expected = PROGRAMS[program]
        print("%s (%s):" % (program, path))
        try:
            with open(path, "rb") as f:
                pe = PeFile(f.read())
        except (Failure, OSError, struct.error) as e:
            print("  FAIL %s" % e)
            failed += 1
            continue
        for part in (check_manifest, check_version, check_icon):
            try:
                part(pe, expected, version, report)
            except (Failure, ET.ParseError, struct.error, UnicodeDecodeError) as e:
                print("  FAIL %s: %s" % (part.__name__, e))
                failed += 1
    if loader:
        print("window's stand-in under Wine (%s):" % loader[1])
        try:
            check_loader(loader[0], loader[1], PROGRAMS["window"], report)
        except (Failure, subprocess.TimeoutExpired, UnicodeDecodeError, ValueError) as e:
            print("  FAIL %s" % e)
            failed += 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
