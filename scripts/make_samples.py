#!/usr/bin/env python3
"""Writes the sample labels that scripts/demo.sh prints.

  samples/label.png   62 x 29 mm at 300 dpi, 8-bit gray, with its resolution
  samples/label.pdf   the same label as vector graphics and text

Both show a frame, a title, a gray ramp (to see the halftoning) and a row of
bars. Usage: scripts/make_samples.py [--check]  (--check: exit 1 when the
committed files differ from what this script writes).
"""

import struct
import sys
import zlib
from pathlib import Path

TOP = Path(__file__).resolve().parent.parent
SAMPLES = TOP / "samples"

DPI = 300
WIDTH_MM, LENGTH_MM = 62, 29
WIDTH = round(WIDTH_MM / 25.4 * DPI)    # 732 dots across the roll
HEIGHT = round(LENGTH_MM / 25.4 * DPI)  # 343 lines along it

# A 5 x 7 font for the letters the labels use; "#" is ink.
FONT = {
    "V": ["#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."],
    "E": ["#####", "#....", "#....", "####.", "#....", "#....", "#####"],
    "L": ["#....", "#....", "#....", "#....", "#....", "#....", "#####"],
    "M": ["#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"],
    "O": [".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."],
    "R": ["####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"],
    "A": [".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"],
    "S": [".####", "#....", "#....", ".###.", "....#", "....#", "####."],
    "P": ["####.", "#...#", "#...#", "####.", "#....", "#....", "#...."],
    "B": ["####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."],
    " ": ["....."] * 7,
}


def label_pixels():
    """Gray values of the PNG label, rows of bytes; 255 is white (no ink)."""
    img = [bytearray([255] * WIDTH) for _ in range(HEIGHT)]

    def fill(x0, y0, x1, y1, value):
        for y in range(max(0, y0), min(HEIGHT, y1)):
            row = img[y]
            for x in range(max(0, x0), min(WIDTH, x1)):
                row[x] = value

    # Frame, 6 dots thick, 12 dots in from the edges.
    fill(12, 12, WIDTH - 12, 18, 0)
    fill(12, HEIGHT - 18, WIDTH - 12, HEIGHT - 12, 0)
    fill(12, 12, 18, HEIGHT - 12, 0)
    fill(WIDTH - 18, 12, WIDTH - 12, HEIGHT - 12, 0)

    def text(s, x, y, scale):
        for ch in s:
            for r, line in enumerate(FONT[ch]):
                for c, cell in enumerate(line):
                    if cell == "#":
                        fill(x + c * scale, y + r * scale, x + (c + 1) * scale,
                             y + (r + 1) * scale, 0)
            x += 6 * scale

    text("VELMORA", 48, 40, 14)
    text("SAMPLE LABEL", 48, 160, 5)
    # Gray ramp from white to black.
    for x in range(48, WIDTH - 48):
        value = 255 - round(255 * (x - 48) / (WIDTH - 97))
        fill(x, 220, x + 1, 262, value)
    # Bars of varying width.
    x = 48
    widths = [3, 6, 3, 9, 3, 3, 6, 12, 3, 6, 9, 3, 3, 6, 3, 12, 6, 3, 9, 3]
    for i, w in enumerate(widths * 8):
        if x + w > WIDTH - 48:
            break
        if i % 2 == 0:
            fill(x, 280, x + w, 318, 0)
        x += w
    return img


def png_bytes(rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\x00" + bytes(r) for r in rows)
    per_metre = round(DPI / 0.0254)
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 0, 0, 0, 0))
            + chunk(b"pHYs", struct.pack(">IIB", per_metre, per_metre, 1))
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def pdf_bytes():
    w = round(WIDTH_MM / 25.4 * 72, 2)
    h = round(LENGTH_MM / 25.4 * 72, 2)
    ops = ["q", "2 w", f"4 4 {w - 8:.2f} {h - 8:.2f} re S"]
    ops += ["BT", "/F1 26 Tf", f"12 {h - 36:.2f} Td", "(VELMORA) Tj", "ET"]
    ops += ["BT", "/F1 9 Tf", f"12 {h - 50:.2f} Td", "(SAMPLE LABEL) Tj", "ET"]
    steps = 32
    ramp = w - 24
    for i in range(steps):
        gray = 1 - i / (steps - 1)
        ops.append(f"{gray:.3f} g {12 + ramp * i / steps:.2f} 18 {ramp / steps + 0.05:.2f} 9 re f")
    ops.append("0 g")
    x = 12.0
    for i, bw in enumerate([0.7, 1.4, 0.7, 2.1, 0.7, 0.7, 1.4, 2.8] * 20):
        if x + bw > w - 12:
            break
        if i % 2 == 0:
            ops.append(f"{x:.2f} 6 {bw:.2f} 9 re f")
        x += bw
    ops.append("Q")
    content = "\n".join(ops).encode("ascii")

    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        (f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {w} {h}] "
         f"/Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>").encode("ascii"),
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold >>",
        b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
    ]
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for number, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1,
                                                                                xref)
    return bytes(out)


def main():
    files = {SAMPLES / "label.png": png_bytes(label_pixels()), SAMPLES / "label.pdf": pdf_bytes()}
    if "--check" in sys.argv[1:]:
        stale = [p for p, data in files.items() if not p.exists() or p.read_bytes() != data]
        for p in stale:
            print(f"{p.relative_to(TOP)} differs from what {Path(__file__).name} writes")
        return 1 if stale else 0
    SAMPLES.mkdir(exist_ok=True)
    for path, data in files.items():
        path.write_bytes(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
