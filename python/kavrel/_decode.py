"""Reading frames back: the streaming decoder and protocol detection, over
libkavrel-decode / KavrelDecode.dll.

The decoder module is loaded the first time it is needed, so a program that
only makes frames runs with libkavrel alone.
"""

from __future__ import annotations

import ctypes
import threading
from dataclasses import dataclass
from typing import List, NamedTuple, Optional, Tuple, Union

from . import _loader
from ._encode import Protocol
from ._encode import protocol as _protocol
from ._names import OPERATIONS

__all__ = ["Decoder", "Detection", "DetectEntry", "Event", "Speeds", "detect"]

_OK = 0
_NULL_POINTER = 1
_BAD_PROTOCOL = 2
_BAD_ARGUMENT = 3
_NO_EVENT = 5
_SMALL_BUFFER = 6
_NO_MEMORY = 7

_MAX_BYTES = 64
_PROTOCOLS = 30
# The C interface takes lengths as int32: larger inputs are fed in pieces.
_CHUNK = 1 << 30

_i32 = ctypes.c_int32


class _CEvent(ctypes.Structure):
    _fields_ = [
        ("offset", ctypes.c_uint64),
        ("length", _i32),
        ("kind", _i32),
        ("bytes", ctypes.c_uint8 * _MAX_BYTES),
        ("operation", _i32),
        ("operation_count", _i32),
        ("operations", ctypes.c_uint64),
        ("action", _i32),
        ("address", _i32),
        ("pan_speed", _i32),
        ("tilt_speed", _i32),
        ("param", _i32),
    ]


class _CDetectEntry(ctypes.Structure):
    _fields_ = [
        ("protocol", _i32),
        ("score", _i32),
        ("frames", _i32),
        ("unknown", _i32),
        ("bad_check", _i32),
        ("noise_bytes", _i32),
        ("addresses", _i32),
    ]


class _Module:
    """The loaded decoder library with its prototypes and name tables."""

    def __init__(self) -> None:
        lib = _loader.load(_loader.DECODER, "KavrelDecode_Create")
        p_decoder = ctypes.c_void_p
        lib.KavrelDecode_Create.argtypes = [_i32, ctypes.POINTER(ctypes.c_void_p)]
        lib.KavrelDecode_Create.restype = _i32
        lib.KavrelDecode_Destroy.argtypes = [p_decoder]
        lib.KavrelDecode_Destroy.restype = None
        lib.KavrelDecode_Feed.argtypes = [p_decoder, ctypes.c_void_p, _i32, ctypes.POINTER(_i32)]
        lib.KavrelDecode_Feed.restype = _i32
        lib.KavrelDecode_Quiet.argtypes = [p_decoder]
        lib.KavrelDecode_Quiet.restype = _i32
        lib.KavrelDecode_Next.argtypes = [p_decoder, ctypes.POINTER(_CEvent)]
        lib.KavrelDecode_Next.restype = _i32
        lib.KavrelDecode_Reset.argtypes = [p_decoder]
        lib.KavrelDecode_Reset.restype = _i32
        lib.KavrelDecode_Detect.argtypes = [
            ctypes.c_void_p,
            _i32,
            ctypes.POINTER(_CDetectEntry),
            _i32,
            ctypes.POINTER(_i32),
            ctypes.POINTER(_i32),
        ]
        lib.KavrelDecode_Detect.restype = _i32
        for name in ("KavrelDecode_KindName", "KavrelDecode_OperationName", "KavrelDecode_ActionName"):
            getattr(lib, name).argtypes = [_i32]
            getattr(lib, name).restype = ctypes.c_char_p
        lib.KavrelDecode_ActionCount.argtypes = []
        lib.KavrelDecode_ActionCount.restype = _i32
        self.lib = lib
        self.kinds: Tuple[str, ...] = tuple(_names(lib.KavrelDecode_KindName, 4))
        self.actions: Tuple[str, ...] = tuple(
            _names(lib.KavrelDecode_ActionName, lib.KavrelDecode_ActionCount())
        )
        operations = tuple(_names(lib.KavrelDecode_OperationName, len(OPERATIONS)))
        if operations != tuple(op.name for op in OPERATIONS):
            raise ImportError("kavrel: the decoder module numbers the operations differently")


def _names(fn: "ctypes._CFuncPtr", count: int) -> List[str]:  # type: ignore[name-defined]
    out = []
    for i in range(count):
        raw = fn(i)
        out.append(raw.decode("ascii") if raw is not None else str(i))
    return out


_module: Optional[_Module] = None
_module_lock = threading.Lock()


def _decoder_module() -> _Module:
    global _module
    if _module is None:
        with _module_lock:
            if _module is None:
                _module = _Module()
    return _module


