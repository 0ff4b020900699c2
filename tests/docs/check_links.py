"""Every relative link of the README and of docs/*.md names a file of the
repository, and every #anchor a heading of the file it points into."""

import os
import re
import sys

LINK = re.compile(r"\]\(([^)\s]+)\)")


def slug(heading):
    text = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return text.replace(" ", "-")


def anchors(path):
    with open(path, encoding="utf-8") as f:
        inside_code = False
        found = set()
        for line in f:
            if line.startswith("```"):
                inside_code = not inside_code
            elif not inside_code and line.startswith("#"):
                found.add(slug(line.lstrip("#")))
        return found


def broken_links(root):
    pages = [os.path.join(root, "README.md")]
    docs = os.path.join(root, "docs")
    pages += sorted(os.path.join(docs, n) for n in os.listdir(docs) if n.endswith(".md"))
    broken = []
    for page in pages:
        with open(page, encoding="utf-8") as f:
            text = f.read()
        for target in LINK.findall(text):
            if re.match(r"[a-z]+:", target):
                continue  # http:, mailto:
            path, _, anchor = target.partition("#")
            resolved = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
            where = f"{os.path.relpath(page, root)}: {target}"
            if not os.path.isfile(resolved):
                broken.append(f"{where} (no such file)")
            elif anchor and resolved.endswith(".md") and anchor not in anchors(resolved):
                broken.append(f"{where} (no such heading)")
    return broken


if __name__ == "__main__":
    problems = broken_links(sys.argv[1])
    for p in problems:
        print("broken link:", p)
    sys.exit(1 if problems else 0)
