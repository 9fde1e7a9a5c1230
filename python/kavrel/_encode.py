"""The catalogue and the frames, over the 45 exports of libkavrel."""

from __future__ import annotations

import ctypes
import operator
import threading
from dataclasses import dataclass
from typing import Dict, List, Optional, Tuple, Union

from . import _loader
from ._names import OPERATION_KEYS, OPERATION_SPELLINGS, OPERATIONS, Operation, closest, did_you_mean

__all__ = [
    "Frame",
    "Protocol",
    "UnsupportedOperation",
    "frame",
    "operation",
    "protocol",
    "protocols",
]

#: Longest frame of any protocol, in bytes.
MAX_FRAME = 42
_MAX_NAME = 19
_MAX_FORMAT = 7

_OK, _NULL_POINTER, _BAD_PROTOCOL, _UNSUPPORTED, _OK_NOTE = 0, 1, 2, 3, 4

_lib = _loader.load(_loader.ENCODER, "YT_StartTurnLeft")

_i32 = ctypes.c_int32

_lib.GetProtocolNum.argtypes = []
_lib.GetProtocolNum.restype = _i32
for _name in ("GetProtocolName", "GetProtocolBRate"):
    getattr(_lib, _name).argtypes = [_i32, ctypes.c_char_p]
    getattr(_lib, _name).restype = _i32

# Export i of kavrel.h, and whether it takes the command parameter.
_EXPORTS: List[Tuple[ctypes._CFuncPtr, bool]] = []  # type: ignore[name-defined]
for _op in OPERATIONS:
    # No argtypes: converting through them costs more than the export itself.
    # frame() passes only ints it has checked to fit in 32 bits (C int, the
    # size of int32_t on every platform the library is built for) and ctypes
    # objects for the two pointers.
    try:
        _fn = getattr(_lib, _op.name)
    except AttributeError:
        raise ImportError(f"kavrel: {_lib._name} has no export {_op.name}") from None
    _fn.restype = _i32
    _EXPORTS.append((_fn, _op.takes_param))
del _name, _op, _fn


class UnsupportedOperation(Exception):
    """The protocol has no frame for the operation (the export's result 3).

    Attributes:
        protocol: the protocol asked for.
        operation: the operation it has no frame for.
    """

    def __init__(self, protocol: "Protocol", operation: Operation) -> None:
        super().__init__(f"{protocol.name} has no frame for {operation.name}")
        self.protocol = protocol
        self.operation = operation


class Frame(bytes):
    """The bytes of one frame, to be sent as they are.

    A ``bytes`` object in every way (compare it, slice it, write it to a
    port), with one flag more: ``note`` is True when the export returned 4
    (``KAVREL_OK_NOTE``: a frame written with a note, as for YAAN Demo's pan
    and tilt and all of V1200). The frame is as good to send either way.
    """

    note: bool = False

    def __repr__(self) -> str:
        return f"Frame({bytes.__repr__(self)}, note={self.note})"


class _NotedFrame(Frame):
    # The flag lives on the type, so a frame needs no attribute of its own.
    note = True


@dataclass(frozen=True, repr=False)
class Protocol:
    """One protocol of the catalogue.

    Attributes:
        index: the protocol index the C exports take (0..29).
        name: the catalogue name, as ``GetProtocolName`` gives it.
        format: what follows the baud rate in a line setting, ``",n,8,1"``.
        parity: ``"n"``, ``"e"`` or ``"o"``, from the format.
        data_bits: from the format (8 for every protocol).
        stop_bits: 1 or 2, from the format.
        operations: the operations that have a frame (camera address 0,
            parameter 0), in export order.
    """

    index: int
    name: str
    format: str
    parity: str
    data_bits: int
    stop_bits: int
    operations: Tuple[Operation, ...]

    def supports(self, operation: Union[str, int, Operation]) -> bool:
        """Whether the protocol has a frame for ``operation`` (a name, alias,
        index or Operation)."""
        return _operation_index(operation) in {op.index for op in self.operations}

    def __str__(self) -> str:
        return self.name

    def __repr__(self) -> str:
        return (f"Protocol(index={self.index}, name={self.name!r}, format={self.format!r}, "
                f"operations={len(self.operations)} of 40)")


