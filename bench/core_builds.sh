#!/usr/bin/env bash
# The in-memory call's small calls in two builds, side by side in one run:
# bench/core_bench's chunk and strip shapes, the builds' runs interleaved,
# medians of their rates and the second build's against the first's.
#   bench/core_builds.sh BASELINE_BUILD BUILD [ROUNDS] [FILTER]
# e.g. a worktree of an earlier commit built in Release as the baseline.
set -euo pipefail
base=$1
build=$2
rounds=${3:-5}
filter=${4:-'strip-1/|chunk-128x1|chunk-64x1'}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for ((r = 0; r < rounds; ++r)); do
  for side in base build; do
    dir=${!side}
    (cd "$dir/bench" && ./qova_core_bench --benchmark_filter="$filter" --benchmark_out_format=json \
      --benchmark_out="$work/$side-$r.json" > /dev/null 2>&1)
  done
done
echo "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $rounds interleaved rounds:"
/usr/bin/python3 - "$work" "$rounds" <<'PYTHON'
import json, statistics, sys
work, rounds = sys.argv[1], int(sys.argv[2])
rates = {}
for side in ("base", "build"):
    for r in range(rounds):
        for b in json.load(open(f"{work}/{side}-{r}.json"))["benchmarks"]:
            rates.setdefault(b["name"].replace("/real_time", ""), {}).setdefault(side, []).append(b["items_per_second"])
print(f"  {'call':32} {'baseline Mpx/s':>15} {'build Mpx/s':>12} {'build / baseline':>17}")
ratios = []
for name, sides in rates.items():
    old, new = statistics.median(sides["base"]) / 1e6, statistics.median(sides["build"]) / 1e6
    ratios.append(new / old)
    print(f"  {name:32} {old:15.1f} {new:12.1f} {new / old:17.3f}")
print(f"  median of the ratios: {statistics.median(ratios):.3f} (range {min(ratios):.3f} .. {max(ratios):.3f})")
PYTHON
