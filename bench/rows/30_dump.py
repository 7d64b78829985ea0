"""Rows of the all-thread dump (DumpBench.cpp).

The dump's own developer owns these rows; they read the counters that
DumpBench.cpp reports today.
"""

from benchtable import Row, Section


def dump_rows():
    rows = []
    for parked in (10, 100):
        run = f"Dump_AllThreads/parked:{parked}/iterations:1/manual_time"
        targeted = parked == 100
        rows.append(Row(f"{parked} parked: wall, expire to last line", run, "real_time", "ms",
                        scale=1e-6, target=("<", 100.0) if targeted else None))
        rows.append(Row(f"{parked} parked: longest hold of one thread", run, "held_max_ms", "ms",
                        over="gap_floor_ms", basis="largest gap outside the dump",
                        target=("<", 10.0) if targeted else None, judge="value",
                        summary="max", settle=False))
        rows.append(Row(f"{parked} parked: parked threads unwound", run, "parked_unwound",
                        f"of {parked}", summary="min"))
    return rows


SECTIONS = [Section("All-thread dump through the service (flag 0x02)", dump_rows())]
