"""Kavrel: the serial byte frames of 30 PTZ camera protocols, and back.

A thin layer over the C libraries ``libkavrel.so`` / ``Kavrel.dll`` (frames)
and ``libkavrel-decode.so`` / ``KavrelDecode.dll`` (reading frames back):

>>> import kavrel
>>> kavrel.frame("PELCO-D", "left").hex(" ")
'ff 01 00 04 17 00 1c'

Any number of threads may call :func:`frame`, :func:`protocols` and
:func:`detect` at once. A :class:`Decoder` belongs to one thread at a time;
distinct decoders may run in distinct threads.
"""

from ._encode import (
    MAX_FRAME,
    Frame,
    Protocol,
    UnsupportedOperation,
    frame,
    operation,
    protocol,
    protocols,
)
from ._decode import Decoder, Detection, DetectEntry, Event, Speeds, detect
from ._names import OPERATIONS, Operation

for _public in (Frame, Protocol, UnsupportedOperation, Operation, Decoder, Detection, DetectEntry,
                Event, Speeds):
    _public.__module__ = __name__
del _public

__version__ = "1.0.0"

__all__ = [
    "MAX_FRAME",
    "OPERATIONS",
    "Decoder",
    "DetectEntry",
    "Detection",
    "Event",
    "Frame",
    "Operation",
    "Protocol",
    "Speeds",
    "UnsupportedOperation",
    "detect",
    "frame",
    "operation",
    "protocol",
    "protocols",
]
