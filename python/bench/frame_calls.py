#!/usr/bin/env python3
"""A million kavrel.frame() calls: what one costs, and whether memory stays flat.

    KAVREL_LIBRARY_PATH=build/release PYTHONPATH=python python3 python/bench/frame_calls.py

Prints the resident set size every 100,000 calls and the time per call for a
few kinds of call. A measurement to read, not a test: nothing fails on a slow
machine.
"""

from __future__ import annotations

import argparse
import os
import time
from typing import Callable

import kavrel


def rss_kib() -> int:
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") // 1024


def per_call(label: str, calls: int, fn: Callable[[int], None]) -> None:
    """Times fn(calls), which makes `calls` calls and keeps no results."""
    start = time.perf_counter()
    fn(calls)
    seconds = time.perf_counter() - start
    print(f"{label:<52} {seconds / calls * 1e6:6.2f} µs per call")


def repeat(count: int, call: Callable[[], object]) -> None:
    for _ in range(count):
        call()


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--calls", type=int, default=1_000_000)
    args = parser.parse_args()
    frame = kavrel.frame

    # Every supported (protocol, operation) in turn, addresses and params varying.
    work = [(p.name, op.alias) for p in kavrel.protocols() for op in p.operations]
    for _ in range(10_000):  # warm up allocator and caches before the first reading
        frame("PELCO-D", "left", 1, 2)
    base = rss_kib()
    print(f"{'calls':>9}  {'RSS KiB':>8}  {'growth KiB':>10}")
    print(f"{0:>9}  {base:>8}  {0:>10}")
    step = args.calls // 10
    n = len(work)
    done = 0
    start = time.perf_counter()
    while done < args.calls:
        for k in range(done, done + step):
            protocol, operation = work[k % n]
            frame(protocol, operation, k & 0xFF, k & 0x3F)
        done += step
        print(f"{done:>9}  {rss_kib():>8}  {rss_kib() - base:>10}")
    seconds = time.perf_counter() - start
    print(f"\n{args.calls} calls over all {n} supported pairs: {seconds / args.calls * 1e6:.2f} µs per call\n")

    count = 200_000
    per_call("frame('PELCO-D', 'left', 1, 0x20)", count,
             lambda c: repeat(c, lambda: frame("PELCO-D", "left", 1, 0x20)))
    per_call("frame(6, 'YT_StartTurnLeft')", count, lambda c: repeat(c, lambda: frame(6, "YT_StartTurnLeft")))
    per_call("frame('pelco-d', 'LEFT') (case-folded names)", count,
             lambda c: repeat(c, lambda: frame("pelco-d", "LEFT")))
    per_call("frame('WV-CSR600', 'preset-go', 4, 12) (26 bytes)", count,
             lambda c: repeat(c, lambda: frame("WV-CSR600", "preset-go", 4, 12)))
    per_call("frame('V1200', 'left') (result 4, .note)", count, lambda c: repeat(c, lambda: frame("V1200", "left")))

    def unsupported(c: int) -> None:
        for _ in range(c):
            try:
                frame("PELCO-D", "wiper-on")
            except kavrel.UnsupportedOperation:
                pass

    before = rss_kib()
    per_call("frame('PELCO-D', 'wiper-on') raising UnsupportedOperation", count, unsupported)
    print(f"RSS growth over {count} raising calls: {rss_kib() - before} KiB")


if __name__ == "__main__":
    main()
