"""The single-sheet latencies against their peers and floors, each as a
ratio: a verified CALS to TIFF copy of the E-size drawing against
gdal_translate, `cals info` against a program that only loads the driver
and reads the header (infofloor, a C++ program on the shared runtime,
and the same program with the runtime linked in as the tool has it), GraphicsMagick's E-size TIFF (several
strips, FillOrder 2) to CALS against gdal_translate, and CALS to PDF
against tiff2pdf; then what loading each module costs (moduleload).

Every command is timed by hyperfine without a shell (-N), outputs removed
before each run; the commands alternate, round after round, so that a
change in the machine's load touches all of them alike.  The figure for
each is the median over the rounds of hyperfine's means, printed with the
load average, since the machine may be shared.

    python3 bench/latency.py --build build/default --work /tmp/latency
    (--other DIR: another build tree's cals in the same runs; --only
    verified: the tasks whose names begin so, here the verified copy
    alone, for more rounds in the same time)"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys


def mean_of(cmd, runs, cwd, prepare):
    report = os.path.join(cwd, ".latency.json")
    subprocess.run(["hyperfine", "-N", "--warmup", "2", "--runs", str(runs), "--style", "none", "--prepare", prepare,
                    "--export-json", report, cmd], cwd=cwd, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    with open(report) as f:
        return json.load(f)["results"][0]["mean"]


def load():
    with open("/proc/loadavg") as f:
        return f.read().split()[0]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--runs", type=int, default=20, help="runs of each of our commands a round")
    ap.add_argument("--peer-runs", type=int, default=3, help="runs of each slow peer a round")
    ap.add_argument("--other", help="another build tree whose cals runs beside this one's (before and after)")
    ap.add_argument("--only", help="run only the tasks whose names begin with this")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    cals = os.path.join(build, "tools", "cals")
    driver = os.path.join(build, "driver", "libqelcals.so.1")

    def sh(*cmd):
        subprocess.run(list(cmd), cwd=work, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    sh(os.path.join(build, "bench", "makedrawing"), "13600", "17600", "e.pbm")
    sh(cals, "convert", "--dpi", "400", "e.pbm", "e.cal")
    sh(cals, "convert", "e.cal", "e.tif")
    sh("gm", "convert", "e.pbm", "-density", "400", "-compress", "Group4", "e_gm.tif")

    # (task, [(label, command, slow peer)]): the first row is the one the
    # others are measured against.
    tasks = [
        ("verified CALS to TIFF (E)", [
            ("cals", cals + " convert e.cal out.tif", False),
            ("cals --no-verify", cals + " convert --no-verify e.cal out.tif", False),
            ("gdal_translate", "gdal_translate -q -co COMPRESS=CCITTFAX4 e.cal out.tif", True),
        ]),
        ("info (E)", [
            ("cals info", cals + " info e.cal", False),
            ("floor: driver loaded, header read", "%s %s e.cal" % (os.path.join(build, "bench", "infofloor"), driver),
             False),
            ("the same floor, C++ runtime linked in", "%s %s e.cal" % (os.path.join(build, "bench", "infofloor_static"),
                                                                      driver), False),
        ]),
        ("GraphicsMagick's TIFF to CALS (E; strips, FillOrder 2)", [
            ("cals", cals + " convert e_gm.tif out.cal", False),
            ("gdal_translate", "gdal_translate -q -of CALS e_gm.tif out.cal", True),
        ]),
        ("CALS to PDF (E; tiff2pdf from e.tif)", [
            ("cals", cals + " convert e.cal out.pdf", False),
            ("cals --no-verify", cals + " convert --no-verify e.cal out.pdf", False),
            ("tiff2pdf", "tiff2pdf -o out.pdf e.tif", False),
        ]),
    ]
    if args.only:
        tasks = [t for t in tasks if t[0].startswith(args.only)]
        if not tasks:
            ap.error("no task begins with '%s'" % args.only)
    if args.other:
        other = os.path.join(os.path.abspath(args.other), "tools", "cals")
        for _, rows in tasks:
            rows[1:1] = [(label + " (other build)", cmd.replace(cals, other, 1), slow)
                         for label, cmd, slow in rows if cmd.startswith(cals + " ")]
    prepare = "rm -f out.tif out.cal out.pdf out.cal.aux.xml"
    means = {(t, label): [] for t, rows in tasks for label, _, _ in rows}
    loads = []
    for _ in range(max(1, args.rounds)):
        loads.append(load())
        for task, rows in tasks:
            for label, cmd, slow in rows:
                means[(task, label)].append(mean_of(cmd, args.peer_runs if slow else args.runs, work, prepare))
    print("Load average (1 min) at each round: " + ", ".join(loads))
    print()
    print("| task | command | median of means | ratio to the first row |")
    print("|---|---|---|---|")
    for task, rows in tasks:
        base = statistics.median(means[(task, rows[0][0])])
        for i, (label, _, _) in enumerate(rows):
            m = statistics.median(means[(task, label)])
            print("| %s | %s | %.2f ms | %.2fx |" % (task if i == 0 else "", label, m * 1e3, m / base))
    print()
    print("Module loads (dlopen in a fresh process, after libstdc++):")
    for _ in range(3):
        out = subprocess.run([os.path.join(build, "bench", "moduleload"), "libstdc++.so.6", driver,
                              os.path.join(build, "tools", "cals-codecs.so"), os.path.join(build, "tools", "cals-pdf.so")],
                             check=True, capture_output=True, text=True).stdout
        print("    " + out.replace("\n", "\n    ").rstrip())
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
