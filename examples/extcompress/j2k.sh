#!/bin/sh
# Lossless JPEG 2000 (reversible 5/3 wavelet, raw codestream) for lumasift's
# external-compressor mode (RDLS_MODE 1000).
# Copy this file to "lumasift_extcompress.bat" in the directory lumasift runs
# in. It compresses ___uncompressed___.tmp (the component as a binary PGM of
# 1 to 16 bits) into ___compressed___.tmp; only that file's length is used.
# A binary PPM is taken too: its three components are coded with the
# codec's own reversible colour transform (RCT), as opj_compress does, and
# any arguments go on to opj_compress (such as -mct 0: no colour transform).
# Needs opj_compress (Debian package libopenjp2-tools) and a POSIX awk.
# Decode: examples/extcompress/decode.sh j2k IN OUT.pgm
set -u
IN=___uncompressed___.tmp
OUT=___compressed___.tmp

fail() {
  echo "j2k.sh: $*" >&2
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

command -v opj_compress >/dev/null 2>&1 || fail "opj_compress not found (Debian package libopenjp2-tools)"
[ -f "$IN" ] || fail "$IN not found in $(pwd)"
rm -f "$OUT"
header=$(pgm_header "$IN") || fail "$IN is not a binary PGM or PPM"
# (Read without set --, which would take the place of the arguments for opj_compress.)
read -r magic width height maxval <<EOF
$header
EOF
suffix=pgm
[ "$magic" = 6 ] && suffix=ppm
[ "$maxval" -ge 1 ] && [ "$maxval" -le 65535 ] || fail "$IN: maxval $maxval out of 1..65535"

# The wavelet needs 2^(levels-1) samples in each direction: at most the
# default 6 levels, fewer on small components.
short=$width
[ "$height" -lt "$short" ] && short=$height
levels=1
while [ "$levels" -lt 6 ] && [ $((1 << levels)) -le "$short" ]; do levels=$((levels + 1)); done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/lumasift-j2k.XXXXXX") || fail "cannot create a temporary directory"
trap 'rm -rf "$tmp"' EXIT
trap 'exit 1' HUP INT TERM
# opj_compress picks formats by file name. From a PNM it codes depths below
# 8 as 8 bits and loses any maxval other than 2^n - 1, so the maxval goes
# into the codestream's comment (in place of the default one), where the
# decoder finds it.
ln -s "$(pwd)/$IN" "$tmp/in.$suffix" || fail "cannot link $IN"
# No rate or quality option: the default coding is lossless.
if ! log=$(opj_compress -i "$tmp/in.$suffix" -o "$tmp/out.j2k" -n "$levels" -C "lumasift maxval=$maxval" "$@" 2>&1) ||
  [ ! -s "$tmp/out.j2k" ]; then
  printf '%s\n' "$log" >&2
  fail "opj_compress failed"
fi
cp "$tmp/out.j2k" "$OUT.part" && mv -f "$OUT.part" "$OUT" || fail "cannot write $OUT"
