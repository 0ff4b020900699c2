#!/bin/sh
# Lossless JPEG XL of three components as one image, so that cjxl's
# predictors and context model see all three:
#   jxl-joint.sh C1.pgm C2.pgm C3.pgm OUT.jxl
# The components (binary PGMs of one size, 1 to 16 bits each, with plain
# headers as lumasift writes them) become the three channels of one image,
# in this order, with cjxl's own colour transform switched off (-C 0) and
# the effort of jxl.sh. Components of different depths go in at the largest
# depth D, their samples unchanged; jxl.sh then records D as the image's
# depth where it is neither 8 nor 16.
# Decode: examples/extcompress/decode.sh jxl OUT.jxl OUT.ppm gives the three
# channels back at depth D; each component's own depth is not in the file
# (for lumasift's components it follows from the log line: the transform's
# expansion bits and the extra bits).
# Needs cjxl (Debian package libjxl-tools) and perl, and jxl.sh beside it.
set -u

fail() {
  echo "jxl-joint.sh: $*" >&2
  exit 1
}

[ $# -eq 4 ] || fail "usage: jxl-joint.sh C1.pgm C2.pgm C3.pgm OUT.jxl"
here=$(cd "$(dirname "$0")" && pwd) || fail "cannot find the folder of jxl-joint.sh"
[ -f "$here/jxl.sh" ] || fail "jxl.sh not found beside jxl-joint.sh"
command -v cjxl >/dev/null 2>&1 || fail "cjxl not found (Debian package libjxl-tools)"
command -v perl >/dev/null 2>&1 || fail "perl not found"
out=$4
for c in "$1" "$2" "$3"; do [ -f "$c" ] || fail "$c not found"; done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/lumasift-jxl-joint.XXXXXX") || fail "cannot create a temporary directory"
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

(cd "$tmp" && sh "$here/jxl.sh" -C 0) || fail "cjxl failed"
cp "$tmp/___compressed___.tmp" "$out.part" && mv -f "$out.part" "$out" || fail "cannot write $out"
