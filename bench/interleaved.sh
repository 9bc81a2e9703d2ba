# shellcheck shell=bash
# Sourced by the benchmark scripts: commands timed in interleaved rounds, so
# that a machine's slow spell falls on every command alike.
#   cases=("name|command args" ...); run_interleaved ROUNDS
#   med NAME: the median seconds; mem NAME: the median peak KiB;
#   ratio A B [DECIMALS]: med A / med B;
#   case_table WIDTH: each case's median time and peak memory, a line each;
#   machine: "2 cores, AMD EPYC", where the figures came from.

# "seconds kilobytes" of one run: the wall clock to the microsecond from the
# shell (/usr/bin/time gives hundredths, a tenth of a 0.1 s run), the peak
# from /usr/bin/time.
measure() {
  local start end peak
  start=$EPOCHREALTIME
  peak=$(/usr/bin/time -f "%M" "$@" 2>&1 >/dev/null | tail -n 1)
  end=$EPOCHREALTIME
  awk -v s="${start/,/.}" -v e="${end/,/.}" -v m="$peak" 'BEGIN {printf "%.4f %s\n", e - s, m}'
}
median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

declare -A times memory
# shellcheck disable=SC2154  # cases: the sourcing script's
run_interleaved() {
  local c name t m
  for _ in $(seq "$1"); do
    for c in "${cases[@]}"; do
      name=${c%%|*}
      # shellcheck disable=SC2086  # the command's words split as written
      read -r t m < <(measure ${c#*|})
      times[$name]+="$t "
      memory[$name]+="$m "
    done
  done
}
# shellcheck disable=SC2086
med() { printf '%s\n' ${times[$1]} | median; }
# shellcheck disable=SC2086
mem() { printf '%s\n' ${memory[$1]} | median; }
ratio() { awk -v a="$(med "$1")" -v b="$(med "$2")" -v p="${3:-3}" 'BEGIN {printf "%.*f", p, a / b}'; }
# shellcheck disable=SC2154
case_table() {
  local c name
  printf "  %-${1}s %8s s  %7s MiB peak\n" command time memory
  for c in "${cases[@]}"; do
    name=${c%%|*}
    printf "  %-${1}s %8s s  %7s MiB peak\n" "$name" "$(med "$name")" "$(($(mem "$name") / 1024))"
  done
}
machine() { echo "$(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs)"; }
