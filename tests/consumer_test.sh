#!/bin/sh
# Installs the build into a fresh prefix, builds examples/consumer against it
# with find_package(lumasift) and runs its two programs: a run in memory, and
# the choice of a PPM file's transform with its files written.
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
# A PPM read by its path, its transform chosen, the components written:
# the very files lumasift_choose writes (the same log line, the same path),
# which the installed lumasift_restore takes back to the image.
mkdir "$work/lib" "$work/tool"
cp "$source_dir/data/sample.ppm" "$work/sample.ppm"
(cd "$work/lib" && "$work/build/consumer_choose" ../sample.ppm c1.pgm c2.pgm c3.pgm filters.txt >table.txt)
(cd "$work/tool" && "$work/prefix/bin/lumasift_choose" ../sample.ppm c1.pgm c2.pgm c3.pgm filters.txt >table.txt)
for f in c1.pgm c2.pgm c3.pgm filters.txt; do cmp "$work/lib/$f" "$work/tool/$f"; done
[ "$(tail -n 1 "$work/lib/table.txt")" = "$(tail -n 1 "$work/tool/table.txt")" ]
# Each candidate's bits per pixel, as the tool prints them (the ten default candidates).
[ "$(grep -c ' bpp ' "$work/tool/table.txt")" = 10 ]
[ "$(sed -n 's/^candidate [0-9]* [0-9]* [0-9]* bits .* bpp //p' "$work/tool/table.txt")" = \
  "$(sed -n 's/^[0-9]* [0-9]* [0-9]*: .* bits, \(.*\) bpp$/\1/p' "$work/lib/table.txt")" ]
(cd "$work/lib" && "$work/prefix/bin/lumasift_restore" filters.txt c1.pgm c2.pgm c3.pgm restored.ppm >/dev/null)
cmp "$work/sample.ppm" "$work/lib/restored.ppm"
# Printed last: the test passes on its "restored exactly" only when every
# check above held.
cat "$work/out"
