#!/usr/bin/env bash
# A recursive run over a tree of 500 small images (the sample photo scaled to
# 320 x 240, as JPEG, in 20 folders of 25) against the same files named on
# the command line into one folder, on all cores: medians of interleaved
# runs, and the time per file.
#   bench/tree_vs_files.sh [BUILD_DIR] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-5}
scripts/setup time > /dev/null
qova=$(cd "$build" && pwd)/bin/qova
work=${QOVA_BENCH_DIR:-$build/bench-files}/tree
mkdir -p "$work"
if [ ! -s "$work/small.jpg" ]; then
  "$build/bench/make_test_image" data/sample.jpg "$work/small.png" 320 240
  "$qova" saturation --strength 0 --quality 90 "$work/small.png" -o "$work/small.jpg"
fi
if [ ! -d "$work/in" ]; then
  for f in $(seq 0 19); do
    mkdir -p "$work/in/folder$f"
    for i in $(seq 0 24); do cp "$work/small.jpg" "$work/in/folder$f/image$i-$f.jpg"; done
  done
fi
mkdir -p "$work/out-tree" "$work/out-files"
# The same 500 files named one by one; their names differ, so one folder holds them.
find "$work/in" -name '*.jpg' | sort > "$work/list.txt"
cat > "$work/files.sh" <<SCRIPT
#!/bin/sh
xargs -a "$work/list.txt" -d '\n' "$qova" hue --strength 30 -o "$work/out-files"
SCRIPT
chmod +x "$work/files.sh"
. bench/interleaved.sh
cases=(
  "tree (-r)|$qova hue --strength 30 -r $work/in -o $work/out-tree"
  "files named|$work/files.sh"
)
run_interleaved "$runs"
echo "500 images of 320 x 240, medians of $runs interleaved runs ($(machine)):"
for c in "${cases[@]}"; do
  name=${c%%|*}
  awk -v n="$name" -v t="$(med "$name")" 'BEGIN {printf "  %-12s %6.2f s, %5.2f ms a file\n", n, t, t * 2}'
done
echo "  tree / files named: $(ratio "tree (-r)" "files named" 2)"
