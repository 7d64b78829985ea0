"""The table of benchmark rows: each row a value and its ratio to a floor
measured in the same repetition, summarised over the repetitions.

How a row declares what it is compared with is described in bench/README.md.
"""

import json
import math
import operator
import statistics
from dataclasses import dataclass
from typing import Optional, Union

TARGET_TESTS = {"<": operator.lt, "<=": operator.le, ">": operator.gt, ">=": operator.ge}
SUMMARIES = {"median": statistics.median, "max": max, "min": min}


@dataclass
class Row:
    label: str
    run: str  # the benchmark's run name in the JSON: "WatchPoint_Pair/tid:0/manual_time/threads:1"
    value: str  # counter read from each repetition, or "real_time" (in ns)
    unit: str = ""
    scale: float = 1.0  # the value is shown multiplied by it
    over: Union[str, float, None] = None  # a counter of the same repetition, or a constant
    basis: str = ""  # what `over` is, in words
    target: Optional[tuple] = None  # ("<=", 1.2), on the ratio if there is one, else the value
    judge: str = ""  # "value" judges the target on the value even when there is a ratio
    summary: str = "median"  # of value and ratio over the repetitions: median, max or min
    settle: bool = True  # a paired ratio wider than asked makes the script run it again

    def values(self, entries):
        return [read(e, self.value) * self.scale for e in entries if has(e, self.value)]

    def ratios(self, entries):
        if self.over is None:
            return []
        if isinstance(self.over, str):
            return [read(e, self.value) / read(e, self.over) for e in entries
                    if has(e, self.value) and has(e, self.over) and read(e, self.over) != 0]
        return [read(e, self.value) * self.scale / self.over for e in entries if has(e, self.value)]

    @property
    def paired(self):
        return isinstance(self.over, str)


@dataclass
class Section:
    title: str
    rows: list


NS_PER_UNIT = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def has(entry, key):
    return key == "real_time" or key in entry


def read(entry, key):
    if key == "real_time":
        return entry["real_time"] * NS_PER_UNIT[entry["time_unit"]]
    return entry[key]


def load_runs(paths):
    """Maps each run name to its repetitions. A run found in several results
    files keeps those of the last one: a run is repeated when its ratios
    spread too wide, with longer repetitions."""
    runs = {}
    for path in paths:
        with open(path) as results:
            found = {}
            for entry in json.load(results)["benchmarks"]:
                if entry.get("run_type") == "aggregate" or entry.get("error_occurred"):
                    continue
                found.setdefault(entry["run_name"], []).append(entry)
        runs.update(found)
    return runs


def quantile(values, q):
    """Linear interpolation between the closest ranks."""
    ordered = sorted(values)
    position = q * (len(ordered) - 1)
    low = math.floor(position)
    high = min(low + 1, len(ordered) - 1)
    return ordered[low] + (ordered[high] - ordered[low]) * (position - low)


@dataclass
class Spread:
    summary: float
    p10: float
    p90: float
    count: int

    @property
    def width(self):
        """p10 to p90 relative to the summary."""
        return (self.p90 - self.p10) / abs(self.summary) if self.summary else math.inf


def spread(values, summary):
    if not values:
        return None
    return Spread(SUMMARIES[summary](values), quantile(values, 0.1), quantile(values, 0.9),
                  len(values))


def evaluate(row, runs):
    entries = runs.get(row.run, [])
    value = spread(row.values(entries), row.summary)
    ratio = spread(row.ratios(entries), row.summary)
    met = None
    if row.target is not None:
        judged = ratio if row.over is not None and row.judge != "value" else value
        if judged is not None:
            met = TARGET_TESTS[row.target[0]](judged.summary, row.target[1])
    return value, ratio, met


def unsettled(sections, runs, widest):
    """Run names of paired rows whose ratios spread wider than `widest`."""
    names = set()
    for section in sections:
        for row in section.rows:
            _, ratio, _ = evaluate(row, runs)
            if row.paired and row.settle and ratio is not None and ratio.width > widest:
                names.add(row.run)
    return sorted(names)


def format_number(value):
    if abs(value) >= 100:
        return f"{value:,.0f}"
    return f"{value:.3g}"


def format_spread(s, unit=""):
    if s is None:
        return "n/a"
    text = format_number(s.summary)
    if s.count > 1:
        text += f" [{format_number(s.p10)}–{format_number(s.p90)}]"
    return f"{text} {unit}".strip()


def format_target(row):
    return "" if row.target is None else f"{row.target[0]} {format_number(row.target[1])}"


def format_met(met):
    return "" if met is None else ("yes" if met else "NO")


def table_lines(sections, runs):
    header = ("Measurement", "Value [p10–p90]", "Compared with", "Ratio [p10–p90]", "n",
              "Target", "Met")
    lines = []
    for section in sections:
        lines.append(("**" + section.title + "**",) + ("",) * 6)
        for row in section.rows:
            value, ratio, met = evaluate(row, runs)
            count = max((s.count for s in (value, ratio) if s is not None), default=0)
            lines.append((row.label, format_spread(value, row.unit), row.basis,
                          "" if row.over is None else format_spread(ratio), str(count),
                          format_target(row), format_met(met)))
    widths = [max(len(line[i]) for line in lines + [header]) for i in range(len(header))]
    rule = tuple("-" * w for w in widths)
    return ["| " + " | ".join(c.ljust(w) for c, w in zip(line, widths)) + " |"
            for line in [header, rule] + lines]
