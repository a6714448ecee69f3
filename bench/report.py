#!/usr/bin/env python3
"""The table of bench/full_check.sh: each figure's min and median over the rounds, the
ratios to the tools, and each goal beside its figure.

    report.py RESULTS.tsv --set NAME --files N --bytes B --zip-bytes Z --rounds R
              --cores C --display TEXT [--tree TEXT]
"""

import argparse
import statistics

MIB = 1024 * 1024
# the goals: FULL CHECK against curl + bsdtar + md5sum, START against md5sum in one
# process, the memory through the update, and the quiet window
FULL_CHECK_GOAL = {"300m": 0.6, "1200m": 0.6, "20k": 1.0}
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

    launcher = stats("full_check")
    reference = stats("reference")
    ratio = (launcher[0] / reference[0], launcher[1] / reference[1])
    goal = FULL_CHECK_GOAL[args.set]
    row("FULL CHECK, launcher (click to START)", seconds(launcher[0]), seconds(launcher[1]))
    row("curl + bsdtar + md5sum, in sequence", seconds(reference[0]), seconds(reference[1]))
    row("  ratio launcher / tools", f"{ratio[0]:.3f}", f"{ratio[1]:.3f}", f"<= {goal:.1f}",
        verdict(ratio[1], goal))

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


if __name__ == "__main__":
    main()
