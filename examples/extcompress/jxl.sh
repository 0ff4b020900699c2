#!/bin/sh
# Lossless JPEG XL (cjxl, distance 0) for lumasift's external-compressor mode
# (RDLS_MODE 1000).
# Copy this file to "lumasift_extcompress.bat" in the directory lumasift runs
# in. It compresses ___uncompressed___.tmp (the component as a binary PGM of
# 1 to 16 bits) into ___compressed___.tmp; only that file's length is used.
# A binary PPM is taken too (cjxl then chooses its own colour transform),
# and any arguments go on to cjxl (such as -C 0: no colour transform).
# The effort is cjxl's default, 7, or LUMASIFT_JXL_EFFORT (1 to 9) where it
# is set: lumasift runs this script in the environment it was given.
# Needs cjxl (Debian package libjxl-tools) and perl.
# Decode: examples/extcompress/decode.sh jxl IN OUT.pgm (OUT.ppm)
#
# Images of 8 or 16 bits go to cjxl as they are. Any other depth n goes
# as 16-bit samples scaled to the full range, round(v * 65535 / (2^n - 1)),
# with n recorded as the image's depth (--override_bitdepth), so the file
# codes exactly the n-bit samples: cjxl 0.7 reads PNM samples of other
# depths as if they were 8 or 16 bits wide, which is not lossless.
set -u
IN=___uncompressed___.tmp
OUT=___compressed___.tmp
EFFORT=${LUMASIFT_JXL_EFFORT:-7}  # cjxl -e: 1 (fastest) to 9 (smallest)

fail() {
  echo "jxl.sh: $*" >&2
  rm -f "$OUT" "$OUT.part"
  exit 1
}

case $EFFORT in
[1-9]) ;;
*) fail "LUMASIFT_JXL_EFFORT is \"$EFFORT\": a number from 1 to 9 expected" ;;
esac
command -v cjxl >/dev/null 2>&1 || fail "cjxl not found (Debian package libjxl-tools)"
command -v perl >/dev/null 2>&1 || fail "perl not found"
[ -f "$IN" ] || fail "$IN not found in $(pwd)"
rm -f "$OUT"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/lumasift-jxl.XXXXXX") || fail "cannot create a temporary directory"
trap 'rm -rf "$tmp"' EXIT
trap 'exit 1' HUP INT TERM

# Prints the depth n and the magic (5 or 6) of the PGM or PPM $1; for n
# other than 8 and 16 also writes its samples scaled to 16 bits into $2.
header=$(perl -e '
  use strict; use warnings;
  my ($in, $out) = @ARGV;
  open(my $f, "<:raw", $in) or die "cannot read $in\n";
  local $/; my $d = <$f>; close $f;
  $d =~ /\AP([56])/gc or die "$in is not a binary PGM or PPM\n";
  my $magic = $1;
  my $channels = $magic == 6 ? 3 : 1;
  my @t;
  while (@t < 3) {
    next if $d =~ /\G(?:\s+|#[^\r\n]*)/gc;
    if ($d =~ /\G(\d+)/gc) { push @t, $1; next }
    die "$in: bad PGM header\n";
  }
  $d =~ /\G\s/gc or die "$in: bad PGM header\n";
  my ($w, $h, $m) = @t;
  die "$in: maxval $m out of 1..65535\n" if $m < 1 || $m > 65535;
  my $n = 0; $n++ while (1 << $n) <= $m;
  print "$n $magic\n";
  exit 0 if $n == 8 || $n == 16;
  my $wide = $m > 255 ? 2 : 1;
  my $row = $w * $channels * $wide;
  my $start = pos($d);
  die "$in: raster too short\n" if length($d) - $start < $h * $row;
  my $top = (1 << $n) - 1;
  open(my $o, ">:raw", $out) or die "cannot write $out\n";
  print $o "P$magic\n$w $h\n65535\n";
  for my $i (0 .. $h - 1) {
    my @v = unpack($wide == 2 ? "n*" : "C*", substr($d, $start + $i * $row, $row));
    print $o pack("n*", map { int(($_ * 131070 + $top) / (2 * $top)) } @v);
  }
  close $o or die "cannot write $out\n";
' "$IN" "$tmp/in16.pnm") || fail "cannot prepare $IN for cjxl"
bits=${header% *}
suffix=pgm
[ "${header#* }" = 6 ] && suffix=ppm

# cjxl picks the input format by file name.
if [ "$bits" = 8 ] || [ "$bits" = 16 ]; then
  ln -s "$(pwd)/$IN" "$tmp/in.$suffix" || fail "cannot link $IN"
  input=$tmp/in.$suffix depth=
else
  mv "$tmp/in16.pnm" "$tmp/in16.$suffix" || fail "cannot prepare $IN for cjxl"
  input=$tmp/in16.$suffix depth=--override_bitdepth=$bits
fi
if ! log=$(cjxl "$input" "$tmp/out.jxl" -d 0 -e "$EFFORT" ${depth:+"$depth"} "$@" 2>&1) || [ ! -s "$tmp/out.jxl" ]; then
  printf '%s\n' "$log" >&2
  fail "cjxl failed"
fi
cp "$tmp/out.jxl" "$OUT.part" && mv -f "$OUT.part" "$OUT" || fail "cannot write $OUT"
