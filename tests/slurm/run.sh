#!/usr/bin/env bash
# The array job on a real Slurm cluster: starts a throwaway single-node
# cluster (scripts/slurm/testcluster.sh), submits
# scripts/slurm/convert-archive.sbatch as a 4-task array over a generated
# tree of a few hundred sheets whose names repeat across drawing folders,
# waits for it, and checks that every sheet has its decodable output at the
# mirrored path and that the shards' reports cover the tree once, all ok.  A
# second submission after removing a few outputs must convert exactly those
# and skip the rest.  The daemons are stopped by their pids however the
# test ends.
#
#   tests/slurm/run.sh [--smoke] CALS
#
# CALS is the built tool; nothing is built here.  When CALS lies in a build
# tree, that tree is installed into a temporary prefix first and the
# installed template and tool are used.  The conversion's input and output
# paths hold commas, given through an export file.  --smoke runs only the
# cluster checks: a trivial array job, and the template with a stand-in for
# cals that records what it was asked to do.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cluster_script=$root/scripts/slurm/testcluster.sh
template=$root/scripts/slurm/convert-archive.sbatch

smoke=0
if [ "${1:-}" = --smoke ]; then
  smoke=1
  shift
fi
[ $# -eq 1 ] || {
  echo "usage: $0 [--smoke] CALS" >&2
  exit 2
}
cals=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
[ -x "$cals" ] || {
  echo "slurm test: $1 is not an executable" >&2
  exit 2
}

started=$SECONDS
work=$(mktemp -d "${TMPDIR:-/tmp}/qel-slurm.XXXXXX")
chmod 711 "$work" # munged's socket must be reachable by all
cluster=$work/cluster
failed=0

note() { printf 'slurm test: %s\n' "$*"; }
fail() {
  printf 'slurm test: FAILED: %s\n' "$*" >&2
  failed=1
  exit 1
}

