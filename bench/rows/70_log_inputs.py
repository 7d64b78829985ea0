"""Rows of the compressed-log and triage benchmarks (LogInputBench.cpp)."""

from benchtable import Row, Section


def gzip_rows():
    run = "Decode_GzipLog/iterations:1/manual_time"
    return [
        Row("1 GB log gzip'd: its lines read", run, "mb_per_s_read", "MB/s",
            over="mb_per_s_zcat", basis="zcat of the same file", target=(">=", 0.5),
            settle=False),
        Row("1 GB log gzip'd: read and decoded", run, "mb_per_s_decoded", "MB/s",
            over="mb_per_s_zcat", basis="zcat of the same file", settle=False),
    ]


def triage_rows():
    run = "Decode_Triage100Logs/iterations:1/manual_time"
    return [
        Row("watchdogcdr triage, 100 logs of 10 MB, every core", run, "mb_per_s", "MB/s",
            over="mb_per_s_one_core", basis="the same on one core (--jobs 1)",
            target=(">=", 6.0), settle=False),
        Row("watchdogcdr triage, 100 logs of 10 MB: peak RSS", run, "tool_peak_rss_kb", "KiB",
            over=204800.0, basis="200 MB", target=("<", 1.0), summary="max", settle=False),
    ]


SECTIONS = [Section("Compressed logs and triage", gzip_rows() + triage_rows())]