class Speeds(NamedTuple):
    """Pan and tilt speed as written on the wire; None where the frame has none."""

    pan: Optional[int]
    tilt: Optional[int]


@dataclass(frozen=True)
class Event:
    """One thing the decoder found in the stream.

    Attributes:
        kind: ``"frame"`` (a frame with a known command), ``"unknown"`` (the
            protocol's shape and check byte, a command not known),
            ``"bad-check"`` (the protocol's shape, a wrong check byte) or
            ``"noise"`` (bytes that frame nothing).
        offset: of the event's first byte, counted from the first byte fed
            to the decoder (or since its last :meth:`Decoder.reset`).
        bytes: the event's bytes; a noise run longer than 64 bytes keeps its
            first 64 (``length`` is the whole run).
        length: how many bytes of the stream the event covers.
        operation: the export name of the first operation whose frame these
            bytes are, or None.
        operations: every such operation (operations may share a frame).
        action: what the frame does (``"pan-left"``, ``"zoom-in"``,
            ``"preset-go"``, ...; ``"none"`` when nothing is known).
        address: the camera address as hosts number it (from 0), or None.
        speeds: pan and tilt speed as written on the wire.
        param: the preset or switch number (the parameter the export read),
            or None.
    """

    kind: str
    offset: int
    bytes: bytes
    length: int
    operation: Optional[str]
    operations: Tuple[str, ...]
    action: str
    address: Optional[int]
    speeds: Speeds
    param: Optional[int]


def _opt(value: int) -> Optional[int]:
    return None if value == -1 else value


def _event(module: _Module, e: _CEvent) -> Event:
    kept = min(e.length, _MAX_BYTES)
    mask = e.operations
    return Event(
        kind=module.kinds[e.kind] if 0 <= e.kind < len(module.kinds) else str(e.kind),
        offset=e.offset,
        bytes=ctypes.string_at(ctypes.addressof(e.bytes), kept),
        length=e.length,
        operation=OPERATIONS[e.operation].name if 0 <= e.operation < len(OPERATIONS) else None,
        operations=tuple(op.name for op in OPERATIONS if mask >> op.index & 1),
        action=module.actions[e.action] if 0 <= e.action < len(module.actions) else "none",
        address=_opt(e.address),
        speeds=Speeds(_opt(e.pan_speed), _opt(e.tilt_speed)),
        param=_opt(e.param),
    )


def _check(rc: int, what: str) -> None:
    if rc == _NO_MEMORY:
        raise MemoryError(f"kavrel: {what}: out of memory")
    if rc != _OK:
        raise RuntimeError(f"kavrel: {what} returned {rc}")


def _as_bytes(data: Union[bytes, bytearray, memoryview]) -> bytes:
    # Through memoryview, so that an int (bytes(5) would be five zeros) or a
    # str is refused rather than decoded as something else.
    if type(data) is bytes:
        return data
    try:
        return bytes(memoryview(data))
    except TypeError:
        raise TypeError(f"data: a bytes-like object, not {type(data).__name__}") from None


def _address_of(data: bytes) -> int:
    return ctypes.cast(ctypes.c_char_p(data), ctypes.c_void_p).value or 0


