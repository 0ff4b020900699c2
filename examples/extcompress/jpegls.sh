#!/bin/sh
# Lossless JPEG-LS for lumasift's external-compressor mode (RDLS_MODE 1000),
# coded by lumasift_codec, the tool built with lumasift that runs its
# built-in codecs (JPEG-LS with CharLS; Debian has no JPEG-LS tool).
# Copy this file to "lumasift_extcompress.bat" in the directory lumasift runs
# in. It compresses ___uncompressed___.tmp (the component as a binary PGM of
# 1 to 16 bits) into ___compressed___.tmp; only that file's length is used.
# A binary PPM is taken too (its three components coded line by line in one
# scan), and any arguments go on to lumasift_codec (such as --color hp1: a
# colour transformation, for a PPM of 8 or 16 bits).
# Needs lumasift_codec built with CharLS (Debian package libcharls-dev):
# the program LUMASIFT_CODEC names (a full path) when it is set, else
# lumasift_codec on PATH.
# Decode: examples/extcompress/decode.sh jpegls IN OUT.pgm
set -u
IN=___uncompressed___.tmp
OUT=___compressed___.tmp

fail() {
  echo "jpegls.sh: $*" >&2
  rm -f "$OUT" "$OUT.part"
  exit 1
}

codec=${LUMASIFT_CODEC:-lumasift_codec}
command -v "$codec" >/dev/null 2>&1 ||
  fail "$codec not found (built with lumasift as build/lumasift_codec: put it on PATH or set LUMASIFT_CODEC to its full path)"
[ -f "$IN" ] || fail "$IN not found in $(pwd)"
rm -f "$OUT"
# lumasift_codec says why it failed (a codec missing from its build among
# the reasons) and leaves no output behind.
"$codec" encode jpegls "$IN" "$OUT.part" "$@" || fail "lumasift_codec failed"
mv -f "$OUT.part" "$OUT" || fail "cannot write $OUT"
