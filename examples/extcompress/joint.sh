#!/bin/sh
# Lossless coding of three components as one image of three channels, so
# that the codec's predictors and context model see all three, with the
# codec's own colour transform switched off:
#   joint.sh jxl|j2k|jpegls C1.pgm C2.pgm C3.pgm OUT
# The components (binary PGMs of one size, 1 to 16 bits each, with plain
# headers as lumasift writes them) become the three channels of one PPM, in
# this order, coded by the codec's script beside this file:
#   jxl     jxl.sh -C 0: one JPEG XL image, no colour transform, the effort
#           of jxl.sh (LUMASIFT_JXL_EFFORT)
#   j2k     j2k.sh -mct 0: one JPEG 2000 codestream of three components, no
#           multiple component transform
#   jpegls  jpegls.sh: one JPEG-LS scan of the three components, line by
#           line, with no colour transformation
# Components of different depths go in at the largest depth D, their
# samples unchanged (the scripts record D where it is not 8 or 16).
# Decode: examples/extcompress/decode.sh CODEC OUT OUT.ppm gives the three
# channels back at depth D; each component's own depth is not in the file
# (for lumasift's components it follows from the log line: the transform's
# expansion bits and the extra bits).
# Needs perl and what the codec's script needs.
set -u

fail() {
  echo "joint.sh: $*" >&2
  exit 1
}

[ $# -eq 5 ] || fail "usage: joint.sh jxl|j2k|jpegls C1.pgm C2.pgm C3.pgm OUT"
codec=$1
shift
case $codec in
jxl) options="-C 0" ;;
j2k) options="-mct 0" ;;
jpegls) options= ;;
*) fail "unknown codec \"$codec\": jxl, j2k or jpegls" ;;
esac
here=$(cd "$(dirname "$0")" && pwd) || fail "cannot find the folder of joint.sh"
[ -f "$here/$codec.sh" ] || fail "$codec.sh not found beside joint.sh"
command -v perl >/dev/null 2>&1 || fail "perl not found"
out=$4
for c in "$1" "$2" "$3"; do [ -f "$c" ] || fail "$c not found"; done
case $out in /*) ;; *) out=$(pwd)/$out ;; esac

tmp=$(mktemp -d "${TMPDIR:-/tmp}/lumasift-joint.XXXXXX") || fail "cannot create a temporary directory"
trap 'rm -rf "$tmp"' EXIT
trap 'exit 1' HUP INT TERM

# The three PGMs as one PPM of maxval 2^D - 1, D the largest depth.
perl -e '
  use strict; use warnings;
  my $out = pop @ARGV;
  my (@w, @h, @wide, @raster, $depth);
  for my $in (@ARGV) {
    open(my $f, "<:raw", $in) or die "cannot read $in\n";
    local $/; my $d = <$f>; close $f;
    $d =~ /\AP5\s+(\d+)\s+(\d+)\s+(\d+)\s/g or die "$in is not a binary PGM with a plain header\n";
    my ($w, $h, $m) = ($1, $2, $3);
    die "$in: maxval $m out of 1..65535\n" if $m < 1 || $m > 65535;
    my $n = 0; $n++ while (1 << $n) <= $m;
    $depth = $n if !defined $depth || $n > $depth;
    my $wide = $m > 255 ? 2 : 1;
    die "$in: raster too short\n" if length($d) - pos($d) < $w * $h * $wide;
    push @w, $w; push @h, $h; push @wide, $wide;
    push @raster, [unpack($wide == 2 ? "n*" : "C*", substr($d, pos($d), $w * $h * $wide))];
  }
  die "the components differ in size\n" if grep { $w[$_] != $w[0] || $h[$_] != $h[0] } 1 .. 2;
  my $top = (1 << $depth) - 1;
  my $form = $top > 255 ? "n*" : "C*";
  open(my $o, ">:raw", $out) or die "cannot write $out\n";
  print $o "P6\n$w[0] $h[0]\n$top\n";
  my $count = $w[0] * $h[0];
  for (my $i = 0; $i < $count; $i += $w[0]) {
    my @v;
    for my $j ($i .. $i + $w[0] - 1) { push @v, $raster[0][$j], $raster[1][$j], $raster[2][$j] }
    print $o pack($form, @v);
  }
  close $o or die "cannot write $out\n";
' "$1" "$2" "$3" "$tmp/___uncompressed___.tmp" || fail "cannot put the components together"

# shellcheck disable=SC2086 # the codec's options, words of their own
(cd "$tmp" && sh "$here/$codec.sh" $options) || fail "$codec.sh failed"
cp "$tmp/___compressed___.tmp" "$out.part" && mv -f "$out.part" "$out" || fail "cannot write $out"
