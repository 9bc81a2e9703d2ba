#!/usr/bin/python3
"""How far a LUT made by `qova lut` lies from the exact operation, over every
8-bit colour: a 4096 x 4096 PNG holding each of the 16.7 million colours
once goes through the tool (the exact result), and through each LUT as the
hosts apply it: ffmpeg's lut3d (trilinear and tetrahedral) for .cube files
of 17, 33 and 65 points, ImageMagick's -hald-clut for Hald CLUTs. Prints,
per operation and LUT, the mean error of a sample in 8-bit levels, the 99th
percentile and the largest error of a pixel (its worst channel), and the
share of pixels within one level.

    bench/lut_error.py [BUILD_DIR]
"""

import os
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
QOVA = os.path.join(BUILD, "bin", "qova")
CONVERT = "/usr/bin/convert"  # ImageMagick's own, whatever else is on PATH

OPERATIONS = [
    ("saturation +30%", ["saturation", "--strength", "30"]),
    ("hue +40% to 0/120/240", ["hue", "--strength", "40"]),
    ("hue +40% to 30/210.5", ["hue", "--strength", "40", "--poles", "30,210.5"]),
    ("bandpass 520 nm, 60 nm", ["bandpass", "--centre", "520", "--bandwidth", "60"]),
]


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)


def every_colour(path):
    i = np.arange(1 << 24, dtype=np.uint32)
    rgb = np.stack([i & 255, (i >> 8) & 255, i >> 16], axis=-1).astype(np.uint8).reshape(4096, 4096, 3)
    Image.fromarray(rgb).save(path, compress_level=1)


def pixels(path):
    return np.asarray(Image.open(path).convert("RGB"), dtype=np.int16)


def errors(exact, got):
    diff = np.abs(exact - got)
    worst = diff.max(axis=-1).ravel()
    return diff.mean(), np.percentile(worst, 99), worst.max(), (worst <= 1).mean() * 100


def main():
    print(f"{open('/proc/cpuinfo').read().split('model name')[1].split(':')[1].splitlines()[0].strip()}; "
          f"every 8-bit colour; errors in 8-bit levels")
    print(f"{'operation':24} {'LUT':28} {'mean':>6} {'p99':>5} {'max':>5} {'<= 1 level':>11}")
    with tempfile.TemporaryDirectory() as work:
        colours = os.path.join(work, "colours.png")
        every_colour(colours)
        for name, op in OPERATIONS:
            exact_file = os.path.join(work, "exact.png")
            run(QOVA, *op, colours, "-o", exact_file)
            exact = pixels(exact_file)
            for size in (17, 33, 65):
                cube = os.path.join(work, "look.cube")
                run(QOVA, "lut", *op, "--size", str(size), "-o", cube)
                for interp in ("trilinear", "tetrahedral"):
                    out = os.path.join(work, "lut.png")
                    run("ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", colours, "-vf",
                        f"lut3d=file={cube}:interp={interp}", "-pix_fmt", "rgb24", out)
                    print(f"{name:24} {f'.cube {size}, ffmpeg {interp}':28} "
                          "{:6.3f} {:5.0f} {:5.0f} {:10.2f}%".format(*errors(exact, pixels(out))))
            for level in (8, 12, 16):
                hald = os.path.join(work, "hald.png")
                run(QOVA, "lut", *op, "--level", str(level), "-o", hald)
                out = os.path.join(work, "hald-out.png")
                run(CONVERT, colours, hald, "-hald-clut", "-depth", "8", out)
                print(f"{name:24} {f'Hald {level}, ImageMagick':28} "
                      "{:6.3f} {:5.0f} {:5.0f} {:10.2f}%".format(*errors(exact, pixels(out))))


if __name__ == "__main__":
    main()
