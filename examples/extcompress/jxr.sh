#!/bin/sh
# Lossless JPEG XR (JxrEncApp at quality 1, its lossless default) for
# lumasift's external-compressor mode (RDLS_MODE 1000).
# Copy this file to "lumasift_extcompress.bat" in the directory lumasift runs
# in. It compresses ___uncompressed___.tmp (the component as a binary PGM of
# 1 to 16 bits) into ___compressed___.tmp; only that file's length is used.
# A binary PPM is taken too: its three channels are coded with the codec's
# default lossless colour handling (its reversible YCoCg, 4:4:4).
# Needs JxrEncApp (Debian package libjxr-tools).
# Decode: examples/extcompress/decode.sh jxr IN OUT.pgm
#
# JxrEncApp reads a PNM of maxval up to 255 as one byte per sample (8-bit
# grey, 24-bit RGB) and any larger maxval as two (16-bit grey, 48-bit RGB),
# so samples of 1 to 8 bits are coded as 8-bit ones and of 9 to 16 bits as
# 16-bit ones, their values unchanged; the maxval itself is not in the file.
# It reads (and JxrDecApp writes) two-byte samples least significant byte
# first, where a PNM has the most significant first, so their bytes are
# swapped on the way in (and out, in decode.sh): else the codec would see
# other values, the file decoding back exactly but far larger.
# Needs a POSIX awk and dd.
set -u
IN=___uncompressed___.tmp
OUT=___compressed___.tmp

fail() {
  echo "jxr.sh: $*" >&2
  rm -f "$OUT" "$OUT.part"
  exit 1
}

# "magic width height maxval" of the binary PGM or PPM $1 (magic 5 or 6).
pgm_header() {
  od -An -v -tu1 -N 1024 "$1" | awk '
    { for (i = 1; i <= NF; i++) b[n++] = $i }
    END {
      if (n < 2 || b[0] != 80 || (b[1] != 53 && b[1] != 54)) exit 1
      k = 2; got = 0
      while (got < 3 && k < n) {
        c = b[k]
        if (c == 35) { while (k < n && b[k] != 10 && b[k] != 13) k++; continue }
        if (c == 32 || (c >= 9 && c <= 13)) { k++; continue }
        if (c < 48 || c > 57) exit 1
        v = 0
        while (k < n && b[k] >= 48 && b[k] <= 57) { v = v * 10 + b[k] - 48; k++ }
        t[got++] = v
      }
      if (got < 3 || k >= n || !(b[k] == 32 || (b[k] >= 9 && b[k] <= 13))) exit 1
      print b[1] - 48, t[0], t[1], t[2]
    }'
}

command -v JxrEncApp >/dev/null 2>&1 || fail "JxrEncApp not found (Debian package libjxr-tools)"
[ -f "$IN" ] || fail "$IN not found in $(pwd)"
rm -f "$OUT"
header=$(pgm_header "$IN") || fail "$IN is not a binary PGM or PPM"
set -- $header
magic=$1 width=$2 height=$3 maxval=$4
[ "$maxval" -ge 1 ] && [ "$maxval" -le 65535 ] || fail "$IN: maxval $maxval out of 1..65535"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/lumasift-jxr.XXXXXX") || fail "cannot create a temporary directory"
trap 'rm -rf "$tmp"' EXIT
trap 'exit 1' HUP INT TERM
# JxrEncApp picks the formats by file name; a PNM gives its own pixel format.
if [ "$maxval" -le 255 ]; then
  ln -s "$(pwd)/$IN" "$tmp/in.pnm" || fail "cannot link $IN"
else
  channels=1
  [ "$magic" = 6 ] && channels=3
  size=$((width * height * channels * 2))
  [ "$(wc -c <"$IN")" -gt "$size" ] || fail "$IN: raster too short"
  {
    printf 'P%d\n%d %d\n%d\n' "$magic" "$width" "$height" "$maxval"
    tail -c "$size" "$IN" | dd conv=swab 2>/dev/null
  } >"$tmp/in.pnm" || fail "cannot prepare $IN for JxrEncApp"
fi
if ! log=$(JxrEncApp -i "$tmp/in.pnm" -o "$tmp/out.jxr" -q 1 2>&1) || [ ! -s "$tmp/out.jxr" ]; then
  printf '%s\n' "$log" >&2
  fail "JxrEncApp failed"
fi
cp "$tmp/out.jxr" "$OUT.part" && mv -f "$OUT.part" "$OUT" || fail "cannot write $OUT"
