#!/usr/bin/env python3
"""layout_test.py SOURCE_DIR: which part of the code may include which.

Each folder of src/ is a layer (or a front end) and may include the public
headers (lumasift/...), its own headers and those of the layers below it
that it is stated to use here; the front ends see the tool kit's headers
beside the public ones, and nothing of the library's inner layers. The
installed headers (include/lumasift/) include one another alone. The build
enforces most of this by what each layer links; this states it whole.
"""
import os
import re
import sys

# Layer: the layers (or single headers, "folder/name.h") it may include.
ALLOWED = {
    "core": [],
    "guard": ["core"],
    "codecs": ["core"],
    "files": ["guard", "core"],
    "pnm": ["core"],
    # Level packing: the tables, the samples mapped, the tables' code.
    "packing": ["core"],
    "denoise": ["core"],
    "transform": ["denoise", "core"],
    "plan": ["transform", "core"],
    # The record of a run: the log line, the run report's checksums.
    "record": ["plan", "transform", "packing", "pnm", "core"],
    "restore": ["record", "transform", "packing", "pnm", "core"],
    "estimate": ["pnm", "core"],
    "search": ["estimate", "transform", "denoise", "core"],
    # Transforms fitted to an image, priced by the estimators' own rules.
    "fit": ["estimate", "transform", "core"],
    "pipeline": ["search", "estimate", "record", "transform", "packing", "pnm", "core"],
    "image_files": ["files", "guard", "record", "pnm", "core"],
    # The choice: the forward run over one image of 16-bit samples, which its candidates share.
    "choose": ["core", "pipeline/sample_forward.h"],
    # The tool kit: the user's compressor script, on the safe files and the guard.
    "toolkit": ["files", "guard"],
    # The front ends: the public headers and the tool kit's.
    "cli": ["toolkit", "files/output_files.h", "guard/run_guard.h", "guard/memory_limit.h"],
    "python": ["toolkit", "files/output_files.h", "guard/memory_limit.h"],
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def allowed(layer, header, own_files):
    if header.startswith("lumasift/"):
        return True
    folder = header.split("/", 1)[0] if "/" in header else None
    if folder is None:
        return header in own_files  # a header beside it (the Python module's)
    if folder == layer:
        return True
    return folder in ALLOWED[layer] or header in ALLOWED[layer]


def main():
    root = sys.argv[1]
    faults = []
    src = os.path.join(root, "src")
    layers = sorted(d for d in os.listdir(src) if os.path.isdir(os.path.join(src, d)))
    for layer in layers:
        if layer not in ALLOWED:
            faults.append(f"src/{layer}/ is no layer this test knows: state what it may include")
            continue
        folder = os.path.join(src, layer)
        own = set(os.listdir(folder))
        for name in sorted(own):
            if not name.endswith((".h", ".cpp", ".inc")):
                continue
            with open(os.path.join(folder, name), encoding="utf-8") as f:
                text = f.read()
            for header in INCLUDE.findall(text):
                if not allowed(layer, header, own):
                    faults.append(f"src/{layer}/{name} includes \"{header}\", which {layer} may not")
    public = os.path.join(root, "include", "lumasift")
    for name in sorted(os.listdir(public)):
        with open(os.path.join(public, name), encoding="utf-8") as f:
            for header in INCLUDE.findall(f.read()):
                if not header.startswith("lumasift/"):
                    faults.append(f"include/lumasift/{name} includes \"{header}\", which is not installed")
    for fault in faults:
        print(fault)
    if not faults:
        print(f"{len(layers)} folders of src/ and include/lumasift/ include only what they may")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
