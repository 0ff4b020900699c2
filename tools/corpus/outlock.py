"""One study per output folder: a kernel lock on OUT, held until the process ends.

A study (and --merge, which writes the same tables) holds OUT alone; the
--run commands of one spread study share it, so that they run side by side
but never beside a study or a merge. The lock is an flock on the folder
itself: it leaves no file behind, and the system frees it when its holder
ends, even by kill -9 (a lumasift run the holder started does not inherit it).
"""

import fcntl
import os

from .errors import UsageError


def hold_out_folder(out, shared=False):
    """Creates OUT where it is missing and locks it; the open descriptor holds the lock.

    Raises UsageError, having changed nothing, where another lumasift_corpus
    holds OUT in a way this one cannot share. Where the folder's file system
    has no such locks, the run goes on without one.
    """
    os.makedirs(out, exist_ok=True)
    fd = os.open(out, os.O_RDONLY | os.O_DIRECTORY)  # not inherited by the programs the runs start
    try:
        fcntl.flock(fd, (fcntl.LOCK_SH if shared else fcntl.LOCK_EX) | fcntl.LOCK_NB)
    except BlockingIOError:
        os.close(fd)
        raise UsageError(f"{out} is in use by another lumasift_corpus run (a study, --merge or --run on it): "
                         "wait for it to end, or choose another folder with -o") from None
    except OSError:
        pass  # no locks on this file system
    return fd
