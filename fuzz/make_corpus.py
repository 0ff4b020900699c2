#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets into fuzz/corpus/<target>/.

Run from anywhere; it replaces the files it owns and leaves others alone.
fuzz_pnm_reader takes a file as it is; fuzz_run takes four settings bytes
(see fuzz_run.cpp) before the file, and the 12 bytes of a described
transform's steps between them for its described runs.
"""
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))


def ppm(w, h, maxval, samples, magic=b"P6"):
    head = magic + b"\n%d %d\n%d\n" % (w, h, maxval)
    raster = bytearray()
    for v in samples:
        if maxval > 255:
            raster.append((v >> 8) & 0xFF)
        raster.append(v & 0xFF)
    return head + bytes(raster)


def noisy(w, h, maxval, seed, channels=3):
    rnd = random.Random(seed)
    out = []
    for i in range(h):
        for j in range(w):
            for c in range(channels):
                base = (i * 37 + j * 11 + c * 53) * maxval // max(1, (h + w) * 40)
                out.append(max(0, min(maxval, base + rnd.randint(-maxval // 16 - 1, maxval // 16 + 1))))
    return out


def extremes(w, h, maxval):
    # Alternating black and white pixels with opposed channels: the largest
    # differences a transform can meet, which push RDLS into its extra bits.
    out = []
    for i in range(h):
        for j in range(w):
            hi = (i + j) % 2 == 0
            out += [maxval if hi else 0, 0 if hi else maxval, maxval if (i % 2) else 0]
    return out


def reader_seeds():
    s = {}
    # Valid images at every kind of depth.
    s["p6_1x1_maxval1"] = ppm(1, 1, 1, [0, 1, 1])
    s["p6_2x2_maxval255"] = ppm(2, 2, 255, noisy(2, 2, 255, 1))
    s["p6_3x2_maxval200_sample250"] = ppm(3, 2, 200, [250] + noisy(3, 2, 200, 2)[1:])
    s["p6_2x2_maxval256"] = ppm(2, 2, 256, noisy(2, 2, 511, 3))
    s["p6_2x1_maxval65535"] = ppm(2, 1, 65535, [65535, 0, 1, 65534, 256, 255])
    s["p6_3x3_maxval1000"] = ppm(3, 3, 1000, noisy(3, 3, 1023, 4))
    s["p6_8x8_maxval255"] = ppm(8, 8, 255, noisy(8, 8, 255, 5))
    s["p6_4x3_maxval7"] = ppm(4, 3, 7, noisy(4, 3, 7, 6))
    raster = bytes(noisy(2, 2, 255, 7))
    # Header grammar, accepted forms.
    s["hdr_comments"] = b"P6\n# a comment\n2\n2\n# another\n255\n" + raster
    s["hdr_crlf"] = b"P6\r\n2 2\r\n255\r\n" + raster
    s["hdr_one_line"] = b"P6 2 2 255\n" + raster
    s["hdr_digits_after_magic"] = b"P62 2 255\n" + raster
    s["hdr_comment_after_maxval"] = b"P6 2 2 255 # rest of line\n" + raster
    s["hdr_signs_and_zeros"] = b"P6 +0002 +02 00255\n" + raster
    s["hdr_all_white_space"] = b"P6\t\v\f\r 2\t\v2 \f#c\n\r255\t\n" + raster
    s["hdr_maxval_space_then_raster"] = b"P6 1 1 255 " + b"\x01\x02\x0a" + bytes([1, 2, 3])
    # Header grammar, each message.
    s["hdr1_empty"] = b""
    s["hdr1_not_p"] = b"X6 2 2 255\n" + raster
    s["hdr1_space_first"] = b" P6 2 2 255\n" + raster
    s["hdr1_only_p"] = b"P"
    s["hdr2_only_magic"] = b"P6"
    s["hdr2_comment_to_end"] = b"P6 # no line feed"
    s["hdr2_comment_then_spaces"] = b"P6 # c\n \t"
    s["hdr3_end_before_height"] = b"P6 2 \n"
    s["hdr3_sign_at_end"] = b"P6 -"
    s["hdr_letter_after_maxval"] = b"P6 2 2 255x\n" + raster
    s["hdr3_comment_between"] = b"P6 2 # c\n2 255\n" + raster
    s["hdr3_letters"] = b"P6 two 2 255\n"
    s["hdr3_sign_alone"] = b"P6 - 2 255\n"
    s["hdr4_end_after_height"] = b"P6 2 2"
    s["hdr5_letters"] = b"P6 2 2 max\n"
    s["hdr6_width0"] = b"P6 0 2 255\n"
    s["hdr6_height_negative"] = b"P6 2 -2 255\n"
    s["hdr6_maxval0"] = b"P6 2 2 0\n"
    s["hdr6_maxval65536"] = b"P6 2 2 65536\n"
    s["hdr6_width_overflow_negative"] = b"P6 -99999999999 1 255\n"
    s["hdr6_maxval_beyond_32_bits"] = b"P6 1 1 4294967551\n" + bytes([1, 2, 3])
    s["hdr7_no_line_feed"] = b"P6 2 2 255"
    # Raster.
    s["ras_short"] = b"P6 2 2 255\n" + raster[:-1]
    s["ras_short_inside_sample"] = b"P6 1 1 65535\n\x01\x02\x03\x04\x05"
    s["ras_too_long"] = b"P6 2 2 255\n" + raster + b"\n"
    s["ras_out_of_bpp_depth1"] = b"P6 1 1 1\n\x00\x02\x01"
    s["ras_out_of_bpp_depth10"] = b"P6 1 1 1000\n\x03\xff\x04\x00\x00\x00"
    s["ras_bad_sample_then_short"] = b"P6 2 2 3\n\x00\x01\x09"
    s["ras_huge_header"] = b"P6 2000000000 2000000000 255\n" + raster
    s["ras_huge_header_16bit"] = b"P6 2000000000 2000000000 65535\n" + raster
    s["ras_largest_header_16bit"] = b"P6 2147483647 2147483647 65535\n" + raster
    s["ras_huge_width"] = b"P6 99999999999 1 255\n" + raster
    # P5 components.
    s["p5_3x2_maxval255"] = ppm(3, 2, 255, noisy(3, 2, 255, 8, 1), b"P5")
    s["p5_2x2_maxval511"] = ppm(2, 2, 511, [0, 511, 256, 255], b"P5")
    s["p5_2x2_maxval1"] = ppm(2, 2, 1, [0, 1, 1, 0], b"P5")
    s["p5_above_maxval"] = b"P5 2 1 200\n\x05\xc9"
    s["p5_above_maxval_16bit"] = b"P5 1 1 1000\n\x03\xe9"
    s["p5_too_long"] = b"P5 2 1 255\n\x00\x01\x02"
    s["p5_short"] = b"P5 2 2 255\n\x00\x01\x02"
    s["p5_huge_header"] = b"P5 2000000000 2000000000 65535\n\x00\x01"
    s["p3_ascii"] = b"P3\n1 1\n255\n1 2 3\n"
    return s


TRANSFORM = {0: 0, 1: 1, 2: 2, 3: 3, 5: 4, 4: 5, -1: 6, 6: 7}
MODE = {0: 0, 1: 1, 2: 2, 3: 3, 101: 4, 102: 5, 103: 6, 201: 7, 202: 8, 203: 9, 4: 16, 104: 18, 301: 21, -1: 22}
EXHAUSTIVE = 0x80
REFERENCE = 1
REPEAT = 2


def settings(transform, mode, iterations, flags=0):
    it = EXHAUSTIVE if iterations == -1000 else iterations & 0xFF
    return bytes([TRANSFORM[transform], MODE[mode], it, flags])


DESCRIBED = 0xF0
RECORD_LINE = 0xF1


def step(replaced, sign=1, out_shift=0, out_negated=False, m=(0, 0), shifts=(0, 0), ceil_half=(False, False),
         reads_own=False):
    """The 4 bytes of one step of a described transform (fuzz_described.h);
    replaced is 1..3, or 0 / 4 for a malformed step."""
    ctl = 3 if replaced in (0, 4) else replaced - 1
    ctl |= (4 if sign < 0 else 0) | (out_shift << 3) | (0x40 if out_negated else 0)
    if replaced == 4 or reads_own:
        ctl |= 0x80
    sh = 0
    for k in range(2):
        sh |= ((shifts[k] & 7) | (8 if ceil_half[k] else 0)) << (4 * k)
    return bytes([ctl, m[0] & 0xFF, m[1] & 0xFF, sh])


def described(mode, iterations, steps, flags=0):
    it = EXHAUSTIVE if iterations == -1000 else iterations & 0xFF
    return bytes([DESCRIBED, MODE[mode], it, flags]) + b"".join(steps)


# Descriptions by their steps; each step's operands are the other two
# components in order (for component 2: R and B).
RCT_STEPS = [step(1, m=(-1, 0)), step(3, m=(0, -1)), step(2, out_shift=2, m=(1, 1))]
LDGEB_STEPS = [step(3, m=(0, -1)), step(1, m=(-1, 0)), step(2, out_shift=1, m=(0, 1))]
YCOCG_STEPS = [step(1, m=(0, -1)), step(3, sign=-1, out_shift=0, m=(0, 1), ceil_half=(True, False)),
               step(2, sign=1, m=(0, 0), ceil_half=(False, True))]
FITTED_STEPS = [step(2, m=(0, -1)), step(3, sign=-1, out_shift=2, m=(4, -3)), step(1, out_shift=3, m=(1, -4))]
TWICE_STEPS = [step(1, m=(-1, 0)), step(3, m=(-1, -1), out_shift=1), step(1, sign=-1, m=(3, 2), out_shift=2)]
WIDE_STEPS = [step(1, m=(16, 16)), step(2, m=(0, 0)), step(3, m=(0, 0))]
OVERFLOW_STEPS = [step(1, m=(120, 120)), step(2, m=(0, 0)), step(3, m=(0, 0))]
MALFORMED_STEPS = [step(4, m=(1, 0)), step(2, m=(0, 0)), step(3, m=(0, 0))]
READS_OWN_STEPS = [step(1, m=(1, 0), reads_own=True), step(2, m=(0, 0)), step(3, m=(0, 0))]

RECORD_FIT = (b"lumasift-record 1\tinput=data/sample.ppm\ttransform=fit\trdls_mode=3\titerations=1\t"
              b"extra_bits=1 0 0\tfilters=0 0 0 0 5 0 0 5 4\tstep1=2 1 1 0 0 0 0 0 0 0 -1 0 0\t"
              b"step2=3 -1 1 2 4 0 0 -3 0 0 0 0 0\tstep3=1 1 1 3 0 0 0 1 0 0 -4 0 0\tmaxval=255\t"
              b"sha256_components=16da6b27b22727c9e14ae30e73da64f421d7235e4574508c473c374d5779288b "
              b"e916d79b37d0e27a6d95f0766c4ec097822e277ce005d61fa51bf47ba51f1928 "
              b"b7af644b80e58507f28ac7dcb91275644b0c90c372887c52a1a6796d9859b83e\t"
              b"sha256_input=bfec78476141c160c1e6ac6e4b5aa10a72ca77e295dec34d567bb6f25537dedf")


def run_seeds():
    s = {}
    img8 = ppm(8, 8, 255, noisy(8, 8, 255, 11))
    img4 = ppm(4, 4, 255, noisy(4, 4, 255, 12))
    # Exhaustive searches over four positions (2401 trials) stay quick only
    # at low depths.
    img3 = ppm(3, 3, 15, noisy(3, 3, 15, 13))
    img2 = ppm(2, 2, 3, noisy(2, 2, 3, 14))
    ext = ppm(6, 6, 255, extremes(6, 6, 255))
    ext10 = ppm(4, 4, 1023, extremes(4, 4, 1023))
    deep15 = ppm(3, 3, 32767, extremes(3, 3, 32767))
    deep16 = ppm(2, 2, 65535, noisy(2, 2, 65535, 15))
    bin1 = ppm(5, 3, 1, noisy(5, 3, 1, 16))
    odd = ppm(7, 5, 1000, noisy(7, 5, 1000, 17))
    for t in (0, 1, 2, 3, 5):
        for mode, its in ((0, 0), (1, 1), (2, 2), (3, 1)):
            s["t%d_m%d_i%d_8x8" % (t, mode, its)] = settings(t, mode, its, REFERENCE) + img8
        s["t%d_m3_i2_extremes" % t] = settings(t, 3, 2, REFERENCE) + ext
        s["t%d_m2_i1_extremes_10bit" % t] = settings(t, 2, 1) + ext10
        s["t%d_m3_i1_15bit" % t] = settings(t, 3, 1) + deep15
        s["t%d_m1_i1_16bit" % t] = settings(t, 1, 1) + deep16
    s["t3_m3_exhaustive_4x4"] = settings(3, 3, -1000, REFERENCE) + img4
    s["t5_m2_exhaustive_3x3_4bit"] = settings(5, 2, -1000, REFERENCE) + img3
    s["t1_m1_exhaustive_2x2_2bit"] = settings(1, 1, -1000) + img2
    s["t2_m3_exhaustive_2x2_2bit"] = settings(2, 3, -1000) + img2
    s["t2_m0_exhaustive_8x8"] = settings(2, 0, -1000) + img8
    s["t0_m0_i0_1bit"] = settings(0, 0, 0) + bin1
    s["t5_m3_i3_1bit"] = settings(5, 3, 3, REFERENCE) + bin1
    s["t2_m2_i2_10bit_7x5"] = settings(2, 2, 2, REFERENCE) + odd
    s["t1_m3_i-5_8x8"] = settings(1, 3, -5) + img8
    s["t3_m101_i0_subset_ignored_small"] = settings(3, 101, 1, REFERENCE) + img8
    big = b"P6\n200 200\n255\n" + bytes(noisy(5, 5, 255, 18))
    big9 = b"P6\n201 203\n511\n" + bytes(v & 0xFF for v in noisy(7, 3, 255, 19))
    for mode in (101, 102, 103, 201, 202, 203):
        s["t3_m%d_i0_200x200_repeated" % mode] = settings(3, mode, 0, REPEAT) + big
    s["t2_m103_i1_200x200_repeated"] = settings(2, 103, 1, REPEAT) + big
    s["t5_m203_i1_201x203_9bit_repeated"] = settings(5, 203, 1, REPEAT) + big9
    s["bad_transform4"] = settings(4, 3, 1) + img4
    s["bad_transform_minus1"] = settings(-1, 0, 0) + img4
    s["bad_mode4"] = settings(3, 4, 1, REFERENCE) + img4
    s["bad_mode_minus1"] = settings(3, -1, 0) + img4
    s["bad_mode301_exhaustive"] = settings(2, 301, -1000) + img2
    s["bad_input_p5"] = settings(0, 0, 0) + ppm(2, 2, 255, [1, 2, 3, 4], b"P5")
    s["bad_input_short"] = settings(3, 3, 1) + img4[:-2]
    s["bad_input_huge_header"] = settings(3, 3, 1) + b"P6 2000000000 2000000000 255\n" + img4[-48:]
    # Described transforms: the table's own steps, a fitted member, one
    # replacing a component twice, and refused ones (out of range, past 32
    # bits, malformed).
    for name, steps in (("rct", RCT_STEPS), ("ldgeb", LDGEB_STEPS), ("ycocg", YCOCG_STEPS),
                        ("fitted", FITTED_STEPS), ("twice", TWICE_STEPS)):
        s["fit_%s_m3_i1_8x8" % name] = described(3, 1, steps, REFERENCE) + img8
        s["fit_%s_m0_i0_extremes" % name] = described(0, 0, steps) + ext
        s["fit_%s_m2_i1_extremes_10bit" % name] = described(2, 1, steps, REFERENCE) + ext10
        s["fit_%s_m3_i1_15bit" % name] = described(3, 1, steps) + deep15
        s["fit_%s_m1_i1_16bit" % name] = described(1, 1, steps) + deep16
    s["fit_fitted_m3_i3_1bit"] = described(3, 3, FITTED_STEPS, REFERENCE) + bin1
    s["fit_fitted_m3_exhaustive_2x2_2bit"] = described(3, -1000, FITTED_STEPS) + img2
    s["fit_fitted_m103_i1_200x200_repeated"] = described(103, 1, FITTED_STEPS, REPEAT) + big
    for name, steps in (("wide", WIDE_STEPS), ("overflow", OVERFLOW_STEPS), ("malformed", MALFORMED_STEPS),
                        ("reads_own", READS_OWN_STEPS)):
        s["fit_bad_%s" % name] = described(3, 1, steps) + img4
    # Record lines as restore reads them.
    s["record_fit"] = bytes([RECORD_LINE]) + RECORD_FIT
    s["record_fit_damaged_step"] = bytes([RECORD_LINE]) + RECORD_FIT.replace(b"step2=3 -1", b"step2=3 -2")
    s["record_fit_missing_step"] = bytes([RECORD_LINE]) + RECORD_FIT.replace(b"\tstep3=1 1 1 3 0 0 0 1 0 0 -4 0 0", b"")
    s["record_number_with_steps"] = bytes([RECORD_LINE]) + RECORD_FIT.replace(b"transform=fit", b"transform=1")
    s["record_plain_line"] = bytes([RECORD_LINE]) + b"in.ppm\t3\t3\t1\t0\t0\t0\t0\t0\t1\t2\t3\t4\t5\t6"
    return s


def write(target, seeds):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(d, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    write("fuzz_pnm_reader", reader_seeds())
    write("fuzz_run", run_seeds())
