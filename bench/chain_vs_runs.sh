#!/usr/bin/env bash
# A chain of two operations in one pass against one operation alone and
# against the two run one after another (the first's output the second's
# input), on the 12-megapixel photo as a quality-90 JPEG and as PNG: medians
# of interleaved runs.
#   bench/chain_vs_runs.sh [BUILD_DIR] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-7}
scripts/setup time > /dev/null
qova=$PWD/$build/bin/qova
work=${QOVA_BENCH_DIR:-$build/bench-files}
mkdir -p "$work"
[ -s "$work/photo12.png" ] || "$build/bench/make_test_image" data/sample.jpg "$work/photo12.png" 4000 3000
[ -s "$work/photo12-q90.jpg" ] || "$qova" saturation --strength 0 --quality 90 "$work/photo12.png" -o "$work/photo12-q90.jpg"
. bench/interleaved.sh

saturation=(saturation --strength 20)
hue=(hue --strength 30 --poles "30,210.5")
for ext in jpg png; do
  in=$work/photo12.$ext
  [ "$ext" = jpg ] && in=$work/photo12-q90.jpg
  # The two runs, as a user would type them, in one script that time measures.
  cat > "$work/two-runs-$ext.sh" <<SCRIPT
#!/bin/sh
set -e
"$qova" ${saturation[*]} --quality 90 "$in" -o "$work/chain-first.$ext"
"$qova" ${hue[*]} --quality 90 "$work/chain-first.$ext" -o "$work/chain-two.$ext"
SCRIPT
  chmod +x "$work/two-runs-$ext.sh"
  cases+=(
    "saturation $ext|$qova ${saturation[*]} --quality 90 $in -o $work/chain-sat.$ext"
    "hue $ext|$qova ${hue[*]} --quality 90 $in -o $work/chain-hue.$ext"
    "chain $ext|$qova ${saturation[*]} + ${hue[*]} --quality 90 $in -o $work/chain-both.$ext"
    "two runs $ext|$work/two-runs-$ext.sh"
  )
done
run_interleaved "$runs"

echo "12-megapixel photo, medians of $runs interleaved runs ($(machine)):"
printf '  %-22s %8s s\n' command time
for c in "${cases[@]}"; do
  name=${c%%|*}
  printf '  %-22s %8s s\n' "$name" "$(med "$name")"
done
echo "Ratios (saturation +20% then hue +30% toward 30 and 210.5 degrees):"
for ext in jpg png; do
  echo "  $ext: chain / hue alone $(ratio "chain $ext" "hue $ext" 2); chain / saturation alone" \
    "$(ratio "chain $ext" "saturation $ext" 2); two runs / hue alone $(ratio "two runs $ext" "hue $ext" 2)"
done
