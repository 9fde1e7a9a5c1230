#!/usr/bin/env python3
"""Sends one camera operation down a serial line with pyserial.

    python3 examples/send.py --port /dev/ttyUSB0 PELCO-D left --address 1 --hold 500

sends the pan-left start to camera 1, then after 500 ms its stop. The line is
set to the protocol's serial format (8 data bits, no parity, its stop bits)
at --baud (9600 by default). Needs pyserial (Debian: python3-serial).

Exit codes: 0 sent, 1 the port could not be used, 2 bad input, 3 the
protocol has no frame for the operation.
"""

from __future__ import annotations

import argparse
import sys
import time

import serial  # type: ignore[import]  # pyserial (no type hints)

import kavrel

PARITY = {"n": serial.PARITY_NONE, "e": serial.PARITY_EVEN, "o": serial.PARITY_ODD}


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("protocol", metavar="PROTOCOL", help="catalogue name or index")
    parser.add_argument("operation", metavar="OPERATION", help="export name or alias (left, preset-go, ...)")
    parser.add_argument("--port", required=True, help="serial device, such as /dev/ttyUSB0")
    parser.add_argument("--baud", type=int, default=9600, help="baud rate (default 9600)")
    parser.add_argument("--address", type=lambda s: int(s, 0), default=0, help="camera address (from 0)")
    parser.add_argument("--param", type=lambda s: int(s, 0), default=0, help="speed, preset or switch number")
    parser.add_argument("--hold", type=int, metavar="MS",
                        help="for a movement: send its stop after MS milliseconds")
    args = parser.parse_args(argv)

    try:
        protocol = kavrel.protocol(args.protocol)
        operation = kavrel.operation(args.operation)
        start = kavrel.frame(protocol, operation, args.address, args.param)
        stop_operation = operation.stop
        stop = None
        if args.hold is not None:
            if stop_operation is None:
                raise ValueError(f"--hold: {operation.name} is not the start of a movement")
            stop = kavrel.frame(protocol, stop_operation, args.address, args.param)
    except kavrel.UnsupportedOperation as error:
        print(f"send.py: error: {error}", file=sys.stderr)
        return 3
    except (ValueError, OverflowError) as error:
        print(f"send.py: error: {error}", file=sys.stderr)
        return 2

    setting = f"{args.baud}{protocol.format}"
    try:
        with serial.Serial(args.port, baudrate=args.baud, bytesize=protocol.data_bits,
                           parity=PARITY[protocol.parity], stopbits=protocol.stop_bits,
                           write_timeout=5) as line:
            line.write(start)
            line.flush()
            print(f"sent {start.hex(' ').upper()} ({operation.name}, {len(start)} bytes) "
                  f"to {args.port} at {setting}")
            if stop is not None and stop_operation is not None:
                time.sleep(args.hold / 1000)
                line.write(stop)
                line.flush()
                print(f"sent {stop.hex(' ').upper()} ({stop_operation.name}, {len(stop)} bytes) "
                      f"after {args.hold} ms")
    except (serial.SerialException, OSError, ValueError) as error:
        print(f"send.py: error: {args.port}: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
