#!/usr/bin/env python3
"""Reference data for the icon tests, made at build time.

  make_icon_data.py OUTDIR PNG...

Writes OUTDIR/<name>.rgba for each 8-bit RGBA PNG (rows top first, no
padding), decoded here with zlib alone so that the expected pixels come from
neither Windows nor Wine. Also writes two icons that have no alpha channel,
in the RT_ICON image form (header, colour bits, AND mask), with their
expected pixels and an .rc that carries them as icon groups 200 and 201:

  200  24-bit colour with a mask: the mask alone says what is transparent
  201  monochrome: no colour bitmap, black and white from the XOR mask
"""
import os
import struct
import sys
import zlib


def decode_png(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour != 6 or interlace != 0:
        raise ValueError("only 8-bit RGBA, non-interlaced PNG images are icon images here")
    raw = zlib.decompress(idat)
    stride = width * 4
    rows, previous, pos = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[pos], bytearray(raw[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        for i in range(stride):
            left = line[i - 4] if i >= 4 else 0
            up = previous[i]
            up_left = previous[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - up_left
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - up_left)
                pred = left if pa <= pb and pa <= pc else (up if pb <= pc else up_left)
                line[i] = (line[i] + pred) & 0xFF
            elif kind != 0:
                raise ValueError("bad PNG filter")
        rows.append(bytes(line))
        previous = line
    return width, height, b"".join(rows)


def mask_rows(size, transparent):
    """1-bit rows, bottom row first, each padded to 32 bits."""
    stride = (size + 31) // 32 * 4
    out = b""
    for y in reversed(range(size)):
        row = bytearray(stride)
        for x in range(size):
            if transparent(x, y):
                row[x // 8] |= 0x80 >> (x % 8)
        out += bytes(row)
    return out


def bitmap_header(size, bits, colours):
    # The height counts the colour image and the AND mask together.
    return struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bits, 0, 0, 0, 0, colours, 0)


def colour_icon(size):
    """Opaque except for a transparent border and a transparent diagonal."""
    def transparent(x, y):
        return x == 0 or y == 0 or x == size - 1 or y == size - 1 or x == y

    def colour(x, y):
        return (x * 255 // (size - 1), y * 255 // (size - 1), 0x40)

    pixels, expected = b"", bytearray()
    for y in reversed(range(size)):
        for x in range(size):
            r, g, b = colour(x, y)
            pixels += bytes((b, g, r))  # rows of 24-bit pixels are 4-byte aligned already for size % 4 == 0
    for y in range(size):
        for x in range(size):
            r, g, b = colour(x, y)
            expected += bytes((r, g, b, 0 if transparent(x, y) else 255))
    image = bitmap_header(size, 24, 0) + pixels + mask_rows(size, transparent)
    return image, bytes(expected), 24


def mono_icon(size):
    """White square in the middle, black ring, transparent corners."""
    def transparent(x, y):
        return (x < 4 or x >= size - 4) and (y < 4 or y >= size - 4)

    def white(x, y):
        return size // 4 <= x < size * 3 // 4 and size // 4 <= y < size * 3 // 4

    palette = bytes((0, 0, 0, 0, 255, 255, 255, 0))
    xor = mask_rows(size, lambda x, y: white(x, y) and not transparent(x, y))
    expected = bytearray()
    for y in range(size):
        for x in range(size):
            level = 255 if white(x, y) and not transparent(x, y) else 0
            expected += bytes((level, level, level, 0 if transparent(x, y) else 255))
    image = bitmap_header(size, 1, 2) + palette + xor + mask_rows(size, transparent)
    return image, bytes(expected), 1


def main():
    outdir, pngs = sys.argv[1], sys.argv[2:]
    os.makedirs(outdir, exist_ok=True)
    for path in pngs:
        with open(path, "rb") as f:
            width, height, rgba = decode_png(f.read())
        name = os.path.splitext(os.path.basename(path))[0]
        if width != height or str(width) != name:
            raise SystemExit(f"{path}: a {width}x{height} image; expected {name}x{name}")
        with open(os.path.join(outdir, f"icon-{name}.rgba"), "wb") as f:
            f.write(rgba)

    size = 32
    rc = ["// Made by make_icon_data.py.", "LANGUAGE 0x09, 0x01"]
    for group, image_id, make in ((200, 100, colour_icon), (201, 101, mono_icon)):
        image, expected, bits = make(size)
        stem = f"test-icon-{group}"
        with open(os.path.join(outdir, stem + ".bin"), "wb") as f:
            f.write(image)
        with open(os.path.join(outdir, stem + ".rgba"), "wb") as f:
            f.write(expected)
        dimension = size | size << 8
        colours = 2 if bits == 1 else 0
        rc.append(f'{image_id} 3 "{os.path.join(outdir, stem + ".bin")}"')
        rc.append(f"{group} 14\nBEGIN\n  0, 1, 1, {dimension}, {colours}, 1, {bits}, {len(image)}L, {image_id}\nEND")
    with open(os.path.join(outdir, "test-icons.rc"), "w") as f:
        f.write("\n".join(rc) + "\n")


if __name__ == "__main__":
    main()
