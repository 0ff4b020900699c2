"""The estimated bits of a run: what the filter search's estimate gives the filters it chose.

Read from lumasift's progress lines: the search prints one line per trial,
each ending with the best total so far ("... best_bits N" in the heuristic,
"... best_bits N ( ... )" in the exhaustive search), so the last such line
holds the total of the chosen filters, rounded to whole bits as printed.
This is the one place that knows those lines: a library call that returns
the estimate can take its place.
"""

import re

_BEST = re.compile(r"^after (?:iter|combination) .* best_bits (\d+)(?: \(.*\))?$")


def estimated_bits(progress):
    """The estimated total bits of the run's chosen filters, or None when no search printed one.

    No search runs (and nothing is printed) with RDLS_MODE 0, with
    ITERATIONS 0 or below (other than the exhaustive -1000), or with a
    transform that has no lifting step to filter (RGB in the heuristic).
    """
    for line in reversed(progress.splitlines()):
        match = _BEST.match(line.strip())
        if match:
            return int(match.group(1))
    return None
