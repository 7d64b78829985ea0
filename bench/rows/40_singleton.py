"""Rows of GetInstance (SingletonBench.cpp)."""

from benchtable import Row, Section

SECTIONS = [
    Section("GetInstance after the first call", [
        Row(f"{threads} thread{'s' if threads > 1 else ''}: wall per call",
            f"Singleton_GetInstance/manual_time/threads:{threads}", "ns", "ns", over="ns_floor",
            basis="shared_ptr copy, same threads")
        for threads in (1, 8)
    ]),
]
