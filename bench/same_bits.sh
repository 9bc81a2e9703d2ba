#!/usr/bin/env bash
# Which results are the same bits where: every 8-bit colour through nine
# operations (saturation, hue, five band filters) by the in-memory core, run
#   native:   this machine, the C library's fastest maths (FMA and AVX2 code
#             paths of acos, cos and pow where the processor has them);
#   no-fma:   this machine with those paths turned off
#             (GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA), what an older
#             x86-64 or some virtual machines run;
#   aarch64:  cross-built with Debian's g++-aarch64-linux-gnu, run under
#             qemu-aarch64-static.
# Prints, for each operation and each run against native, how many of the
# 16,777,216 colours differ and by how much at most.
#   bench/same_bits.sh [WORKDIR]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
work=${1:-$(mktemp -d)}
mkdir -p "$work"
scripts/setup g++-aarch64-linux-gnu libc6-dev-arm64-cross qemu-user-static

# The core alone, with the project's flags; the aarch64 build statically linked.
cmake -S . -B "$work/build-native" -DCMAKE_BUILD_TYPE=Release -DQOVA_BUILD_TOOLS=OFF -DQOVA_BUILD_TESTS=OFF \
  > /dev/null
cmake --build "$work/build-native" -j"$(nproc)" --target qova_same_bits > /dev/null
cmake -S . -B "$work/build-aarch64" -DCMAKE_BUILD_TYPE=Release -DQOVA_BUILD_TOOLS=OFF -DQOVA_BUILD_TESTS=OFF \
  -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR=aarch64 -DCMAKE_C_COMPILER=aarch64-linux-gnu-gcc \
  -DCMAKE_CXX_COMPILER=aarch64-linux-gnu-g++ -DCMAKE_EXE_LINKER_FLAGS=-static > /dev/null
cmake --build "$work/build-aarch64" -j"$(nproc)" --target qova_same_bits > /dev/null

table=$root/data/cie_table.txt
mkdir -p "$work/native" "$work/no-fma" "$work/aarch64"
"$work/build-native/bench/qova_same_bits" "$table" "$work/native" > /dev/null
GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA "$work/build-native/bench/qova_same_bits" "$table" "$work/no-fma" > /dev/null
qemu-aarch64-static "$work/build-aarch64/bench/qova_same_bits" "$table" "$work/aarch64" > /dev/null

/usr/bin/python3 - "$work" <<'PY'
import os
import sys

import numpy as np

work = sys.argv[1]
print(f"{'operation':28} {'run':9} {'colours differing':>18} {'most apart':>11}")
for name in sorted(os.listdir(os.path.join(work, "native"))):
    base = np.fromfile(os.path.join(work, "native", name), np.uint8).reshape(-1, 3).astype(np.int16)
    for run in ("no-fma", "aarch64"):
        other = np.fromfile(os.path.join(work, run, name), np.uint8).reshape(-1, 3).astype(np.int16)
        apart = np.abs(other - base).max(axis=1)
        print(f"{name[:-4]:28} {run:9} {int((apart > 0).sum()):18,} {int(apart.max()):11}")
PY
[ -n "${1:-}" ] || rm -rf "$work"
