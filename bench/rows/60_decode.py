"""Rows of the captured-log decoder benchmark (DecodeBench.cpp)."""

from benchtable import Row, Section


def decode_rows():
    run = "Decode_CapturedLog/iterations:1/manual_time"
    return [
        Row("decoder, 1 GB logcat log, symbolised", run, "mb_per_s", "MB/s",
            over="mb_per_s_read", basis="reading the same file alone", settle=False),
        Row("decoder, 1 GB logcat log, symbolised", run, "mb_per_s", "MB/s", over=200.0,
            basis="200 MB/s", target=(">=", 1.0), settle=False),
        Row("watchdogcdr decode, 1 GB logcat log, symbolised", run, "tool_mb_per_s", "MB/s",
            over=200.0, basis="200 MB/s", target=(">=", 1.0), settle=False),
        Row("watchdogcdr decode, 1 GB logcat log of 57 processes: peak RSS", run,
            "tool_peak_rss_kb", "KiB",
            over=204800.0,
            basis="200 MB", target=("<", 1.0), summary="max", settle=False),
    ]


SECTIONS = [Section("Decoding a captured log", decode_rows())]
