#!/usr/bin/python3
"""qova.read against the tool's own decode of the same file (build/bench/
decode_file: the reader opened as the tool opens it, every row read in
bands), on the 12-megapixel photo as a quality-90 JPEG and as HEIC, each
timed inside its own process, medians of interleaved rounds. qova.read adds
what holding the image costs: the array's pages and the samples narrowed to
the file's depth.

    PYTHONPATH=build/python bench/read_vs_decode.py [BUILD_DIR] [ROUNDS]
"""

import os
import statistics
import subprocess
import sys
import time

import qova

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 7
WORK = os.environ.get("QOVA_BENCH_DIR", os.path.join(BUILD, "bench-files"))


def photo(ext):
    """The bench's 12-megapixel photo in `ext`, made as the other scripts make it."""
    path = os.path.join(WORK, f"photo12.{ext}")
    if not os.path.exists(path):
        os.makedirs(WORK, exist_ok=True)
        png = os.path.join(WORK, "photo12.png")
        if not os.path.exists(png):
            subprocess.run([os.path.join(BUILD, "bench", "make_test_image"), os.path.join(ROOT, "data", "sample.jpg"),
                            png, "4000", "3000"], check=True)
        subprocess.run([os.path.join(BUILD, "bin", "qova"), "saturation", "--strength", "0", "--quality", "90", png,
                        "-o", path], check=True)
    return path


def decode(path):
    done = subprocess.run([os.path.join(BUILD, "bench", "decode_file"), path], check=True, capture_output=True,
                          text=True)
    return float(done.stdout)


def read(path):
    started = time.perf_counter()
    qova.read(path)
    return time.perf_counter() - started


cpu = next((line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo") if line.startswith("model name")), "?")
print(f"12-megapixel photo, medians of {ROUNDS} interleaved rounds ({os.cpu_count()} cores, {cpu}):")
print("| file | tool's decode | qova.read | ratio |")
print("|---|---|---|---|")
for ext in ("jpg", "heic"):
    path = photo(ext)
    read(path)  # the first call loads the codec libraries
    times = {"decode": [], "read": []}
    for _ in range(ROUNDS):
        times["decode"].append(decode(path))
        times["read"].append(read(path))
    d, r = statistics.median(times["decode"]), statistics.median(times["read"])
    print(f"| {ext.upper()} | {d:.3f} s | {r:.3f} s | {r / d:.2f} |")
