#!/usr/bin/env bash
# Peak memory (resident, /usr/bin/time's %M) of one qova run per format: the
# 12-megapixel photo in and out as PNG, JPEG, TIFF, WebP, HEIC and AVIF, and
# a 100-megapixel PNG; all cores and one thread; the median of RUNS runs.
#   bench/peak_memory.sh [BUILD_DIR] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-3}
scripts/setup time > /dev/null
qova=$build/bin/qova
work=${QOVA_BENCH_DIR:-$build/bench-files}
mkdir -p "$work"
[ -s "$work/photo12.png" ] || "$build/bench/make_test_image" data/sample.jpg "$work/photo12.png" 4000 3000
[ -s "$work/photo100.png" ] || "$build/bench/make_test_image" data/sample.jpg "$work/photo100.png" 10000 10000
for f in jpg tif webp heic avif; do
  [ -s "$work/photo12.$f" ] || "$qova" saturation --strength 0 --quality 90 "$work/photo12.png" -o "$work/photo12.$f"
done
. bench/interleaved.sh
peak() {  # MiB of the median run
  for _ in $(seq "$runs"); do /usr/bin/time -f "%M" "$@" 2>&1 >/dev/null | tail -n 1; done | median |
    awk '{printf "%.1f", $1 / 1024}'
}
echo "| input | all cores, MiB | one thread, MiB |"
echo "|---|---|---|"
for input in photo12.png photo12.jpg photo12.tif photo12.webp photo12.heic photo12.avif photo100.png; do
  out=$work/peak-out.${input##*.}
  all=$(peak "$qova" saturation --strength 30 "$work/$input" -o "$out")
  one=$(peak "$qova" saturation --strength 30 -j 1 "$work/$input" -o "$out")
  echo "| $input | $all | $one |"
done
echo "(qova saturation --strength 30, each file to its own format; $(machine))"
