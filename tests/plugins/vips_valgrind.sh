#!/usr/bin/env bash
# The libvips module under valgrind, as vips itself runs it: each operation on
# the sample photo, and refused arguments, with no memory error or leak of
# the module's (valgrind exits 99 on any).
#   vips_valgrind.sh SAMPLE SUPPRESSIONS
set -uo pipefail
sample=$1 suppressions=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
memcheck=(valgrind --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite -q
          --suppressions="$suppressions")
failed=0
expect() {  # STATUS vips ARGS...
  local want=$1; shift
  "${memcheck[@]}" vips "$@" 2> "$scratch/err"
  local got=$?
  if [ "$got" != "$want" ]; then
    echo "vips $*: exit status $got, not $want"; cat "$scratch/err"; failed=1
  fi
}
expect 0 qova_saturation "$sample" "$scratch/s.png" 30
expect 0 qova_hue --poles "30 210.5" "$sample" "$scratch/h.png" 40
expect 0 qova_bandpass "$sample" "$scratch/b.png" 520 60
expect 1 qova_hue --poles "30 400" "$sample" "$scratch/x.png" 10
expect 1 qova_bandpass "$sample" "$scratch/x.png" 520 0
exit $failed
