"""Rows of the stage listener and note benchmarks (ListenerBench.cpp)."""

from benchtable import Row, Section

NOTE = "Listener_NoteSetClear/manual_time"
PAIR = "Listener_PairWithListener/manual_time"
LATENCY = "Listener_BreachLatency/iterations:1/manual_time"

SECTIONS = [
    Section("Stage notes and listeners (StageListener.h)", [
        Row("note set and cleared", NOTE, "ns_note", "ns", over="ns_clock",
            basis="clock read pair"),
        Row("note set and cleared", NOTE, "ns_note", "ns", over=100.0, basis="100 ns",
            target=("<", 1.0)),
        Row("pair with a listener added, none breaching", PAIR, "ns", "ns", over="ns_floor",
            basis="design floor (compare with the pair row)"),
        Row("breach to its listener p50", LATENCY, "p50_ns", "us", scale=1e-3, over=10000.0,
            basis="10 ms"),
        Row("breach to its listener p99 (1,000 breaches)", LATENCY, "p99_ns", "us", scale=1e-3,
            over=10000.0, basis="10 ms", target=("<", 1.0)),
    ]),
]
