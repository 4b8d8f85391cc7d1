#!/usr/bin/env bash
# Converts a tree of CALS files (or TIFF/PNG/PBM to CALS) on a Slurm cluster
# as an array job: task K of N converts shard K/N of the tree, the files
# whose path below IN hashes to K, into one shared output tree OUT that
# mirrors IN.  The shards are disjoint and together cover the tree, so N
# tasks on N nodes each do their share once.  Every task skips outputs that
# already exist, so resubmitting after a crash, a timeout or a cancelled
# task finishes what is left; each writes a JSON Lines report of its files.
#
#   sbatch --array=0-31 convert-archive.sbatch /archive /previews
#
# Installed, the script is in share/qelcals/slurm/ of the prefix.  Settings
# come from the environment, which sbatch passes from the submitting shell.
# sbatch --export=NAME=value,... splits at every comma, so a path with a
# comma cannot be given that way; an export file (NAME=value entries, each
# ended by a NUL) holds any path:
#
#   printf '%s\0' IN=/archive/a,b OUT=/previews 'CALS_ARGS=--fit 1024' >job.env
#   sbatch --array=0-31 --export-file=job.env convert-archive.sbatch
#
# The array must be 0-(N-1) for N shards.  To run again only some shards of
# an earlier run, give their ids and the shard count:
#
#   SHARDS=32 sbatch --array=3,17 convert-archive.sbatch /archive /previews
#
# Environment:
#   IN           the tree to convert (or the first argument)            required
#   OUT          the output tree (or the second argument)               required
#   CALS_FORMAT  output format: png, tif, pbm or cal                    png
#   REPORT_DIR   where shard-K.jsonl goes     $SLURM_SUBMIT_DIR/cals-reports/<job id>
#   SHARDS       the number of shards N                  the array's task count
#   CALS         the cals program                            cals found in PATH
#   CALS_ARGS    more options for cals convert, split at spaces ("--fit 1024"
#                for previews, "--dpi 200")
#
# The defaults below suit a node with 4 cores to spare; any of them can be
# given on the sbatch command line instead, which wins.
#
#SBATCH --job-name=cals-convert
# One shard per task; override with --array=0-(N-1).
#SBATCH --array=0-3
# Conversions at once inside a task: cals runs one per allocated CPU.
#SBATCH --cpus-per-task=4
# A sheet is decoded a row at a time; a few hundred MB covers any size.
#SBATCH --mem=1G
# Wall time of one shard; a timed-out shard resumes when resubmitted.
#SBATCH --time=04:00:00
# One log per task: %A the array's job id, %a the task id.
#SBATCH --output=cals-convert-%A_%a.out
set -euo pipefail

IN=${IN:-${1:-}}
OUT=${OUT:-${2:-}}
fail() {
  echo "convert-archive: $*" >&2
  exit 2
}
[ -n "$IN" ] || fail "IN (the tree to convert) is not set"
[ -n "$OUT" ] || fail "OUT (the output tree) is not set"
[ -n "${SLURM_ARRAY_TASK_ID:-}" ] || fail "not an array task: submit with sbatch --array=0-(N-1)"

shard=$SLURM_ARRAY_TASK_ID
shards=${SHARDS:-}
if [ -z "$shards" ]; then
  # Without SHARDS the array itself must be 0..N-1, or some shards would
  # never run and others would not exist.
  shards=${SLURM_ARRAY_TASK_COUNT:?}
  if [ "${SLURM_ARRAY_TASK_MIN:-0}" -ne 0 ] || [ "${SLURM_ARRAY_TASK_MAX:-$((shards - 1))}" -ne $((shards - 1)) ]; then
    fail "array ${SLURM_ARRAY_TASK_MIN}-${SLURM_ARRAY_TASK_MAX} of $shards tasks is not 0-$((shards - 1)); use --array=0-$((shards - 1)) or set SHARDS"
  fi
fi
[ "$shard" -lt "$shards" ] || fail "task $shard is outside $shards shards"

CALS=${CALS:-$(command -v cals || true)}
if [ -z "$CALS" ] || [ ! -x "$CALS" ]; then
  fail "no cals program: put it in PATH or set CALS"
fi

REPORT_DIR=${REPORT_DIR:-${SLURM_SUBMIT_DIR:-$PWD}/cals-reports/${SLURM_ARRAY_JOB_ID:-$SLURM_JOB_ID}}
mkdir -p -- "$OUT" "$REPORT_DIR"

read -r -a extra <<<"${CALS_ARGS:-}"
echo "convert-archive: shard $shard/$shards of $IN into $OUT on $(hostname) with ${SLURM_CPUS_PER_TASK:-1} CPUs"
# The paths as option values joined to their names and after "--", so that
# one beginning with "-" is never taken for an option.
exec "$CALS" convert -r --to "${CALS_FORMAT:-png}" --jobs "${SLURM_CPUS_PER_TASK:-1}" \
  --shard "$shard/$shards" --skip-existing \
  "--report=$REPORT_DIR/shard-$shard.jsonl" \
  "${extra[@]}" "--output-dir=$OUT" -- "$IN"
