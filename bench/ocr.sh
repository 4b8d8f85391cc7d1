#!/usr/bin/env bash
# Searchable PDFs: `cals convert --ocr` against `ocrmypdf --output-type
# pdfa-1` on synthetic drawings whose text is known (a title block, notes,
# dimension labels, DejaVu at 8 to 14 pt, some of it vertical), at 300 and
# 400 dpi.  Prints, in Markdown: the word recall of pdftotext on each
# output (all words and horizontal ones), the time for one sheet and for
# a set of sheets with both on every core, and the size of the OCR'd PDF
# against the plain one.
#
#   bench/ocr.sh [--sheets N] [--runs N]   (default 50 sheets; one sheet
#                                           timed N times, default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
sheets=50
runs=5
while [ $# -gt 0 ]; do
  case "$1" in
    --sheets) sheets=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    *) echo "usage: bench/ocr.sh [--sheets N] [--runs N]" >&2; exit 2 ;;
  esac
done

bash scripts/install-deps.sh bench
cmake --preset default >/dev/null
cmake --build --preset default -j6 >/dev/null
cals=build/default/tools/cals
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
font=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
cores=$(nproc)

# A B-size sheet (17 x 11 in) at dpi: notes across, a title block, dimension
# labels upright and turned; the words it holds go to NAME.words (vertical
# ones also to NAME.vwords).
draw() {
  local name=$1 dpi=$2 seed=$3
  python3 - "$name" "$dpi" "$seed" "$font" <<'PY'
import random, subprocess, sys
name, dpi, seed, font = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
rnd = random.Random(seed)
vocab = ("bracket housing pump flange bolt washer shaft bearing cover plate gasket seal "
         "valve spring nozzle coupling sleeve bushing rivet weld finish surface tolerance "
         "material steel aluminium bronze drawing revision approved checked scale sheet "
         "remove burrs sharp edges unless otherwise specified dimensions inches").split()
W, H = 17 * dpi, 11 * dpi
draws, words, vwords = [], [], []
def text(x, y, size, s, vertical=False):
    s = s.replace("'", "")
    if vertical:
        draws.append(f"-pointsize {size} -draw \"rotate -90 text {-y},{x} '{s}'\"")
        vwords.extend(s.split())
    else:
        draws.append(f"-pointsize {size} -draw \"text {x},{y} '{s}'\"")
    words.extend(s.split())
y = int(0.8 * dpi)
for i in range(6):   # notes
    line = " ".join(rnd.choice(vocab) for _ in range(rnd.randint(5, 9)))
    text(int(0.8 * dpi), y, rnd.choice([9, 10, 11]), f"{i + 1}. {line}")
    y += int(0.28 * dpi)
for r in range(4):   # title block
    text(int(11.2 * dpi), int((8.6 + 0.5 * r) * dpi), rnd.choice([10, 12, 14]),
         " ".join(rnd.choice(vocab).upper() for _ in range(3)))
for k in range(4):  # dimension labels between the lines, across and turned
    for vertical in (False, True):
        value = f"{rnd.randint(1, 99)}.{rnd.randint(0, 99):02d}"
        x = (2 + 3 * k + (2.4 if vertical else 1.2)) * dpi
        text(int(x), int((6.5 if vertical else 4) * dpi), rnd.choice([8, 9, 10]), value, vertical=vertical)
for x in range(2, 16, 3):  # some lines of the drawing
    draws.append(f"-stroke black -draw \"line {x * dpi},{3 * dpi} {x * dpi + 2 * dpi},{8 * dpi}\" -stroke none")
frame = f"-fill none -stroke black -strokewidth 3 -draw \"rectangle {int(11 * dpi)},{int(8.2 * dpi)} {int(16.6 * dpi)},{int(10.6 * dpi)}\""
cmd = (f"gm convert -size {W}x{H} xc:white -font {font} -density {dpi} {frame} -fill black -stroke none "
       + " ".join(draws) + f" -monochrome {name}.pbm")
subprocess.run(cmd, shell=True, check=True)
open(name + ".words", "w").write("\n".join(words) + "\n")
open(name + ".vwords", "w").write("\n".join(vwords) + "\n")
PY
}

recall() { # OUTPUT.pdf WORDS: found/wanted as a percentage
  python3 - "$1" "$2" <<'PY'
import subprocess, sys
got = subprocess.run(["pdftotext", sys.argv[1], "-"], capture_output=True, text=True).stdout.split()
found = set(got)
want = [w for w in open(sys.argv[2]).read().split()]
print(f"{100 * sum(w in found for w in want) / max(1, len(want)):.0f}%")
PY
}

