"""docs/python.md states each function's signature as the package has it."""

import inspect
import os
import re

import pytest

import lumasift

SOURCE_DIR = os.environ.get("LUMASIFT_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
FUNCTIONS = ["forward", "inverse", "estimate_bits", "choose", "fit_transform", "read_pnm", "read_ppm", "write_pnm", "write_run",
             "parse_log_line", "format_log_line", "compress", "decompress", "available_codecs"]


def written(function):
    """The signature as the docs write it: parameters with their defaults (double quotes), a bare * before the
    keyword-only ones, no annotations."""
    parts, starred = [], False
    for p in inspect.signature(function).parameters.values():
        if p.kind is p.KEYWORD_ONLY and not starred:
            parts.append("*")
            starred = True
        default = "" if p.default is p.empty else "=" + repr(p.default).replace("'", '"')
        parts.append(p.name + default)
    return f"{function.__name__}({', '.join(parts)})"


@pytest.mark.parametrize("name", FUNCTIONS)
def test_the_docs_give_the_signature(name):
    with open(os.path.join(SOURCE_DIR, "docs", "python.md"), encoding="utf-8") as f:
        text = re.sub(r"\s+", " ", f.read())
    assert f"`{written(getattr(lumasift, name))}`" in text
