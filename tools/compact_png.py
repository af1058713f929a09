#!/usr/bin/env python3
"""Stores the knob film strips and their shadows as 256-colour PNGs with alpha.

A 2x film strip is 128 frames of smooth shading; as 32-bit PNG it takes megabytes. Reduced to a
palette without dithering it looks the same and is about a tenth of the size. Needs Debian's
python3-pil (built with libimagequant). Usage: compact_png.py FILE.png...
"""
import os
import sys

from PIL import Image


def compact(path):
    before = os.path.getsize(path)
    image = Image.open(path).convert("RGBA")
    palette = image.quantize(colors=256, method=Image.Quantize.LIBIMAGEQUANT, dither=Image.Dither.NONE)
    palette.save(path, optimize=True)
    print(f"{os.path.basename(path)}: {before} -> {os.path.getsize(path)} bytes")


if __name__ == "__main__":
    for name in sys.argv[1:]:
        compact(name)
