#!/usr/bin/env python3
"""The table of bench/full_check.sh: each figure's min and median over the rounds, the
ratios to the tools, each goal beside its figure, the phases added to the rounds and the
load average of each round.

    report.py RESULTS.tsv --set NAME --files N --bytes B --zip-bytes Z --rounds R
              --cores C --display TEXT [--tree TEXT]
"""

import argparse
import statistics

MIB = 1024 * 1024
# the goals: FULL CHECK against curl + bsdtar + md5sum (where a set has one), against the
# download alone and against curl | bsdtar with md5sum on every core, START against md5sum
# in one process, the memory through the update, and the quiet window
FULL_CHECK_GOAL = {"300m": 0.6, "1200m": 0.6, "20k": 1.0}
DOWNLOAD_GOAL = 1.3
PIPED_GOAL = 0.8
START_GOAL = 0.5
RSS_GOAL_MIB = 64
IDLE_GOAL_PCT = 0.2


def load(path):
    values = {}
    for line in open(path):
        key, _, value = line.rstrip("\n").partition("\t")
        values.setdefault(key, []).append(value)
    return values


def numbers(values, key):
    return [float(v) for v in values.get(key, []) if v not in ("", None)]


def verdict(value, goal):
    return "met" if value <= goal else "MISSED"


