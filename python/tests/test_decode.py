"""The decoder module through the package: chunked decoding, quiet, reset,
detection and the misuse a script may make of a decoder."""

from __future__ import annotations

import ctypes
import shutil
import subprocess
import threading

import pytest

import kavrel
from conftest import SOURCE_DIR
from kavrel import _decode

pytestmark = pytest.mark.usefixtures("decoder_module")


def capture(protocol: str, requests) -> tuple[bytes, list]:
    """Frames of `requests` (operation, address, param) with a junk byte
    after every third one; and what each piece is: (offset, frame or None)."""
    data, pieces = b"", []
    for k, (operation, address, param) in enumerate(requests):
        frame = kavrel.frame(protocol, operation, address, param)
        pieces.append((len(data), frame, operation, address))
        data += frame
        if k % 3 == 2:
            pieces.append((len(data), None, None, None))
            data += b"\x00"
    return data, pieces


REQUESTS = [("left", 1, 0x20), ("stop-left", 1, 0), ("up", 7, 0x10), ("preset-set", 2, 5),
            ("zoom-wide", 255, 0), ("stop-zoom-wide", 255, 0), ("right", 0, 0x3F)]


def decode_in_chunks(protocol: str, data: bytes, size: int) -> list:
    with kavrel.Decoder(protocol) as decoder:
        events = []
        for start in range(0, len(data), size):
            events += decoder.feed(memoryview(data)[start:start + size])
        return events + decoder.quiet()


@pytest.mark.parametrize("protocol", ["PELCO-D", "SAMSUNG", "WV-CSR600"])
def test_chunked_capture_decodes_to_its_requests(protocol):
    requests = [r for r in REQUESTS if kavrel.protocol(protocol).supports(r[0])]
    data, pieces = capture(protocol, requests)
    whole = decode_in_chunks(protocol, data, len(data))
    for size in (1, 2, 5, 13):
        assert decode_in_chunks(protocol, data, size) == whole, size
    # The events cover the stream in order, from offset 0.
    assert [e.offset for e in whole] == [sum(e.length for e in whole[:k]) for k in range(len(whole))]
    assert sum(e.length for e in whole) == len(data)
    frames = [e for e in whole if e.kind == "frame"]
    assert [(e.offset, e.bytes, e.address) for e in frames] == [
        (offset, frame, address) for offset, frame, _, address in pieces if frame is not None
    ]
    for event, (_, _, operation, _) in zip(frames, [p for p in pieces if p[1] is not None]):
        assert kavrel.operation(operation).name in event.operations
        assert event.operation == event.operations[0] and event.action != "none"
    noise = [e for e in whole if e.kind == "noise"]
    assert all(e.bytes == b"\x00" and e.operation is None and e.address is None for e in noise)


def test_reading_of_a_frame():
    with kavrel.Decoder("PELCO-P") as decoder:
        (event,) = decoder.feed(kavrel.frame("PELCO-P", "preset-set", address=3, param=12)) + decoder.quiet()
    assert (event.kind, event.operation, event.action, event.address, event.param) == (
        "frame", "SetPreset", "preset-set", 3, 12)
    assert isinstance(event.speeds, kavrel.Speeds)


def test_more_events_than_the_queue_holds_in_one_feed():
    one = kavrel.frame("PELCO-D", "left", 1, 0x20) + b"\x00"
    with kavrel.Decoder("PELCO-D") as decoder:
        events = decoder.feed(one * 1000) + decoder.quiet()
    assert [e.kind for e in events] == ["frame", "noise"] * 1000
    assert events[-1].offset == len(one) * 1000 - 1


def test_quiet_ends_a_partial_frame_and_reset_starts_over():
    frame = kavrel.frame("PELCO-D", "left", 1, 0x20)
    with kavrel.Decoder(6) as decoder:
        assert decoder.feed(frame[:4]) == []
        (partial,) = decoder.quiet()
        assert (partial.kind, partial.offset, partial.bytes) == ("noise", 0, frame[:4])
        assert (decoder.feed(frame) + decoder.quiet())[0].offset == 4
        decoder.reset()
        assert decoder.feed(frame[:3]) == []
        decoder.reset()
        (again,) = decoder.feed(frame) + decoder.quiet()
        assert (again.kind, again.offset) == ("frame", 0)


def test_a_long_noise_run_is_one_event_with_its_first_bytes():
    with kavrel.Decoder("PELCO-D") as decoder:
        events = decoder.feed(bytes(100)) + decoder.quiet()
    assert [(e.kind, e.offset, e.length, e.bytes) for e in events] == [
        ("noise", 0, 100, bytes(64)),
    ]


