"""The catalogue, the names and the frames, checked against the C exports
called directly, the C++ sources and the tool."""

from __future__ import annotations

import ctypes
import json
import re
import subprocess
import threading

import pytest

import kavrel
from conftest import SOURCE_DIR

# (address, param) pairs: plain values, the byte edges and the 32-bit edges,
# unsigned values among them (they pass as the same bit pattern).
ARGUMENTS = [(0, 0), (1, 1), (67, 255), (255, 256), (-1, -1), (0x7FFFFFFF, 0x80000000), (0xFFFFFFFF, -(1 << 31))]


def as_int32(value: int) -> int:
    return value - (1 << 32) if value >= 1 << 31 else value


def c_frame(c_lib: ctypes.CDLL, index: int, op: kavrel.Operation, address: int, param: int):
    buffer = (ctypes.c_uint8 * kavrel.MAX_FRAME)()
    length = ctypes.c_int32(-1)
    fn = getattr(c_lib, op.name)
    if op.takes_param:
        rc = fn(ctypes.c_int32(index), ctypes.c_int32(as_int32(address)), ctypes.c_int32(as_int32(param)),
                buffer, ctypes.byref(length))
    else:
        rc = fn(ctypes.c_int32(index), ctypes.c_int32(as_int32(address)), buffer, ctypes.byref(length))
    return rc, bytes(buffer[: max(length.value, 0)])


def test_catalogue_is_the_librarys(c_lib):
    protocols = kavrel.protocols()
    assert [p.index for p in protocols] == list(range(c_lib.GetProtocolNum())) == list(range(30))
    name, fmt = ctypes.create_string_buffer(19), ctypes.create_string_buffer(7)
    for p in protocols:
        assert c_lib.GetProtocolName(p.index, name) == 0 and c_lib.GetProtocolBRate(p.index, fmt) == 0
        assert (p.name, p.format) == (name.value.decode(), fmt.value.decode())
        assert (p.parity, p.data_bits, p.stop_bits) == ("n", 8, int(p.format[-1]))
        assert [op.name for op in p.operations] == [
            op.name for op in kavrel.OPERATIONS if c_frame(c_lib, p.index, op, 0, 0)[0] in (0, 4)
        ]
    assert kavrel.protocol("PELCO-D").index == 6 and kavrel.protocol(25).stop_bits == 2


def test_catalogue_matches_the_tool(tool):
    listed = json.loads(subprocess.run([str(tool), "list", "--json"], check=True, capture_output=True,
                                       text=True).stdout)
    mine = [
        {"index": p.index, "name": p.name, "format": p.format, "stop_bits": p.stop_bits,
         "operations": [op.name for op in p.operations]}
        for p in kavrel.protocols()
    ]
    assert mine == [{k: entry[k] for k in mine[0]} for entry in listed]


def test_operations_follow_the_header_and_the_tools_aliases():
    header = (SOURCE_DIR / "include" / "kavrel.h").read_text()
    declared = re.findall(r"^KAVREL_DECLARE_COMMAND([45])\((\w+)\);", header, re.M)
    assert [(op.name, op.takes_param) for op in kavrel.OPERATIONS] == [(n, a == "5") for a, n in declared]
    names_cpp = (SOURCE_DIR / "src" / "tool" / "names.cpp").read_text()
    block = re.search(r"kAliases = \{(.*?)\};", names_cpp, re.S)
    assert block, "kAliases not found in src/tool/names.cpp"
    assert [op.alias for op in kavrel.OPERATIONS] == re.findall(r'"([^"]+)"', block.group(1))
    assert kavrel.operation("left").stop.alias == "stop-left"
    assert kavrel.operation("preset-go").stop is None and kavrel.operation("stop-left").stop is None


def test_every_frame_is_the_exports(c_lib):
    for p in kavrel.protocols():
        for op in kavrel.OPERATIONS:
            for address, param in ARGUMENTS:
                rc, expected = c_frame(c_lib, p.index, op, address, param)
                if rc == 3:
                    with pytest.raises(kavrel.UnsupportedOperation):
                        kavrel.frame(p.index, op.name, address, param)
                    continue
                got = kavrel.frame(p.name, op.alias, address, param)
                assert rc in (0, 4), (p.name, op.name)
                assert (got, got.note) == (expected, rc == 4), (p.name, op.name, address, param)
                assert type(got) is not bytes and isinstance(got, bytes)


