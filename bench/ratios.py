#!/usr/bin/env python3
"""Prints the benchmarks' results as ratios to the floors measured in the same run.

Reads the JSON that watchdogcdr_bench writes with --benchmark_out. Times are
the median over the repetitions; of the dump's hold times, the largest.

    ratios.py results.json
"""

import json
import statistics
import sys

NS_PER_UNIT = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def load_runs(path):
    """Maps each benchmark's run name to its results, one per repetition.

    When the file holds aggregates only, the median stands for the repetitions.
    """
    with open(path) as results:
        benchmarks = json.load(results)["benchmarks"]
    runs = {}
    medians = {}
    for entry in benchmarks:
        if entry.get("error_occurred"):
            continue
        if entry.get("run_type") != "aggregate":
            runs.setdefault(entry["run_name"], []).append(entry)
        elif entry.get("aggregate_name") == "median":
            medians[entry["run_name"]] = entry
    for name, entry in medians.items():
        runs.setdefault(name, [entry])
    return runs


class Table:
    def __init__(self, runs):
        self.runs = runs
        self.rows = []

    def time_ns(self, name):
        """Median time per iteration in ns; for threaded runs, wall time over all threads' iterations."""
        entries = self.runs.get(name)
        if not entries:
            return None
        return statistics.median(e["real_time"] * NS_PER_UNIT[e["time_unit"]] for e in entries)

    def counter(self, name, key, pick=statistics.median):
        """A counter over the repetitions, the median unless `pick` says otherwise."""
        values = [e[key] for e in self.runs.get(name, []) if key in e]
        return pick(values) if values else None

    def add(self, what, value, unit, basis="", ratio=None, target="", met=None):
        self.rows.append((what, value, unit, basis, ratio, target, met))

    def section(self, title):
        self.rows.append((title,))

    def print(self):
        header = ("Measurement", "Value", "Compared with", "Ratio", "Target", "Met")
        lines = []
        for row in self.rows:
            if len(row) == 1:
                lines.append(("**" + row[0] + "**", "", "", "", "", ""))
                continue
            what, value, unit, basis, ratio, target, met = row
            lines.append((
                what,
                format_value(value, unit),
                basis,
                "" if ratio is None else f"{ratio:.2f}",
                target,
                "" if met is None else ("yes" if met else "NO"),
            ))
        widths = [max(len(str(line[i])) for line in lines + [header]) for i in range(6)]
        for line in [header, tuple("-" * w for w in widths)] + lines:
            print("| " + " | ".join(str(c).ljust(w) for c, w in zip(line, widths)) + " |")


def format_value(value, unit):
    if value is None:
        return "n/a"
    number = f"{value:,.0f}" if abs(value) >= 1e4 else f"{value:.4g}"
    return f"{number} {unit}".strip()


def ratio(numerator, denominator):
    if numerator is None or denominator in (None, 0):
        return None
    return numerator / denominator


def threads_label(count):
    return f"{count} thread" + ("s" if count > 1 else "")


def pair_name(one_name, tid, threads, debug_on=False):
    bench = "WatchPoint_PairDebugOn" if debug_on else "WatchPoint_Pair"
    return f"{bench}/oneName:{one_name}/tid:{tid}/real_time/threads:{threads}"


def design_name(tid, threads):
    return f"Floor_Design/tid:{tid}/real_time/threads:{threads}"


def watch_point_rows(t):
    t.section("Watch point pair (begin + end), debug lines dropped")
    clock = t.time_ns("Floor_TwoClockReads")
    ideal = t.time_ns("Floor_Ideal/real_time/threads:1")
    for tid in (0, 1):
        pair = t.time_ns(pair_name(0, tid, 1))
        floor = t.time_ns(design_name(tid, 1))
        r = ratio(pair, floor)
        suffix = ", appendTid" if tid else ""
        t.add(f"pair, 1 thread{suffix}", pair, "ns", f"design floor {floor:.4g} ns" if floor else "",
              r, "<= 1.5" if not tid else "", None if tid or r is None else r <= 1.5)
    pair = t.time_ns(pair_name(0, 0, 1))
    t.add("pair, 1 thread", pair, "ns", "two clock reads", ratio(pair, clock))
    t.add("pair, 1 thread", pair, "ns", "ideal (lock-free slot)", ratio(pair, ideal))
    after = t.time_ns("WatchPoint_PairAfterEndedNames/oneName:0/tid:0/ended:10000/real_time")
    t.add("pair, 1 thread, 10,000 other names ended before", after, "ns", "fresh monitor",
          ratio(after, pair))

    t.section("Aggregate throughput of N threads / 1 thread (1.00 = no loss)")
    for one_name, tid, label in ((0, 0, "own names"), (1, 0, "one name"),
                                 (0, 1, "own names, appendTid"), (1, 1, "one name, appendTid")):
        single = t.time_ns(pair_name(one_name, tid, 1))
        for threads in (2, 4, 8, 16):
            many = t.time_ns(pair_name(one_name, tid, threads))
            r = ratio(single, many)
            floor = ratio(t.time_ns(design_name(tid, 1)), t.time_ns(design_name(tid, threads)))
            ideal = ratio(t.time_ns("Floor_Ideal/real_time/threads:1"),
                          t.time_ns(f"Floor_Ideal/real_time/threads:{threads}"))
            targeted = threads == 8 and one_name == 0 and tid == 0
            floors = ""
            if floor is not None and ideal is not None:
                floors = f" (floors: design {floor:.2f}, ideal {ideal:.1f})"
            t.add(f"{threads} threads, {label}: wall per pair", many, "ns", "1 thread" + floors, r,
                  ">= 0.5" if targeted else "", (r >= 0.5) if targeted and r is not None else None)

    t.section("Debug lines on (formatted, handed to a logger that drops them)")
    for tid in (0, 1):
        for threads in (1, 8):
            on = t.time_ns(pair_name(0, tid, threads, debug_on=True))
            off = t.time_ns(pair_name(0, tid, threads))
            suffix = ", appendTid" if tid else ""
            t.add(f"pair, {threads_label(threads)}{suffix}", on, "ns", "same pair, debug dropped",
                  ratio(on, off))