def phase_figures(values):
    """{phase: [figure, ...]} in the order the rounds recorded them."""
    phases = {}
    for key in values:
        if key.startswith("phase:"):
            _, phase, figure = key.split(":", 2)
            phases.setdefault(phase, []).append(figure)
    return phases


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("results")
    parser.add_argument("--set", required=True)
    parser.add_argument("--files", type=int, required=True)
    parser.add_argument("--bytes", type=int, required=True)
    parser.add_argument("--zip-bytes", type=int, required=True)
    parser.add_argument("--rounds", type=int, required=True)
    parser.add_argument("--cores", type=int, required=True)
    parser.add_argument("--display", required=True)
    parser.add_argument("--tree", default="", help="the source the launcher was built from")
    args = parser.parse_args()
    values = load(args.results)

    def stats(key):
        data = numbers(values, key)
        return min(data), statistics.median(data)

    rows = []

    def row(figure, low, mid, goal="", status=""):
        rows.append((figure, low, mid, goal, status))

    def seconds(value):
        return f"{value:.3f} s"

    def ratio_row(figure, numerator, denominator, goal=None):
        low, mid = numerator[0] / denominator[0], numerator[1] / denominator[1]
        if goal is None:
            row(figure, f"{low:.3f}", f"{mid:.3f}")
        else:
            row(figure, f"{low:.3f}", f"{mid:.3f}", f"<= {goal:.2f}", verdict(mid, goal))

    launcher = stats("full_check")
    reference = stats("reference")
    row("FULL CHECK, launcher (click to START)", seconds(launcher[0]), seconds(launcher[1]))
    if numbers(values, "full_check_other"):
        other = stats("full_check_other")
        row("FULL CHECK, the other driver", seconds(other[0]), seconds(other[1]))
        ratio_row("  ratio launcher / the other driver", launcher, other)
    row("curl + bsdtar + md5sum, in sequence", seconds(reference[0]), seconds(reference[1]))
    ratio_row("  ratio launcher / tools", launcher, reference, FULL_CHECK_GOAL.get(args.set))
    download = stats("download")
    row("download alone, to memory (curl -o /dev/null)", seconds(download[0]),
        seconds(download[1]))
    ratio_row("  ratio launcher / download", launcher, download, DOWNLOAD_GOAL)
    piped = stats("piped_parallel")
    row(f"curl | bsdtar, then md5sum in {args.cores} processes", seconds(piped[0]),
        seconds(piped[1]))
    ratio_row("  ratio launcher / piped tools", launcher, piped, PIPED_GOAL)

    start = stats("start")
    md5_1 = stats("md5sum_1")
    md5_n = stats("md5sum_n")
    start_ratio = (start[0] / md5_1[0], start[1] / md5_1[1])
    row("START verification (click to game start)", seconds(start[0]), seconds(start[1]))
    row("md5sum of the manifest's files, 1 process", seconds(md5_1[0]), seconds(md5_1[1]))
    row(f"md5sum, {args.cores} processes (xargs -P)", seconds(md5_n[0]), seconds(md5_n[1]))
    row("  ratio START / md5sum in 1 process", f"{start_ratio[0]:.3f}", f"{start_ratio[1]:.3f}",
        f"<= {START_GOAL:.1f}", verdict(start_ratio[1], START_GOAL))
    row("  ratio START / md5sum in parallel", f"{start[0] / md5_n[0]:.3f}",
        f"{start[1] / md5_n[1]:.3f}")

    rss = [v / 1024 for v in numbers(values, "peak_rss_kib")]
    row("peak RSS through the update (max, median)", f"{max(rss):.1f} MiB",
        f"{statistics.median(rss):.1f} MiB", f"<= {RSS_GOAL_MIB} MiB", verdict(max(rss), RSS_GOAL_MIB))
    idle = numbers(values, "idle_cpu_pct")
    if idle:
        span = numbers(values, "idle_seconds")[0]
        row(f"idle CPU, window open, {span:.0f} s after START", f"{idle[0]:.3f} %", "",
            f"<= {IDLE_GOAL_PCT} % of a core", verdict(idle[0], IDLE_GOAL_PCT))
    else:
        row("idle CPU", "skipped", "")
    idle_other = numbers(values, "idle_cpu_pct_other")
    if idle_other:
        row("idle CPU, the other driver", f"{idle_other[0]:.3f} %", "")
    repaints = values.get("idle_repaints", [""])[0]

    for phase, figures in phase_figures(values).items():
        for figure in figures:
            data = stats(f"phase:{phase}:{figure}")
            if figure.endswith("_s"):
                name = figure[:-2].replace("_", " ")
                row(f"{phase}: {name}", seconds(data[0]), seconds(data[1]))
                goal = values.get(f"goal:{phase}", [None])[0] if figure == "time_s" else None
                what = phase if figure == "time_s" else f"{phase} {name}"
                ratio_row(f"  ratio {what} / FULL CHECK", data, launcher,
                          float(goal) if goal else None)
            else:
                row(f"{phase}: {figure.replace('_', ' ')}", f"{data[0]:.0f}", f"{data[1]:.0f}")

    covered = values.get("covered_files", ["?"])[0]
    matches = values.get("manifest_matches", ["?"])[0]
    print()
    print(f"Set {args.set}: {args.files} files, {args.bytes / MIB:.1f} MiB "
          f"({args.zip_bytes / MIB:.1f} MiB package), {covered} covered by the manifest; "
          f"{args.rounds} round(s); {args.display}")
    if args.tree:
        print(f"Launcher built from {args.tree}")
    print(f"The launcher's manifest equals md5sum of the same files: {matches}")
    widths = [max(len(r[i]) for r in rows + [("figure", "min", "median", "goal", "")])
              for i in range(5)]
    header = ("figure", "min", "median", "goal", "")
    for line in [header] + rows:
        print(f"{line[0]:<{widths[0]}}  {line[1]:>{widths[1]}}  {line[2]:>{widths[2]}}  "
              f"{line[3]:<{widths[3]}}  {line[4]}".rstrip())
    print("Ratios: min / min and median / median; a goal is judged on the median "
          "(the peak RSS on its maximum).")
    if repaints:
        span = values.get("idle_repaint_seconds", ["?"])[0]
        print(f"Paint events in the {span} s after the idle span, by widget: {repaints}")
    loads = values.get("load_average", [])
    print("Load average (1, 5, 15 min) at the start of each round: " +
          "; ".join(loads))


if __name__ == "__main__":
    main()
