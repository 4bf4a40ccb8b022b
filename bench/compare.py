#!/usr/bin/env python3
"""Times two shell commands in alternation and reports the median of the
pairwise ratios (first / second), so that both see the same machine state.

usage: compare.py RUNS 'COMMAND A' 'COMMAND B' [--prepare 'COMMAND']
"""
import argparse
import statistics
import subprocess
import time


def timed(command):
    start = time.perf_counter()
    subprocess.run(command, shell=True, check=False, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("runs", type=int)
    parser.add_argument("a")
    parser.add_argument("b")
    parser.add_argument("--prepare", default="")
    args = parser.parse_args()
    times_a, times_b = [], []
    for i in range(args.runs + 1):
        if args.prepare:
            subprocess.run(args.prepare, shell=True, check=True)
        a = timed(args.a)
        if args.prepare:
            subprocess.run(args.prepare, shell=True, check=True)
        b = timed(args.b)
        if i > 0:  # the first pair warms the caches
            times_a.append(a)
            times_b.append(b)
    ratios = [a / b for a, b in zip(times_a, times_b)]
    print(f"A: median {statistics.median(times_a) * 1e3:.1f} ms  ({args.a})")
    print(f"B: median {statistics.median(times_b) * 1e3:.1f} ms  ({args.b})")
    print(f"median of pairwise ratios A/B over {args.runs} pairs: {statistics.median(ratios):.2f}")


if __name__ == "__main__":
    main()
