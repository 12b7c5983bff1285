#!/usr/bin/python3
"""Checks a release key list at configure time.

    check_release_keys.py "KEY,KEY,..."

Each key is the base64 of 32 bytes that must be the canonical encoding of a
point on Ed25519 not of small order: with a small-order key a forged
signature verifies. A list that is not blank must name at least one key.
Prints what is wrong and exits 1; exits 0 when the list is usable (blank
included: a build without keys).
"""
import base64
import binascii
import sys

P = 2 ** 255 - 19
D = -121665 * pow(121666, P - 2, P) % P


def decode(key):
    """The point (x, y) the 32 bytes encode canonically, or None."""
    if len(key) != 32:
        return None
    y = int.from_bytes(key, "little")
    sign, y = y >> 255, y & ((1 << 255) - 1)
    if y >= P:
        return None
    xx = (y * y - 1) * pow(D * y * y + 1, P - 2, P) % P
    if xx == 0:
        return None if sign else (0, y)
    x = pow(xx, (P + 3) // 8, P)
    if (x * x - xx) % P:
        x = x * pow(2, (P - 1) // 4, P) % P
    if (x * x - xx) % P:
        return None
    if x & 1 != sign:
        x = P - x
    return x, y


def add(a, b):
    (x1, y1), (x2, y2) = a, b
    t = D * x1 * x2 * y1 * y2 % P
    return ((x1 * y2 + x2 * y1) * pow(1 + t, P - 2, P) % P,
            (y1 * y2 + x1 * x2) * pow(1 - t, P - 2, P) % P)


def problem(text):
    """What is wrong with one key, or None."""
    try:
        key = base64.b64decode(text, validate=True)
    except (binascii.Error, ValueError):
        return "not base64"
    if len(key) != 32:
        return "not 32 bytes"
    point = decode(key)
    if point is None:
        return "not the canonical encoding of a point on Ed25519"
    for _ in range(3):
        point = add(point, point)
    if point == (0, 1):
        return "a point of small order"
    return None


def main():
    listed = sys.argv[1] if len(sys.argv) > 1 else ""
    keys = [k.strip() for k in listed.split(",") if k.strip()]
    failed = False
    for key in keys:
        why = problem(key)
        if why:
            print("release key %s: %s" % (key, why))
            failed = True
    if listed.strip() and not keys:
        print('the release key list "%s" names no key' % listed)
        failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
