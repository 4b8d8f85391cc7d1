#!/usr/bin/env bash
# Peak memory of PDF documents of many sheets: joining N E-size sheets (400
# dpi, 13600 x 17600 pels, made by bench/makedrawing) into one PDF, the
# same into a TIFF beside it, and reading page 1 of the joined PDF back to
# CALS and to PNG, and its last page to CALS.  Peak memory is the maximum resident set size that
# `/usr/bin/time -v` reports, in MiB; the goal for the PDF rows is that it
# stays within 16 MiB however many sheets the document has.  Prints a
# Markdown table, then one of where the joins' peaks lie (anonymous
# memory against the pages of the tool and its libraries).  About half a
# minute for 1000 sheets on 15 cores.
#
#   bench/pdfmemory.sh [--sheets N] [--cals PATH] [--work DIR] [--versus PATH]
#
#   --sheets N     sheets joined (default 1000; hard links of one sheet)
#   --cals PATH    the tool to measure (default build/default/tools/cals)
#   --work DIR     where the sheets and documents are made (default a
#                  temporary directory, removed afterwards)
#   --versus PATH  also time both joins, reading page 1 of the PDF to CALS
#                  and to PNG, and one E-size sheet to PNG against another
#                  build of the tool (hyperfine, in turn), to see what
#                  memory savings cost
set -euo pipefail
cd "$(dirname "$0")/.."
sheets=1000 cals=build/default/tools/cals work="" versus=""
while [ $# -gt 0 ]; do
  case "$1" in
    --sheets) sheets=$2; shift 2 ;;
    --cals) cals=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --versus) versus=$2; shift 2 ;;
    *) echo "usage: bench/pdfmemory.sh [--sheets N] [--cals PATH] [--work DIR] [--versus PATH]" >&2; exit 2 ;;
  esac
