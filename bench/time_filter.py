#!/usr/bin/env python3
"""Times whole runs of the built filter against merely reading the same raster.

For each job below the filter runs as CUPS runs it (one-way, output to
/dev/null), and so does rasterread, which only reads the raster with libcups:
once line by line (one cupsRasterReadPixels call, and one read system call,
per line, as the filter read it before) and once 512 lines per call (the
floor: what reading costs at all). The three runs of a job alternate within
each round, so that a change in the machine's load hits all of them; the
ratios are taken per round and their minimum and median are printed. CPU time
is user + system time of the run (wait4), peak memory its maximum resident
set size.

Jobs (62 mm = 732 dots at 300 dpi on the shipped RV-316K, 1 m = 11811 lines,
pages from rasterwrite, uncompressed version 3 raster as Debian's
rasterizers write it):
  - every halftoning method, compression on and off, 10 text-like pages of
    1 m (paper white and full ink only: the best case for error diffusion,
    which makes such stretches a byte at a time);
  - error diffusion on 10 pages of 1 m with gray content, where every dot is
    gray: a photo (soft shading, ripple and grain) and a gray ramp across
    the label;
  - error diffusion on pages of 1000, 11811 and 50000 lines (about the same
    dots in each job, so cost linear in dots shows as equal ns per dot);
  - the 124 mm paper, sent in two 62 mm strips (1464 dots), 5 pages of 1 m;
  - one 1 m page with 20 uncollated copies (memory flat in copies);
  - one 62 x 29 mm label, the job label printers run most: the whole
    process, start-up included, against a bare libcups reader of the same
    raster (rasterread); run 20 times a round, CPU per run.

Usage: bench/time_filter.py [--build DIR] [--bundles DIR] [--rounds N]
                            [--jobs NAME,...]
  --bundles: where the model bundles are (default BUILD/bundles), e.g. a copy
  kept from before a change.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile

MIB = 1024 * 1024

# name: (raster name, media, options, target of filter CPU / line-by-line
# read or None)
JOBS = {
    "diffusion-on": ("labels", "62mm", "VlHalftonePattern=VlErrorDiffusion VlCompress=ON", 0.6),
    "diffusion-off": ("labels", "62mm", "VlHalftonePattern=VlErrorDiffusion VlCompress=OFF", 0.6),
    "pattern-on": ("labels", "62mm", "VlHalftonePattern=VlDither VlCompress=ON", 0.35),
    "pattern-off": ("labels", "62mm", "VlHalftonePattern=VlDither VlCompress=OFF", 0.35),
    "threshold-on": ("labels", "62mm", "VlHalftonePattern=VlBinary VlCompress=ON", 0.35),
    "threshold-off": ("labels", "62mm", "VlHalftonePattern=VlBinary VlCompress=OFF", 0.35),
    "diffusion-photo": ("photo", "62mm", "VlHalftonePattern=VlErrorDiffusion VlCompress=ON", 1.0),
    "diffusion-gray": ("gradient", "62mm", "VlHalftonePattern=VlErrorDiffusion VlCompress=ON",
                       1.0),
    "lines-1000": ("l1000", "62mm", "VlHalftonePattern=VlErrorDiffusion VlCompress=ON", None),
    "lines-50000": ("l50000", "62mm", "VlHalftonePattern=VlErrorDiffusion VlCompress=ON", None),
    "124mm-diffusion": ("w124", "124mm", "VlHalftonePattern=VlErrorDiffusion VlCompress=ON", 2.5),
    "copies-20": ("copies", "62mm", "VlHalftonePattern=VlErrorDiffusion VlCompress=ON", None),
    "label-62x29": ("label", "62x29mm", "VlHalftonePattern=VlErrorDiffusion VlCompress=ON", 1.2),
}

# name: (rasterwrite arguments, pages, width, lines)
RASTERS = {
    "labels": (["--size", "175.75,2834.65", "--pages", "10"], 10, 732, 11811),
    "photo": (["--size", "175.75,2834.65", "--pages", "10", "--pattern", "photo"], 10, 732,
              11811),
    "gradient": (["--size", "175.75,2834.65", "--pages", "10", "--pattern", "gradient"], 10, 732,
                 11811),
    "l1000": (["--size", "175.75,240", "--pixels", "732,1000", "--pages", "100"], 100, 732, 1000),
    "l50000": (["--size", "175.75,12000", "--pixels", "732,50000", "--pages", "2"], 2, 732, 50000),
    "w124": (["--size", "351.5,2834.65", "--page-size-name", "124mm", "--pages", "5"], 5, 1464,
             11811),
    "copies": (["--size", "175.75,2834.65", "--copies", "20"], 1, 732, 11811),
    "label": (["--size", "175.75,82.2", "--page-size-name", "62x29mm"], 1, 732, 343),
}

# Jobs so short that one run is mostly start-up: each round runs them
# SHORT_JOB_RUNS times (reader and filter alternating) and adds up the CPU;
# their CPU is printed per run.
SHORT_JOBS = {"label-62x29"}
SHORT_JOB_RUNS = 20


def run(argv, env=None):
    """Runs argv with output to /dev/null; returns (cpu seconds, peak RSS KiB).

    The run goes through /usr/bin/time, whose own small process is forked
    here: a child forked from Python carries Python's resident set into its
    peak until it execs, so its own peak is read from time's report. The CPU
    seconds come from wait4 (microseconds; time's own share is about a
    millisecond, the same in every run).
    """
    with tempfile.NamedTemporaryFile("r") as report:
        cpu = run_bare(["/usr/bin/time", "-f", "%M", "-o", report.name] + argv, env)
        return cpu, int(report.read().split()[-1])


def run_bare(argv, env=None):
    """Runs argv with output to /dev/null; returns its CPU seconds (wait4).

    Without /usr/bin/time in between: for runs of a few milliseconds, its
    own millisecond would weigh on the ratios.
    """
    with open(os.devnull, "wb") as null:
        proc = subprocess.Popen(argv, stdout=null, stderr=subprocess.PIPE, env=env)
        err = proc.stderr.read()
        _, status, usage = os.wait4(proc.pid, 0)
        code = os.waitstatus_to_exitcode(status)
        if code != 0:
            sys.exit(f"{argv[0]} exited {code}: {err.decode(errors='replace')}")
        return usage.ru_utime + usage.ru_stime


def main():
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(top, "build"))
    parser.add_argument("--bundles")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--jobs", default=",".join(JOBS))
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    bundles = os.path.abspath(args.bundles or os.path.join(build, "bundles"))
    filt = os.path.join(bundles, "RV-316K", "rastertovelmora")
    ppd = os.path.join(build, "ppd", "velmora-rv-316k.ppd")
    write = os.path.join(build, "bin", "rasterwrite")
    read = os.path.join(build, "bin", "rasterread")
    for path in (filt, ppd, write, read, "/usr/bin/time"):
        if not os.path.exists(path):
            sys.exit(f"missing {path}: build the project first (and install Debian's time)")
    names = args.jobs.split(",")
    for name in names:
        if name not in JOBS:
            sys.exit(f"unknown job {name}; jobs: {', '.join(JOBS)}")

    with tempfile.TemporaryDirectory() as work:
        env = dict(os.environ, PPD=ppd, TMPDIR=work)
        for raster in sorted({JOBS[n][0] for n in names}):
            subprocess.run([write, "-o", os.path.join(work, raster + ".ras"), "--resolution",
                            "300", "--pattern", "text"] + RASTERS[raster][0], check=True)

        results = {n: {"line": [], "block": [], "filter": [], "rss": 0} for n in names}
        for _ in range(args.rounds):
            for name in names:
                raster, media, options, _ = JOBS[name]
                path = os.path.join(work, raster + ".ras")
                r = results[name]
                line = [read, path]
                block = [read, "--lines", "512", path]
                job = [filt, "1", "bench", "job", "1", f"media={media} {options}", path]
                if name not in SHORT_JOBS:
                    r["line"].append(run(line)[0])
                    r["block"].append(run(block)[0])
                    cpu, rss = run(job, env)
                else:
                    cpu, rss = 0.0, run(job, env)[1]
                    r["line"].append(0.0)
                    r["block"].append(0.0)
                    for _ in range(SHORT_JOB_RUNS):
                        r["line"][-1] += run_bare(line)
                        r["block"][-1] += run_bare(block)
                        cpu += run_bare(job, env)
                r["filter"].append(cpu)
                r["rss"] = max(r["rss"], rss)

    print(f"{args.rounds} rounds; CPU seconds are medians, ratios the min and median of the "
          "per-round ratios")
    head = (f"{'job':16} {'pages x lines x dots':>20} {'read/line':>9} {'read/512':>8} "
            f"{'filter':>7} {'ns/dot':>6} {'filter/line':>12} {'target':>6} "
            f"{'filter/512':>11} {'peak RSS':>9} {'limit':>6}")
    print(head)
    for name in names:
        raster, _, _, target = JOBS[name]
        _, pages, width, lines = RASTERS[raster]
        r = results[name]
        by_line = [f / ln for f, ln in zip(r["filter"], r["line"])]
        by_block = [f / b for f, b in zip(r["filter"], r["block"])]
        runs = SHORT_JOB_RUNS if name in SHORT_JOBS else 1
        cpu = statistics.median(r["filter"]) / runs
        dots = pages * width * lines
        # 16 MiB plus one bit per dot of a page.
        limit = (16 * MIB + width * lines / 8) / MIB
        rss = r["rss"] / 1024
        print(f"{name:16} {f'{pages} x {lines} x {width}':>20} "
              f"{statistics.median(r['line']) / runs:9.4f} {statistics.median(r['block']) / runs:8.4f} "
              f"{cpu:7.4f} {cpu / dots * 1e9:6.2f} "
              f"{min(by_line):5.2f} {statistics.median(by_line):5.2f}  "
              f"{'<=' + format(target, 'g') if target else '':>6} "
              f"{min(by_block):5.2f} {statistics.median(by_block):5.2f} "
              f"{rss:6.1f} MiB {limit:5.1f}")
    load = os.getloadavg()
    print(f"load average {load[0]:.2f} {load[1]:.2f} {load[2]:.2f}; "
          f"{os.cpu_count()} CPUs")


if __name__ == "__main__":
    main()
