"""Times cals against the other CALS converters in Debian and prints one
table: task, each tool's median time and peak memory, and the ratios.

Runs alternate between the tools, so that a change in the machine's load
touches all of them alike.  Peak memory is the maximum resident set size,
as /usr/bin/time -v reports it."""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import time


def measure(cmd, cwd, warm=False):
    """One timed run: (seconds, error text or None).  hyperfine times the
    command itself, without a shell, so that the cost of starting it from
    here does not weigh on the short runs.  With warm, the figure is the
    mean of twenty runs after three unmeasured ones, as a script running the
    command over and over sees it."""
    report = os.path.join(cwd, ".hyperfine.json")
    repeat = ["--warmup", "3", "--runs", "20"] if warm else ["--runs", "1"]
    timed = subprocess.run(["hyperfine", "-N"] + repeat + ["--style", "none", "--export-json", report, " ".join(cmd)],
                           cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if timed.returncode == 0:
        with open(report) as f:
            return json.load(f)["results"][0]["mean"], None
    # hyperfine refuses a failing command: run it again for its message.
    proc = subprocess.run(cmd, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    return 0.0, proc.stderr.strip() or "exit %d" % proc.returncode


def peak_memory(cmd, cwd):
    """Peak resident set of one more run, in KiB, as /usr/bin/time -v
    reports it ("Maximum resident set size")."""
    timing = os.path.join(cwd, ".time")
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", timing] + cmd, cwd=cwd,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(timing) as f:
        return int(f.read().strip().splitlines()[-1])


def refusal(text):
    """A short reason for the table, from a failed run's whole stderr."""
    lowered = text.lower()
    if any(word in lowered for word in ("exceeds limit", "resource", "policy")):
        return "refused by its size policy"
    return "failed: " + text.splitlines()[-1][:60]


def run_task(name, tools, runs, cwd, prepare=None, warm=False):
    """tools: list of (label, command).  Returns (name, rows) with each
    tool's median time and peak memory, or why it failed."""
    times = {label: [] for label, _ in tools}
    errors = {}
    for _ in range(runs):
        for label, cmd in tools:
            if label in errors:
                continue
            if prepare:
                prepare()
            seconds, error = measure(cmd, cwd, warm)
            if error:
                errors[label] = refusal(error)
            else:
                times[label].append(seconds)
    summary = []
    for label, cmd in tools:
        if label in errors:
            summary.append((label, None, None, errors[label]))
            continue
        if prepare:
            prepare()
        summary.append((label, statistics.median(times[label]), peak_memory(cmd, cwd), None))
    return name, summary


def driver_table(path):
    """The driver's reads and writes beside the plain loops of the same run,
    from Google Benchmark's JSON output (medians of the repetitions)."""
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    median = {r["run_name"]: r for r in runs if r.get("aggregate_name") == "median"}
    print("| transfer | count | driver | plain | ratio |")
    print("|---|---|---|---|---|")
    for driver, plain, label in (("BM_PageRead", "BM_PlainRead", "read"), ("BM_PageWrite", "BM_PlainWrite", "write")):
        for name in sorted((n for n in median if n.startswith(driver + "/")), key=lambda n: int(n.split("/")[1])):
            count = int(name.split("/")[1])
            other = median.get(plain + "/" + name.split("/")[1])
            if not other:
                continue
            ours, theirs = median[name]["bytes_per_second"], other["bytes_per_second"]
            print("| %s | %d KiB | %.2f GB/s | %.2f GB/s | %.2f |" % (label, count // 1024, ours / 1e9, theirs / 1e9, ours / theirs))
    opened = median.get("BM_OpenPageClose")
    if opened:
        print()
        print("Document open, page open with the header parsed, and close: %.1f us, %d I/O calls"
              % (opened["real_time"], round(opened.get("io_calls", 0))))
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--work")
    ap.add_argument("--driver-json")
    args = ap.parse_args()
    if args.driver_json:
        return driver_table(args.driver_json)
    runs = max(5, args.runs)
    build = os.path.abspath(args.build)
    cals = os.path.join(build, "tools", "cals")
    make = os.path.join(build, "bench", "makedrawing")
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)

    def sh(*cmd):
        subprocess.run(list(cmd), cwd=work, check=True, stdout=subprocess.DEVNULL)

    # The drawings: E size at 400 dpi and A size at 200 dpi, as CALS and
    # as Group 4 TIFF, all made by cals from the same bitmaps.
    sh(make, "13600", "17600", "e.pbm")
    sh(make, "1700", "2200", "a.pbm")
    sh(cals, "convert", "--dpi", "400", "e.pbm", "e.cal")
    sh(cals, "convert", "--dpi", "200", "a.pbm", "a.cal")
    sh(cals, "convert", "e.cal", "e.tif")
    os.makedirs(os.path.join(work, "many"))
    for i in range(500):
        shutil.copyfile(os.path.join(work, "a.cal"), os.path.join(work, "many", "a%03d.cal" % i))

    def clean(*names):
        def prepare():
            for n in names:
                p = os.path.join(work, n)
                if os.path.isdir(p):
                    shutil.rmtree(p)
                elif os.path.exists(p):
                    os.remove(p)
        return prepare

    cores = os.cpu_count() or 1
    tasks = [
        run_task("CALS to TIFF G4 (E, 400 dpi)", [
            ("cals", [cals, "convert", "--force", "e.cal", "out.tif"]),
            ("gdal", ["gdal_translate", "-q", "-co", "COMPRESS=CCITTFAX4", "e.cal", "out_gdal.tif"]),
            ("gm", ["gm", "convert", "e.cal", "-compress", "Group4", "out_gm.tif"]),
            ("magick", ["convert", "e.cal", "-compress", "Group4", "out_im.tif"]),
        ], runs, work, clean("out.tif", "out_gdal.tif", "out_gm.tif", "out_im.tif")),
        run_task("TIFF G4 to CALS (E, 400 dpi)", [
            ("cals", [cals, "convert", "--force", "e.tif", "out.cal"]),
            ("gdal", ["gdal_translate", "-q", "-of", "CALS", "e.tif", "out_gdal.cal"]),
            ("gm", ["gm", "convert", "e.tif", "out_gm.cal"]),
            ("magick", ["convert", "e.tif", "out_im.cal"]),
        ], runs, work, clean("out.cal", "out_gdal.cal", "out_gm.cal", "out_im.cal")),
        run_task("CALS to PNG (E, 400 dpi)", [
            ("cals", [cals, "convert", "--force", "e.cal", "out.png"]),
            ("gdal", ["gdal_translate", "-q", "-of", "PNG", "e.cal", "out_gdal.png"]),
            ("gm", ["gm", "convert", "e.cal", "out_gm.png"]),
            ("magick", ["convert", "e.cal", "out_im.png"]),
        ], runs, work, clean("out.png", "out_gdal.png", "out_gm.png", "out_im.png", "out_gdal.png.aux.xml")),
        # A run of a few milliseconds is timed warm (see measure).
        run_task("info (E, 400 dpi), warm", [
            ("cals", [cals, "info", "e.cal"]),
            ("gdal", ["gdalinfo", "e.cal"]),
            ("gm", ["gm", "identify", "e.cal"]),
            ("magick", ["identify", "e.cal"]),
        ], runs, work, warm=True),
        # Decoding to PNG is the batch job that has work to share out;
        # copying Group 4 data into TIFF is bound by the file system.
        run_task("500 A-size files to PNG", [
            ("cals --jobs %d" % cores, [cals, "convert", "--quiet", "--jobs", str(cores), "--to", "png", "-o", "out_many"] +
             ["many/a%03d.cal" % i for i in range(500)]),
            ("cals --jobs 1", [cals, "convert", "--quiet", "--jobs", "1", "--to", "png", "-o", "out_many1"] +
             ["many/a%03d.cal" % i for i in range(500)]),
        ], runs, work, clean("out_many", "out_many1")),
    ]

    print("Machine: %d cores; medians of %d runs; peak = maximum resident set size" % (cores, runs))
    print()
    print("| task | tool | median time | peak memory | time relative to cals |")
    print("|---|---|---|---|---|")
    for name, summary in tasks:
        base = summary[0][1]
        for label, median, peak, error in summary:
            if error:
                print("| %s | %s | %s | | |" % (name, label, error))
                continue
            ratio = "%.1fx" % (median / base) if base else ""
            print("| %s | %s | %.3f s | %.1f MiB | %s |" % (name, label, median, peak / 1024.0, ratio))
    print()
    print("A ratio above 1 means the tool took that many times as long as cals;")
    print("for the batch rows it is the speed-up of many jobs over one.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
