"""The README's shell examples run as printed, from a copy of the project folder's layout (data/, build/ with the
built tools and demo-out/ as make demo leaves it), with the tools on PATH as its quick start says. The install
line and the make commands are the only lines left out; a line that needs a built-in codec this build lacks is
left out too, and says so.

    check_readme.py SOURCE_DIR BUILD_DIR
"""

import os
import re
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = BUILD_DIR = None
CODEC = re.compile(r"LUMASIFT_COMPRESSOR=(jpegls|j2k|jxl)\b|-m (jpegls|j2k|jxl)\b")


def shell_blocks(readme):
    return re.findall(r"^```sh\n(.*?)^```", readme, re.S | re.M)


def codec_missing(codec):
    """Why the build has no built-in `codec` (lumasift_codec's message), or "" where it has: asked of the codec."""
    with tempfile.TemporaryDirectory() as tmp:
        with open(os.path.join(tmp, "in.pgm"), "wb") as f:
            f.write(b"P5\n1 1\n255\n\x01")
        run = subprocess.run([os.path.join(BUILD_DIR, "lumasift_codec"), "encode", codec, "in.pgm", "out"], cwd=tmp,
                             capture_output=True, text=True)
    return "" if run.returncode == 0 else run.stderr.strip()


class ReadmeExamples(unittest.TestCase):
    def test_every_shell_example_runs(self):
        with open(os.path.join(SOURCE_DIR, "README.md"), encoding="utf-8") as f:
            blocks = shell_blocks(f.read())
        self.assertGreaterEqual(len(blocks), 3)
        for number, block in enumerate(blocks, 1):
            with self.subTest(block=number), tempfile.TemporaryDirectory() as root:
                os.symlink(os.path.join(SOURCE_DIR, "data"), os.path.join(root, "data"))
                os.symlink(BUILD_DIR, os.path.join(root, "build"))
                os.mkdir(os.path.join(root, "demo-out"))
                lines = []
                for line in block.splitlines():
                    if "apt-get install" in line or line.startswith("make "):
                        continue
                    codec = CODEC.search(line)
                    missing = codec_missing(codec.group(1) or codec.group(2)) if codec else ""
                    if missing:
                        print(f"README line left out: {line}: {missing}")
                        continue
                    lines.append(line)
                script = "export PATH=$PWD/build:$PATH\nset -e\n" + "\n".join(lines) + "\n"
                run = subprocess.run(["sh", "-c", script], cwd=root, stdin=subprocess.DEVNULL, capture_output=True,
                                     text=True, timeout=120)
                self.assertEqual(run.returncode, 0, f"{block}\n{run.stderr}")
                if "echo \"restored exactly\"" in block:
                    self.assertTrue(run.stdout.endswith("restored exactly\n"), run.stdout)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: check_readme.py SOURCE_DIR BUILD_DIR")
    SOURCE_DIR, BUILD_DIR = (os.path.abspath(a) for a in sys.argv[1:])
    unittest.main(argv=sys.argv[:1], verbosity=1)
