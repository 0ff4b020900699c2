"""The corpus tool as cmake --install leaves it: installed into a fresh prefix, lumasift_corpus finds the
installed lumasift, lumasift_restore and compressor scripts, and measures an image with them.

    install_check.py BUILD_DIR

Run by ctest (test "corpus_install").
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # nothing written into the source tree

from corpus_support import builtin_missing, photo, read_csv, write_ppm  # noqa: E402

BUILD_DIR = None


class InstalledCorpusTool(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="lumasift-install-")
        cls.prefix = os.path.join(cls.tmp, "prefix")
        subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", cls.prefix], check=True, capture_output=True)
        cls.tool = os.path.join(cls.prefix, "bin", "lumasift_corpus")
        cls.image = os.path.join(cls.tmp, "small.ppm")
        write_ppm(cls.image, photo(20, 14, 255, 21), 255)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def run_tool(self, *args):
        """The installed tool, run by its own first line, from a folder outside the source tree."""
        proc = subprocess.run([self.tool] + list(args), cwd=self.tmp, stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=300)
        return proc.returncode, proc.stdout, proc.stderr

    def jpegls_missing(self):
        """Why the installed lumasift_codec has no JPEG-LS, or "" where it has: asked of the codec itself."""
        return builtin_missing("jpegls", os.path.join(self.prefix, "bin", "lumasift_codec"))

    def test_check_names_the_installed_programs_and_scripts(self):
        status, out, err = self.run_tool("--check")
        self.assertEqual(status, 0, err)
        lines = out.splitlines()
        self.assertEqual(lines[:6], [f"lumasift: {self.prefix}/bin/lumasift",
                                     f"lumasift_restore: {self.prefix}/bin/lumasift_restore",
                                     f"lumasift_choose: {self.prefix}/bin/lumasift_choose",
                                     f"compressor scripts: {self.prefix}/share/lumasift/extcompress",
                                     f"tables and PNM files: {self.prefix}/bin/lumasift_corpus_helper",
                                     "codec gzip: ready"])
        # How the installed lumasift prices RDLS_MODE 1000 for each codec.
        self.assertTrue(any(ln.startswith("RDLS_MODE 1000: by ") and "gzip" in ln for ln in lines), out)
        jpegls = next(ln for ln in lines if ln.startswith("codec jpegls: "))
        if self.jpegls_missing():
            self.assertTrue(jpegls.startswith("codec jpegls: not ready: "), jpegls)
        else:
            self.assertTrue(jpegls.startswith(f"codec jpegls: ready, through lumasift_codec {self.prefix}/bin/"
                                              "lumasift_codec"), jpegls)
        for script in ("decode.sh", "gzip.sh", "j2k.sh", "joint.sh", "jpegls.sh", "jxl.sh", "jxl-joint.sh", "jxr.sh"):
            self.assertTrue(os.access(os.path.join(self.prefix, "share", "lumasift", "extcompress", script), os.X_OK),
                            script)

    def test_the_version_is_the_builds(self):
        with open(os.path.join(BUILD_DIR, "CMakeCache.txt"), encoding="utf-8") as f:
            version = next(ln.split("=", 1)[1].strip() for ln in f if ln.startswith("CMAKE_PROJECT_VERSION:"))
        self.assertEqual(self.run_tool("--version"), (0, f"lumasift_corpus {version}\n", ""))

    def test_one_image_is_measured(self):
        """The codec alone and RDgDb, plain and priced by the installed gzip.sh in RDLS_MODE 1000, and the
        installed lumasift_choose's choice of the two."""
        out = os.path.join(self.tmp, "out")
        status, _, err = self.run_tool("-c", "gzip", "-t", "native,3,auto", "-s", "0", "0", "-s", "1000", "1",
                                       "--chart", "none", "-o", out, self.image)
        self.assertEqual(status, 0, err)
        rows = read_csv(os.path.join(out, "results.csv"))
        self.assertEqual([(r["transform"], r["rdls_mode"], r["status"], r["roundtrip"]) for r in rows],
                         [("native", "", "ok", "verified"), ("3", "0", "ok", "verified"),
                          ("3", "1000", "ok", "verified"), ("auto", "", "ok", "verified"),
                          ("auto", "", "ok", "verified")])
        self.assertIn(rows[3]["chosen"], ("3 0 0", "3 1000 1"))
        self.assertEqual(int(rows[2]["estimate_bits"]), 8 * int(rows[2]["bytes_total"]))
        self.assertTrue(os.path.isfile(os.path.join(out, "summary.md")))
        # The built-in JPEG-LS through the installed lumasift_codec and jpegls.sh, where it is built in.
        if not self.jpegls_missing():
            status, _, err = self.run_tool("-c", "jpegls", "-t", "native,3", "-s", "1000", "1", "--chart", "none",
                                           "-o", os.path.join(self.tmp, "jpegls"), self.image)
            self.assertEqual(status, 0, err)
            rows = read_csv(os.path.join(self.tmp, "jpegls", "results.csv"))
            self.assertEqual([(r["transform"], r["native_color"], r["status"]) for r in rows],
                             [("native", rows[0]["native_color"], "ok"), ("3", "", "ok")])
            self.assertIn(rows[0]["native_color"], ("none", "hp1", "hp2", "hp3"))
            self.assertEqual(int(rows[1]["estimate_bits"]), 8 * int(rows[1]["bytes_total"]))
        # The commands of a distributed run name the installed tool and programs.
        status, commands, err = self.run_tool("--print-commands", "-c", "gzip", "-t", "3", "-s", "0", "0",
                                              "-o", out, self.image)
        self.assertEqual(status, 0, err)
        self.assertTrue(commands.startswith(f"{self.tool} --run -c gzip -o {out} --lumasift {self.prefix}/bin/lumasift "
                                            f"--restore {self.prefix}/bin/lumasift_restore "), commands)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: install_check.py BUILD_DIR")
    BUILD_DIR = sys.argv.pop(1)
    unittest.main(verbosity=2)
