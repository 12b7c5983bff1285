#!/usr/bin/python3
"""Writes the benchmark's archive: about 1 GiB of mixed update content.

Many small text files (deflated), medium files (half text deflated, half
random data stored), and a few large ones of both kinds -- the shapes an
update of the product actually has: program folders full of small resource
files, some libraries, a few big databases. The content is made from fixed
seeds, so every run of this script writes the same archive.

usage: make_mixed_archive.py ARCHIVE
"""

import os
import random
import sys
import zipfile

MIB = 1024 * 1024
WHEN = (2024, 5, 20, 10, 30, 0)

WORDS = ("update archive version folder price quota entry quantity project rate "
         "labour material machine subtotal measure concrete steel formwork total "
         "section item unit code note 清单 定额 造价 版本 材料 人工 机械 合计").split()


def text_pool(rng):
    lines = []
    for n in range(20000):
        words = rng.choices(WORDS, k=rng.randint(4, 14))
        lines.append(("%05d %s %d.%02d\n" % (n, " ".join(words), rng.randint(0, 99999),
                                               rng.randint(0, 99))).encode())
    return lines


def text(rng, pool, size):
    out = bytearray()
    while len(out) < size:
        out += b"".join(rng.choices(pool, k=4096))
    return bytes(out[:size])


def add(archive, name, method, chunks):
    info = zipfile.ZipInfo(name, WHEN)
    info.compress_type = method
    info.external_attr = 0o100644 << 16
    with archive.open(info, "w") as entry:
        for chunk in chunks:
            entry.write(chunk)


def main():
    target = sys.argv[1]
    rng = random.Random(20240520)
    pool = text_pool(rng)
    partial = target + ".part"
    with zipfile.ZipFile(partial, "w", compresslevel=6) as archive:
        # 24,000 small text files in 240 folders, 512 B to 16 KiB each.
        for folder in range(240):
            for n in range(100):
                size = rng.randint(512, 16 * 1024)
                add(archive, "Res/d%03d/f%05d.txt" % (folder, folder * 100 + n),
                    zipfile.ZIP_DEFLATED, [text(rng, pool, size)])
        # 160 medium files, 512 KiB to 2 MiB: text deflated, random data stored.
        for n in range(160):
            size = rng.randint(512 * 1024, 2 * MIB)
            if n % 2 == 0:
                add(archive, "Lib/m%03d.dat" % n, zipfile.ZIP_DEFLATED, [text(rng, pool, size)])
            else:
                add(archive, "Lib/m%03d.bin" % n, zipfile.ZIP_STORED, [rng.randbytes(size)])
        # Large files written in 8 MiB pieces: three text, two random.
        for n in range(3):
            add(archive, "Data/large%d.db" % n, zipfile.ZIP_DEFLATED,
                (text(rng, pool, 8 * MIB) for _ in range(16)))
        for n in range(2):
            add(archive, "Data/packed%d.bin" % n, zipfile.ZIP_STORED,
                (rng.randbytes(8 * MIB) for _ in range(16)))
    os.replace(partial, target)


if __name__ == "__main__":
    main()
