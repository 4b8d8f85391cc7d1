#!/usr/bin/env bash
# Measures the driver against raw I/O, and the cals tool against the other
# CALS converters in Debian, on deterministic drawings made here.  Prints
# one table.  Usage: bench/compare.sh [RUNS]   (RUNS >= 5, default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}

bash scripts/install-deps.sh
need=()
for p in gdal-bin graphicsmagick imagemagick hyperfine time; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  echo "compare: installing ${need[*]}"
  sudo=(); [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_BUILD_BENCH=ON -DQEL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" >/dev/null

echo "== driver against raw I/O (medians of 10 repetitions, interleaved)"
"$build/bench/driver_bench" --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
  --benchmark_out="$build/driver_bench.json" --benchmark_out_format=json >/dev/null
python3 bench/compare.py --driver-json "$build/driver_bench.json"

echo "== cals against the other converters ($runs runs each, medians)"
python3 bench/compare.py --build "$build" --runs "$runs" --work "$build/work"

echo "== CALS to PNG in one process: the former libpng writer against the ISA-L writer ($runs runs each, medians)"
png="$build/pngwork"
rm -rf "$png" && mkdir -p "$png"
"$build/bench/makedrawing" 13600 17600 "$png/e.pbm"
"$build/bench/png_bench" noise "$png/e.pbm" "$png/scan.pbm" 3
"$build/tools/cals" convert --quiet --dpi 400 "$png/e.pbm" "$png/e.cal"
"$build/tools/cals" convert --quiet --dpi 400 "$png/scan.pbm" "$png/scan.cal"
"$build/bench/png_bench" --runs "$runs" "$png" "$png/e.cal" "$png/scan.cal"
