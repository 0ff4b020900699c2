#!/bin/sh
# Decodes a component compressed by one of the scripts beside this file
# back to a binary PGM (an image of three components to a binary PPM):
#   decode.sh gzip|j2k|jxl|jxr|jpegls IN OUT.pgm
# The samples always come back exactly. A PGM with maxval 2^n - 1 (what
# lumasift writes) comes back byte for byte from gzip, j2k, jxl and jpegls;
# gzip, j2k and jpegls give back any maxval, jxl keeps only the depth n, so a
# PGM whose maxval is not 2^n - 1 comes back from jxl with maxval 2^n - 1.
# jxr keeps only whether a sample takes one byte or two: every PGM comes back
# with maxval 255 or 65535, its samples unchanged (byte for byte from 8 and
# 16 bits). The same holds for a PPM. jpegls needs lumasift_codec, found as
# jpegls.sh finds it.
set -u

fail() {
  echo "decode.sh: $*" >&2
  exit 1
}

[ $# -eq 3 ] || fail "usage: decode.sh gzip|j2k|jxl|jxr|jpegls IN OUT.pgm"
codec=$1 in=$2 out=$3
[ -f "$in" ] || fail "$in not found"
case $in in /*) ;; *) in=$(pwd)/$in ;; esac

tmp=$(mktemp -d "${TMPDIR:-/tmp}/lumasift-decode.XXXXXX") || fail "cannot create a temporary directory"
trap 'rm -rf "$tmp"' EXIT
trap 'exit 1' HUP INT TERM

# The value of the $2 bytes at offset $3 of file $1, most significant first.
be_int() {
  od -An -v -tu1 -j "$3" -N "$2" "$1" | awk '{ for (i = 1; i <= NF; i++) v = v * 256 + $i } END { print v + 0 }'
}

case $codec in
gzip)
  command -v gzip >/dev/null 2>&1 || fail "gzip not found (Debian package gzip)"
  gzip -dc <"$in" >"$tmp/out.pgm" || fail "gzip cannot decode $in"
  ;;
j2k)
  command -v opj_decompress >/dev/null 2>&1 || fail "opj_decompress not found (Debian package libopenjp2-tools)"
  # A raw codestream: SOC, then SIZ with the image size at offsets 8 and 12,
  # its origin at 16 and 20, the number of components at 40 and the first
  # component's depth - 1 at 42.
  [ "$(od -An -v -tx1 -N 4 "$in" | tr -d ' \n')" = ff4fff51 ] || fail "$in is not a JPEG 2000 codestream"
  width=$(($(be_int "$in" 4 8) - $(be_int "$in" 4 16)))
  height=$(($(be_int "$in" 4 12) - $(be_int "$in" 4 20)))
  bits=$((($(be_int "$in" 1 42) & 127) + 1))
  case $(be_int "$in" 2 40) in
  1) magic=5 channels=1 suffix=pgm ;;
  3) magic=6 channels=3 suffix=ppm ;;
  *) fail "$in: neither one nor three components" ;;
  esac
  # j2k.sh records the maxval in the comment of the main header.
  maxval=$(dd if="$in" bs=1024 count=1 2>/dev/null | LC_ALL=C tr -c '[:print:]' '\n' |
    sed -n 's/.*lumasift maxval=\([0-9][0-9]*\).*/\1/p' | head -n 1)
  [ -n "$maxval" ] || maxval=$(((1 << bits) - 1))
  ln -s "$in" "$tmp/in.j2k" || fail "cannot link $in"
  log=$(opj_decompress -i "$tmp/in.j2k" -o "$tmp/dec.$suffix" 2>&1) && [ -s "$tmp/dec.$suffix" ] || {
    printf '%s\n' "$log" >&2
    fail "opj_decompress cannot decode $in"
  }
  # The samples come out as they were; only the header needs the maxval
  # (depths below 8 come out with maxval 255).
  wide=1
  [ "$bits" -gt 8 ] && wide=2
  {
    printf 'P%d\n%d %d\n%d\n' "$magic" "$width" "$height" "$maxval"
    tail -c $((width * height * channels * wide)) "$tmp/dec.$suffix"
  } >"$tmp/out.pgm" || fail "cannot write $out"
  ;;
jxl)
  command -v djxl >/dev/null 2>&1 || fail "djxl not found (Debian package libjxl-tools)"
  command -v jxlinfo >/dev/null 2>&1 || fail "jxlinfo not found (Debian package libjxl-tools)"
  command -v perl >/dev/null 2>&1 || fail "perl not found"
  info=$(jxlinfo "$in" 2>/dev/null)
  bits=$(printf '%s\n' "$info" | sed -n 's/.*[ ,]\([0-9][0-9]*\)-bit .*/\1/p' | head -n 1)
  [ -n "$bits" ] || fail "$in: no bit depth found (not a JPEG XL file?)"
  # djxl picks the output format by file name.
  suffix=pgm
  case $info in *-bit\ RGB*) suffix=ppm ;; esac
  ln -s "$in" "$tmp/in.jxl" || fail "cannot link $in"
  # Decoded at 8 or 16 bits, then scaled back to the stored depth.
  wide=8
  [ "$bits" -gt 8 ] && wide=16
  log=$(djxl "$tmp/in.jxl" "$tmp/dec.$suffix" --bits_per_sample=$wide 2>&1) && [ -s "$tmp/dec.$suffix" ] || {
    printf '%s\n' "$log" >&2
    fail "djxl cannot decode $in"
  }
  perl -e '
    use strict; use warnings;
    my ($in, $out, $n) = @ARGV;
    open(my $f, "<:raw", $in) or die "cannot read $in\n";
    local $/; my $d = <$f>; close $f;
    $d =~ /\AP([56])\s+(\d+)\s+(\d+)\s+(\d+)\s/g or die "$in: unexpected djxl output\n";
    my ($magic, $w, $h, $m) = ($1, $2, $3, $4);
    my $channels = $magic == 6 ? 3 : 1;
    my $full = $n > 8 ? 65535 : 255;
    my $wide = $n > 8 ? 2 : 1;
    die "$in: djxl wrote maxval $m, not $full\n" unless $m == $full;
    my $row = $w * $channels * $wide;
    my $start = pos($d);
    die "$in: raster too short\n" if length($d) - $start < $h * $row;
    my $top = (1 << $n) - 1;
    my $form = $wide == 2 ? "n*" : "C*";
    open(my $o, ">:raw", $out) or die "cannot write $out\n";
    print $o "P$magic\n$w $h\n$top\n";
    for my $i (0 .. $h - 1) {
      my @v = unpack($form, substr($d, $start + $i * $row, $row));
      print $o pack($form, map { int(($_ * 2 * $top + $full) / (2 * $full)) } @v);
    }
    close $o or die "cannot write $out\n";
  ' "$tmp/dec.$suffix" "$tmp/out.pgm" "$bits" || fail "cannot convert the decoded $in"
  ;;