@pytest.mark.parametrize(
    "protocol, operation, address, param, expected, note",
    [
        ("PELCO-D", "left", 0, 0, "FF 01 00 04 17 00 1C", False),
        ("PELCO-D DEMO", "preset-set", 0, 1, "FF 01 00 03 00 01 05", False),
        ("YC-SII", "up", 0, 0, "7E 01 11 00 00 00 12", False),
        ("YC-SII", "SwitchOff", 0, 1, "7E 01 33 0F 00 00 43", False),
        ("PWT", "YT_StartTurnLeft", 67, 0, "FA 03 00 43 40 00 00", False),
        ("KALATE", "top-left", 0, 0, "01 91 10 01 8A 10", False),
        ("Liling", "bottom-right", 0, 0, "01 01 87 01 08 B8", False),
        ("V1200", "left", 0, 0, "01 00 C0 07", True),
        ("WV-CSR600", "preset-go", 4, 12,
         "02 41 44 30 35 3B 47 43 37 3A 32 30 32 31 34 30 30 3A 32 30 32 32 31 32 30 03", False),
    ],
)
def test_known_frames(protocol, operation, address, param, expected, note):
    got = kavrel.frame(protocol, operation, address=address, param=param)
    assert (got.hex(" ").upper(), got.note) == (expected, note)


@pytest.mark.parametrize("protocol", ["PELCO-D", "pelco-d", 6, "6", kavrel.protocol(6)])
@pytest.mark.parametrize("operation", ["left", "LEFT", "YT_StartTurnLeft", "startturnleft", 0, kavrel.OPERATIONS[0]])
def test_spellings(protocol, operation):
    assert kavrel.frame(protocol, operation) == bytes.fromhex("FF 01 00 04 17 00 1C")


@pytest.mark.parametrize(
    "args, error, message",
    [
        (("pelco", "left"), ValueError, '"PELCO-P", "PELCO-D" or "PELCO-D ZH"'),
        (("PELCO-DD", "left"), ValueError, 'did you mean "PELCO-D"'),
        (("nothing like it", "left"), ValueError, 'unknown protocol "nothing like it"'),
        ((30, "left"), ValueError, "protocol index 30 is outside 0..29"),
        ((-1, "left"), ValueError, "outside 0..29"),
        (("99", "left"), ValueError, "outside 0..29"),
        (("PELCO-D", "lfet"), ValueError, 'did you mean "left"'),
        (("PELCO-D", "preset"), ValueError, '"preset-go", "SetPreset" or "preset-set"'),
        (("PELCO-D", 40), ValueError, "operation index 40 is outside 0..39"),
        (("PELCO-D", "wiper-on"), kavrel.UnsupportedOperation, "PELCO-D has no frame for TurnSweeperOn"),
        (("PELCO-D", "left", 1 << 32), OverflowError, "address 4294967296"),
        (("PELCO-D", "left", -(1 << 31) - 1), OverflowError, "address"),
        (("PELCO-D", "left", 0, 1 << 40), OverflowError, "param"),
        (("PELCO-D", "light-on", 0, -(1 << 33)), OverflowError, "param"),
        ((6.0, "left"), TypeError, "protocol"),
        (("PELCO-D", None), TypeError, "operation"),
        (("PELCO-D", "left", "1"), TypeError, "address"),
        (("PELCO-D", "left", 0, True), TypeError, "param"),
        (("PELCO-D", "left", 1.0), TypeError, "address: an integer, not float"),
    ],
)
def test_errors(args, error, message):
    with pytest.raises(error) as caught:
        kavrel.frame(*args)
    assert message in str(caught.value)
    if error is kavrel.UnsupportedOperation:
        assert not isinstance(caught.value, ValueError)
        assert (caught.value.protocol.name, caught.value.operation.alias) == ("PELCO-D", "wiper-on")


@pytest.mark.parametrize("protocol, operation", [("pelco", "left"), ("samsng", "left"), ("PELCO-D", "lfet"),
                                                 ("PELCO-D", "preset"), ("PELCO-D", "stop-uo")])
def test_suggestions_are_the_tools(tool, protocol, operation):
    run = subprocess.run([str(tool), "frame", protocol, operation], capture_output=True, text=True)
    assert run.returncode == 2
    with pytest.raises(ValueError) as caught:
        kavrel.frame(protocol, operation)
    assert run.stderr.strip() == f"kavrel: error: {caught.value}"


def test_threads_get_their_own_frames():
    work = [(p.index, op.index, a) for p in kavrel.protocols() for op in p.operations for a in (0, 7)]
    expected = [kavrel.frame(*w) for w in work]
    failures = []

    def run(seed: int) -> None:
        order = work[seed:] + work[:seed]
        wanted = expected[seed:] + expected[:seed]
        for _ in range(3):
            for w, want in zip(order, wanted):
                got = kavrel.frame(*w)
                if got != want or got.note != want.note:
                    failures.append((w, got, want))

    threads = [threading.Thread(target=run, args=(k * 97,)) for k in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=60)
    assert not any(t.is_alive() for t in threads)
    assert failures == []
