"""tools/install-deps.sh decides as a table: who may install (root, sudo without a password, neither),
which packages are there, and what apt-get does; dpkg-query, apt-get, sudo and id are stubs."""

import os
import re
import stat
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", ".."))
SCRIPT = os.path.join(SOURCE_DIR, "tools", "install-deps.sh")

# Stubs keeping their state in $STATE: "installed" (one package a line), "apt.log" (every apt-get call,
# through sudo or not), "uid", "sudo" (sudo -n works where it holds "yes") and "apt" (how apt-get behaves:
# "works", "after-update" (install fails until an update), "fails", "hangs", or "lacks PKG": PKG is in no
# list, so an install naming it fails whole).
STUBS = {
    "dpkg-query": r'''#!/bin/sh
pkg=$(eval echo \${$#})
grep -qx "$pkg" "$STATE/installed" 2>/dev/null && { printf 'ii '; exit 0; }
echo "dpkg-query: no packages found matching $pkg" >&2; exit 1
''',
    "apt-get": r'''#!/bin/sh
echo "${VIA:-direct} $*" >>"$STATE/apt.log"
behaviour=$(cat "$STATE/apt")
[ "$1" = update ] && { touch "$STATE/updated"; exit 0; }
case "$behaviour" in
  fails) exit 100 ;;
  hangs) sleep 30; exit 100 ;;
  after-update) [ -f "$STATE/updated" ] || exit 100 ;;
  lacks\ *) for p in "$@"; do [ "$p" = "${behaviour#lacks }" ] && exit 100; done ;;
esac
for p in "$@"; do case "$p" in -*|install) ;; *) echo "$p" >>"$STATE/installed" ;; esac; done
''',
    "sudo": r'''#!/bin/sh
[ "$1" = -n ] || exit 1
shift
[ "$(cat "$STATE/sudo")" = yes ] || { echo "sudo: a password is required" >&2; exit 1; }
VIA=sudo exec "$@"
''',
    "id": '#!/bin/sh\ncat "$STATE/uid"\n',
}

ALL = subprocess.run(["sh", SCRIPT, "--packages", "test"], capture_output=True, text=True,
                     check=True).stdout.split()
DEMO = subprocess.run(["sh", SCRIPT, "--packages", "demo"], capture_output=True, text=True,
                      check=True).stdout.split()
GTEST = ["libgtest-dev"]
ALL_BUT = lambda *absent: [p for p in ALL if p not in absent]  # noqa: E731

# (what, target, uid, sudo: "yes"/"no"/None (absent), installed, apt behaviour, extra environment,
#  expected status, apt-get calls, messages on stderr (each a regular expression, in order), left missing)
CASES = [
    ("all there: nothing run", "test", 0, None, ALL, "works", {}, 0, [], [], []),
    ("root installs directly", "test", 0, None, ALL_BUT("netpbm", "libgtest-dev"), "works", {}, 0,
     ["direct install -y --no-install-recommends libgtest-dev netpbm"], [r"installing libgtest-dev netpbm"], []),
    ("a user with sudo -n installs through it", "test", 1000, "yes", ALL_BUT("libgtest-dev"), "works", {}, 0,
     ["sudo install -y --no-install-recommends libgtest-dev"], [r"installing libgtest-dev"], []),
    ("a user whose sudo asks a password: the command to run", "test", 1000, "no", ALL_BUT("libgtest-dev"),
     "works", {}, 1, [], [r"not root, and sudo cannot run without a password",
                          r"make test needs libgtest-dev, .*; run: sudo apt-get install libgtest-dev$"],
     GTEST),
    ("a user without sudo: an optional group is named with what it skips", "test", 1000, None,
     ALL_BUT("netpbm"), "works", {}, 0, [], [r"missing: netpbm",
                                               r"^install-deps: netpbm not installed: the PNG cases of the corpus "
                                               r"tests skipped$"], ["netpbm"]),
    ("a user without sudo: a required group stops", "test", 1000, None, ALL_BUT("g++", "cmake"), "works", {}, 1,
     [], [r"missing: g\+\+ cmake \(not installed: not root, and no sudo\)",
          r"make test needs g\+\+ cmake, .*; run as root: apt-get install g\+\+ cmake$"], ["g++", "cmake"]),
    ("tried again after apt-get update", "test", 0, None, ALL_BUT("parallel"), "after-update", {}, 0,
     ["direct install -y --no-install-recommends parallel", "direct update",
      "direct install -y --no-install-recommends parallel"], [r"installing parallel"], []),
    ("a package no list has: the other groups are installed one by one", "test", 0, None,
     ALL_BUT("libjxr-tools", "netpbm", "clang"), "lacks libjxr-tools", {}, 0,
     ["direct install -y --no-install-recommends libjxr-tools netpbm clang", "direct update",
      "direct install -y --no-install-recommends libjxr-tools netpbm clang",
      "direct install -y --no-install-recommends libjxr-tools",
      "direct install -y --no-install-recommends netpbm",
      "direct install -y --no-install-recommends clang"],
     [r"installing", r"libjxr-tools not installed: the tests against the codecs' own tools .* skipped"],
     ["libjxr-tools"]),
    ("apt-get fails for a required group: the command to run", "test", 0, None, ALL_BUT("cmake"), "fails", {}, 1,
     ["direct install -y --no-install-recommends cmake", "direct update",
      "direct install -y --no-install-recommends cmake", "direct install -y --no-install-recommends cmake"],
     [r"installing cmake", r"make test needs cmake, which could not be installed; run: apt-get install cmake$"],
     ["cmake"]),
    ("a hanging apt-get is ended by the time-out", "test", 0, None, ALL_BUT("netpbm"), "hangs",
     {"LUMASIFT_DEPS_SECONDS": "1"}, 0, ["direct install -y --no-install-recommends netpbm", "direct update",
                                          "direct install -y --no-install-recommends netpbm",
                                          "direct install -y --no-install-recommends netpbm"],
     [r"installing netpbm", r"netpbm not installed"], ["netpbm"]),
    ("LUMASIFT_NO_INSTALL=1 reports and installs nothing", "test", 0, None, ALL_BUT("libgtest-dev", "parallel"),
     "works", {"LUMASIFT_NO_INSTALL": "1"}, 1, [],
     [r"missing: libgtest-dev parallel \(not installed: LUMASIFT_NO_INSTALL=1\)",
      r"parallel not installed: the GNU parallel tests of the corpus skipped",
      r"run: apt-get install libgtest-dev$"], ["libgtest-dev", "parallel"]),
    ("make demo needs only the compiler and CMake", "demo", 1000, None, DEMO, "works", {}, 0, [], [], GTEST),
]


