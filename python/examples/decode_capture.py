#!/usr/bin/env python3
"""Decodes a capture of a PTZ line: every frame with its operation, camera
address and parameter, and the bytes that frame nothing.

    python3 examples/decode_capture.py capture.bin                 # detect the protocol
    python3 examples/decode_capture.py --protocol PELCO-D capture.bin

The file is read and decoded in chunks (--chunk bytes at a time), as a live
line would arrive; '-' reads standard input. Without --protocol the first
megabyte picks it (kavrel.detect); a tie or no clear answer ends with exit
code 4. Other exit codes: 0 decoded, 1 the file could not be read, 2 bad input.
"""

from __future__ import annotations

import argparse
import sys
from typing import BinaryIO

import kavrel

DETECT_BYTES = 1 << 20


def describe(event: kavrel.Event) -> str:
    if event.kind != "frame":
        return f"{event.kind}, {event.length} byte{'s' if event.length != 1 else ''}"
    text = f"{event.operation} ({event.action})"
    if event.address is not None:
        text += f" address {event.address}"
    if event.param is not None:
        text += f" param {event.param}"
    speeds = [f"{axis} speed {value}" for axis, value in zip(("pan", "tilt"), event.speeds) if value is not None]
    return ", ".join([text] + speeds)


def show(event: kavrel.Event) -> None:
    shown = event.bytes.hex(" ").upper() + (" ..." if event.length > len(event.bytes) else "")
    print(f"{event.offset:8}  {shown:<29}  {describe(event)}")


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("file", metavar="FILE", help="the capture, or - for standard input")
    parser.add_argument("--protocol", help="catalogue name or index (default: detect it)")
    parser.add_argument("--chunk", type=int, default=4096, help="bytes fed at a time (default 4096)")
    args = parser.parse_args(argv)
    if args.chunk < 1:
        print("decode_capture.py: error: --chunk must be at least 1", file=sys.stderr)
        return 2

    try:
        stream: BinaryIO = sys.stdin.buffer if args.file == "-" else open(args.file, "rb")
    except OSError as error:
        print(f"decode_capture.py: error: {error}", file=sys.stderr)
        return 1
    with stream:
        first = stream.read(DETECT_BYTES if args.protocol is None else args.chunk)
        try:
            if args.protocol is not None:
                protocol = kavrel.protocol(args.protocol)
            else:
                found = kavrel.detect(first)
                if len(found.best) != 1:
                    names = ", ".join(found.best) or "no protocol"
                    print(f"decode_capture.py: detection is not conclusive ({names}); use --protocol",
                          file=sys.stderr)
                    return 4
                protocol = kavrel.protocol(found.best[0])
                print(f"detected {protocol.name} (score {found.ranking[0].score} per mille)")
        except ValueError as error:
            print(f"decode_capture.py: error: {error}", file=sys.stderr)
            return 2

        counts = {"frame": 0, "unknown": 0, "bad-check": 0, "noise": 0}
        total = 0
        with kavrel.Decoder(protocol) as decoder:
            pending = first
            while pending:
                for start in range(0, len(pending), args.chunk):
                    for event in decoder.feed(pending[start:start + args.chunk]):
                        counts[event.kind] += 1
                        show(event)
                total += len(pending)
                pending = stream.read(args.chunk)
            for event in decoder.quiet():
                counts[event.kind] += 1
                show(event)
    print(f"{total} bytes of {protocol.name}: {counts['frame']} frames, {counts['unknown']} unknown, "
          f"{counts['bad-check']} with a bad check byte, {counts['noise']} noise runs")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
