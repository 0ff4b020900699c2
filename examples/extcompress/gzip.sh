#!/bin/sh
# gzip -9 baseline for lumasift's external-compressor mode (RDLS_MODE 1000).
# Copy this file to "lumasift_extcompress.bat" in the directory lumasift runs
# in. It compresses ___uncompressed___.tmp (the component as a binary PGM)
# into ___compressed___.tmp; only that file's length is used. The gzip
# stream holds the whole PGM, so decompressing gives the input byte for byte.
# Decode: examples/extcompress/decode.sh gzip IN OUT.pgm
set -u
IN=___uncompressed___.tmp
OUT=___compressed___.tmp

fail() {
  echo "gzip.sh: $*" >&2
  rm -f "$OUT" "$OUT.part"
  exit 1
}

command -v gzip >/dev/null 2>&1 || fail "gzip not found (Debian package gzip)"
[ -f "$IN" ] || fail "$IN not found in $(pwd)"
rm -f "$OUT"
# -n leaves the name and time stamp out, so equal inputs give equal sizes.
gzip -9 -n -c "$IN" >"$OUT.part" || fail "gzip failed"
mv -f "$OUT.part" "$OUT" || fail "cannot write $OUT"
