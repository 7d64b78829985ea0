"""Rows of the system-trace benchmark (SystemTraceBench.cpp); skipped without tracefs."""

from benchtable import Row, Section

RUN = "SystemTrace_Pair/manual_time"


def rows():
    result = []
    for what, kind in (("fast pair", "fast"), ("pair, appendTid", "pair")):
        result.append(Row(f"{what}, tracing on", RUN, f"ns_{kind}_on", "ns",
                          over=f"ns_{kind}_write",
                          basis="the same pair, tracing off, then its two lines written",
                          target=("<=", 1.2)))
        result.append(Row(f"{what}: added by tracing", RUN, f"ns_{kind}_added", "ns",
                          over="ns_write", basis="its two lines written alone", settle=False))
    return result


SECTIONS = [
    Section("A pair with tracing on (tracefs' trace_marker), 1 thread", rows()),
]
