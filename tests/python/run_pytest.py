"""Runs the Python package's tests with pytest; exit 77 (skipped) where this
interpreter has no NumPy or pytest."""

import sys

try:
    import numpy  # noqa: F401
    import pytest
except ImportError as missing:
    print(f"skipped: {missing} (Debian packages python3-numpy, python3-pytest)")
    sys.exit(77)

sys.exit(pytest.main(["-q", "-p", "no:cacheprovider", sys.argv[1]]))
