"""Rows of the memory benchmarks (MemoryBench.cpp)."""

from benchtable import Row, Section


def memory_rows():
    rows = []
    for tid in (0, 1):
        run = f"Memory_BytesPerStage/tid:{tid}/iterations:1"
        suffix = ", appendTid" if tid else ""
        rows.append(Row(f"heap per open stage{suffix}", run, "open_bytes", "B"))
        rows.append(Row(f"heap kept per ended stage name{suffix}", run, "ended_bytes", "B",
                        basis="level-2 threshold stays stored"))
    run = "Memory_ResidentOverPairs/iterations:1"
    rows.append(Row("RSS after 100k pairs", run, "rss_100k_kb", "KiB"))
    rows.append(Row("RSS after 1M pairs", run, "rss_1M_kb", "KiB", over="rss_100k_kb",
                    basis="RSS after 100k pairs", target=("<=", 1.01)))
    rows.append(Row("heap growth from 100k to 1M pairs", run, "heap_growth_bytes", "B"))
    return rows


SECTIONS = [Section("Memory", memory_rows())]
