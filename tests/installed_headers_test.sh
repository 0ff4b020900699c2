#!/bin/sh
# installed_headers_test.sh BUILD_DIR CXX: the installed library's headers
# stand alone. Installs the build into a fresh prefix; every header installed
# under include/lumasift compiles alone against the prefix (so it includes
# nothing that is not installed), every header of include/lumasift is
# installed, and the tool kit's are not.
set -eu
build_dir=$1
cxx=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
status=0
[ "$(ls "$work/prefix/include")" = lumasift ] || { echo "include/ holds more than lumasift/"; status=1; }
for header in "$work"/prefix/include/lumasift/*.h; do
  name=$(basename "$header")
  printf '#include <lumasift/%s>\n' "$name" >"$work/one.cpp"
  if ! "$cxx" -std=c++20 -fsyntax-only -Wall -Wextra -Wpedantic -Werror -I "$work/prefix/include" "$work/one.cpp" \
      >"$work/errors" 2>&1; then
    echo "lumasift/$name does not compile alone against the installed headers:"
    cat "$work/errors"
    status=1
  fi
done
# What the tools have beside the library is not installed.
for name in output_files.h run_guard.h memory_limit.h compressor.h script_compressor.h folder_lock.h; do
  if [ -e "$work/prefix/include/lumasift/$name" ]; then
    echo "the tool kit's $name is installed"
    status=1
  fi
done
[ $status -eq 0 ] && echo "$(ls "$work"/prefix/include/lumasift | wc -l) installed headers, each compiling alone"
exit $status
