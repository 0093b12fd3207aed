#!/usr/bin/env python3
"""Writes "Generic CMYK Profile.icc": a plain CMYK output profile made here.

CMYK is read as the naive complement of sRGB (r = (1-c)(1-k), ...), so the
profile stands in where a document asks for a CMYK profile and no press
characterisation is known. ICC v2, A2B0 and B2A0 as 16-bit tables to Lab.
Run: python3 make_cmyk_profile.py > "Generic CMYK Profile.icc"
"""
import struct
import sys

D50 = (0.9642, 1.0, 0.8249)
M = ((0.4360747, 0.3850649, 0.1430804),
     (0.2225045, 0.7168786, 0.0606169),
     (0.0139322, 0.0971045, 0.7141733))


def inverse(m):
    (a, b, c), (d, e, f), (g, h, i) = m
    det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g)
    return ((( e * i - f * h) / det, -(b * i - c * h) / det, ( b * f - c * e) / det),
            (-(d * i - f * g) / det, ( a * i - c * g) / det, -(a * f - c * d) / det),
            (( d * h - e * g) / det, -(a * h - b * g) / det, ( a * e - b * d) / det))


MI = inverse(M)


def lin(v):
    return v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4


def gam(v):
    v = min(max(v, 0.0), 1.0)
    return v * 12.92 if v <= 0.0031308 else 1.055 * v ** (1 / 2.4) - 0.055


def f(t):
    return t ** (1 / 3) if t > 216 / 24389 else (24389 / 27 * t + 16) / 116


def finv(t):
    return t ** 3 if t ** 3 > 216 / 24389 else (116 * t - 16) / (24389 / 27)


def cmyk_to_lab(c, m, y, k):
    rgb = [lin((1 - v) * (1 - k)) for v in (c, m, y)]
    xyz = [sum(M[r][i] * rgb[i] for i in range(3)) for r in range(3)]
    fx, fy, fz = (f(xyz[i] / D50[i]) for i in range(3))
    return 116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)


def lab_to_cmyk(L, a, b):
    fy = (L + 16) / 116
    xyz = [finv(fy + a / 500) * D50[0], finv(fy) * D50[1], finv(fy - b / 200) * D50[2]]
    r, g, bl = (gam(sum(MI[row][i] * xyz[i] for i in range(3))) for row in range(3))
    k = 1 - max(r, g, bl)
    if k >= 1:
        return 0.0, 0.0, 0.0, 1.0
    return (1 - r - k) / (1 - k), (1 - g - k) / (1 - k), (1 - bl - k) / (1 - k), k


def u16(v):
    return max(0, min(65535, int(round(v))))


def enc_lab(L, a, b):
    return u16(L * 652.80), u16((a + 128) * 256), u16((b + 128) * 256)


def lut16(inputs, outputs, grid, fn):
    out = bytearray(b'mft2' + bytes(4) + bytes([inputs, outputs, grid, 0]))
    for r in range(3):
        for c in range(3):
            out += struct.pack('>i', 65536 if r == c else 0)
    out += struct.pack('>HH', 2, 2)
    out += struct.pack('>HH', 0, 65535) * inputs
    total = grid ** inputs
    for n in range(total):
        idx, rest = [], n
        for _ in range(inputs):
            idx.append(rest % grid)
            rest //= grid
        idx.reverse()  # the first input varies slowest
        values = fn([i / (grid - 1) for i in idx])
        out += struct.pack('>' + 'H' * outputs, *values)
    out += struct.pack('>HH', 0, 65535) * outputs
    return bytes(out)


def a2b(v):
    return enc_lab(*cmyk_to_lab(*v))


def b2a(v):
    L = v[0] * 65535 / 652.80
    a = v[1] * 65535 / 256 - 128
    b = v[2] * 65535 / 256 - 128
    return [u16(x * 65535) for x in lab_to_cmyk(min(L, 100.0), a, b)]


def desc(text):
    t = text.encode('ascii') + b'\0'
    return b'desc' + bytes(4) + struct.pack('>I', len(t)) + t + bytes(4) + bytes(4) + bytes(2) + bytes(1) + bytes(67)


def xyz(v):
    return b'XYZ ' + bytes(4) + b''.join(struct.pack('>i', int(round(x * 65536))) for x in v)


def text(t):
    return b'text' + bytes(4) + t.encode('ascii') + b'\0'


def main():
    tags = [(b'desc', desc('Generic CMYK Profile')),
            (b'cprt', text('No copyright, use freely')),
            (b'wtpt', xyz(D50)),
            (b'A2B0', lut16(4, 3, 9, a2b)),
            (b'B2A0', lut16(3, 4, 17, b2a))]
    offset = 128 + 4 + 12 * len(tags)
    table, data = bytearray(struct.pack('>I', len(tags))), bytearray()
    for sig, body in tags:
        while (offset + len(data)) % 4:
            data += b'\0'
        table += sig + struct.pack('>II', offset + len(data), len(body))
        data += body
    while len(data) % 4:
        data += b'\0'
    size = 128 + len(table) + len(data)
    header = struct.pack('>I4sI4s4s4s6H4s4sI4s4sQI', size, b'\0\0\0\0', 0x02100000, b'prtr', b'CMYK',
                         b'Lab ', 2026, 1, 1, 0, 0, 0, b'acsp', b'\0\0\0\0', 0, b'\0\0\0\0', b'\0\0\0\0', 0, 0)
    header += xyz(D50)[8:] + bytes(4)
    header += bytes(128 - len(header))
    sys.stdout.buffer.write(header + table + data)


main()
