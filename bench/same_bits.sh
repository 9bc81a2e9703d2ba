#!/usr/bin/env bash
# Which results are the same bits where: every 8-bit colour through nine
# operations (saturation, hue, five band filters) by the in-memory core, run
#   native:      this machine, the best vector instructions it has, the C
#                library's fastest maths (FMA and AVX2 code paths of acos,
#                cos and pow where the processor has them);
#   native-X:    this machine with the kernels of each other instruction set
#                compiled in (SSE4, AVX2, ... and plain C++);
#   no-fma:      this machine with the C library's FMA and AVX2 paths off
#                (GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA), what an older
#                x86-64 or some virtual machines run;
#   aarch64-X:   cross-built with Debian's g++-aarch64-linux-gnu, run under
#                qemu-aarch64-static, with each instruction set (NEON, SVE,
#                SVE2) qemu offers;
#   wasm:        WebAssembly built by Debian's emscripten (SIMD128 kernels,
#                the maths of its C library, musl), run by Node.
# Prints, for each operation and each run against native, how many of the
# 16,777,216 colours differ and by how much at most.
#   bench/same_bits.sh [WORKDIR]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
work=${1:-$(mktemp -d)}
mkdir -p "$work"
# The aarch64 build links Debian's arm64 Highway: the architecture is added once.
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo dpkg --add-architecture arm64
  $sudo apt-get update -qq
fi
scripts/setup g++-aarch64-linux-gnu libc6-dev-arm64-cross qemu-user-static libhwy-dev:arm64 emscripten nodejs

# The core alone, with the project's flags.
cmake -S . -B "$work/build-native" -DCMAKE_BUILD_TYPE=Release -DQOVA_BUILD_TOOLS=OFF -DQOVA_BUILD_TESTS=OFF \
  > /dev/null
cmake --build "$work/build-native" -j"$(nproc)" --target qova_same_bits > /dev/null
PKG_CONFIG_LIBDIR=/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig \
  cmake -S . -B "$work/build-aarch64" -DCMAKE_BUILD_TYPE=Release -DQOVA_BUILD_TOOLS=OFF -DQOVA_BUILD_TESTS=OFF \
  -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR=aarch64 -DCMAKE_C_COMPILER=aarch64-linux-gnu-gcc \
  -DCMAKE_CXX_COMPILER=aarch64-linux-gnu-g++ > /dev/null
cmake --build "$work/build-aarch64" -j"$(nproc)" --target qova_same_bits > /dev/null
export NODE_PATH=/usr/share/nodejs
emcmake cmake -S . -B "$work/build-wasm" -DCMAKE_BUILD_TYPE=Release -DQOVA_BUILD_TOOLS=OFF -DQOVA_BUILD_TESTS=OFF \
  > /dev/null
cmake --build "$work/build-wasm" -j"$(nproc)" --target qova_same_bits > /dev/null

table=$root/data/cie_table.txt
native=$work/build-native/bench/qova_same_bits
arm=(qemu-aarch64-static "$work/build-aarch64/bench/qova_same_bits")
runs=()
run() {  # NAME COMMAND...
  mkdir -p "$work/$1"
  "${@:2}" "$table" "$work/$1" > /dev/null
  runs+=("$1")
}
run native "$native"
best=$("$native" --targets | head -n 1)
for target in $("$native" --targets | tail -n +2); do run "native-$target" "$native" --target "$target"; done
GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA run no-fma "$native"
for target in $("${arm[@]}" --targets); do run "aarch64-$target" "${arm[@]}" --target "$target"; done
run wasm node "$work/build-wasm/bench/qova_same_bits.js"
echo "native: $best kernels, $(grep -m 1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"

/usr/bin/python3 - "$work" "${runs[@]:1}" <<'PY'
import os
import sys

import numpy as np

work, runs = sys.argv[1], sys.argv[2:]
print(f"{'operation':28} {'run':15} {'colours differing':>18} {'most apart':>11}")
for name in sorted(os.listdir(os.path.join(work, "native"))):
    base = np.fromfile(os.path.join(work, "native", name), np.uint8).reshape(-1, 3).astype(np.int16)
    for run in runs:
        other = np.fromfile(os.path.join(work, run, name), np.uint8).reshape(-1, 3).astype(np.int16)
        apart = np.abs(other - base).max(axis=1)
        print(f"{name[:-4]:28} {run:15} {int((apart > 0).sum()):18,} {int(apart.max()):11}")
PY
[ -n "${1:-}" ] || rm -rf "$work"
