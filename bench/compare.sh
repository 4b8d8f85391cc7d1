#!/usr/bin/env bash
# Measures the driver against raw I/O, and the cals tool against the other
# CALS converters in Debian, on deterministic drawings made here: the
# single-sheet tasks, then the batch throughput over a tree of drawing
# folders.  Prints the tables in Markdown.  About 12 minutes on 15 cores.
#
#   bench/compare.sh [--runs N] [--files N] [--batch-runs N] [RUNS]
#
#   --runs N        runs of each single-sheet task, medians (default 5)
#   --files N       sheets in the throughput tree (default 10000; 0 leaves
#                   the throughput out)
#   --batch-runs N  runs of each throughput task (default 3)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=5 files=10000 batch_runs=3
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --files) files=$2; shift 2 ;;
    --batch-runs) batch_runs=$2; shift 2 ;;
    [0-9]*) runs=$1; shift ;;
    *) echo "usage: bench/compare.sh [--runs N] [--files N] [--batch-runs N] [RUNS]" >&2; exit 2 ;;
  esac
done

bash scripts/install-deps.sh bench

build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_BUILD_BENCH=ON -DQEL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" >/dev/null

echo "== driver against raw I/O (medians of 10 repetitions, interleaved)"
echo
"$build/bench/driver_bench" --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
  --benchmark_out="$build/driver_bench.json" --benchmark_out_format=json >/dev/null
python3 bench/compare.py --driver-json "$build/driver_bench.json"

echo
echo "== cals against the other converters ($runs runs each, medians)"
echo
python3 bench/compare.py --build "$build" --runs "$runs" --files "$files" --batch-runs "$batch_runs" --work "$build/work"

echo
echo "== CALS to PNG in one process: the former libpng writer against the ISA-L writer ($runs runs each, medians)"
png="$build/pngwork"
rm -rf "$png" && mkdir -p "$png"
"$build/bench/makedrawing" 13600 17600 "$png/e.pbm"
"$build/bench/makedrawing" --specks 3 13600 17600 "$png/scan.pbm"
"$build/tools/cals" convert --quiet --dpi 400 "$png/e.pbm" "$png/e.cal"
"$build/tools/cals" convert --quiet --dpi 400 "$png/scan.pbm" "$png/scan.cal"
"$build/bench/png_bench" --runs "$runs" "$png" "$png/e.cal" "$png/scan.cal"

echo
echo "== The catalogue: cals index over $files A-size sheets on every core, then searches of 100,000 sheets"
cat_work="$build/catwork"
rm -rf "$cat_work" && mkdir -p "$cat_work/archive"
"$build/bench/makedrawing" 3300 2550 "$cat_work/a.pbm"
"$build/tools/cals" convert --quiet --dpi 300 "$cat_work/a.pbm" "$cat_work/a.cal"
for ((i = 0; i < files; ++i)); do
  folder="$cat_work/archive/dwg$((i / 100))"
  [ -d "$folder" ] || mkdir "$folder"
  cp "$cat_work/a.cal" "$folder/sheet$((i % 100)).cal"
done
for pass in "new catalogue" "up to date"; do
  start=$(date +%s.%N)
  "$build/tools/cals" index --catalogue "$cat_work/catalogue.db" "$cat_work/archive" >/dev/null
  end=$(date +%s.%N)
  python3 -c "import sys; s=float(sys.argv[2])-float(sys.argv[1]); print(f'index, $pass: {s*1000:.0f} ms, {int(sys.argv[3])/s:.0f} sheets/s')" \
    "$start" "$end" "$files"
done
"$build/bench/catalogue_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true 2>/dev/null |
  grep -E '_median|^Search' || true