class Decoder:
    """A streaming decoder of one protocol's frames.

    Feed it the bytes of a line in chunks of any size; it returns the events
    completed so far, the same events however the stream is cut. A frame
    whose end has not arrived yet stays pending until more bytes come, or
    until :meth:`quiet` says the line went silent.

    A Decoder belongs to one thread at a time: calls from a second thread
    while one is running raise RuntimeError rather than corrupt it. Distinct
    decoders may be used from distinct threads. Use it as a context manager,
    or call :meth:`close`, to free it at once.

    Raises:
        ValueError: an unknown protocol name or index.
        ImportError: the decoder module could not be loaded.
    """

    def __init__(self, protocol: Union[str, int, Protocol]) -> None:
        self.protocol: Protocol = _protocol(protocol)
        self._module = _decoder_module()
        self._lock = threading.Lock()
        self._event = _CEvent()
        self._consumed = _i32(0)
        handle = ctypes.c_void_p()
        rc = self._module.lib.KavrelDecode_Create(self.protocol.index, ctypes.byref(handle))
        _check(rc, "KavrelDecode_Create")
        self._handle: Optional[int] = handle.value

    def _enter(self) -> int:
        if not self._lock.acquire(blocking=False):
            raise RuntimeError("kavrel.Decoder is in use by another thread")
        if self._handle is None:
            self._lock.release()
            raise ValueError("kavrel.Decoder is closed")
        return self._handle

    def _drain(self, handle: int, out: List[Event]) -> None:
        lib, event, module = self._module.lib, self._event, self._module
        ref = ctypes.byref(event)
        while True:
            rc = lib.KavrelDecode_Next(handle, ref)
            if rc == _NO_EVENT:
                return
            _check(rc, "KavrelDecode_Next")
            out.append(_event(module, event))

    def feed(self, data: Union[bytes, bytearray, memoryview]) -> List[Event]:
        """Decodes ``data`` (any bytes-like object) and returns the events it
        completed, in stream order."""
        handle = self._enter()
        try:
            chunk = _as_bytes(data)
            events: List[Event] = []
            lib = self._module.lib
            base = _address_of(chunk)
            position, total = 0, len(chunk)
            consumed = self._consumed
            while position < total:
                size = min(total - position, _CHUNK)
                rc = lib.KavrelDecode_Feed(handle, base + position, size, ctypes.byref(consumed))
                _check(rc, "KavrelDecode_Feed")
                taken = consumed.value
                if not 0 <= taken <= size:
                    raise RuntimeError(f"kavrel: KavrelDecode_Feed took {taken} of {size} bytes")
                before = len(events)
                self._drain(handle, events)
                if taken == 0 and len(events) == before:
                    raise RuntimeError("kavrel: the decoder takes no bytes and has no events")
                position += taken
            self._drain(handle, events)
            return events
        finally:
            self._lock.release()

    def quiet(self) -> List[Event]:
        """The line went silent: a partial frame ends (as noise). Returns the
        events this completes."""
        handle = self._enter()
        try:
            _check(self._module.lib.KavrelDecode_Quiet(handle), "KavrelDecode_Quiet")
            events: List[Event] = []
            self._drain(handle, events)
            return events
        finally:
            self._lock.release()

    def reset(self) -> None:
        """Back to the state of a new decoder: pending bytes and events are
        dropped, and offsets count from 0 again."""
        handle = self._enter()
        try:
            _check(self._module.lib.KavrelDecode_Reset(handle), "KavrelDecode_Reset")
        finally:
            self._lock.release()

    def close(self) -> None:
        """Frees the decoder; it cannot be used afterwards. Closing twice is
        harmless."""
        with self._lock:
            handle, self._handle = self._handle, None
            if handle is not None:
                self._module.lib.KavrelDecode_Destroy(handle)

    def __enter__(self) -> "Decoder":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        if getattr(self, "_handle", None) is not None:
            self.close()

    def __repr__(self) -> str:
        state = "closed" if self._handle is None else "open"
        return f"<kavrel.Decoder {self.protocol.name} ({state})>"


@dataclass(frozen=True)
class DetectEntry:
    """How well one protocol explains a capture.

    Attributes:
        protocol: the protocol.
        score: per mille of the bytes its frames explain.
        frames: frames with a known command.
        unknown: valid frames with an unknown command.
        bad_check: frames with a wrong check byte.
        noise_bytes: bytes that framed nothing.
        addresses: distinct camera addresses seen.
    """

    protocol: Protocol
    score: int
    frames: int
    unknown: int
    bad_check: int
    noise_bytes: int
    addresses: int


@dataclass(frozen=True)
class Detection:
    """The result of :func:`detect`.

    Attributes:
        ranking: all 30 protocols, best first.
        best: the names of the protocols tied at the top (they explain the
            bytes with the same frames); empty when no protocol explains most
            of them.
    """

    ranking: List[DetectEntry]
    best: List[str]


def detect(data: Union[bytes, bytearray, memoryview]) -> Detection:
    """Ranks the 30 protocols by how much of ``data`` their frames explain.

    A pure function of its argument: any number of threads may call it.
    Raises ValueError for more than 2 GiB of data.
    """
    module = _decoder_module()
    chunk = _as_bytes(data)
    if len(chunk) > 0x7FFFFFFF:
        raise ValueError("kavrel.detect: at most 2147483647 bytes")
    ranking = (_CDetectEntry * _PROTOCOLS)()
    count, tied = _i32(0), _i32(0)
    rc = module.lib.KavrelDecode_Detect(
        _address_of(chunk), len(chunk), ranking, _PROTOCOLS, ctypes.byref(count), ctypes.byref(tied)
    )
    _check(rc, "KavrelDecode_Detect")
    entries = [
        DetectEntry(
            protocol=_protocol(e.protocol),
            score=e.score,
            frames=e.frames,
            unknown=e.unknown,
            bad_check=e.bad_check,
            noise_bytes=e.noise_bytes,
            addresses=e.addresses,
        )
        for e in ranking[: count.value]
    ]
    return Detection(ranking=entries, best=[e.protocol.name for e in entries[: tied.value]])
