#!/usr/bin/env python3
"""Prints the benchmarks' results as ratios to the floors measured in the same
repetitions, with their spread over the repetitions.

Reads the JSON files that watchdogcdr_bench writes with --benchmark_out (one
or more, their repetitions pooled) and the rows declared in bench/rows/*.py,
taken in the order of their file names.

    ratios.py results.json...                  prints the table
    ratios.py --unsettled WIDTH results.json...
        prints a --benchmark_filter of the runs whose paired ratios spread
        (p10 to p90, relative to the median) wider than WIDTH, or nothing
"""

import argparse
import importlib.util
import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import benchtable  # noqa: E402


def load_sections():
    sections = []
    for path in sorted((HERE / "rows").glob("*.py")):
        spec = importlib.util.spec_from_file_location(f"rows_{path.stem}", path)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        sections.extend(module.SECTIONS)
    return sections


def filter_of(run_names):
    """A benchmark filter (POSIX extended regex) that matches exactly these runs."""
    special = set(".^$*+?()[]{}|\\")
    escaped = ("".join("\\" + c if c in special else c for c in name) for name in run_names)
    return "^(" + "|".join(escaped) + ")$"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--unsettled", type=float, metavar="WIDTH")
    parser.add_argument("results", nargs="+")
    args = parser.parse_args()
    runs = benchtable.load_runs(args.results)
    sections = load_sections()
    if args.unsettled is not None:
        names = benchtable.unsettled(sections, runs, args.unsettled)
        if names:
            print(filter_of(names))
        return
    for line in benchtable.table_lines(sections, runs):
        print(line)


if __name__ == "__main__":
    main()