jxr)
  command -v JxrDecApp >/dev/null 2>&1 || fail "JxrDecApp not found (Debian package libjxr-tools)"
  # JxrDecApp picks the formats by file name.
  ln -s "$in" "$tmp/in.jxr" || fail "cannot link $in"
  log=$(JxrDecApp -i "$tmp/in.jxr" -o "$tmp/dec.pnm" 2>&1) && [ -s "$tmp/dec.pnm" ] || {
    printf '%s\n' "$log" >&2
    fail "JxrDecApp cannot decode $in"
  }
  # Its header is three lines, "P5|P6", "width height", "255|65535"; it
  # heads 16-bit grey with P6 too, so the raster's length tells the channels.
  # Two-byte samples come least significant byte first (see jxr.sh).
  set -- $(head -n 3 "$tmp/dec.pnm" | tr '\n' ' ')
  [ $# -eq 4 ] || fail "$in: unexpected JxrDecApp output"
  case $1:$2:$3:$4 in
  *:*[!0-9]*:*:* | *:*:*[!0-9]*:* | *::*) fail "$in: unexpected JxrDecApp output" ;;
  P[56]:*:*:255 | P[56]:*:*:65535) ;;
  *) fail "$in: unexpected JxrDecApp output" ;;
  esac
  width=$2 height=$3 maxval=$4
  wide=1
  [ "$maxval" = 65535 ] && wide=2
  size=$(($(wc -c <"$tmp/dec.pnm") - $(head -n 3 "$tmp/dec.pnm" | wc -c)))
  case $size in
  $((width * height * wide))) magic=5 ;;
  $((width * height * wide * 3))) magic=6 ;;
  *) fail "$in: JxrDecApp wrote $size raster bytes for $width x $height" ;;
  esac
  swab=
  [ "$wide" = 2 ] && swab=conv=swab
  {
    printf 'P%d\n%d %d\n%d\n' "$magic" "$width" "$height" "$maxval"
    tail -c "$size" "$tmp/dec.pnm" | dd $swab 2>/dev/null
  } >"$tmp/out.pgm" || fail "cannot write $out"
  ;;
jpegls)
  tool=${LUMASIFT_CODEC:-lumasift_codec}
  command -v "$tool" >/dev/null 2>&1 ||
    fail "$tool not found (built with lumasift as build/lumasift_codec: put it on PATH or set LUMASIFT_CODEC to its full path)"
  "$tool" decode jpegls "$in" "$tmp/out.pgm" || fail "lumasift_codec cannot decode $in"
  ;;
*)
  fail "unknown codec $codec (gzip, j2k, jxl, jxr or jpegls)"
  ;;
esac
cp "$tmp/out.pgm" "$out" || fail "cannot write $out"