def _load_catalogue() -> Tuple[Protocol, ...]:
    count = _lib.GetProtocolNum()
    name = ctypes.create_string_buffer(_MAX_NAME)
    fmt = ctypes.create_string_buffer(_MAX_FORMAT)
    buffer = (ctypes.c_char * MAX_FRAME)()
    length = _i32(0)
    catalogue = []
    for index in range(count):
        if _lib.GetProtocolName(index, name) != _OK or _lib.GetProtocolBRate(index, fmt) != _OK:
            raise ImportError(f"kavrel: the library does not describe protocol {index}")
        text = fmt.value.decode("ascii")
        parts = text.split(",")  # ",n,8,1"
        supported = []
        for op, (fn, takes_param) in zip(OPERATIONS, _EXPORTS):
            rc = fn(index, 0, 0, buffer, ctypes.byref(length)) if takes_param else fn(
                index, 0, buffer, ctypes.byref(length)
            )
            if rc in (_OK, _OK_NOTE):
                supported.append(op)
        catalogue.append(
            Protocol(
                index=index,
                name=name.value.decode("ascii"),
                format=text,
                parity=parts[1],
                data_bits=int(parts[2]),
                stop_bits=int(parts[3]),
                operations=tuple(supported),
            )
        )
    return tuple(catalogue)


_CATALOGUE = _load_catalogue()
_BY_NAME: Dict[str, int] = {p.name: p.index for p in _CATALOGUE}
_BY_LOWER: Dict[str, int] = {}
for _p in _CATALOGUE:
    _BY_LOWER.setdefault(_p.name.lower(), _p.index)
del _p


_COUNT = len(_CATALOGUE)
# Operation spellings exactly as the tables write them: alias, export name,
# export name without "YT_".
_EXACT_OPERATION: Dict[str, int] = {}
for _o in OPERATIONS:
    for _key in (_o.alias, _o.name, _o.name[3:] if _o.name.startswith("YT_") else _o.name):
        _EXACT_OPERATION.setdefault(_key, _o.index)
del _o, _key


def protocols() -> List[Protocol]:
    """The catalogue: every protocol in index order."""
    return list(_CATALOGUE)


def _protocol_index(value: Union[str, int, Protocol]) -> int:
    if type(value) is int or (isinstance(value, int) and not isinstance(value, bool)):
        if 0 <= value < len(_CATALOGUE):
            return int(value)
        raise ValueError(f"protocol index {value} is outside 0..{len(_CATALOGUE) - 1}")
    if isinstance(value, str):
        index = _BY_NAME.get(value)
        if index is not None:
            return index
        if value.isascii() and value.isdigit():
            return _protocol_index(int(value))
        index = _BY_LOWER.get(value.lower())
        if index is not None:
            return index
        near = closest(value, [p.name for p in _CATALOGUE])
        hint = f"; did you mean {did_you_mean(near)}?" if near else "; kavrel.protocols() lists them"
        raise ValueError(f'unknown protocol "{value}"{hint}')
    if isinstance(value, Protocol):
        return _protocol_index(value.index)
    raise TypeError(f"protocol: a name or an index, not {type(value).__name__}")


def _operation_index(value: Union[str, int, Operation]) -> int:
    if isinstance(value, str):
        index = OPERATION_KEYS.get(value.lower())
        if index is not None:
            return index
        near = closest(value, OPERATION_SPELLINGS)
        hint = f"; did you mean {did_you_mean(near)}?" if near else "; kavrel.OPERATIONS lists them"
        raise ValueError(f'unknown operation "{value}"{hint}')
    if isinstance(value, int) and not isinstance(value, bool):
        if 0 <= value < len(OPERATIONS):
            return int(value)
        raise ValueError(f"operation index {value} is outside 0..{len(OPERATIONS) - 1}")
    if isinstance(value, Operation):
        return value.index
    raise TypeError(f"operation: a name, an alias or an index, not {type(value).__name__}")


def protocol(value: Union[str, int, Protocol]) -> Protocol:
    """The protocol named or numbered by ``value``.

    Names match exactly first, then ignoring case (``"pelco-d"``); a string of
    digits is an index. Raises ValueError, naming the closest names, for
    anything else.
    """
    return _CATALOGUE[_protocol_index(value)]


