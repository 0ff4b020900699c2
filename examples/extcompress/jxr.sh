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
set -u
IN=___uncompressed___.tmp
OUT=___compressed___.tmp

fail() {
  echo "jxr.sh: $*" >&2
  rm -f "$OUT" "$OUT.part"
  exit 1
}

command -v JxrEncApp >/dev/null 2>&1 || fail "JxrEncApp not found (Debian package libjxr-tools)"
[ -f "$IN" ] || fail "$IN not found in $(pwd)"
rm -f "$OUT"
# The plain header that lumasift writes: three lines, "P5" (or "P6" for an
# RGB image), "width height", "maxval", then the raster up to the end.
set -f
set -- $(head -n 3 "$IN" | tr '\n' ' ')
header=$(head -n 3 "$IN" | wc -c)
case $#:${1-}:${2-}:${3-}:${4-} in
4:P[56]:*[!0-9]*:*:* | 4:P[56]:*:*[!0-9]*:* | 4:P[56]:*:*:*[!0-9]*) fail "$IN: bad PGM header" ;;
4:P[56]:*:*:*) ;;
*) fail "$IN is not a binary PGM or PPM with a plain three-line header" ;;
esac
magic=$1 width=$2 height=$3 maxval=$4
[ "$maxval" -ge 1 ] && [ "$maxval" -le 65535 ] || fail "$IN: maxval $maxval out of 1..65535"
channels=1 wide=1
[ "$magic" = P6 ] && channels=3
[ "$maxval" -gt 255 ] && wide=2
size=$((width * height * channels * wide))
[ "$(wc -c <"$IN")" -eq $((header + size)) ] || fail "$IN: the raster is not width x height samples"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/lumasift-jxr.XXXXXX") || fail "cannot create a temporary directory"
trap 'rm -rf "$tmp"' EXIT
trap 'exit 1' HUP INT TERM
# JxrEncApp picks the formats by file name; a PNM gives its own pixel format.
if [ "$wide" = 1 ]; then
  ln -s "$(pwd)/$IN" "$tmp/in.pnm" || fail "cannot link $IN"
else
  {
    printf '%s\n%d %d\n%d\n' "$magic" "$width" "$height" "$maxval"
    tail -c "$size" "$IN" | dd conv=swab 2>/dev/null
  } >"$tmp/in.pnm" || fail "cannot prepare $IN for JxrEncApp"
fi
if ! log=$(JxrEncApp -i "$tmp/in.pnm" -o "$tmp/out.jxr" -q 1 2>&1) || [ ! -s "$tmp/out.jxr" ]; then
  printf '%s\n' "$log" >&2
  fail "JxrEncApp failed"
fi
cp "$tmp/out.jxr" "$OUT.part" && mv -f "$OUT.part" "$OUT" || fail "cannot write $OUT"
