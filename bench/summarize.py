#!/usr/bin/env python3
"""Prints the table of bench/run.sh from the raw figures in its results folder.

usage: summarize.py RESULTS PLAY_SECONDS
"""
import json
import os
import re
import statistics
import sys


def median(values):
    values = [v for v in values if v >= 0]
    return statistics.median(values) if values else float("nan")


def ratio(a, b):
    return a / b if b and b == b and a == a else float("nan")


def rounds_file(path):
    """Lines of "NAME figure figure ..." as {NAME: [figures]}."""
    out = {}
    if not os.path.exists(path):
        return out
    with open(path) as f:
        for line in f:
            words = line.split()
            if words:
                out[words[0]] = [float(w) for w in words[1:]]
    return out


def host_check(path):
    """{(family, processes): (real µs, cpu µs, listed processes, entries read a check, kernel names read a
    check)} of the medians."""
    out = {}
    if not os.path.exists(path):
        return out
    with open(path) as f:
        data = json.load(f)
    scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}
    for b in data.get("benchmarks", []):
        if b.get("aggregate_name") != "median" or b.get("error_occurred"):
            continue
        parts = b["run_name"].split("/")
        family, count = parts[0], parts[1] if len(parts) > 1 and parts[1].isdigit() else 0
        k = scale[b.get("time_unit", "ns")]
        out[(family, int(count))] = (b["real_time"] * k, b["cpu_time"] * k, b.get("processes", 0), b.get("reads", -1),
                                     b.get("kernel", -1))
    return out


def time_v(path):
    """CPU seconds (user + system) and peak memory in MB from /usr/bin/time -v."""
    text = open(path).read()
    user = float(re.search(r"User time \(seconds\): ([\d.]+)", text).group(1))
    system = float(re.search(r"System time \(seconds\): ([\d.]+)", text).group(1))
    rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", text).group(1))
    return user + system, rss / 1024.0


