#!/bin/sh
# Lossless JPEG XL of three components as one image (cjxl with its colour
# transform switched off, -C 0, at the effort of jxl.sh):
#   jxl-joint.sh C1.pgm C2.pgm C3.pgm OUT.jxl
# The same as joint.sh jxl C1.pgm C2.pgm C3.pgm OUT.jxl, which says more.
here=$(cd "$(dirname "$0")" && pwd) || {
  echo "jxl-joint.sh: cannot find the folder of jxl-joint.sh" >&2
  exit 1
}
[ $# -eq 4 ] || {
  echo "jxl-joint.sh: usage: jxl-joint.sh C1.pgm C2.pgm C3.pgm OUT.jxl" >&2
  exit 1
}
exec sh "$here/joint.sh" jxl "$@"
