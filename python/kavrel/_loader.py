"""Finding and loading the two C libraries.

Each library is looked for, in this order:

1. next to the package (in the ``kavrel`` package directory itself, where
   ``cmake --install`` links or copies them);
2. in every directory of the ``KAVREL_LIBRARY_PATH`` environment variable,
   separated as ``PATH`` is (``:`` on Linux, ``;`` on Windows);
3. on the system's library path (``ld.so``'s search, the ``ldconfig`` cache,
   the Windows DLL search).

The first file that loads and carries the library's exports is taken.
"""

from __future__ import annotations

import ctypes
import os
import sys
from typing import List, Sequence, Tuple

__all__ = ["load", "ENCODER", "DECODER"]

_PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))

if sys.platform == "win32":
    ENCODER: Tuple[str, ...] = ("Kavrel.dll",)
    DECODER: Tuple[str, ...] = ("KavrelDecode.dll",)
elif sys.platform == "darwin":
    ENCODER = ("libkavrel.dylib", "libkavrel.1.dylib")
    DECODER = ("libkavrel-decode.dylib", "libkavrel-decode.1.dylib")
else:
    ENCODER = ("libkavrel.so", "libkavrel.so.1")
    DECODER = ("libkavrel-decode.so", "libkavrel-decode.so.1")


def search_path() -> List[str]:
    """The directories searched before the system's path, in order."""
    dirs = [_PACKAGE_DIR]
    for entry in os.environ.get("KAVREL_LIBRARY_PATH", "").split(os.pathsep):
        if entry:
            dirs.append(os.path.abspath(entry))
    return dirs


def _open(path: str, probe: str) -> ctypes.CDLL:
    # Every export uses the C calling convention (cdecl on 32-bit Windows too),
    # so CDLL, never WinDLL.
    library = ctypes.CDLL(path)
    try:
        getattr(library, probe)
    except AttributeError:
        raise OSError(f"has no export {probe}; not this library") from None
    return library


def load(names: Sequence[str], probe: str) -> ctypes.CDLL:
    """Loads the first of ``names`` found, or raises ImportError saying where
    it looked and why each candidate failed."""
    tried: List[str] = []
    for directory in search_path():
        found = False
        for name in names:
            path = os.path.join(directory, name)
            if not os.path.exists(path):
                continue
            found = True
            try:
                return _open(path, probe)
            except OSError as error:
                tried.append(f"  {path}: {error}")
        if not found:
            tried.append(f"  {directory}: not there")
    system_errors = []
    for name in reversed(names):  # the versioned name first: runtime installs have only it
        try:
            return _open(name, probe)
        except OSError as error:
            system_errors.append(str(error))
    if not os.environ.get("KAVREL_LIBRARY_PATH"):
        tried.append("  KAVREL_LIBRARY_PATH: not set")
    tried.append("  the system library path: " + "; ".join(system_errors))
    raise ImportError(
        f"kavrel: cannot load {names[0]}; looked in\n"
        + "\n".join(tried)
        + f"\nSet KAVREL_LIBRARY_PATH to the directory holding {names[0]} "
        "(a build's build/release, or an installed prefix's lib)."
    )
