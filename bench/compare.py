"""Times cals against the other CALS converters in Debian and prints the
tables in Markdown: per task, each tool's median time, peak memory, output
size and its time relative to cals; then the batch throughput over a tree
of drawing folders.

Runs alternate between the tools, so that a change in the machine's load
touches all of them alike.  Peak memory is the maximum resident set size,
as /usr/bin/time reports it.

Features that the tool is still gaining (PDF output, --fit, -r) are tried
once on a small sheet first; a row whose command the tool refuses as bad
usage reads "not available in this build", and fills in once it is."""

import argparse
import json
import os
import shlex
import shutil
import statistics
import subprocess
import sys
import time

NOT_AVAILABLE = "not available in this build"


class Tool:
    """One row of a task: a label, the command, and the output it writes
    (a file or a folder, measured for the size column).  unavailable says
    why the row is not timed."""

    def __init__(self, label, cmd, output=None, unavailable=None, env=None):
        self.label, self.cmd, self.output, self.unavailable, self.env = label, cmd, output, unavailable, env


def measure(tool, cwd, warm=False):
    """One timed run: (seconds, error text or None).  hyperfine times the
    command itself, without a shell, so that the cost of starting it from
    here does not weigh on the short runs.  With warm, the figure is the
    mean of twenty runs after three unmeasured ones, as a script running the
    command over and over sees it."""
    report = os.path.join(cwd, ".hyperfine.json")
    repeat = ["--warmup", "3", "--runs", "20"] if warm else ["--runs", "1"]
    timed = subprocess.run(["hyperfine", "-N"] + repeat + ["--style", "none", "--export-json", report, shlex.join(tool.cmd)],
                           cwd=cwd, env=tool.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if timed.returncode == 0:
        with open(report) as f:
            return json.load(f)["results"][0]["mean"], None
    # hyperfine refuses a failing command: run it again for its message.
    proc = subprocess.run(tool.cmd, cwd=cwd, env=tool.env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    return 0.0, proc.stderr.strip() or "exit %d" % proc.returncode


def timed_run(tool, cwd):
    """One run under /usr/bin/time: (seconds, peak KiB, error or None).  For
    the batch runs, which last seconds: the wall time is taken here and the
    peak from the same run."""
    timing = os.path.join(cwd, ".time")
    start = time.perf_counter()
    proc = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", timing] + tool.cmd, cwd=cwd, env=tool.env,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    seconds = time.perf_counter() - start
    if proc.returncode != 0:
        return seconds, 0, proc.stderr.strip() or "exit %d" % proc.returncode
    with open(timing) as f:
        return seconds, int(f.read().strip().splitlines()[-1]), None


def peak_memory(tool, cwd):
    """Peak resident set of one more run, in KiB: /usr/bin/time's %M, the
    "Maximum resident set size" of its -v report."""
    return timed_run(tool, cwd)[1]


def refusal(text):
    """A short reason for the table, from a failed run's whole stderr."""
    lowered = text.lower()
    if any(word in lowered for word in ("exceeds limit", "resource", "policy")):
        return "refused by its size policy"
    return "failed: " + text.splitlines()[-1][:60]


def probe(cmd, cwd):
    """None when cals runs cmd, else why not: a usage error (exit 2) means
    this build lacks the feature."""
    proc = subprocess.run(cmd, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if proc.returncode == 0:
        return None
    if proc.returncode == 2:
        return NOT_AVAILABLE
    return refusal(proc.stderr.strip() or "exit %d" % proc.returncode)


def size_of(path):
    """Bytes in a file, or in all files under a folder; None if absent."""
    if path is None or not os.path.exists(path):
        return None
    if os.path.isfile(path):
        return os.path.getsize(path)
    return sum(os.path.getsize(os.path.join(d, f)) for d, _, files in os.walk(path) for f in files)


def count_files(path):
    return sum(len(files) for _, _, files in os.walk(path)) if os.path.isdir(path) else 0


class Row:
    def __init__(self, label, median=None, peak=None, size=None, error=None):
        self.label, self.median, self.peak, self.size, self.error = label, median, peak, size, error


def run_task(name, tools, runs, cwd, prepare=None, warm=False):
    """Each tool's median time, peak memory and output size, or why it was
    not timed.  Returns (name, rows)."""
    times = {t.label: [] for t in tools}
    errors = {t.label: t.unavailable for t in tools if t.unavailable}
    for _ in range(runs):
        for tool in tools:
            if tool.label in errors:
                continue
            if prepare:
                prepare()
            seconds, error = measure(tool, cwd, warm)
            if error:
                errors[tool.label] = refusal(error)
            else:
                times[tool.label].append(seconds)
    rows = []
    for tool in tools:
        if tool.label in errors:
            rows.append(Row(tool.label, error=errors[tool.label]))
            continue
        if prepare:
            prepare()
        peak = peak_memory(tool, cwd)
        rows.append(Row(tool.label, statistics.median(times[tool.label]), peak, size_of(tool.output)))
    return name, rows


def run_batch(name, tools, runs, cwd, prepare, files):
    """As run_task for runs of seconds: time and peak from the same runs
    (the peak the largest of them), and a check that every input gave an
    output."""
    times = {t.label: [] for t in tools}
    peaks = {t.label: 0 for t in tools}
    sizes = {}
    errors = {t.label: t.unavailable for t in tools if t.unavailable}
    for _ in range(runs):
        for tool in tools:
            if tool.label in errors:
                continue
            prepare()
            seconds, peak, error = timed_run(tool, cwd)
            written = count_files(tool.output)
            if error:
                errors[tool.label] = refusal(error)
            elif written != files:
                errors[tool.label] = "failed: wrote %d of %d files" % (written, files)
            else:
                times[tool.label].append(seconds)
                peaks[tool.label] = max(peaks[tool.label], peak)
                sizes[tool.label] = size_of(tool.output)
    prepare()
    rows = []
    for tool in tools:
        if tool.label in errors:
            rows.append(Row(tool.label, error=errors[tool.label]))
        else:
            rows.append(Row(tool.label, statistics.median(times[tool.label]), peaks[tool.label], sizes[tool.label]))
    return name, rows


def human_size(size):
    if size is None:
        return ""
    if size < 1024 * 1024:
        return "%.1f KiB" % (size / 1024.0)
    return "%.1f MiB" % (size / (1024.0 * 1024.0))


def print_table(tasks, files=None):
    """Markdown, the task named on its first row only, as the README's
    Performance section shows it.  The ratio is each row's time over the
    first row's (cals): above 1, the tool took that many times as long."""
    if files:
        print("| task | tool | median time | files per second | peak memory | output size | time relative to cals |")
        print("|---|---|---|---|---|---|---|")
    else:
        print("| task | tool | median time | peak memory | output size | time relative to cals |")
        print("|---|---|---|---|---|---|")
    for name, rows in tasks:
        base = rows[0].median
        for i, row in enumerate(rows):
            task = name if i == 0 else ""
            cells = [task, row.label]
            if row.error:
                cells += [row.error] + [""] * (4 if files else 3)
            else:
                cells.append("%.3f s" % row.median)
                if files:
                    cells.append("%.0f" % (files / row.median) if row.median > 0 else "")
                cells.append("%.1f MiB" % (row.peak / 1024.0))
                cells.append(human_size(row.size))
                cells.append("%.1fx" % (row.median / base) if base else "")
            print("| " + " | ".join(cells) + " |")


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


class Bench:
    """The working folder, the tools, and the sheets drawn in it."""

    def __init__(self, build, work):
        self.cals = os.path.join(build, "tools", "cals")
        self.make = os.path.join(build, "bench", "makedrawing")
        self.tiffdecode = os.path.join(build, "bench", "tiffdecode")
        # What info is measured against: the driver loaded and the header
        # read, nothing else (infofloor.cpp).
        self.floor = [os.path.join(build, "bench", "infofloor"), os.path.join(build, "driver", "libqelcals.so.1")]
        self.work = work
        self.cores = os.cpu_count() or 1

    def sh(self, *cmd):
        subprocess.run(list(cmd), cwd=self.work, check=True, stdout=subprocess.DEVNULL)

    def path(self, name):
        return os.path.join(self.work, name)

    def clean(self, *names, make_dirs=()):
        """A prepare step: removes the outputs of the previous run and makes
        the folders a run expects to find."""
        def prepare():
            for n in names:
                p = self.path(n)
                if os.path.isdir(p):
                    shutil.rmtree(p)
                elif os.path.lexists(p):
                    os.remove(p)
            for d in make_dirs:
                os.makedirs(self.path(d), exist_ok=True)
        return prepare

    def gm_env(self):
        """gm built with OpenMP starts a thread per core in every process;
        with a process per core already running, one each is fairer to it."""
        env = dict(os.environ)
        env["OMP_NUM_THREADS"] = "1"
        return env


def sheet_tasks(b, runs):
    """The single-sheet and 200-sheet rows."""
    cals, cores = b.cals, b.cores
    # The drawings: E size at 400 dpi, sparse and scan-like, and A size at
    # 200 dpi, as CALS, TIFF, PNG and PBM, all made by cals from the same
    # bitmaps.
    b.sh(b.make, "13600", "17600", "e.pbm")
    b.sh(b.make, "--specks", "3", "13600", "17600", "scan.pbm")
    b.sh(b.make, "1700", "2200", "a.pbm")
    b.sh(cals, "convert", "--dpi", "400", "e.pbm", "e.cal")
    b.sh(cals, "convert", "--dpi", "400", "scan.pbm", "scan.cal")
    b.sh(cals, "convert", "--dpi", "200", "a.pbm", "a.cal")
    b.sh(cals, "convert", "e.cal", "e.tif")
    b.sh(cals, "convert", "scan.cal", "scan.tif")
    b.sh(cals, "convert", "e.cal", "e.png")
    # The same drawing as GraphicsMagick writes it: a TIFF of several
    # Group 4 strips with the bits of each byte last-first, and a CALS.
    b.sh("gm", "convert", "e.pbm", "-density", "400", "-compress", "Group4", "e_gm.tif")
    b.sh("gm", "convert", "-density", "400", "e.pbm", "e_gm.cal")
    b.sh(cals, "convert", "a.cal", "a.tif")
    b.sh(cals, "convert", "a.cal", "a.png")
    batch = 200
    for folder in ("many", "many_tif", "many_png"):
        os.makedirs(b.path(folder))
    for i in range(batch):
        shutil.copyfile(b.path("a.cal"), b.path("many/a%03d.cal" % i))
        shutil.copyfile(b.path("a.tif"), b.path("many_tif/a%03d.tif" % i))
        shutil.copyfile(b.path("a.png"), b.path("many_png/a%03d.png" % i))
    many = ["many/a%03d.cal" % i for i in range(batch)]
    # Headers read over a tree: a thousand links to the E-size sheet.
    os.makedirs(b.path("headers"))
    for i in range(1000):
        os.link(b.path("e.cal"), b.path("headers/e%04d.cal" % i))
    many_png = ["many_png/a%03d.png" % i for i in range(batch)]

    os.makedirs(b.path("probe"))
    pdf = probe([cals, "convert", "--force", "a.cal", "probe/a.pdf"], b.work)
    fit = probe([cals, "convert", "--force", "--fit", "1024", "--to", "png", "a.cal", "probe/a.png"], b.work)

    gm_env = b.gm_env()
    return [
        run_task("CALS to TIFF G4 (E, 400 dpi)", [
            Tool("cals", [cals, "convert", "--force", "e.cal", "out.tif"], b.path("out.tif")),
            # The copy alone, its data not decoded beside it.
            Tool("cals --no-verify", [cals, "convert", "--force", "--no-verify", "e.cal", "out_nv.tif"], b.path("out_nv.tif")),
            Tool("gdal_translate", ["gdal_translate", "-q", "-co", "COMPRESS=CCITTFAX4", "e.cal", "out_gdal.tif"], b.path("out_gdal.tif")),
            Tool("gm convert", ["gm", "convert", "e.cal", "-compress", "Group4", "out_gm.tif"], b.path("out_gm.tif")),
            Tool("ImageMagick", ["convert", "e.cal", "-compress", "Group4", "out_im.tif"], b.path("out_im.tif")),
        ], runs, b.work, b.clean("out.tif", "out_nv.tif", "out_gdal.tif", "out_gm.tif", "out_im.tif")),
        run_task("TIFF G4 to CALS (E, 400 dpi)", [
            Tool("cals", [cals, "convert", "--force", "e.tif", "out.cal"], b.path("out.cal")),
            Tool("cals --no-verify", [cals, "convert", "--force", "--no-verify", "e.tif", "out_nv.cal"], b.path("out_nv.cal")),
            Tool("gdal_translate", ["gdal_translate", "-q", "-of", "CALS", "e.tif", "out_gdal.cal"], b.path("out_gdal.cal")),
            Tool("gm convert", ["gm", "convert", "e.tif", "out_gm.cal"], b.path("out_gm.cal")),
            Tool("ImageMagick", ["convert", "e.tif", "out_im.cal"], b.path("out_im.cal")),
        ], runs, b.work, b.clean("out.cal", "out_nv.cal", "out_gdal.cal", "out_gm.cal", "out_im.cal")),
        run_task("GraphicsMagick's TIFF G4 to CALS (E, 400 dpi; 8 strips, FillOrder 2)", [
            Tool("cals", [cals, "convert", "--force", "e_gm.tif", "out_gmtif.cal"], b.path("out_gmtif.cal")),
            Tool("gdal_translate", ["gdal_translate", "-q", "-of", "CALS", "e_gm.tif", "out_gmtif_gdal.cal"], b.path("out_gmtif_gdal.cal")),
            Tool("gm convert", ["gm", "convert", "e_gm.tif", "out_gmtif_gm.cal"], b.path("out_gmtif_gm.cal")),
        ], runs, b.work, b.clean("out_gmtif.cal", "out_gmtif_gdal.cal", "out_gmtif_gm.cal")),
        run_task("GraphicsMagick's CALS to TIFF G4 (E, 400 dpi)", [
            Tool("cals", [cals, "convert", "--force", "e_gm.cal", "out_gmcal.tif"], b.path("out_gmcal.tif")),
            Tool("gdal_translate", ["gdal_translate", "-q", "-co", "COMPRESS=CCITTFAX4", "e_gm.cal", "out_gmcal_gdal.tif"],
                 b.path("out_gmcal_gdal.tif")),
            Tool("gm convert", ["gm", "convert", "e_gm.cal", "-compress", "Group4", "out_gmcal_gm.tif"], b.path("out_gmcal_gm.tif")),
        ], runs, b.work, b.clean("out_gmcal.tif", "out_gmcal_gdal.tif", "out_gmcal_gm.tif")),
        run_task("CALS to PNG (E, 400 dpi)", [
            Tool("cals", [cals, "convert", "--force", "e.cal", "out.png"], b.path("out.png")),
            Tool("gdal_translate", ["gdal_translate", "-q", "-of", "PNG", "e.cal", "out_gdal.png"], b.path("out_gdal.png")),
            Tool("gm convert", ["gm", "convert", "e.cal", "out_gm.png"], b.path("out_gm.png")),
            Tool("ImageMagick", ["convert", "e.cal", "out_im.png"], b.path("out_im.png")),
        ], runs, b.work, b.clean("out.png", "out_gdal.png", "out_gm.png", "out_im.png", "out_gdal.png.aux.xml")),
        # 3 pels in 1000 specked black, as dust and noise on a scan: some
        # 700,000 specks, each a few codes in the Group 4 data.
        run_task("CALS to PNG, scan-like (E, 400 dpi)", [
            Tool("cals", [cals, "convert", "--force", "scan.cal", "out_scan.png"], b.path("out_scan.png")),
            Tool("gdal_translate", ["gdal_translate", "-q", "-of", "PNG", "scan.cal", "out_scan_gdal.png"], b.path("out_scan_gdal.png")),
            Tool("gm convert", ["gm", "convert", "scan.cal", "out_scan_gm.png"], b.path("out_scan_gm.png")),
        ], runs, b.work, b.clean("out_scan.png", "out_scan_gdal.png", "out_scan_gm.png", "out_scan_gdal.png.aux.xml")),
        # check decodes every row and keeps no pels; its floor is a bare
        # libtiff process decoding the same sheet from a TIFF, and what
        # check spends before decoding is its run with --header-only.
        run_task("check (E, 400 dpi)", [
            Tool("cals check", [cals, "check", "e.cal"]),
            Tool("cals check --header-only", [cals, "check", "--header-only", "e.cal"]),
            Tool("libtiff process (tiffdecode)", [b.tiffdecode, "e.tif"]),
        ], runs, b.work, warm=True),
        run_task("check, scan-like (E, 400 dpi)", [
            Tool("cals check", [cals, "check", "scan.cal"]),
            Tool("libtiff process (tiffdecode)", [b.tiffdecode, "scan.tif"]),
        ], runs, b.work, warm=True),
        run_task("PNG to CALS (E, 400 dpi)", [
            Tool("cals", [cals, "convert", "--force", "e.png", "out_png.cal"], b.path("out_png.cal")),
            Tool("gdal_translate", ["gdal_translate", "-q", "-of", "CALS", "e.png", "out_png_gdal.cal"], b.path("out_png_gdal.cal")),
        ], runs, b.work, b.clean("out_png.cal", "out_png_gdal.cal", "out_png_gdal.cal.aux.xml")),
        run_task("PBM to CALS (E, 400 dpi)", [
            Tool("cals", [cals, "convert", "--force", "--dpi", "400", "e.pbm", "out_pbm.cal"], b.path("out_pbm.cal")),
            Tool("gm convert", ["gm", "convert", "-density", "400", "e.pbm", "out_pbm_gm.cal"], b.path("out_pbm_gm.cal")),
        ], runs, b.work, b.clean("out_pbm.cal", "out_pbm_gm.cal")),
        # tiff2pdf and img2pdf carry Group 4 data into the PDF as they
        # stand, as cals does, but read no CALS: they start from the TIFF.
        run_task("CALS to PDF (E, 400 dpi; the peers from e.tif)", [
            Tool("cals", [cals, "convert", "--force", "e.cal", "out.pdf"], b.path("out.pdf"), pdf),
            Tool("tiff2pdf", ["tiff2pdf", "-o", "out_t2p.pdf", "e.tif"], b.path("out_t2p.pdf")),
            Tool("img2pdf", ["img2pdf", "-o", "out_i2p.pdf", "e.tif"], b.path("out_i2p.pdf")),
            Tool("gdal_translate", ["gdal_translate", "-q", "-of", "PDF", "e.cal", "out_gdal.pdf"], b.path("out_gdal.pdf")),
        ], runs, b.work, b.clean("out.pdf", "out_t2p.pdf", "out_i2p.pdf", "out_gdal.pdf", "out_gdal.pdf.aux.xml")),
        run_task("Preview within 1024 pels, PNG (E, 400 dpi)", [
            Tool("cals --fit 1024", [cals, "convert", "--force", "--fit", "1024", "--to", "png", "e.cal", "out_fit.png"],
                 b.path("out_fit.png"), fit),
            Tool("gm convert -thumbnail", ["gm", "convert", "e.cal", "-thumbnail", "1024x1024", "out_fit_gm.png"], b.path("out_fit_gm.png")),
        ], runs, b.work, b.clean("out_fit.png", "out_fit_gm.png")),
        # A run of a few milliseconds is timed warm (see measure).
        run_task("info (E, 400 dpi), warm", [
            Tool("cals", [cals, "info", "e.cal"]),
            Tool("floor: driver loaded, header read", b.floor + ["e.cal"]),
            Tool("gdalinfo", ["gdalinfo", "e.cal"]),
            Tool("gm identify", ["gm", "identify", "e.cal"]),
            Tool("ImageMagick identify", ["identify", "e.cal"]),
        ], runs, b.work, warm=True),
        # Decoding to PNG is the batch job that has work to share out;
        # copying Group 4 data into TIFF is bound by the file system.
        run_task("%d A-size files to PNG" % batch, [
            Tool("cals --jobs %d" % cores, [cals, "convert", "--quiet", "--jobs", str(cores), "--to", "png", "-o", "out_many"] + many,
                 b.path("out_many")),
            Tool("cals --jobs 1", [cals, "convert", "--quiet", "--jobs", "1", "--to", "png", "-o", "out_many1"] + many,
                 b.path("out_many1")),
            Tool("xargs -P %d gm convert" % cores,
                 ["bash", "-c", "cd many && find . -name '*.cal' -print0 | xargs -0 -P %d -I{} gm convert {} ../out_many_gm/{}.png" % cores],
                 b.path("out_many_gm"), env=gm_env),
        ], runs, b.work, b.clean("out_many", "out_many1", "out_many_gm", make_dirs=("out_many_gm",))),
        run_task("%d A-size PNGs to CALS" % batch, [
            Tool("cals --jobs %d" % cores, [cals, "convert", "--quiet", "--jobs", str(cores), "--dpi", "200", "--to", "cal",
                                            "-o", "out_mpng"] + many_png, b.path("out_mpng")),
            Tool("xargs -P %d gdal_translate" % cores,
                 ["bash", "-c", "cd many_png && find . -name '*.png' -print0 | xargs -0 -P %d -I{} gdal_translate -q -of CALS {} "
                  "../out_mpng_gdal/{}.cal" % cores], b.path("out_mpng_gdal")),
        ], runs, b.work, b.clean("out_mpng", "out_mpng_gdal", make_dirs=("out_mpng_gdal",))),
        run_task("%d A-size files to PDF (the peer from TIFFs)" % batch, [
            Tool("cals --jobs %d" % cores, [cals, "convert", "--quiet", "--jobs", str(cores), "--to", "pdf", "-o", "out_mpdf"] + many,
                 b.path("out_mpdf"), pdf),
            Tool("cals --jobs %d --no-verify" % cores, [cals, "convert", "--quiet", "--no-verify", "--jobs", str(cores), "--to",
                                                        "pdf", "-o", "out_mpdf_nv"] + many, b.path("out_mpdf_nv"), pdf),
            Tool("xargs -P %d tiff2pdf" % cores,
                 ["bash", "-c", "cd many_tif && find . -name '*.tif' -print0 | xargs -0 -P %d -I{} tiff2pdf -o ../out_mpdf_t2p/{}.pdf {}"
                  % cores], b.path("out_mpdf_t2p")),
        ], runs, b.work, b.clean("out_mpdf", "out_mpdf_nv", "out_mpdf_t2p", make_dirs=("out_mpdf_t2p",))),
        run_task("info -r over 1000 sheets", [
            Tool("cals info -r", [cals, "info", "-r", "headers"]),
            Tool("xargs -P %d gm identify" % cores,
                 ["bash", "-c", "find headers -name '*.cal' -print0 | xargs -0 -P %d -n 1 gm identify >/dev/null" % cores]),
        ], runs, b.work),
    ]


def make_tree(b, root, files, per_folder, sheets):
    """root/dwgNNN/sheetNN.cal, per_folder sheets a folder, copies of the
    drawn sheets in turn.  Sheet names repeat from folder to folder, as
    they do in archives."""
    for i in range(files):
        folder = os.path.join(root, "dwg%03d" % (i // per_folder + 1))
        if i % per_folder == 0:
            os.makedirs(folder)
        shutil.copyfile(sheets[i % len(sheets)], os.path.join(folder, "sheet%02d.cal" % (i % per_folder + 1)))


def link_tree(source, root, files, flat):
    """The first files of a tree again as hard links: as a smaller tree, or
    flat with names made unique (dwg001_sheet01.cal) for a tool that takes
    a list of files into one folder."""
    names = sorted(os.path.relpath(os.path.join(d, f), source) for d, _, fs in os.walk(source) for f in fs)[:files]
    for name in names:
        target = os.path.join(root, name.replace(os.sep, "_") if flat else name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        os.link(os.path.join(source, name), target)
    return [os.path.join(os.path.basename(root), n.replace(os.sep, "_") if flat else n) for n in names]


def throughput(b, files, runs):
    """The archive: files A-size sheets at 200 dpi in drawing folders of
    20, converted to TIFF and to PNG with every core."""
    cals, cores = b.cals, b.cores
    per_folder = 20
    sheets = []
    for seed in (1, 2, 3, 4):
        b.sh(b.make, "--seed", str(seed), "1700", "2200", "v%d.pbm" % seed)
        b.sh(cals, "convert", "--dpi", "200", "v%d.pbm" % seed, "v%d.cal" % seed)
        sheets.append(b.path("v%d.cal" % seed))
    make_tree(b, b.path("archive"), files, per_folder, sheets)
    small = max(1, files // 10)
    link_tree(b.path("archive"), b.path("archive_small"), small, flat=False)

    # The walk of directory operands, or else the list of files; the
    # tool's -o then puts them into one folder, so the list is of flat,
    # unique names (hard links to the same files).
    os.makedirs(b.path("probe_tree/dwg001"))
    shutil.copyfile(sheets[0], b.path("probe_tree/dwg001/sheet01.cal"))
    recursive = probe([cals, "convert", "-r", "--quiet", "--to", "tif", "-o", "probe_out", "probe_tree"], b.work) is None
    if recursive:
        inputs, small_inputs, how = ["archive"], ["archive_small"], "-r"
    else:
        inputs = link_tree(b.path("archive"), b.path("flat"), files, flat=True)
        small_inputs = link_tree(b.path("archive"), b.path("flat_small"), small, flat=True)
        how = "file list"
    folders = sorted(os.listdir(b.path("archive")))

    # gm mogrify takes its files in batches: at least four a process, so
    # that every core stays busy to the end (10,000 files make 200 batches
    # of 50 over 15 processes), while each gm starts once a batch.
    chunk = max(1, min(50, files // (cores * 4)))
    gm_env = b.gm_env()
    tasks = []
    cals_peak = {}
    for ext, label, gm_format in (("tif", "TIFF", ["-format", "tif", "-compress", "Group4"]), ("png", "PNG", ["-format", "png"])):
        out, out_x, out_gm = "tree_" + ext, "tree_x_" + ext, "tree_gm_" + ext
        per_file = ("cd archive && find . -name '*.cal' -print0 | xargs -0 -P %d -I{} %s convert --quiet {} ../%s/{}.%s"
                    % (cores, shlex.quote(cals), out_x, ext))
        mogrify = ("cd archive && find . -name '*.cal' -print0 | xargs -0 -P %d -n %d gm mogrify -output-directory ../%s "
                   "-create-directories %s" % (cores, chunk, out_gm, " ".join(gm_format)))
        name, rows = run_batch("%d A-size files to %s" % (files, label), [
            Tool("cals %s --jobs %d" % (how, cores), [cals, "convert", "--quiet", "--jobs", str(cores)] +
                 (["-r"] if recursive else []) + ["--to", ext, "-o", out] + inputs, b.path(out)),
            Tool("xargs -P %d cals, one file each" % cores, ["bash", "-c", per_file], b.path(out_x)),
            Tool("xargs -P %d -n %d gm mogrify" % (cores, chunk), ["bash", "-c", mogrify], b.path(out_gm), env=gm_env),
        ], runs, b.work, b.clean(out, out_x, out_gm, make_dirs=[os.path.join(out_x, f) for f in folders]), files)
        tasks.append((name, rows))
        cals_peak[ext] = rows[0]

    # Memory against the number of files: the same conversion of a tenth
    # of the tree, its peak the largest of as many runs.
    small_tool = Tool("small", [cals, "convert", "--quiet", "--jobs", str(cores)] + (["-r"] if recursive else []) +
                      ["--to", "png", "-o", "tree_small"] + small_inputs, b.path("tree_small"))
    small_peak, error = 0, None
    for _ in range(runs):
        b.clean("tree_small")()
        _, peak, error = timed_run(small_tool, b.work)
        if error:
            break
        small_peak = max(small_peak, peak)
    b.clean("tree_small")()
    return tasks, how, small, small_peak, error, cals_peak["png"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build")
    ap.add_argument("--runs", type=int, default=5, help="runs of each single-sheet task (median)")
    ap.add_argument("--files", type=int, default=10000, help="sheets in the batch throughput tree (0: no batch)")
    ap.add_argument("--batch-runs", type=int, default=3, help="runs of each batch throughput task")
    ap.add_argument("--work")
    ap.add_argument("--driver-json")
    args = ap.parse_args()
    if args.driver_json:
        return driver_table(args.driver_json)
    runs = max(1, args.runs)
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    b = Bench(os.path.abspath(args.build), work)

    started = time.monotonic()
    tasks = sheet_tasks(b, runs)
    print("Machine: %d cores; medians of %d runs timed by hyperfine, tools alternating; "
          "peak = maximum resident set size" % (b.cores, runs))
    print()
    print_table(tasks)
    print()
    print("The ratio is each tool's time over cals's: above 1, the tool took that many times as long.")
    print("For the xargs rows the peak is that of the largest single process, not the sum of those")
    print("running at once; gm runs there with OMP_NUM_THREADS=1, one thread per process.")
    sys.stdout.flush()

    if args.files > 0:
        batch_runs = max(1, args.batch_runs)
        print()
        print("== batch throughput: %d A-size sheets (200 dpi) in folders dwgNNN/sheetNN.cal, every core "
              "(medians of %d runs)" % (args.files, batch_runs))
        print()
        tasks, how, small, small_peak, error, full = throughput(b, args.files, batch_runs)
        print_table(tasks, args.files)
        print()
        if how != "-r":
            print("This build has no -r: cals is given the list of files, as links with unique names in one folder.")
        if error:
            print("Peak memory of cals at %d files: %s" % (small, refusal(error)))
        elif full.error:
            print("Peak memory of cals at %d files: %.1f MiB; at %d files: %s" % (small, small_peak / 1024.0, args.files, full.error))
        else:
            print("Peak memory of cals (%s, to PNG): %.1f MiB at %d files, %.1f MiB at %d files"
                  % (how, small_peak / 1024.0, small, full.peak / 1024.0, args.files))
    shutil.rmtree(work, ignore_errors=True)
    print()
    print("(%.0f s in all)" % (time.monotonic() - started))
    return 0


if __name__ == "__main__":
    sys.exit(main())
