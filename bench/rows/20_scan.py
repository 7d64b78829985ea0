"""Rows of the time-out scan benchmarks (ScanBench.cpp)."""

from benchtable import Row, Section


def hold_rows():
    rows = []
    for stages in (10, 100, 1000, 100000):
        run = f"Scan_LockHold/stages:{stages}/manual_time"
        rows.append(Row(f"{stages:,} stages: lock hold", run, "ns", "us", scale=1e-3,
                        over="ns_floor", basis="design floor of a scan"))
        if stages == 1000:
            rows.append(Row(f"{stages:,} stages: lock hold", run, "ns", "us", scale=1e-3,
                            over=1000.0, basis="1 ms", target=("<", 1.0)))
    return rows


def wait_rows():
    return [Row(f"{stages:,} stages: longest pair of a client marking without pause",
                f"Scan_ClientWait/stages:{stages}/iterations:1/manual_time", "wait_us", unit,
                scale=scale, over="hold_us", basis="one scan's hold, same repetition",
                settle=False)
            for stages, unit, scale in ((1000, "us", 1.0), (100000, "ms", 1e-3))]


SECTIONS = [
    Section("Scan (CheckTimeOutLoop) of open stages, none breaching", hold_rows()),
    Section("A client's wait on the monitor's own worker scanning", wait_rows()),
]
