#!/bin/sh
# Installs the build into a fresh prefix, builds examples/consumer against it
# with find_package(lumasift) and runs it.
set -eu
build_dir=$1
source_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
# The licence travels with the package.
grep -q "BSD 3-Clause License" "$work/prefix/share/doc/lumasift/LICENSE"
grep -q 'set(lumasift_LICENSE "BSD-3-Clause")' "$work/prefix/lib/cmake/lumasift/lumasiftConfig.cmake"
cmake -S "$source_dir/examples/consumer" -B "$work/build" -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/build" >/dev/null
"$work/build/consumer" >"$work/out"
# The one version of the build reaches the installed header and the
# package's version file.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
[ -n "$version" ]
[ "$(head -n 1 "$work/out")" = "lumasift $version" ]
grep -q "set(PACKAGE_VERSION \"$version\")" "$work/prefix/lib/cmake/lumasift/lumasiftConfigVersion.cmake"
# Printed last: the test passes on its "restored exactly" only when every
# check above held.
cat "$work/out"
