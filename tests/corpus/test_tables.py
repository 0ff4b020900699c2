"""The tables the corpus tool works from are the library's: lumasift_corpus_helper's equal the Python module's, and
the tool's source holds no copy of them (nor a PNM reader); each of its files says what it holds."""

import ast
import json
import os
import subprocess
import tempfile
import unittest

from corpus_support import HELPER, MODULE_DIR, MODULE_PYTHON, SOURCE_DIR, corpus, module_missing

PACKAGE = os.path.join(SOURCE_DIR, "tools", "corpus")
MEMBERS = ("TRANSFORM_TABLE", "RDLS_MODES", "CODECS", "MAX_COMPRESSOR_JOBS")


def helper_tables():
    proc = subprocess.run([HELPER, "tables"], capture_output=True, text=True, check=True)
    return json.loads(proc.stdout)


def module_tables():
    code = ("import json, lumasift; print(json.dumps({'version': lumasift.__version__, "
            + ", ".join(f"'{m}': lumasift.{m}" for m in MEMBERS) + "}))")
    proc = subprocess.run([MODULE_PYTHON, "-c", code], capture_output=True, text=True, check=True,
                          env=dict(os.environ, PYTHONPATH=MODULE_DIR))
    return json.loads(proc.stdout)


def string_constants(path):
    with open(path, encoding="utf-8") as f:
        tree = ast.parse(f.read())
    return tree, [n.value for n in ast.walk(tree) if isinstance(n, ast.Constant) and isinstance(n.value, (str, bytes))]


class Tables(unittest.TestCase):
    def test_the_helpers_tables_are_the_modules(self):
        missing = module_missing()
        if missing:
            self.skipTest(f"the Python module: {missing}")
        self.assertEqual(helper_tables(), module_tables())

    def test_the_tool_keeps_no_table_of_its_own(self):
        tables = helper_tables()
        words = {t["name"] for t in tables["TRANSFORM_TABLE"]} | {m["description"] for m in tables["RDLS_MODES"]}
        words |= {n for t in tables["TRANSFORM_TABLE"] for n in t["components"] if len(n) > 1}
        numbers = [m["number"] for m in tables["RDLS_MODES"]]
        sources = sorted(n for n in os.listdir(PACKAGE) if n.endswith(".py"))
        self.assertNotIn("pnm.py", sources)
        for name in sources:
            with self.subTest(file=name):
                tree, constants = string_constants(os.path.join(PACKAGE, name))
                # Each file says what it holds.
                self.assertIsNotNone(ast.get_docstring(tree), f"{name} opens with no docstring")
                texts = [c for c in constants if isinstance(c, str)]
                self.assertEqual([c for c in texts if c in words], [], "a name or text of the tables")
                # No set or list of the RDLS_MODE numbers (101 to 203, 1000).
                for node in ast.walk(tree):
                    if isinstance(node, (ast.Set, ast.List, ast.Tuple)):
                        values = {n.value for n in node.elts if isinstance(n, ast.Constant)}
                        self.assertLessEqual(len(values & {n for n in numbers if n > 100}), 1, ast.dump(node)[:120])
                # No PNM header grammar (its bytes): the library reads and writes every PNM file.
                self.assertFalse([c for c in constants if c in (b"#", b"P6", b"P5", b"6", b"5")], "PNM parsing")

    def test_the_tool_names_where_its_tables_come_from(self):
        status, out, err = corpus("--check", "--in-process", "no")
        self.assertEqual(status, 0, err)
        self.assertIn(f"tables and PNM files: {HELPER}\n", out)
        missing = module_missing()
        if missing:
            self.skipTest(f"the Python module: {missing}")
        status, out, err = corpus("--check", "--in-process", "yes", python=MODULE_PYTHON,
                                  env=dict(os.environ, PYTHONPATH=MODULE_DIR))
        self.assertEqual(status, 0, err)
        self.assertIn("tables and PNM files: the Python module lumasift of ", out)

    def test_the_helper_refuses_what_it_cannot_read(self):
        cases = [(["info", os.path.join(SOURCE_DIR, "README.md")], 255, "README.md: Bad P?M header"),
                 (["split", os.path.join(SOURCE_DIR, "data", "sample.ppm"), "1", "2", "3", "a", "b", "c"], 255,
                  "channel 1 holds samples above its maxval 1"),
                 (["set-maxval", "x.pgm", "70000"], 2, "maxval \"70000\": a number from 1 to 65535 expected"),
                 (["nothing"], 2, "unknown command \"nothing\"")]
        for args, status, text in cases:
            with self.subTest(args=args[0]), tempfile.TemporaryDirectory() as tmp:
                proc = subprocess.run([HELPER] + args, capture_output=True, text=True, cwd=tmp)
                self.assertEqual(os.listdir(tmp), [])
                self.assertEqual(proc.returncode, status, proc.stderr)
                self.assertIn(text, proc.stderr.splitlines()[0])
                self.assertTrue(proc.stderr.startswith("lumasift_corpus_helper ERROR: "), proc.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