def write_stubs(folder):
    os.mkdir(folder)
    for name, text in STUBS.items():
        path = os.path.join(folder, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


class Decisions(unittest.TestCase):
    def test_table(self):
        for (what, target, uid, sudo, installed, apt, extra, status, calls, messages, left) in CASES:
            with self.subTest(what), tempfile.TemporaryDirectory() as state:
                stubs = os.path.join(state, "bin")
                write_stubs(stubs)
                for name, text in (("installed", "".join(p + "\n" for p in installed)), ("apt", apt),
                                   ("uid", str(uid)), ("sudo", sudo or "no")):
                    with open(os.path.join(state, name), "w", encoding="utf-8") as f:
                        f.write(text)
                env = {k: v for k, v in os.environ.items() if not k.startswith("LUMASIFT_")}
                env.update(STATE=state, LUMASIFT_DEPS_DPKG_QUERY=os.path.join(stubs, "dpkg-query"),
                           LUMASIFT_DEPS_APT_GET=os.path.join(stubs, "apt-get"),
                           LUMASIFT_DEPS_ID=os.path.join(stubs, "id"),
                           LUMASIFT_DEPS_SUDO=os.path.join(stubs, "sudo" if sudo else "none"))
                env.update(extra)
                run = subprocess.run(["sh", SCRIPT, target], capture_output=True, text=True, env=env, timeout=60)
                self.assertEqual(run.returncode, status, run.stderr)
                self.assertEqual(run.stdout, "")
                log = os.path.join(state, "apt.log")
                done = []
                if os.path.exists(log):
                    with open(log, encoding="utf-8") as f:
                        done = f.read().splitlines()
                self.assertEqual(done, calls)
                lines = run.stderr.splitlines()
                self.assertEqual(len(lines), len(messages), run.stderr)
                for line, pattern in zip(lines, messages):
                    self.assertRegex(line, pattern)
                with open(os.path.join(state, "installed"), encoding="utf-8") as f:
                    now = set(f.read().split())
                wanted = DEMO if target == "demo" else ALL
                self.assertEqual([p for p in wanted if p not in now], [p for p in wanted if p in left])


class OneList(unittest.TestCase):
    def test_the_readme_installs_every_package_of_the_script(self):
        with open(os.path.join(SOURCE_DIR, "README.md"), encoding="utf-8") as f:
            readme = f.read()
        line = re.search(r"^.*apt-get install -y (.*?)'?$", readme, re.M)
        self.assertIsNotNone(line, "no apt-get install line in the README")
        self.assertEqual(sorted(line.group(1).split()), sorted(ALL))

    def test_demo_needs_a_part_of_test(self):
        self.assertEqual(DEMO, ["g++", "cmake", "make"])
        self.assertEqual(ALL[:len(DEMO)], DEMO)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=1)
