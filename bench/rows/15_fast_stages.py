"""Rows of the fast-stage benchmarks (FastStageBench.cpp)."""

from benchtable import Row, Section

THREADS = (1, 2, 4, 8, 16)
TARGETS = {1: 1.5, 8: 2.0, 16: 2.0}


def label(what, threads):
    return f"{what}, {threads} thread" + ("s" if threads > 1 else "")


def pair_rows():
    return [Row(label("fast pair", threads), f"FastStage_Pair/manual_time/threads:{threads}", "ns",
                "ns", over="ns_lockfree", basis="lock-free slot, same threads",
                target=("<=", TARGETS[threads]) if threads in TARGETS else None)
            for threads in THREADS]


def latency_rows():
    run = "FastStage_PairLatency/manual_time/threads:8"
    rows = [Row(f"fast pair latency {name}, 8 threads", run, f"{counter}_ns", "ns",
                over=f"{counter}_ns_lockfree", basis=f"lock-free slot's {name}", settle=settle)
            for name, counter, settle in (("p50", "p50", True), ("p99", "p99", True),
                                          ("p99.9", "p999", False), ("max", "max", False))]
    rows.append(Row("fast pair latency p99.9, 8 threads", run, "p999_ns", "ns", over=2000.0,
                    basis="2 µs", target=("<", 1.0), settle=False))
    return rows


def scan_rows():
    run = "FastStage_ScanLockHold/open:10000/manual_time"
    return [Row("10,000 fast stages open on 100 threads: lock hold", run, "ns", "us", scale=1e-3,
                over="ns_floor", basis="design floor's scan of 10,000 stages"),
            Row("10,000 fast stages open on 100 threads: lock hold", run, "ns", "us", scale=1e-3,
                over=1000.0, basis="1 ms", target=("<", 1.0))]


SECTIONS = [
    Section("Fast stage pair (FastStage.h), none breaching: wall time per pair over all threads",
            pair_rows()),
    Section("Latency of one fast pair (each timed; a pair's two clock reads included)",
            latency_rows()),
    Section("Scan of open fast stages, none breaching", scan_rows()),
]
