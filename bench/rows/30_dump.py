"""Rows of the all-thread dump and the one-thread sample (DumpBench.cpp).

Each dump is one event, so these rows are judged on their worst repetition
and not rerun for spread. A thread's hold is its largest gap between two
clock reads that overlaps the dump, shown beside the largest gap outside it
(what the machine's scheduling alone costs that thread). The bounds on how
long a thread is held are judged on the longest answer, which the dump
measures in the handler itself: on saturated CPUs both gaps are mostly the
scheduler's.
"""

from benchtable import Row, Section


def _rows(label, run, known, wall_target=None, hold_target=None, answer_target=None,
          gaps=True):
    rows = [Row(f"{label}: wall, expire to last line", run, "real_time", "ms", scale=1e-6,
                target=wall_target, summary="max", settle=False)]
    if gaps:
        rows.append(Row(f"{label}: longest hold of one thread", run, "held_max_ms", "ms",
                        over="gap_floor_ms", basis="largest gap outside the dump",
                        target=hold_target, judge="value", summary="max", settle=False))
    return rows + [
        Row(f"{label}: longest answer, as the dump measured it", run, "answer_max_ms", "ms",
            target=answer_target, summary="max", settle=False),
        Row(f"{label}: threads unwound in the known function", run, "known_unwound",
            f"of {known}", summary="min", settle=False),
    ]


def dump_rows():
    rows = []
    for parked in (10, 100):
        run = f"Dump_AllThreads/parked:{parked}/iterations:1/manual_time"
        rows += _rows(f"{parked} parked", run, parked)
    rows += _rows("1000 idle", "Dump_IdleThreads/idle:1000/iterations:1/manual_time", 1000,
                  wall_target=("<", 100.0), answer_target=("<", 1.0), gaps=False)
    rows += _rows("10000 idle", "Dump_IdleThreads/idle:10000/iterations:1/manual_time", 10000,
                  wall_target=("<", 1000.0), answer_target=("<", 1.0), gaps=False)
    rows.append(Row("one arena, 4 threads churning 4 MiB, 2 CPUs: longest of 10 dumps of 7 threads",
                    "Dump_OneArenaHost/iterations:1/manual_time", "worst_ms", "ms",
                    target=("<", 1000.0), summary="max", settle=False))
    rows += _rows("8 in malloc, 10 parked",
                  "Dump_ThreadsInMalloc/allocating:8/iterations:1/manual_time", 18)
    rows += _rows("saturated CPUs: 2 spinning per CPU, 100 parked",
                  "Dump_SaturatedCpus/iterations:1/manual_time", "2 per CPU + 100",
                  answer_target=("<", 10.0))
    return rows


def sample_rows():
    run = "Sample_OneThread/parked:100/iterations:20/manual_time"
    label = "one parked thread of 100"
    return [
        Row(f"{label}: wall, request to last line", run, "real_time", "ms", scale=1e-6,
            target=("<", 10.0), summary="max", settle=False),
        Row(f"{label}: longest hold of the sampled thread", run, "held_max_ms", "ms",
            over="gap_floor_ms", basis="its largest gap outside the samples",
            summary="max", settle=False),
        Row(f"{label}: sampled in the known function", run, "known_unwound", "of 1",
            summary="min", settle=False),
    ]


SECTIONS = [
    Section("All-thread dump through the service (flag 0x02)", dump_rows()),
    Section("One-thread sample of a slow stage's thread (brindle_sample_thread)", sample_rows()),
]
