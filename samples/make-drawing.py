#!/usr/bin/env python3
"""Draws the bundled sample: an A-size sheet (11 x 8.5 in) at 200 dpi with a
border, a title block, a flange in two views with centre lines, hatching
and dimension lines.  Writes a PBM (P4) to standard output; the CALS file
is made from it by the tool:

    python3 samples/make-drawing.py > /tmp/drawing.pbm
    cals convert --dpi 200 /tmp/drawing.pbm samples/drawing.cal
"""
import math
import sys

W, H = 2200, 1700
pels = bytearray(W * H)


def dot(x, y, t=1):
    for dy in range(t):
        for dx in range(t):
            xx, yy = int(x) + dx, int(y) + dy
            if 0 <= xx < W and 0 <= yy < H:
                pels[yy * W + xx] = 1


def line(x0, y0, x1, y1, t=1, dash=0):
    n = int(max(abs(x1 - x0), abs(y1 - y0))) + 1
    for i in range(n):
        if dash and (i // dash) % 4 == 3:
            continue
        dot(x0 + (x1 - x0) * i / n, y0 + (y1 - y0) * i / n, t)


def rect(x0, y0, x1, y1, t=1):
    line(x0, y0, x1, y0, t)
    line(x1, y0, x1, y1, t)
    line(x1, y1, x0, y1, t)
    line(x0, y1, x0, y0, t)


def circle(cx, cy, r, t=1, dash=0):
    n = int(2 * math.pi * r) + 1
    for i in range(n):
        if dash and (i // dash) % 4 == 3:
            continue
        a = 2 * math.pi * i / n
        dot(cx + r * math.cos(a), cy + r * math.sin(a), t)


def arrow(x, y, dx):
    for i in range(18):
        line(x + dx * i, y - i // 3, x + dx * i, y + i // 3)


# Sheet border and title block.
rect(40, 40, W - 40, H - 40, 4)
rect(W - 760, H - 300, W - 40, H - 40, 3)
for y in (H - 235, H - 170, H - 105):
    line(W - 760, y, W - 40, y, 2)
line(W - 400, H - 300, W - 400, H - 40, 2)

# Front view of a flange: rings, bolt circle, centre lines.
cx, cy = 620, 700
for r, t in ((420, 4), (300, 3), (120, 4)):
    circle(cx, cy, r, t)
circle(cx, cy, 360, 1, dash=12)
for k in range(6):
    a = math.pi * k / 3
    circle(cx + 360 * math.cos(a), cy + 360 * math.sin(a), 30, 3)
line(cx - 470, cy, cx + 470, cy, 1, dash=16)
line(cx, cy - 470, cx, cy + 470, 1, dash=16)

# Side view, in section, hatched.
x0, x1 = 1300, 1420
rect(x0, cy - 420, x1, cy + 420, 4)
rect(x1, cy - 300, x1 + 220, cy + 300, 4)
for s in range(-900, 900, 24):
    for x in range(x0, x1 + 220):
        y = cy + s + (x - x0)
        inside = (x0 < x < x1 and abs(y - cy) < 420) or (x1 < x < x1 + 220 and abs(y - cy) < 300)
        if inside and abs(y - cy) > 120:
            dot(x, y)
line(x0 - 60, cy, x1 + 280, cy, 1, dash=16)

# Dimension of the outer diameter.
y = cy + 520
line(cx - 420, y, cx + 420, y, 2)
arrow(cx - 420, y, 1)
arrow(cx + 420, y, -1)
line(cx - 420, cy + 20, cx - 420, y + 30, 1)
line(cx + 420, cy + 20, cx + 420, y + 30, 1)

# Lettering stand-ins in the title block: short strokes.
seed = 1
for row in range(4):
    for col in range(40):
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
        x = W - 740 + col * 17
        yb = H - 285 + row * 65
        h = 20 + seed % 20
        line(x, yb + 40 - h, x, yb + 40, 2)
        if seed & 4:
            line(x, yb + 40 - h, x + 10, yb + 40 - h, 2)

out = sys.stdout.buffer
out.write(b"P4\n%d %d\n" % (W, H))
row_bytes = (W + 7) // 8
for y in range(H):
    row = bytearray(row_bytes)
    base = y * W
    for x in range(W):
        if pels[base + x]:
            row[x >> 3] |= 0x80 >> (x & 7)
    out.write(row)