def operation(value: Union[str, int, Operation]) -> Operation:
    """The operation named by ``value``: an export name (``"YT_StartTurnLeft"``,
    also without ``YT_``), an alias (``"left"``) in any case, or an index
    0..39. Raises ValueError, naming the closest names, for anything else."""
    return OPERATIONS[_operation_index(value)]


_INT32_MIN = -(1 << 31)
_UINT32_END = 1 << 32


def _int32(value: int, what: str) -> int:
    # Integers of other types (numpy's, IntEnum) by their index; bools and
    # floats are refused.
    if isinstance(value, bool):
        raise TypeError(f"{what}: an integer, not bool")
    try:
        value = operator.index(value)
    except TypeError:
        raise TypeError(f"{what}: an integer, not {type(value).__name__}") from None
    if _INT32_MIN <= value < (1 << 31):
        return value
    if value < _UINT32_END and value >= 0:
        return value - _UINT32_END  # the same 32-bit pattern, as the export reads it
    raise OverflowError(f"{what} {value} does not fit in 32 bits (-2147483648..4294967295)")


class _Buffers(threading.local):
    # One frame buffer and length per thread: the exports write into them and
    # the GIL is released during the call.
    def __init__(self) -> None:
        # A c_char array: a slice of it is bytes.
        self.frame = (ctypes.c_char * MAX_FRAME)()
        self.length = _i32(0)
        self.length_ref = ctypes.byref(self.length)


_buffers = _Buffers()


def frame(
    protocol: Union[str, int, Protocol],
    operation: Union[str, int, Operation],
    address: int = 0,
    param: int = 0,
) -> Frame:
    """The frame that performs ``operation`` on camera ``address``.

    Args:
        protocol: a catalogue name (``"PELCO-D"``; another case is taken too)
            or an index 0..29.
        operation: an export name (``"YT_StartTurnLeft"``) or one of the
            tool's aliases (``"left"``, ``"stop-left"``, ``"preset-set"``, ...).
        address: the camera address as hosts number it (from 0).
        param: the speed of a movement start, the preset number or the
            switch number; ignored by the five exports without one.

    Both numbers are 32-bit values: -2147483648..4294967295, an unsigned
    value passing as the same bit pattern.

    Returns:
        the frame's bytes (a :class:`Frame`, which is ``bytes``); ``.note`` is
        True where the export returned 4 (``KAVREL_OK_NOTE``).

    Raises:
        UnsupportedOperation: the protocol has no frame for the operation.
        ValueError: an unknown name or an index out of range (the message
            names the closest names).
        OverflowError: ``address`` or ``param`` outside 32 bits.
        TypeError: arguments of the wrong type.

    Any number of threads may call this at once.
    """
    # The common spellings by one lookup each; everything else (other cases,
    # Protocol and Operation objects, errors) by the general functions.
    p: Optional[int] = None
    if type(protocol) is str:
        p = _BY_NAME.get(protocol)
    elif type(protocol) is int and 0 <= protocol < _COUNT:
        p = protocol
    if p is None:
        p = _protocol_index(protocol)
    o = _EXACT_OPERATION.get(operation) if type(operation) is str else None
    if o is None:
        o = _operation_index(operation)
    if type(address) is not int or not -2147483648 <= address <= 2147483647:
        address = _int32(address, "address")
    if type(param) is not int or not -2147483648 <= param <= 2147483647:
        param = _int32(param, "param")
    fn, takes_param = _EXPORTS[o]
    buffers = _buffers
    out = buffers.frame
    if takes_param:
        rc = fn(p, address, param, out, buffers.length_ref)
    else:
        rc = fn(p, address, out, buffers.length_ref)
    if rc == _OK:
        return Frame(out[: buffers.length.value])  # type: ignore[arg-type]
    if rc == _OK_NOTE:
        return _NotedFrame(out[: buffers.length.value])  # type: ignore[arg-type]
    if rc == _UNSUPPORTED:
        raise UnsupportedOperation(_CATALOGUE[p], OPERATIONS[o])
    raise RuntimeError(f"kavrel: {OPERATIONS[o].name} returned {rc} for protocol {p}")
