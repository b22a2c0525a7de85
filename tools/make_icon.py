#!/usr/bin/env python3
"""Draws the program's icon (a database drum on a blue tile with a green tick)
and writes it as a .ico with 48x48 and 32x32 images of 32-bit colour."""
import struct
import sys


def inside_round_rect(x, y, s, r):
    lo, hi = r, s - r
    cx = min(max(x, lo), hi)
    cy = min(max(y, lo), hi)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def sample(u, v):
    """Colour (r, g, b, a) at unit coordinates u, v in [0, 1)."""
    if not inside_round_rect(u, v, 1.0, 0.18):
        return (0, 0, 0, 0)
    # tile: blue gradient
    t = v
    col = (int(30 + 20 * t), int(110 - 40 * t), int(200 - 40 * t), 255)
    # drum: three stacked discs
    cx, w = 0.45, 0.27
    top, bottom, eh = 0.22, 0.72, 0.08
    dx = (u - cx) / w
    if abs(dx) <= 1.0:
        half = eh * (1 - dx * dx) ** 0.5
        if top <= v <= bottom or abs(v - top) <= half or abs(v - bottom) <= half:
            if v <= bottom + half and v >= top - half:
                col = (235, 242, 250, 255)
                for band in (top, top + (bottom - top) / 2, bottom):
                    if abs(v - (band + half)) < 0.025 and band != top:
                        col = (120, 160, 210, 255)
                if abs(v - top) <= half and v < top + half - 0.02:
                    col = (200, 220, 245, 255)
    # tick in a green disc, lower right
    gx, gy, gr = 0.72, 0.72, 0.2
    if (u - gx) ** 2 + (v - gy) ** 2 <= gr * gr:
        col = (40, 170, 70, 255)
        # tick: two strokes
        def near(ax, ay, bx, by, width):
            vx, vy = bx - ax, by - ay
            t2 = max(0.0, min(1.0, ((u - ax) * vx + (v - ay) * vy) / (vx * vx + vy * vy)))
            px, py = ax + t2 * vx, ay + t2 * vy
            return (u - px) ** 2 + (v - py) ** 2 <= width * width
        if near(0.63, 0.72, 0.70, 0.79, 0.035) or near(0.70, 0.79, 0.82, 0.64, 0.035):
            col = (255, 255, 255, 255)
    return col


def render(size, ss=4):
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(ss):
                for sx in range(ss):
                    r, g, b, a = sample((x + (sx + 0.5) / ss) / size, (y + (sy + 0.5) / ss) / size)
                    acc[0] += r * a; acc[1] += g * a; acc[2] += b * a; acc[3] += a
            n = ss * ss
            a = acc[3] / n
            if acc[3]:
                px = (acc[0] / acc[3], acc[1] / acc[3], acc[2] / acc[3], a)
            else:
                px = (0, 0, 0, 0)
            row.append(tuple(int(round(c)) for c in px))
        rows.append(row)
    return rows


def dib(size):
    px = render(size)
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    body = bytearray()
    for row in reversed(px):  # bottom-up
        for r, g, b, a in row:
            body += bytes((b, g, r, a))
    mask_row = ((size + 31) // 32) * 4
    mask = bytes(mask_row * size)  # alpha does the work; AND mask all visible
    return header + bytes(body) + mask


def main(out):
    images = [(48, dib(48)), (32, dib(32))]
    data = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, blob in images:
        data += struct.pack('<BBBBHHII', size, size, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
    for _, blob in images:
        data += blob
    with open(out, 'wb') as f:
        f.write(data)


if __name__ == '__main__':
    main(sys.argv[1])
