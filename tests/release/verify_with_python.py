#!/usr/bin/python3
"""Verifies a release with an implementation of Ed25519 and SHA-256 other
than the one the release tool uses (Python's cryptography package).

    verify_with_python.py RELEASE_DIR PUBLIC_KEY_BASE64

Exits 0 when VelmoraCostVersion.ini.sig is a valid signature of the manifest's
bytes and each FilesHash entry matches its archive; prints why otherwise.
"""
import base64
import configparser
import hashlib
import os
import sys

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey


def main():
    release, key_text = sys.argv[1], sys.argv[2]
    manifest_path = os.path.join(release, "VelmoraCostVersion.ini")
    manifest = open(manifest_path, "rb").read()
    signature = base64.b64decode(open(manifest_path + ".sig", "rb").read().strip(), validate=True)
    key = Ed25519PublicKey.from_public_bytes(base64.b64decode(key_text, validate=True))
    try:
        key.verify(signature, manifest)
    except InvalidSignature:
        print("signature does not verify")
        return 1
    ini = configparser.ConfigParser(interpolation=None)
    ini.optionxform = str
    ini.read_string(manifest.decode("utf-8-sig"))
    for name, listed in ini["FilesList"].items():
        size, digest = ini["FilesHash"][name].split(" ")
        data = open(os.path.join(release, listed.replace("\\", "/")), "rb").read()
        if len(data) != int(size) or hashlib.sha256(data).hexdigest() != digest:
            print("archive %s does not match its FilesHash entry" % listed)
            return 1
    print("release verified: %d archives" % len(ini["FilesList"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
