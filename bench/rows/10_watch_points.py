"""Rows of the watch-point benchmarks (WatchPointBench.cpp)."""

from benchtable import Row, Section

THREADS = (1, 2, 4, 8, 16)
TARGET_THREADS = (1, 8)


def run(tid, threads, bench="WatchPoint_Pair"):
    return f"{bench}/tid:{tid}/manual_time/threads:{threads}"


def label(what, threads, tid=0):
    plural = "s" if threads > 1 else ""
    return f"{what}, {threads} thread{plural}" + (", appendTid" if tid else "")


def pair_rows():
    return [Row(label("pair", threads, tid), run(tid, threads), "ns", "ns", over="ns_floor",
                basis="design floor, same threads",
                target=("<=", 1.2) if threads in TARGET_THREADS else None)
            for tid in (0, 1) for threads in THREADS]


def reference_rows():
    rows = []
    for threads in THREADS:
        rows.append(Row(label("design floor", threads), run(0, threads), "ns_floor", "ns",
                        over="ns_lockfree", basis="lock-free slot, same threads", settle=False))
        rows.append(Row(label("lock-free slot", threads), run(0, threads), "ns_lockfree", "ns",
                        over="ns_clock", basis="two clock reads, same threads", settle=False))
    return rows


def debug_rows():
    return [Row(label("pair", threads, tid), run(tid, threads, "WatchPoint_PairDebugOn"), "ns",
                "ns", over="ns_floor", basis="design floor (logs nothing)")
            for tid in (0, 1) for threads in (1, 8)]


def crowded_rows():
    rows = []
    for what, name in (("100,000 stages open", "WatchPoint_PairWithOpenStages/open:100000"),
                       ("1,000,000 names kept", "WatchPoint_PairWithKeptNames/kept:1000000")):
        run_name = f"{name}/manual_time"
        rows.append(Row(f"pair, 1 thread, {what}", run_name, "ns", "ns", over="ns_floor",
                        basis="design floor in the same state"))
        rows.append(Row(f"pair, 1 thread, {what}", run_name, "ns", "ns", over="ns_fresh",
                        basis="pair on a fresh monitor"))
    return rows


def latency_rows():
    run_name = "WatchPoint_PairLatency/manual_time/threads:8"
    # The tails are a few samples each: they spread however long the run.
    return [Row(f"pair latency {name}, 8 threads", run_name, f"{counter}_ns", "ns",
                over=f"{counter}_ns_floor", basis=f"design floor's {name}", settle=settle)
            for name, counter, settle in (("p50", "p50", True), ("p99", "p99", True),
                                          ("p99.9", "p999", False), ("max", "max", False))]


SECTIONS = [
    Section("Watch point pair (begin + end), debug lines dropped: wall time per pair over all "
            "threads", pair_rows()),
    Section("What the design costs: its floor against a lock-free design", reference_rows()),
    Section("Debug lines on (formatted, handed to a logger that drops them)", debug_rows()),
    Section("A crowded monitor", crowded_rows()),
    Section("Latency of one pair (each timed; a pair's two clock reads included)",
            latency_rows()),
]
