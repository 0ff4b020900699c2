#!/bin/sh
# Runs each fuzz target for SECONDS seconds, one after the other, on the
# seed corpus of fuzz/corpus/<target> plus what earlier runs found (kept in
# BUILD_DIR/fuzz-work/<target>/corpus). A finding stops the script with
# status 1 and leaves its input in BUILD_DIR/fuzz-work/<target>/artifacts.
#   fuzz/run_fuzzers.sh BUILD_DIR SECONDS [libFuzzer options...]
set -eu
[ $# -ge 2 ] || { echo "usage: $0 BUILD_DIR SECONDS [libFuzzer options...]" >&2; exit 2; }
build=$1
seconds=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
for target in fuzz_pnm_reader fuzz_run; do
  work="$build/fuzz-work/$target"
  mkdir -p "$work/corpus" "$work/artifacts"
  case $target in
    # A reader has no business allocating more than its input holds.
    fuzz_pnm_reader) limits="-malloc_limit_mb=64 -timeout=5" ;;
    # Room for a 64 x 64 raster at 8 bits; whole runs take longer.
    fuzz_run) limits="-max_len=12400 -timeout=30" ;;
  esac
  echo "== $target: $seconds s"
  # shellcheck disable=SC2086
  nice -n 10 "$build/fuzz/$target" -max_total_time="$seconds" -rss_limit_mb=2048 $limits \
    -artifact_prefix="$work/artifacts/" -print_final_stats=1 "$@" "$work/corpus" "$here/corpus/$target"
done
