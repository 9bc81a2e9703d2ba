#!/usr/bin/env bash
# The host modules against their hosts' own work on a 12-megapixel photo
# (PNG, JPEG, TIFF), medians of interleaved runs, with peak memory:
#   libvips: vips qova_saturation against vips copy with the same save
#     options, and against libvips' own LCh route (colourspace to LCh,
#     chroma times 1.3, back to sRGB) in one pipeline, qova_saturation run
#     the same way beside it (bench/vips_pipeline.py);
#   GEGL: qova:saturation against gegl:saturation through the gegl command.
#   bench/plugins_vs_hosts.sh [BUILD_DIR] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-5}
scripts/setup time > /dev/null
work=${QOVA_BENCH_DIR:-$build/bench-files}
mkdir -p "$work"
[ -s "$work/photo12.png" ] || "$build/bench/make_test_image" data/sample.jpg "$work/photo12.png" 4000 3000
[ -s "$work/photo12-q90.jpg" ] || "$build/bin/qova" saturation --strength 0 --quality 90 "$work/photo12.png" -o "$work/photo12-q90.jpg"
[ -s "$work/photo12.tif" ] || "$build/bin/qova" saturation --strength 0 "$work/photo12.png" -o "$work/photo12.tif"
export VIPSHOME=$PWD/$build/plugins/vips/lib
GEGL_PATH=$PWD/$build/plugins/gegl/lib/gegl-0.4:$(pkg-config --variable=libdir gegl-0.4)/gegl-0.4
export GEGL_PATH

. bench/interleaved.sh
pipeline=(/usr/bin/python3 bench/vips_pipeline.py)
cases=()
for f in png:png jpg:jpg[Q=90] tif:tif; do
  ext=${f%%:*} out=${f#*:}
  in=$work/photo12.$ext
  [ "$ext" = jpg ] && in=$work/photo12-q90.jpg
  cases+=(
    "vips copy $ext|vips copy $in $work/vcopy.$out"
    "vips qova_saturation $ext|vips qova_saturation $in $work/vqova.$out 30"
    "pipeline qova $ext|${pipeline[*]} qova $in $work/pqova.$out"
    "pipeline lch $ext|${pipeline[*]} lch $in $work/plch.$out"
  )
done
cases+=(
  "gegl qova:saturation|gegl $work/photo12.png -o $work/gqova.png -- qova:saturation strength=30"
  "gegl gegl:saturation|gegl $work/photo12.png -o $work/ggegl.png -- gegl:saturation scale=1.3"
)
run_interleaved "$runs"

echo "12-megapixel photo, medians of $runs interleaved runs ($(machine)):"
case_table 28
echo "Ratios:"
for ext in png jpg tif; do
  echo "  $ext: qova_saturation / vips copy $(ratio "vips qova_saturation $ext" "vips copy $ext" 2);" \
    "qova / LCh route in one pipeline $(ratio "pipeline qova $ext" "pipeline lch $ext" 2)"
done
echo "  GEGL: qova:saturation / gegl:saturation: time $(ratio "gegl qova:saturation" "gegl gegl:saturation" 2)," \
  "memory $(awk -v a="$(mem "gegl qova:saturation")" -v b="$(mem "gegl gegl:saturation")" 'BEGIN {printf "%.2f", a / b}')"
