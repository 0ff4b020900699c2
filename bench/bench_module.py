"""The bench scripts' import of the Python module from a build folder."""
import os
import sys


def import_module(build, what):
    """NumPy and the lumasift module of BUILD's python folder, or (None, None)
    after saying that WHAT is skipped and why."""
    sys.path.insert(0, os.path.join(build, "python"))
    try:
        import numpy
        import lumasift
    except ImportError as missing:
        print(f"{what}: skipped ({missing})")
        return None, None
    return numpy, lumasift