done
[ -x "$cals" ] || { echo "pdfmemory: $cals is not built" >&2; exit 2; }
cals=$(realpath "$cals")
if [ -z "$work" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work/sheets"

# The drawing maker of a bench build, else one compiled here.
maker=$(ls build/*/bench/makedrawing 2>/dev/null | head -n 1 || true)
if [ -z "$maker" ]; then
  maker="$work/makedrawing"
  c++ -O2 -std=c++20 -o "$maker" bench/makedrawing.cpp
fi
[ -f "$work/e.cal" ] || {
  "$maker" 13600 17600 "$work/e.pbm"
  "$cals" convert --dpi 400 "$work/e.pbm" "$work/e.cal"
  rm -f "$work/e.pbm"
}
for i in $(seq -w 1 "$sheets"); do
  ln -f "$work/e.cal" "$work/sheets/s$i.cal"
done
inputs=()
for i in $(seq -w 1 "$sheets"); do inputs+=("$work/sheets/s$i.cal"); done

# Peak resident set size of a command, in MiB (it must succeed).
peak() {
  local kib
  kib=$(/usr/bin/time -v "$@" 2>&1 >/dev/null | awk '/Maximum resident set size/ {print $NF}')
  awk -v k="$kib" 'BEGIN {printf "%.1f", k / 1024}'
}
within() { awk -v m="$1" 'BEGIN {print (m <= 16 ? "yes" : "no")}'; }

# What the resident set of a command holds where it is largest, sampled
# every 10 ms from /proc: "total anonymous files" in MiB, anonymous being
# the heap and stacks, files the pages of the tool and its libraries.
split() {
  "$@" >/dev/null 2>&1 &
  local pid=$! best="0 0 0" now
  while now=$(awk '/^VmRSS/ {t=$2} /^RssAnon/ {a=$2} /^RssFile/ {f=$2} END {if (t) print t, a, f}' \
      "/proc/$pid/status" 2>/dev/null) && [ -n "$now" ]; do
    best=$(echo "$best $now" | awk '{print ($4 > $1 ? $4 " " $5 " " $6 : $1 " " $2 " " $3)}')
    sleep 0.01
  done
  wait "$pid"
  echo "$best" | awk '{printf "%.1f %.1f %.1f\n", $1 / 1024, $2 / 1024, $3 / 1024}'
}

echo "$sheets E-size sheets, $(nproc) cores; load: $(uptime | sed 's/.*load average: //')"
echo
echo "| task | peak memory | within 16 MiB |"
echo "|---|---|---|"
m=$(peak "$cals" convert -f --join "$work/joined.pdf" "${inputs[@]}")
echo "| --join of $sheets sheets to PDF ($(du -m "$work/joined.pdf" | cut -f1) MiB) | $m MiB | $(within "$m") |"
m=$(peak "$cals" convert -f --join "$work/joined.tif" "${inputs[@]}")
echo "| --join of $sheets sheets to TIFF (for comparison) | $m MiB | |"
m=$(peak "$cals" convert -f "$work/joined.pdf" "$work/page1.cal")
echo "| page 1 of that PDF to CALS | $m MiB | $(within "$m") |"
m=$(peak "$cals" convert -f "$work/joined.pdf" "$work/page1.png")
echo "| page 1 of that PDF to PNG | $m MiB | $(within "$m") |"
m=$(peak "$cals" convert -f --page "$sheets" "$work/joined.pdf" "$work/last.cal")
echo "| page $sheets (the last) of that PDF to CALS | $m MiB | $(within "$m") |"

# Where the joins' peaks lie: their objects and buffers against the pages
# of the tool and the libraries it loads (the PDF module: libqpdf and what
# it links, which the TIFF join does not load).
echo
echo "| --join of $sheets sheets, sampled at its largest | resident | anonymous | files |"
echo "|---|---|---|---|"
read -r t a f < <(split "$cals" convert -f --join "$work/joined.pdf" "${inputs[@]}")
echo "| to PDF | $t MiB | $a MiB | $f MiB |"
read -r t a f < <(split "$cals" convert -f --join "$work/joined.tif" "${inputs[@]}")
echo "| to TIFF | $t MiB | $a MiB | $f MiB |"

# What loading the PDF module costs by itself, in a process that loads
# nothing else but the C++ runtime (bench/moduleload of a bench build):
# libgnutls, which libqpdf links, initialises itself as it is loaded.
loader=$(ls build/*/bench/moduleload 2>/dev/null | head -n 1 || true)
if [ -n "$loader" ]; then
  base=$(peak "$loader" libstdc++.so.6)
  echo
  echo "| loaded alone (after the C++ runtime, $base MiB) | resident added |"
  echo "|---|---|"
  for module in libgnutls.so.30 libqpdf.so.29 "$(dirname "$cals")/cals-pdf.so"; do
    m=$(peak "$loader" libstdc++.so.6 "$module")
    echo "| $(basename "$module") and what it links | $(awk -v m="$m" -v b="$base" 'BEGIN {printf "%.1f", m - b}') MiB |"
  done
fi

if [ -n "$versus" ]; then
  [ -x "$versus" ] || { echo "pdfmemory: $versus is not built" >&2; exit 2; }
  versus=$(realpath "$versus")
  for out in joined.pdf joined.tif; do
    echo
    echo "--join to $out, this build against $versus; load: $(uptime | sed 's/.*load average: //')"
    hyperfine -w 1 -r 10 \
      -n this "'$cals' convert -f --join '$work/$out' '$work'/sheets/s*.cal" \
      -n versus "'$versus' convert -f --join '$work/$out' '$work'/sheets/s*.cal"
  done
  for task in "$work/joined.pdf $work/page1.cal" "$work/joined.pdf $work/page1.png" "$work/e.cal $work/e.png"; do
    echo
    echo "convert $task, this build against $versus; load: $(uptime | sed 's/.*load average: //')"
    hyperfine -N -w 3 -r 30 \
      -n this "'$cals' convert -f $task" \
      -n versus "'$versus' convert -f $task"
  done
fi
