"""Runs the package's tests with pytest (CTest's python_package test).

Exits 77, which CTest reports as a skipped test, when pytest is missing.
"""

import os
import sys

try:
    import pytest
except ImportError:
    print("pytest is not installed (Debian: apt-get install python3-pytest); skipping")
    sys.exit(77)

here = os.path.dirname(os.path.abspath(__file__))
sys.exit(pytest.main(["-q", "-p", "no:cacheprovider"] + (sys.argv[1:] or [here])))