def test_misuse_raises():
    with pytest.raises(ValueError, match='did you mean "PELCO-D"'):
        kavrel.Decoder("PELCO-DD")
    with pytest.raises(ValueError, match="outside 0..29"):
        kavrel.Decoder(30)
    decoder = kavrel.Decoder("PELCO-D")
    for wrong in (5, "FF 01", None):
        with pytest.raises(TypeError, match="bytes-like"):
            decoder.feed(wrong)
        with pytest.raises(TypeError, match="bytes-like"):
            kavrel.detect(wrong)
    assert decoder.feed(memoryview(b"\xff\x01")) == []
    # A second caller while a call is running (the lock held) is refused.
    decoder._lock.acquire()
    with pytest.raises(RuntimeError, match="another thread"):
        decoder.feed(b"\xff")
    decoder._lock.release()
    decoder.close()
    decoder.close()
    for call in (lambda: decoder.feed(b"\xff"), decoder.quiet, decoder.reset):
        with pytest.raises(ValueError, match="closed"):
            call()


@pytest.mark.parametrize(
    "protocol, best",
    [("PELCO-D", ["PELCO-D"]), ("SAMSUNG", ["SAMSUNG"]), ("PELCO-P", ["PELCO-P", "PELCO-PJ12"])],
)
def test_detect(protocol, best):
    data, pieces = capture(protocol, [r for r in REQUESTS if kavrel.protocol(protocol).supports(r[0])])
    found = kavrel.detect(bytearray(data))
    assert sorted(found.best) == sorted(best)
    assert sorted(e.protocol.index for e in found.ranking) == list(range(30))
    scores = [e.score for e in found.ranking]
    assert scores == sorted(scores, reverse=True)
    assert [e.protocol.name for e in found.ranking[: len(best)]] == found.best
    top = found.ranking[0]
    junk = sum(1 for p in pieces if p[1] is None)
    assert (top.frames, top.bad_check, top.noise_bytes) == (len(pieces) - junk, 0, junk)


def test_detect_finds_nothing_in_nothing():
    for data in (b"", bytes(range(256))):
        found = kavrel.detect(data)
        assert found.best == [] and len(found.ranking) == 30


def test_structures_match_the_header(tmp_path):
    """The ctypes mirrors of KavrelDecodeEvent and KavrelDetectEntry have the
    C compiler's layout: every field's offset and the sizes."""
    cc = shutil.which("cc") or shutil.which("gcc")
    if cc is None:
        pytest.skip("no C compiler")
    lines = []
    for struct, mirror in (("KavrelDecodeEvent", _decode._CEvent), ("KavrelDetectEntry", _decode._CDetectEntry)):
        lines.append(f'printf("{struct} %zu\\n", sizeof({struct}));')
        for name, _ in mirror._fields_:
            lines.append(f'printf("{struct}.{name} %zu\\n", offsetof({struct}, {name}));')
    source = tmp_path / "layout.c"
    source.write_text("#include <stddef.h>\n#include <stdio.h>\n#include \"kavrel_decode.h\"\n"
                      "int main(void) {\n" + "\n".join(lines) + "\nreturn 0;\n}\n")
    program = tmp_path / "layout"
    subprocess.run([cc, "-I", str(SOURCE_DIR / "include"), str(source), "-o", str(program)], check=True)
    expected = subprocess.run([str(program)], check=True, capture_output=True, text=True).stdout.split("\n")
    mine = []
    for struct, mirror in (("KavrelDecodeEvent", _decode._CEvent), ("KavrelDetectEntry", _decode._CDetectEntry)):
        mine.append(f"{struct} {ctypes.sizeof(mirror)}")
        mine += [f"{struct}.{name} {getattr(mirror, name).offset}" for name, _ in mirror._fields_]
    assert mine == expected[:-1]


def test_distinct_decoders_in_distinct_threads():
    data, _ = capture("PELCO-D", [r for r in REQUESTS if kavrel.protocol("PELCO-D").supports(r[0])] * 50)
    expected = decode_in_chunks("PELCO-D", data, 7)
    results = {}

    def run(k: int) -> None:
        results[k] = decode_in_chunks("PELCO-D", data, 3 + k)

    threads = [threading.Thread(target=run, args=(k,)) for k in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=60)
    assert [results.get(k) == expected for k in range(6)] == [True] * 6
