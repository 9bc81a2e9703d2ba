#!/usr/bin/env bash
# The frei0r filters in ffmpeg at 1920x1080 against ffmpeg's own colour
# filters and frei0r's own saturat0r, on raw RGBA frames of the sample photo
# (no decoding, -f null: no encoding): frames per second, medians of
# interleaved runs, a pass-through beside them. Saturation +30% each way
# (qova strength 30, ffmpeg's hue and eq saturation 1.3, saturat0r 1.3 / 8);
# hue +40% toward 0, 120 and 240 degrees.
#   bench/frei0r_vs_ffmpeg.sh [BUILD_DIR] [RUNS] [FRAMES]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-5}
frames=${3:-240}
scripts/setup time frei0r-plugins > /dev/null
work=${QOVA_BENCH_DIR:-$build/bench-files}
mkdir -p "$work"
[ -s "$work/photo1080.png" ] || "$build/bench/make_test_image" data/sample.jpg "$work/photo1080.png" 1920 1080
# 24 frames on disk, read round and round.
[ -s "$work/photo1080.rgba" ] || ffmpeg -nostdin -loglevel error -y -loop 1 -i "$work/photo1080.png" -frames:v 24 \
  -pix_fmt rgba -f rawvideo "$work/photo1080.rgba"
export FREI0R_PATH=$PWD/$build/plugins/frei0r/lib:/usr/lib/frei0r-1
. bench/interleaved.sh

loops=$(((frames + 23) / 24 - 1))
frames=$(((loops + 1) * 24))
input="-nostdin -loglevel error -stream_loop $loops -f rawvideo -pix_fmt rgba -s 1920x1080 -i $work/photo1080.rgba"
cases=(
  "pass-through|ffmpeg $input -vf null -f null -"
  "qova_saturation|ffmpeg $input -vf frei0r=qova_saturation:0.65 -f null -"
  "saturat0r|ffmpeg $input -vf frei0r=saturat0r:0.1625 -f null -"
  "ffmpeg hue s=1.3|ffmpeg $input -vf hue=s=1.3 -f null -"
  "ffmpeg eq saturation=1.3|ffmpeg $input -vf eq=saturation=1.3 -f null -"
  "qova_hue|ffmpeg $input -vf frei0r=qova_hue:0.7 -f null -"
)
run_interleaved "$runs"

echo "1920x1080 RGBA, $frames frames, medians of $runs interleaved runs ($(machine)):"
printf '  %-26s %9s %9s\n' filter "frames/s" "s"
for c in "${cases[@]}"; do
  name=${c%%|*}
  printf '  %-26s %9.1f %9s\n' "$name" "$(awk -v f="$frames" -v t="$(med "$name")" 'BEGIN {print f / t}')" "$(med "$name")"
done
echo "  qova_saturation / saturat0r time: $(ratio qova_saturation saturat0r 2)"