# Whatever happens, stop the daemons and leave nothing behind; on failure,
# show the logs first.
cleanup() {
  local status=$?
  if [ $status -ne 0 ] || [ $failed -ne 0 ]; then
    for f in "$cluster"/log/*.log "$work"/logs/*; do
      [ -s "$f" ] || continue
      echo "--- $f" >&2
      tail -n 40 "$f" >&2
    done
  fi
  cd /
  unset SLURM_CONF
  bash "$cluster_script" stop "$cluster" || status=1
  # No process may still run from this cluster: its daemons and job steps
  # started with its SLURM_CONF (this shell and its children no longer have
  # it).
  local leftover=()
  mapfile -t leftover < <(grep -lsaF "SLURM_CONF=$cluster/" /proc/[0-9]*/environ | cut -d/ -f3)
  if [ ${#leftover[@]} -gt 0 ]; then
    echo "slurm test: FAILED: processes left running: ${leftover[*]}" >&2
    status=1
  fi
  rm -rf "$work"
  exit $status
}
trap cleanup EXIT

# The installed template and tool, when CALS is in a build tree.
build=$(dirname "$(dirname "$cals")")
if [ -f "$build/cmake_install.cmake" ]; then
  cmake --install "$build" --prefix "$work/prefix" >/dev/null || fail "cmake --install $build"
  template=$work/prefix/share/qelcals/slurm/convert-archive.sbatch
  cals=$work/prefix/bin/cals
  [ -x "$template" ] || fail "the install has no executable $template"
  note "installed into $work/prefix"
fi

bash "$cluster_script" start "$cluster"
# shellcheck source=/dev/null
. "$cluster/env"
note "cluster up after $((SECONDS - started))s"
mkdir -p "$work/logs"
cd "$work"

# The inputs' paths below IN, one a line, sorted.
relative_inputs() { (cd "$1" && find . -type f -name '*.cal' | sed 's|^\./||' | LC_ALL=C sort); }

# Submits a job with sbatch ARGS and waits for it: true when every task
# completed with status 0.  Polls squeue: sbatch --wait checks only every
# 10 s.
run_job() {
  local id t
  id=$(sbatch --parsable "$@") || return 1
  id=${id%%;*}
  for ((t = 0; t < 1200; t++)); do
    [ -z "$(squeue -h -j "$id" -o %i 2>/dev/null)" ] && break
    sleep 0.25
  done
  [ -z "$(squeue -h -j "$id" -o %i 2>/dev/null)" ] || {
    echo "slurm test: job $id still queued after 300s" >&2
    scancel "$id"
    return 1
  }
  local states
  states=$(scontrol -o show job "$id" | grep -o 'JobState=[A-Z_]*' | sort -u)
  [ "$states" = JobState=COMPLETED ]
}

# --- The cluster itself: a job step and an array of trivial tasks.
[ "$(srun --ntasks=1 hostname)" = "$(hostname)" ] || fail "srun hostname"
mkdir "$work/trivial"
run_job --array=0-3 --cpus-per-task=1 --output="$work/logs/trivial-%a.out" \
  --wrap "echo \$SLURM_ARRAY_TASK_ID/\$SLURM_ARRAY_TASK_COUNT >$work/trivial/task-\$SLURM_ARRAY_TASK_ID" ||
  fail "trivial array job"
for k in 0 1 2 3; do
  [ "$(cat "$work/trivial/task-$k" 2>/dev/null)" = "$k/4" ] || fail "trivial task $k wrote no $k/4"
done
note "trivial array job: 4 tasks ran ($((SECONDS - started))s)"

# Submits the template with the settings given, NAME=value each, through
# an export file (which holds commas), and waits for it; arguments after
# "--" go to sbatch before the script.
submit_file() {
  local file=$work/export-$RANDOM
  : >"$file"
  while [ $# -gt 0 ] && [ "$1" != -- ]; do
    printf '%s\0' "$1" >>"$file"
    shift
  done
  [ $# -gt 0 ] && shift
  run_job --cpus-per-task=1 --mem=100M --time=00:10:00 \
    --output="$work/logs/convert-%A_%a.out" --export-file="$file" "$@" "$template"
}

# Submits the template with the given exports and waits for it; further
# arguments go to sbatch before the script.
submit() {
  local exports=$1
  shift
  run_job --cpus-per-task=1 --mem=100M --time=00:10:00 \
    --output="$work/logs/convert-%A_%a.out" --export="ALL,$exports" "$@" "$template"
}

if [ $smoke -eq 1 ]; then
  # The template's wiring, with a stand-in for cals that records its
  # arguments: every task must be given its own shard and report.
  cat >"$work/fake-cals" <<EOF
#!/usr/bin/env bash
printf '%s\n' "\$@" >"$work/trivial/args-\$SLURM_ARRAY_TASK_ID"
EOF
  chmod +x "$work/fake-cals"
  mkdir -p "$work/in"
  submit "IN=$work/in,OUT=$work/out,REPORT_DIR=$work/reports,CALS=$work/fake-cals" --array=0-3 ||
    fail "template job"
  for k in 0 1 2 3; do
    args=$(tr '\n' ' ' <"$work/trivial/args-$k" 2>/dev/null) || fail "template task $k did not run cals"
    for want in "convert -r --to png" "--shard $k/4 --skip-existing" \
      "--report=$work/reports/shard-$k.jsonl" "--output-dir=$work/out -- $work/in"; do
      [[ " $args" == *" $want "* ]] || fail "template task $k: '$want' not in: $args"
    done
  done
  # An array that does not start at 0 would leave shards undone.
  if submit "IN=$work/in,OUT=$work/out,CALS=$work/fake-cals" --array=1-4 2>/dev/null; then
    fail "template accepted --array=1-4"
  fi
  note "template: each task got its shard and report; --array=1-4 refused"
  note "smoke run passed in $((SECONDS - started))s"
  exit 0
fi

# --- The conversion: a tree of 20 drawings of 15 sheets, one drawing with a
# nested revision folder, made from a few small distinct sheets.
in=$work/arch,ive
out=$work/pre,views
mkdir -p "$in" "$work/seed"
for s in 0 1 2 3; do
  w=$((64 + 32 * s)) h=$((48 + 16 * s))
  { printf 'P4\n%d %d\n' "$w" "$h"; head -c $((h * ((w + 7) / 8))) /dev/urandom; } >"$work/seed/$s.pbm"
  "$cals" convert "$work/seed/$s.pbm" "$work/seed/$s.cal" >/dev/null
done
n=0
for d in $(seq -w 1 20); do
  mkdir -p "$in/dwg$d"
  for s in $(seq -w 1 15); do
    cp "$work/seed/$((n % 4)).cal" "$in/dwg$d/sheet$s.cal"
    n=$((n + 1))
  done
done
mkdir -p "$in/dwg03/rev-b"
for s in 01 02 03; do
  cp "$work/seed/1.cal" "$in/dwg03/rev-b/sheet$s.cal"
done
relative_inputs "$in" >"$work/inputs"
total=$(wc -l <"$work/inputs")
note "tree: $total sheets"

# Checks one run's reports against the tree: one line per input over all
# shards, no input in two shards, every shard non-empty; prints the count of
# each status as "ok=N skipped=M ...".
check_reports() {
  python3 - "$1" "$in" "$out" "$work/inputs" <<'EOF'
import json, os, sys
reports, tree, out, listing = sys.argv[1:]
want = open(listing).read().split("\n")[:-1]
seen, statuses = {}, {}
for k in range(4):
    path = os.path.join(reports, f"shard-{k}.jsonl")
    lines = open(path).read().splitlines()
    if not lines:
        sys.exit(f"shard {k} has an empty report")
    for line in lines:
        r = json.loads(line)
        for field in ("input", "output", "status", "code", "message", "input_bytes", "output_bytes", "seconds"):
            if field not in r:
                sys.exit(f"shard {k}: no '{field}' in {line}")
        rel = os.path.relpath(os.path.abspath(r["input"]), tree)
        if rel in seen:
            sys.exit(f"{rel} is in shards {seen[rel]} and {k}")
        seen[rel] = k
        expected = os.path.join(out, os.path.splitext(rel)[0] + ".png")
        if os.path.abspath(r["output"]) != expected:
            sys.exit(f"{rel}: output {r['output']}, not {expected}")
        statuses[r["status"]] = statuses.get(r["status"], 0) + 1
missing = sorted(set(want) - set(seen))
extra = sorted(set(seen) - set(want))
if missing or extra:
    sys.exit(f"reports miss {missing[:5]} and have extra {extra[:5]}")
print(" ".join(f"{s}={n}" for s, n in sorted(statuses.items())))
EOF
}

submit_file "IN=$in" "OUT=$out" "REPORT_DIR=$work/reports-1" "CALS=$cals" -- --array=0-3 || fail "conversion job"
note "conversion job done ($((SECONDS - started))s)"

# Every input has a non-empty PNG at its mirrored path, and nothing else
# was written there.
(cd "$out" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) >"$work/outputs"
sed 's|\.cal$|.png|' "$work/inputs" | diff - "$work/outputs" >&2 || fail "outputs do not mirror the inputs"
while read -r rel; do
  [ -s "$out/$rel" ] || fail "$rel is empty"
done <"$work/outputs"
# GraphicsMagick decodes every one at the size of its sheet.
mapfile -t outputs <"$work/outputs"
(cd "$out" && gm identify -format '%w %h\n' "${outputs[@]}") >"$work/sizes" || fail "an output does not decode"
[ "$(grep -cE '^(64 48|96 64|128 80|160 96)$' "$work/sizes")" -eq "$total" ] || fail "outputs of the wrong size"
counts=$(check_reports "$work/reports-1") || fail "reports of the first run"
[ "$counts" = "ok=$total" ] || fail "first run: $counts, not ok=$total"
note "first run: $total outputs decode; reports: $counts, shards disjoint and complete"

# Resubmitted after losing a few outputs: those are converted again, the
# rest skipped.
lost=(dwg01/sheet01.png dwg07/sheet15.png dwg03/rev-b/sheet02.png)
for rel in "${lost[@]}"; do rm "$out/$rel"; done
# This time IN and OUT are the script's arguments.
run_job --cpus-per-task=1 --mem=100M --time=00:10:00 --output="$work/logs/convert-%A_%a.out" \
  --export="ALL,REPORT_DIR=$work/reports-2,CALS=$cals" --array=0-3 "$template" "$in" "$out" || fail "resumed job"
for rel in "${lost[@]}"; do [ -s "$out/$rel" ] || fail "$rel not converted again"; done
counts=$(check_reports "$work/reports-2") || fail "reports of the resumed run"
[ "$counts" = "ok=${#lost[@]} skipped=$((total - ${#lost[@]}))" ] || fail "resumed run: $counts"
note "resumed run: $counts"

# The README's previews: --fit through CALS_ARGS makes every output a
# preview whose longer side is the size asked for.
submit_file "IN=$in" "OUT=$work/small" "REPORT_DIR=$work/reports-3" "CALS=$cals" "CALS_ARGS=--fit 40" -- \
  --array=0-3 || fail "previews job"
(cd "$work/small" && find . -type f -name '*.png' | LC_ALL=C sort | xargs gm identify -format '%w %h\n') |
  grep . >"$work/small-sizes" || fail "a preview does not decode"
[ "$(wc -l <"$work/small-sizes")" -eq "$total" ] || fail "previews: $(wc -l <"$work/small-sizes") of $total"
awk '{ m = $1 > $2 ? $1 : $2; if (m != 40) bad++ } END { exit bad > 0 }' "$work/small-sizes" ||
  fail "previews not 40 pels on their longer side: $(sort -u "$work/small-sizes" | head -3 | tr '\n' ' ')"
note "previews: $total of 40 pels on the longer side"
note "passed in $((SECONDS - started))s"
