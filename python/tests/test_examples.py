"""The two examples run as a user runs them: sending over a pseudo-terminal
pair with pyserial, and decoding a capture file."""

from __future__ import annotations

import os
import select
import subprocess
import sys
import termios
import time

import pytest

import kavrel
from conftest import PYTHON_DIR

EXAMPLES = PYTHON_DIR / "examples"


def run_example(name: str, *args: str, timeout: float = 60) -> subprocess.CompletedProcess:
    env = dict(os.environ, PYTHONPATH=str(PYTHON_DIR))
    return subprocess.run([sys.executable, str(EXAMPLES / name), *args], env=env, capture_output=True,
                          text=True, timeout=timeout)


def read_exactly(fd: int, count: int, seconds: float) -> bytes:
    data, deadline = b"", time.monotonic() + seconds
    while len(data) < count and time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], max(0.0, deadline - time.monotonic()))
        if ready:
            data += os.read(fd, count - len(data))
    return data


@pytest.mark.parametrize("protocol, stop_bits", [("PELCO-D", 1), ("KONY", 2)])
def test_send_over_a_pty(protocol, stop_bits):
    pytest.importorskip("serial")
    controller, device = os.openpty()
    try:
        # Raw on our side too, so that the bytes come through as written.
        attrs = termios.tcgetattr(controller)
        attrs[3] &= ~(termios.ICANON | termios.ECHO)
        termios.tcsetattr(controller, termios.TCSANOW, attrs)
        start = kavrel.frame(protocol, "left", 3, 0x20)
        stop = kavrel.frame(protocol, "stop-left", 3, 0x20)
        done = run_example("send.py", "--port", os.ttyname(device), "--baud", "4800", "--address", "3",
                           "--param", "0x20", "--hold", "100", protocol, "left")
        assert done.returncode == 0, done.stderr
        assert read_exactly(controller, len(start) + len(stop), 10) == start + stop
        assert done.stdout.splitlines()[0] == (
            f"sent {start.hex(' ').upper()} (YT_StartTurnLeft, {len(start)} bytes) to {os.ttyname(device)} "
            f"at 4800{kavrel.protocol(protocol).format}")
        # The line was set to the protocol's format: 8 data bits, its stop bits.
        cflag = termios.tcgetattr(device)[2]
        assert cflag & termios.CSIZE == termios.CS8 and not cflag & termios.PARENB
        assert bool(cflag & termios.CSTOPB) == (stop_bits == 2)
        assert termios.tcgetattr(device)[5] == termios.B4800
    finally:
        os.close(controller)
        os.close(device)


@pytest.mark.parametrize(
    "args, code, message",
    [
        (["--port", "/nonexistent/tty", "PELCO-D", "left"], 1, "/nonexistent/tty"),
        (["--port", "/dev/null", "PELCO-D", "lfet"], 2, 'did you mean "left"'),
        (["--port", "/dev/null", "PELCO-D", "wiper-on"], 3, "PELCO-D has no frame for TurnSweeperOn"),
        (["--port", "/dev/null", "--hold", "10", "PELCO-D", "stop-left"], 2, "not the start of a movement"),
    ],
)
def test_send_errors(args, code, message):
    pytest.importorskip("serial")
    done = run_example("send.py", *args)
    assert done.returncode == code and message in done.stderr, done.stderr


@pytest.mark.usefixtures("decoder_module")
def test_decode_capture_file(tmp_path):
    requests = [("left", 1, 0x20), ("stop-left", 1, 0), ("preset-go", 1, 7), ("up", 2, 9)]
    frames = [kavrel.frame("SAMSUNG", *r) for r in requests]
    capture = tmp_path / "capture.bin"
    capture.write_bytes(b"".join(frames[:2]) + b"\x00\x01" + b"".join(frames[2:]))

    detected = run_example("decode_capture.py", str(capture), "--chunk", "3")
    assert detected.returncode == 0, detected.stderr
    lines = detected.stdout.splitlines()
    assert lines[0].startswith("detected SAMSUNG")
    assert lines[-1] == "38 bytes of SAMSUNG: 4 frames, 0 unknown, 0 with a bad check byte, 1 noise runs"
    assert "      18  00 01" in detected.stdout and "noise, 2 bytes" in detected.stdout
    assert "GoToPreset (preset-go) address 1 param 7" in detected.stdout

    named = run_example("decode_capture.py", "--protocol", "29", str(capture))
    assert named.stdout.splitlines() == lines[1:]

    empty = tmp_path / "empty.bin"
    empty.write_bytes(b"")
    assert run_example("decode_capture.py", str(empty)).returncode == 4
    assert run_example("decode_capture.py", str(tmp_path / "missing.bin")).returncode == 1
    assert run_example("decode_capture.py", "--protocol", "nope", str(capture)).returncode == 2
