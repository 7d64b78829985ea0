"""Rows of the GStreamer tracer's benchmarks (GstTracerBench.cpp)."""

from benchtable import Row, Section


def tracer_rows():
    overhead = "GstTracer_Overhead/iterations:1/manual_time"
    hang = "GstTracer_HangToStack/iterations:1/manual_time"
    return [
        Row("200,000 empty buffers through 10 identities, with the tracer", overhead,
            "s_watchdogcdr", "s", over="s_none", basis="the same run without a tracer",
            target=("<=", 1.5), settle=False),
        Row("200,000 empty buffers through 10 identities, with the tracer", overhead,
            "s_watchdogcdr", "s", over="s_null_tracer",
            basis="the same run with a tracer whose push hooks do nothing", settle=False),
        Row("200,000 empty buffers through 10 identities, with the tracer", overhead,
            "s_watchdogcdr", "s", over="s_latency", basis="the same run with the latency tracer",
            target=("<=", 1 / 3), settle=False),
        Row("an identity that stops returning: its stack in the dump after", hang,
            "s_after_start_up", "s", over=2.5, basis="its 1 s time-out + 1.5 s",
            target=("<=", 1.0), summary="max", settle=False),
        Row("... the same, start-up included", hang, "s_to_stack", "s", over=2.5,
            basis="its 1 s time-out + 1.5 s", summary="max", settle=False),
    ]


SECTIONS = [Section("The GStreamer tracer", tracer_rows())]