def scan_rows(t):
    t.section("Scan (CheckTimeOutLoop) of open stages, none breaching: lock hold")
    for stages in (10, 100, 1000):
        hold = t.time_ns(f"Scan_LockHold/stages:{stages}")
        per_stage = ratio(hold, stages)
        target = stages == 1000
        t.add(f"{stages} stages", None if hold is None else hold / 1e3, "us",
              "" if per_stage is None else f"{per_stage:.3g} ns per stage",
              ratio(hold, 1e6) if target else None, "< 1 ms" if target else "",
              (hold < 1e6) if target and hold is not None else None)
    during = t.time_ns("Scan_PairDuringScan/stages:1000/manual_time")
    hold = t.time_ns("Scan_LockHold/stages:1000")
    t.add("pair begun while a scan of 1000 holds the lock", None if during is None else during / 1e3,
          "us", "scan lock hold", ratio(during, hold))


def dump_rows(t):
    t.section("All-thread dump through the service (flag 0x02)")
    for parked in (10, 100):
        name = f"Dump_AllThreads/parked:{parked}/iterations:1/manual_time"
        wall = t.time_ns(name)
        held = t.counter(name, "held_max_ms", max)
        floor = t.counter(name, "gap_floor_ms", max)
        unwound = t.counter(name, "parked_unwound", min)
        target = parked == 100
        t.add(f"{parked} parked: wall, expire to last line (median)", None if wall is None else wall / 1e6,
              "ms", "", ratio(wall, 1e8) if target else None, "< 100 ms" if target else "",
              (wall < 1e8) if target and wall is not None else None)
        t.add(f"{parked} parked: longest hold of one thread (all dumps)", held, "ms",
              "" if floor is None else f"gap floor {floor:.3g} ms (no dump)",
              ratio(held, 10.0) if target else None, "< 10 ms" if target else "",
              (held < 10.0) if target and held is not None else None)
        t.add(f"{parked} parked: parked threads unwound (fewest)", unwound, f"of {parked}")


def singleton_rows(t):
    t.section("GetInstance after the first call")
    for threads in (1, 8):
        get = t.time_ns(f"Singleton_GetInstance/real_time/threads:{threads}")
        copy = t.time_ns(f"Floor_SharedPtrCopy/real_time/threads:{threads}")
        t.add(f"{threads_label(threads)}: wall per call", get, "ns", "shared_ptr copy floor",
              ratio(get, copy))
    single = t.time_ns("Singleton_GetInstance/real_time/threads:1")
    t.add("8 threads: throughput / 1 thread",
          ratio(single, t.time_ns("Singleton_GetInstance/real_time/threads:8")), "")


def memory_rows(t):
    t.section("Memory")
    for tid in (0, 1):
        name = f"Memory_BytesPerStage/tid:{tid}/iterations:1"
        suffix = ", appendTid" if tid else ""
        t.add(f"heap per open stage{suffix}", t.counter(name, "open_bytes"), "B")
        t.add(f"heap kept per ended stage name{suffix}", t.counter(name, "ended_bytes"), "B",
              "level-2 threshold stays stored")
    name = "Memory_ResidentOverPairs/iterations:1"
    first = t.counter(name, "rss_100k_kb")
    last = t.counter(name, "rss_1M_kb")
    t.add("RSS after 100k pairs", first, "KiB")
    r = ratio(last, first)
    t.add("RSS after 1M pairs", last, "KiB", "RSS after 100k", r, "no growth",
          None if r is None else r <= 1.01)
    t.add("heap growth from 100k to 1M pairs", t.counter(name, "heap_growth_bytes"), "B")


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: ratios.py results.json")
    table = Table(load_runs(sys.argv[1]))
    for rows in (watch_point_rows, scan_rows, dump_rows, singleton_rows, memory_rows):
        rows(table)
    table.print()


if __name__ == "__main__":
    main()
