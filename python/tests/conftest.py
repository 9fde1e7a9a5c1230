"""Fixtures: the package from this tree, the C libraries of the build under
test (KAVREL_LIBRARY_PATH), and where the build and the tool are.

CTest sets KAVREL_LIBRARY_PATH, KAVREL_BUILD_DIR and, where the tool and the
decoder module are built, KAVREL_TOOL and KAVREL_REQUIRE_DECODER. Run by
hand:

    KAVREL_LIBRARY_PATH=build/release /usr/bin/python3 -m pytest python/tests
"""

from __future__ import annotations

import ctypes
import os
import sys
from pathlib import Path

import pytest

PYTHON_DIR = Path(__file__).resolve().parents[1]
SOURCE_DIR = PYTHON_DIR.parent
sys.path.insert(0, str(PYTHON_DIR))
# Absolute, for the programs the tests start in other directories.
os.environ["KAVREL_LIBRARY_PATH"] = os.pathsep.join(
    os.path.abspath(d) if d else d for d in os.environ.get("KAVREL_LIBRARY_PATH", "").split(os.pathsep)
)

import kavrel  # noqa: E402


@pytest.fixture(scope="session")
def c_lib() -> ctypes.CDLL:
    """libkavrel loaded straight from KAVREL_LIBRARY_PATH, bypassing the
    package, to compare the package's frames with."""
    for directory in os.environ.get("KAVREL_LIBRARY_PATH", "").split(os.pathsep):
        path = Path(directory) / "libkavrel.so"
        if directory and path.exists():
            return ctypes.CDLL(str(path))
    pytest.skip("KAVREL_LIBRARY_PATH names no directory with libkavrel.so")


@pytest.fixture(scope="session")
def decoder_module() -> None:
    """Skips a test when the decoder module is not there, unless the build
    says it must be (KAVREL_REQUIRE_DECODER)."""
    try:
        kavrel.Decoder(0).close()
    except ImportError as error:
        if os.environ.get("KAVREL_REQUIRE_DECODER"):
            raise
        pytest.skip(f"no decoder module: {error}")


@pytest.fixture(scope="session")
def tool() -> Path:
    path = os.environ.get("KAVREL_TOOL")
    if not path or not Path(path).exists():
        pytest.skip("KAVREL_TOOL is not set to the built kavrel tool")
    return Path(path)


@pytest.fixture(scope="session")
def build_dir() -> Path:
    path = os.environ.get("KAVREL_BUILD_DIR")
    if not path:
        pytest.skip("KAVREL_BUILD_DIR is not set")
    return Path(path)
