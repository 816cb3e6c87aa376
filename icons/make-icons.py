#!/usr/bin/env python3
"""Draws the application icon and writes every icon file of icons/.

The mark (a rounded square with a large and a small spark) is drawn once at 1024 pixels with
ImageMagick's `convert` and scaled down; the ICO and ICNS containers are assembled here.
usage: icons/make-icons.py   (writes next to itself)
"""
import os
import struct
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def convert(*args):
    return subprocess.run(["convert", *args], check=True, capture_output=True).stdout


def draw_master(path):
    convert("-size", "1024x1024", "xc:none",
            "-fill", "#4f46e5", "-draw", "roundrectangle 64,64 959,959 200,200",
            "-fill", "white", "-draw", "polygon 512,212 572,452 812,512 572,572 512,812 452,572 212,512 452,452",
            "-fill", "#c7d2fe", "-draw", "polygon 760,190 778,252 840,270 778,288 760,350 742,288 680,270 742,252",
            path)


def png_at(master, size, path):
    # Stripped of dates and names so that the files only change when the drawing does.
    convert(master, "-filter", "Lanczos", "-resize", f"{size}x{size}", "-strip",
            "-define", "png:color-type=6", "-define", "png:bit-depth=8", path)
    with open(path, "rb") as f:
        return f.read()


def bmp_entry(png_path, size):
    """A 32-bit BMP icon image: header, BGRA rows bottom-up, then the 1-bit AND mask."""
    bgra = convert(png_path, "-depth", "8", "BGRA:-")
    rows = [bgra[y * size * 4:(y + 1) * size * 4] for y in range(size)]
    mask_stride = (size + 31) // 32 * 4
    mask_rows = []
    for row in rows:
        bits = bytearray(mask_stride)
        for x in range(size):
            if row[x * 4 + 3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask_rows.append(bytes(bits))
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, size * size * 4 + mask_stride * size,
                         0, 0, 0, 0)
    return header + b"".join(reversed(rows)) + b"".join(reversed(mask_rows))


def write_ico(path, images):
    """images: list of (size, bits, data)."""
    offset = 6 + 16 * len(images)
    head = struct.pack("<HHH", 0, 1, len(images))
    entries, blobs = b"", b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        blobs += data
        offset += len(data)
    with open(path, "wb") as f:
        f.write(head + entries + blobs)


def write_icns(path, chunks):
    """chunks: list of (four-character type, PNG data)."""
    body = b"".join(kind.encode() + struct.pack(">I", len(data) + 8) + data for kind, data in chunks)
    with open(path, "wb") as f:
        f.write(b"icns" + struct.pack(">I", len(body) + 8) + body)


def main():
    with tempfile.TemporaryDirectory() as tmp:
        master = os.path.join(tmp, "master.png")
        draw_master(master)
        pngs, paths = {}, {}
        for size in (16, 24, 32, 48, 64, 128, 256, 512):
            paths[size] = os.path.join(tmp, f"{size}.png")
            pngs[size] = png_at(master, size, paths[size])

        for name, size in (("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256)):
            with open(os.path.join(HERE, name), "wb") as f:
                f.write(pngs[size])
        ico = [(size, bmp_entry(paths[size], size)) for size in (16, 24, 32, 48, 64)] + [(256, pngs[256])]
        write_ico(os.path.join(HERE, "icon.ico"), ico)
        write_icns(os.path.join(HERE, "icon.icns"),
                   [("icp4", pngs[16]), ("icp5", pngs[32]), ("icp6", pngs[64]), ("ic07", pngs[128]),
                    ("ic08", pngs[256]), ("ic09", pngs[512]), ("ic11", pngs[32]), ("ic12", pngs[64]),
                    ("ic13", pngs[256]), ("ic14", pngs[512])])


if __name__ == "__main__":
    main()
