#!/bin/sh
# The Debian packages lumasift's make targets need, checked and installed
# where missing: the one list of them, used by `make demo`, `make test`,
# `make deps` and CI.
#
#   tools/install-deps.sh [demo|test]     check (and install) the target's groups (default: test)
#   tools/install-deps.sh --packages [demo|test]   print the target's packages, one line
#
# Every group is checked with dpkg-query; the missing packages are
# installed with apt-get, as root directly or with `sudo -n` where that may
# run without a password, in one run bounded by a time-out, tried again after
# `apt-get update`, then group by group. A required group still missing
# stops with status 1 and the one command to run; a missing optional group
# is named with what its absence skips, and the status is 0.
# LUMASIFT_NO_INSTALL=1 checks and reports without installing.
#
# The commands it runs can be replaced (the tests stub them):
# LUMASIFT_DEPS_DPKG_QUERY, LUMASIFT_DEPS_APT_GET, LUMASIFT_DEPS_SUDO,
# LUMASIFT_DEPS_ID, LUMASIFT_DEPS_TIMEOUT (the command that bounds a run);
# LUMASIFT_DEPS_SECONDS is the bound (default 600).
set -u

dpkg_query=${LUMASIFT_DEPS_DPKG_QUERY:-dpkg-query}
apt_get=${LUMASIFT_DEPS_APT_GET:-apt-get}
sudo_cmd=${LUMASIFT_DEPS_SUDO:-sudo}
id_cmd=${LUMASIFT_DEPS_ID:-id}
timeout_cmd=${LUMASIFT_DEPS_TIMEOUT:-timeout}
seconds=${LUMASIFT_DEPS_SECONDS:-600}

# The groups: NAME|TARGETS|required or optional|PACKAGES|what is skipped without them.
groups='build|demo test|required|g++ cmake make|
gtest|test|required|libgtest-dev|
python|test|optional|python3-numpy python3-pytest python3-pybind11 pybind11-dev python3-venv python3-wheel python3-setuptools|the Python package, its tests and the pip install check
codecs|test|optional|libcharls-dev libopenjp2-7-dev libjxl-dev|the built-in codecs (left out of the build) and their tests
codec-tools|test|optional|libjxl-tools libopenjp2-tools libjxr-tools|the tests against the codecs'"'"' own tools (cjxl, opj_compress, JxrEncApp)
netpbm|test|optional|netpbm|the PNG cases of the corpus tests
charts|test|optional|python3-matplotlib|the corpus chart tests
parallel|test|optional|parallel|the GNU parallel tests of the corpus
fuzz|test|optional|clang libclang-rt-dev|the fuzz smoke run (make fuzz)'

say() { printf 'install-deps: %s\n' "$*" >&2; }

# The groups of target $1, one a line.
groups_of() {
  printf '%s\n' "$groups" | while IFS='|' read -r name targets need packages without; do
    case " $targets " in *" $1 "*) printf '%s|%s|%s|%s\n' "$name" "$need" "$packages" "$without" ;; esac
  done
}

# The packages of $@ that dpkg-query does not report as installed.
missing_of() {
  out=""
  for p in "$@"; do
    status=$("$dpkg_query" -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null) || status=""
    case "$status" in ii*) ;; *) out="$out $p" ;; esac
  done
  printf '%s\n' "${out# }"
}

# One bounded apt-get run of $@ ("install PACKAGES" or "update").
apt() {
  DEBIAN_FRONTEND=noninteractive "$timeout_cmd" "$seconds" $run_as "$apt_get" "$@" </dev/null >/dev/null 2>&1
}

install_all() {
  apt install -y --no-install-recommends "$@" && return 0
  apt update || true
  apt install -y --no-install-recommends "$@"
}

mode=check
if [ "${1:-}" = "--packages" ]; then
  mode=list
  shift
fi
target=${1:-test}
case "$target" in
  demo | test) ;;
  *)
    say "unknown target \"$target\": demo or test"
    exit 2
    ;;
esac
wanted=$(groups_of "$target")

if [ "$mode" = list ]; then
  printf '%s\n' "$wanted" | cut -d'|' -f3 | tr '\n' ' ' | sed 's/ *$//'
  echo
  exit 0
fi

if ! command -v "$dpkg_query" >/dev/null 2>&1; then
  say "$dpkg_query not found (not a Debian system): the packages are not checked; the target needs $(sh "$0" --packages "$target")"
  exit 0
fi

missing=$(printf '%s\n' "$wanted" | while IFS='|' read -r name need packages without; do
  missing_of $packages
done | tr "\n" " " | tr -s " " | sed "s/^ //; s/ $//")
[ -z "$missing" ] && exit 0

# How apt-get may run: as root, through sudo without a password, or not at all.
run_as=none
if [ "$("$id_cmd" -u 2>/dev/null)" = 0 ]; then
  run_as=""
elif ! command -v "$sudo_cmd" >/dev/null 2>&1; then
  why="not root, and no sudo"
elif "$sudo_cmd" -n true >/dev/null 2>&1; then
  run_as="$sudo_cmd -n env DEBIAN_FRONTEND=noninteractive"
else
  why="not root, and sudo cannot run without a password"
fi

if [ "${LUMASIFT_NO_INSTALL:-}" = 1 ]; then
  say "missing: $missing (not installed: LUMASIFT_NO_INSTALL=1)"
elif [ "$run_as" = none ]; then
  say "missing: $missing (not installed: $why)"
elif command -v "$apt_get" >/dev/null 2>&1; then
  say "installing $missing with apt-get (at most $seconds s a try)"
  # shellcheck disable=SC2086 # package names are words
  if ! install_all $missing; then
    printf '%s\n' "$wanted" | while IFS='|' read -r name need packages without; do
      # shellcheck disable=SC2086
      left=$(missing_of $packages)
      # shellcheck disable=SC2086
      [ -n "$left" ] && apt install -y --no-install-recommends $left
    done
  fi
else
  say "missing: $missing (not installed: no $apt_get)"
fi

# What is still missing, group by group: the optional groups named with what
# their absence skips, the required ones in one command to run.
if [ "$("$id_cmd" -u 2>/dev/null)" = 0 ]; then
  how="run: apt-get install"
elif command -v "$sudo_cmd" >/dev/null 2>&1; then
  how="run: sudo apt-get install"
else
  how="run as root: apt-get install"
fi
required=$(printf '%s\n' "$wanted" | while IFS='|' read -r name need packages without; do
  # shellcheck disable=SC2086
  left=$(missing_of $packages)
  [ -z "$left" ] && continue
  if [ "$need" = required ]; then
    printf ' %s' "$left"
  else
    say "$left not installed: $without skipped"
  fi
done)
if [ -n "$required" ]; then
  say "make $target needs$required, which could not be installed; $how$required"
  exit 1
fi
exit 0