recall_set() { # OUTDIR SETDIR: found/wanted over the set, each sheet's words in its own PDF
  python3 - "$1" "$2" <<'PY'
import glob, os, subprocess, sys
found = wanted = 0
for words in glob.glob(os.path.join(sys.argv[2], "*.words")):
    name = os.path.basename(words)[:-len(".words")]
    got = set(subprocess.run(["pdftotext", os.path.join(sys.argv[1], name + ".pdf"), "-"],
                             capture_output=True, text=True).stdout.split())
    want = open(words).read().split()
    found += sum(w in got for w in want)
    wanted += len(want)
print(f"{100 * found / max(1, wanted):.1f}%")
PY
}

seconds() { # COMMAND...: wall-clock seconds
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l | xargs printf "%.2f"
}

# The mean seconds of each command, run alternately in one hyperfine run.
means() { # CMD1 CMD2: "MEAN1 MEAN2"
  hyperfine -N -w 1 -r "$runs" --export-json "$work/h.json" "$1" "$2" >/dev/null 2>&1
  python3 -c 'import json, sys; print(" ".join("%.2f" % r["mean"] for r in json.load(open(sys.argv[1]))["results"]))' "$work/h.json"
}

horizontal() { grep -vxFf "$1.vwords" "$1.words" > "$1.hwords" || true; }

echo "load before: $(uptime | sed 's/.*load average: //')"
echo
echo "| sheet | tool | recall, all | recall, horizontal | time, 1 sheet | size / plain |"
echo "|---|---|---|---|---|---|"
for dpi in 300 400; do
  s="$work/s$dpi"
  draw "$s" "$dpi" "$dpi"
  horizontal "$s"
  "$cals" convert -q --dpi "$dpi" "$s.pbm" "$s.cal"
  "$cals" convert -q --pdf plain "$s.cal" "$s-plain.pdf"
  "$cals" convert -q "$s.cal" "$s-pdfa.pdf"
  read -r t_cals t_ocrm < <(means "$cals convert -f -q --ocr $s.cal $s-cals.pdf" \
    "ocrmypdf -q --output-type pdfa-1 --jobs 1 $s-plain.pdf $s-ocrmypdf.pdf")
  plain=$(stat -c %s "$s-pdfa.pdf")
  for tool in cals ocrmypdf; do
    t=$([ $tool = cals ] && echo "$t_cals" || echo "$t_ocrm")
    size=$(stat -c %s "$s-$tool.pdf")
    echo "| B size, $dpi dpi | $tool | $(recall "$s-$tool.pdf" "$s.words") | $(recall "$s-$tool.pdf" "$s.hwords") | ${t} s | $(echo "$size / $plain" | bc -l | xargs printf "%.2f")x |"
  done
done

if [ "$sheets" -gt 0 ]; then
  mkdir -p "$work/set" "$work/out-cals" "$work/out-ocrm"
  for i in $(seq 1 "$sheets"); do
    draw "$work/set/d$i" 300 "$i"
    "$cals" convert -q --dpi 300 "$work/set/d$i.pbm" "$work/set/d$i.cal"
    "$cals" convert -q --pdf plain "$work/set/d$i.cal" "$work/set/d$i.pdf"
    rm "$work/set/d$i.pbm"
  done
  # Alternately, twice each; the mean.
  t_cals=0 t_ocrm=0
  for round in 1 2; do
    t=$(seconds "$cals" convert -q -f --ocr --to pdf -o "$work/out-cals" "$work"/set/*.cal)
    t_cals=$(echo "$t_cals + $t / 2" | bc -l)
    t=$(seconds bash -c "ls '$work'/set/*.pdf | xargs -P $cores -I{} sh -c 'ocrmypdf -q --output-type pdfa-1 --jobs 1 {} $work/out-ocrm/\$(basename {})'")
    t_ocrm=$(echo "$t_ocrm + $t / 2" | bc -l)
  done
  echo
  echo "| $sheets sheets, 300 dpi, $cores cores | time | recall, all |"
  echo "|---|---|---|"
  printf "| cals --ocr | %.2f s | %s |\n" "$t_cals" "$(recall_set "$work/out-cals" "$work/set")"
  printf "| ocrmypdf, one per core | %.2f s | %s |\n" "$t_ocrm" "$(recall_set "$work/out-ocrm" "$work/set")"
fi
echo
echo "load after: $(uptime | sed 's/.*load average: //')"
