#!/usr/bin/env bash
# Installs the build tree into a scratch prefix and builds the consumer
# programs against it, then runs them and the installed tool.
set -euo pipefail
build=$1 source=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cmake --install "$build" --prefix "$scratch/prefix" > /dev/null
export PKG_CONFIG_PATH="$scratch/prefix/lib/pkgconfig"
cmake -S "$source/tests/consumer" -B "$scratch/consumer" -DCMAKE_PREFIX_PATH="$scratch/prefix" > /dev/null
cmake --build "$scratch/consumer" > /dev/null
"$scratch/consumer/with_reference_host"
"$scratch/consumer/with_own_host"
# With pkg-config alone, exactly as the docs write it: C with its own host,
# C++ and C with the reference host.
cc "$source/tests/consumer/with_own_host.c" -o "$scratch/pc_own_host" $(pkg-config --cflags --libs qova)
"$scratch/pc_own_host"
c++ -std=c++17 "$source/tests/consumer/with_reference_host.cpp" -o "$scratch/pc_reference_host" \
  $(pkg-config --cflags --libs qova-host)
"$scratch/pc_reference_host"
gcc "$source/tests/consumer/with_reference_host.c" -o "$scratch/pc_reference_host_c" \
  $(pkg-config --cflags --libs qova-host)
"$scratch/pc_reference_host_c" > /dev/null
# The installed tool finds its table and sample under the prefix.
cd "$scratch" && "$scratch/prefix/bin/qova" demo "$scratch/demo" > /dev/null
test -s "$scratch/demo/contact-sheet.png"
# man finds the manual page under the prefix.
test "$(MANPATH="$scratch/prefix/share/man" man -w qova)" = "$scratch/prefix/share/man/man1/qova.1"
page=$(MANPATH="$scratch/prefix/share/man" MANWIDTH=200 man qova 2> /dev/null)
[[ "$page" == *"qova - saturation, hue polarisation and a wavelength band filter"* ]]
# The host modules, where their hosts find them under the prefix, each with
# the table it was installed with (the band filter reads it).
setting() { grep "^$1:" "$build/CMakeCache.txt" | cut -d= -f2; }
if [ "$(setting QOVA_VIPS)" = ON ]; then
  VIPSHOME="$scratch/prefix/lib" vips qova_bandpass "$source/data/sample.jpg" "$scratch/vips.png" 520 60
  test -s "$scratch/vips.png"
fi
if [ "$(setting QOVA_GEGL)" = ON ]; then
  GEGL_PATH="$scratch/prefix/$(setting QOVA_GEGL_MODULE_DIR):$(pkg-config --variable=libdir gegl-0.4)/gegl-0.4" \
    gegl "$source/data/sample.jpg" -- qova:bandpass centre=520 bandwidth=60 png-save path="$scratch/gegl.png" 2> "$scratch/gegl.err"
  test -s "$scratch/gegl.png" && ! test -s "$scratch/gegl.err"
fi
if [ "$(setting QOVA_FREI0R)" = ON ]; then
  FREI0R_PATH="$scratch/prefix/$(setting QOVA_FREI0R_DIR)" ffmpeg -nostdin -loglevel error -i "$source/data/sample.jpg" \
    -vf 'format=rgba,frei0r=qova_bandpass:0.440252|0.145729' "$scratch/frei0r.png" 2> "$scratch/frei0r.err"
  test -s "$scratch/frei0r.png" && ! test -s "$scratch/frei0r.err"
fi
echo "installed tree works"