def main():
    results, play_seconds = sys.argv[1], sys.argv[2]
    rows = []

    def row(figure, ours, theirs, compared, rel, target):
        rows.append((figure, ours, theirs, compared, rel, target))

    hc = host_check(os.path.join(results, "host_check.json"))
    for n in sorted({n for (_, n) in hc}):
        alive = hc.get(("TickHostAlive", n))
        walk = hc.get(("TickWalk", n))
        nohost = hc.get(("TickNoHost", n))
        nohost_linux = hc.get(("TickNoHostLinux", n))
        plain = hc.get(("PlainFullScan", n))
        pgrep = hc.get(("PgrepAbsentName", n))
        if not plain:
            continue

        def reads(figures):
            kernel = f", {figures[4]:.0f} kernel names" if len(figures) > 4 and figures[4] >= 0 else ""
            return (f", {figures[3]:.0f} read" if figures[3] >= 0 else "") + kernel

        if alive:
            row(f"tick with the host alive, {n} others ({int(alive[2])} listed{reads(alive)})", f"{alive[0]:.1f} µs",
                f"{plain[0]:.0f} µs", "plain full scan", f"{ratio(alive[0], plain[0]):.4f}",
                "≤ 20 µs" + (", ≤ 0.002" if n == 5000 else ""))
            if pgrep:
                row("  same, against one `pgrep -x`", f"{alive[0]:.1f} µs", f"{pgrep[0]:.0f} µs",
                    "pgrep -x (absent name)", f"{ratio(alive[0], pgrep[0]):.5f}", "")
        if walk:
            row(f"a copy's first tick: walk to the host, last of {n} others{reads(walk)}", f"{walk[0]:.0f} µs",
                f"{plain[0]:.0f} µs", "plain full scan", f"{ratio(walk[0], plain[0]):.3f}", "")
        if nohost:
            row(f"tick with no host: walk of all {int(nohost[2])} listed{reads(nohost)}", f"{nohost[0]:.0f} µs",
                f"{plain[0]:.0f} µs", "plain full scan", f"{ratio(nohost[0], plain[0]):.3f}", "")
        if nohost_linux:
            row(f"  same, a folder with a Linux executable{reads(nohost_linux)}", f"{nohost_linux[0]:.0f} µs",
                f"{plain[0]:.0f} µs", "plain full scan", f"{ratio(nohost_linux[0], plain[0]):.3f}", "")

    crowd = rounds_file(os.path.join(results, "crowd_cpu.txt"))
    sizes = sorted({int(k.split("@")[1]) for k in crowd if "@" in k} - {0})
    for n in sizes:
        s_with, s_without = crowd.get(f"scan@{n}"), crowd.get("scan@0")
        # "before" is an earlier build measured in the same rounds (KELVORIX_BENCH_BEFORE).
        for name, what, goal in (("kelvorix", "", "≤ 0.03"), ("before", " (earlier build)", "")):
            k_with, k_without = crowd.get(f"{name}@{n}"), crowd.get(f"{name}@0")
            if k_with and k_without and s_with and s_without:
                k = median(k_with) - median(k_without)
                p = median(s_with) - median(s_without)
                row(f"a new copy's first 6 s among {n} processes settled before it{what}: CPU growth",
                    f"{k:+.0f} ms", f"{p:+.0f} ms", "plain full scan every 120 ms", f"{ratio(k, p):.3f}", goal)

    slot = host_check(os.path.join(results, "slot_check.json"))
    hundred = hc.get(("TickHostCheck", 100))

    def slot_figure(family):
        found = [v for (f, _), v in slot.items() if f == family]
        return found[0][0] if found else None

    unchanged = slot_figure("StillMineUnchanged")
    if unchanged is not None:
        share = f"{100 * ratio(unchanged, hundred[0]):.2f} %" if hundred else ""
        row("tick's slot check, nothing changed", f"{unchanged:.2f} µs", f"{hundred[0]:.0f} µs" if hundred else "",
            "tick's host check, 100 others", share, "≤ 5 µs, < 1 %")
    changed = slot_figure("LookAfterAChange")
    if changed is not None:
        row("  same, right after another copy's claim", f"{changed:.1f} µs", "", "", "", "")
    claim = slot_figure("WholeClaim")
    if claim is not None:
        row("a copy's claim at start-up", f"{claim:.0f} µs", "", "", "", "")

    plays = {}
    for name in ("kelvorix", "fluidsynth"):
        figures = []
        r = 0
        while os.path.exists(os.path.join(results, f"play-{name}-{r}.txt")):
            figures.append(time_v(os.path.join(results, f"play-{name}-{r}.txt")))
            r += 1
        if figures:
            plays[name] = (median([c for c, _ in figures]), median([m for _, m in figures]))
    if len(plays) == 2:
        k, f = plays["kelvorix"], plays["fluidsynth"]
        row(f"CPU time of {play_seconds} s of playing", f"{k[0]:.2f} s", f"{f[0]:.2f} s", "fluidsynth -ni",
            f"{ratio(k[0], f[0]):.2f}", "≤ 0.50")
        row("peak memory (RSS) of that play", f"{k[1]:.1f} MB", f"{f[1]:.1f} MB", "fluidsynth -ni",
            f"{k[1] - f[1]:+.1f} MB", "≤ +5 MB")

    once = {}
    for name in ("kelvorix", "fluidsynth"):
        figures = []
        r = 0
        while os.path.exists(os.path.join(results, f"once-{name}-{r}.txt")):
            figures.append(time_v(os.path.join(results, f"once-{name}-{r}.txt"))[0])
            r += 1
        if figures:
            once[name] = median(figures)
    if len(once) == 2:
        row("CPU time of the demo tune played once into the null sink", f"{once['kelvorix']:.2f} s",
            f"{once['fluidsynth']:.2f} s", "fluidsynth -ni -F (same file, font, loading)",
            f"{ratio(once['kelvorix'], once['fluidsynth']):.2f}", "≤ 1.15")

    seq = {}
    path = os.path.join(results, "sequencer.txt")
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                words = line.split()
                if len(words) > 2:
                    seq[(words[0], words[1])] = median([float(w) for w in words[2:]])
    k, f1, f = seq.get(("once", "kelvorix")), seq.get(("once", "fluidsynth-omp1")), seq.get(("once", "fluidsynth"))
    if k is not None and f1 is not None:
        row("CPU time of the demo tune played once into silence", f"{k:.2f} s", f"{f1:.2f} s",
            "fluidsynth -ni -F, OMP_NUM_THREADS=1 (same file, font, loading)", f"{ratio(k, f1):.2f}", "≤ 1.15")
    if k is not None and f is not None:
        row("  same, against fluidsynth -F as it starts (OpenMP's threads)", f"{k:.2f} s", f"{f:.2f} s",
            "fluidsynth -ni -F (same file, font, loading)", f"{ratio(k, f):.2f}", "")
    q = seq.get(("quiet", "kelvorix"))
    if q is not None:
        row("CPU time of 10 s of a song whose only note comes at its end", f"{q:.3f} s", "", "", "", "≤ 0.04 s")
    for start in (0, 1000):
        w = seq.get((f"wav-from-{start}", "kelvorix"))
        if w is not None:
            row(f"the music's offset in a WAV render played from {start} ms", f"{w:.2f} ms", "", "", "",
                "0 (within 1 ms)")

    first = rounds_file(os.path.join(results, "first_sound.txt"))
    if "kelvorix" in first and "fluidsynth" in first:
        k, f = median(first["kelvorix"]), median(first["fluidsynth"])
        row("start to first audible sample", f"{k:.0f} ms", f"{f:.0f} ms", "fluidsynth -ni", f"{ratio(k, f):.2f}",
            "≤ 1.00")

    if "kelvorix" in first and "kelvorix-exact" in first:
        k, e = median(first["kelvorix"]), median(first["kelvorix-exact"])
        row("  same, with KELVORIX_LOOP=exact", f"{e:.0f} ms", f"{k:.0f} ms", "the timer's loop (default)",
            f"{ratio(e, k):.2f}", "no later")

    loops = rounds_file(os.path.join(results, "loops.txt"))
    for output, label in (("wav", "WAV output"), ("sink", "sound server")):
        exact, tick = loops.get(f"exact-{output}"), loops.get(f"tick-{output}")
        if exact and tick:
            worst = max(abs(v - 500) for v in exact)
            row(f"loop pass of 0..500 ms, {label} ({len(exact)} passes; exact's worst, tick's longest)",
                f"{median(exact):.2f} ms ({worst:.2f} off)", f"{median(tick):.2f} ms ({max(tick):.0f})",
                "the timer's loop (default)", f"{median(exact) - median(tick):+.1f} ms", "exact within 1 ms")

    ends = rounds_file(os.path.join(results, "ends.txt"))
    if "host-end" in ends:
        row("host's end to the program's exit", f"{median(ends['host-end']):.0f} ms", "", "one timer interval",
            "", "≤ 150 ms")
    if "takeover" in ends:
        row("new copy's start to the old copy's exit", f"{median(ends['takeover']):.0f} ms", "",
            "one timer interval", "", "≤ 150 ms")
    if "takeover-no-display" in ends:
        row("  same, without a display", f"{median(ends['takeover-no-display']):.0f} ms", "",
            "one timer interval", "", "≤ 150 ms")

    seams = {}
    path = os.path.join(results, "hand_over.txt")
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                words = line.split()
                if len(words) == 6 and words[0] == "hand-over" and words[1] == "kelvorix":
                    for key, value in zip(("gap", "overlap", "hf_end", "hf_during"), words[2:]):
                        seams.setdefault(key, []).append(float(value))
    if seams:
        n = len(seams["gap"])
        row(f"hand-over: silence from the old tune's fade to the new tune ({n} runs)",
            f"{statistics.median(seams['gap']):.0f} ms", "", "", "", "≤ 50 ms")
        row("  both tunes sounding together (20 ms windows)", f"{statistics.median(seams['overlap']):.0f} ms", "",
            "", "", "none above the fade")
        hf_end, hf_during = statistics.median(seams["hf_end"]), statistics.median(seams["hf_during"])
        row("  the old tune's high frequencies around its end", f"{hf_end:.1f}", f"{hf_during:.1f}",
            "the same tune while it played", f"{ratio(hf_end, hf_during):.2f}", "≤ 1.00")

    wall = rounds_file(os.path.join(results, "wall.txt"))
    if "pgrep" in wall:
        p = median(wall["pgrep"])
        for mode, label, target in (("exit", "`kelvorix exit`, no copy running", "≤ 2.00"),
                                    ("nil", "`kelvorix nil 50 50`", "≤ 1.00")):
            if mode in wall:
                w = median(wall[mode])
                row(f"wall time of {label}", f"{w:.1f} ms", f"{p:.1f} ms", "pgrep -x kelvorix",
                    f"{ratio(w, p):.2f}", target)

    print("| figure | Kelvorix | plain tool | compared with | ratio | target |")
    print("| --- | ---: | ---: | --- | ---: | --- |")
    for r in rows:
        print("| " + " | ".join(r) + " |")


if __name__ == "__main__":
    main()
