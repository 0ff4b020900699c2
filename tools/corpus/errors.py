"""The tool's three kinds of failure: a bad command line, an input named that cannot be read, one failed run."""


class UsageError(Exception):
    """A bad command line: nothing runs."""


class InputError(Exception):
    """An input named on the command line that cannot be read (the system's reason in the message): nothing runs."""


class RunError(Exception):
    """One run failed; the others go on."""
