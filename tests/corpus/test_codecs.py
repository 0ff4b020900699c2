"""The corpus tool with every real codec on three images: the bundled sample and two small generated ones.

The codec alone (native rows) is checked against the codec run here on the
RGB file, the joint JPEG XL codec by decoding its file here, the built-in
JPEG-LS in process against lumasift_codec, and the distributed workflow by
GNU parallel against a local run.
"""

import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest

from corpus_support import (CODEC_TOOL, LUMASIFT, MODULE_DIR, MODULE_PYTHON, SAMPLE, SKIP_MESSAGE, SOURCE_DIR,
                            codec_installed, codec_missing, corpus, jxl_size, markdown_tables, module_missing, photo,
                            read_csv, read_pnm, row_of, summary_without_time, without_time, write_ppm)

CODECS = ("gzip", "j2k", "j2k-joint", "jpegls", "jpegls-joint", "jxl", "jxl-joint", "jxr")
JOINT = ("j2k-joint", "jpegls-joint", "jxl-joint")
IMAGES = ("eight.ppm", "sample.ppm", "ten.ppm")
SETTINGS = [("0", "0"), ("3", "1")]
ARGS = ["-j", "2", "--chart", "none"]
# RDgDb: components of mixed depths (R one bit narrower); the joint codec
# also with RCT, whose luma takes an extra bit with RDLS on the sample;
# JPEG XR and JPEG-LS also with RGB (which runs once, plain), on a 16-bit
# image too.
TRANSFORMS = {"gzip": ("3",), "j2k": ("3",), "j2k-joint": ("1", "3"), "jpegls": ("0", "3"), "jpegls-joint": ("1", "3"),
              "jxl": ("3",), "jxl-joint": ("1", "3"), "jxr": ("0", "3")}
EXTRA_IMAGES = {"jpegls": ("sixteen.ppm",), "jxr": ("sixteen.ppm",)}
JPEGLS_COLORS = ("none", "hp1", "hp2", "hp3")
JPEGLS_VARIANTS = [(c, i) for c in JPEGLS_COLORS for i in ("line", "sample")]


def jpegls_sizes(path, tmp):
    """{(colour transformation, interleave): the bytes lumasift_codec codes the RGB file into}, for each it takes;
    with the message of its refusal for those it does not."""
    sizes = {}
    for color, interleave in JPEGLS_VARIANTS:
        target = os.path.join(tmp, f"out.{color}.jls")
        proc = subprocess.run([CODEC_TOOL, "encode", "jpegls", path, target, "--interleave", interleave,
                               "--color", color], capture_output=True, text=True)
        if proc.returncode == 0:
            with open(target, "rb") as f:
                sizes[(color, interleave)] = f.read()
        else:
            sizes[(color, interleave)] = proc.stderr.strip()
    return sizes


def native_size(codec, path, depth, tmp):
    """The codec alone on the RGB file, run here."""
    if codec.startswith("jpegls"):
        return min(len(v) for v in jpegls_sizes(path, tmp).values() if isinstance(v, bytes))
    if codec == "gzip":
        return len(subprocess.run(["gzip", "-9", "-n", "-c", path], check=True, capture_output=True).stdout)
    if codec == "jxr":
        # JxrEncApp reads two-byte PNM samples least significant byte first:
        # given so, it codes the samples themselves.
        magic, width, height, maxval, samples = read_pnm(path)
        source, target = os.path.join(tmp, "swapped.pnm"), os.path.join(tmp, "out.jxr")
        with open(source, "wb") as f:
            f.write(b"%s\n%d %d\n%d\n" % (magic.encode(), width, height, maxval))
            f.write(struct.pack("<%dH" % len(samples), *samples) if maxval > 255 else bytes(samples))
        subprocess.run(["JxrEncApp", "-i", source, "-o", target], check=True, capture_output=True)
        return os.path.getsize(target)
    if codec.startswith("j2k"):
        # opj_compress's default coding (reversible, RCT on three components);
        # the scripts put the maxval in place of the default comment.
        maxval = read_pnm(path)[3]
        target = os.path.join(tmp, "out.j2k")
        subprocess.run(["opj_compress", "-i", path, "-o", target, "-C", f"lumasift maxval={maxval}"], check=True,
                       capture_output=True)
        return os.path.getsize(target)
    return jxl_size(path, depth, tmp)


class ThreeImages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="lumasift-codecs-")
        images = os.path.join(cls.tmp, "images")
        os.makedirs(images)
        write_ppm(os.path.join(images, "ten.ppm"), photo(40, 32, 1023, 11), 1023)
        write_ppm(os.path.join(images, "eight.ppm"), photo(48, 36, 255, 12), 255)
        write_ppm(os.path.join(cls.tmp, "sixteen.ppm"), photo(16, 12, 65535, 13), 65535)
        cls.paths = {"ten.ppm": os.path.join(images, "ten.ppm"), "eight.ppm": os.path.join(images, "eight.ppm"),
                     "sample.ppm": SAMPLE, "sixteen.ppm": os.path.join(cls.tmp, "sixteen.ppm")}
        cls.depths = {"ten.ppm": 10, "eight.ppm": 8, "sample.ppm": 8, "sixteen.ppm": 16}
        cls.runs = {}
        for codec in CODECS:
            if not codec_installed(codec):
                continue
            out = os.path.join(cls.tmp, codec)
            extra = [cls.paths[i] for i in EXTRA_IMAGES.get(codec, ())]
            status, _, err = corpus("-c", codec, "-t", ",".join(("native",) + TRANSFORMS[codec]), *ARGS, "--keep",
                                    "-o", out, SAMPLE, images, *extra)
            cls.runs[codec] = (status, err, out, read_csv(os.path.join(out, "results.csv")))
        # The built-in JPEG-LS again (alone and joint), in process, where the module imports.
        cls.in_process = {}
        for codec in ("jpegls", "jpegls-joint"):
            cls.in_process[codec] = module_missing() if codec in cls.runs else codec_missing(codec)
            if cls.in_process[codec]:
                continue
            out = os.path.join(cls.tmp, f"{codec}-in-process")
            extra = [cls.paths[i] for i in EXTRA_IMAGES.get(codec, ())]
            status, _, err = corpus("-c", codec, "--in-process", "yes", "-t", ",".join(("native",) + TRANSFORMS[codec]),
                                    *ARGS, "--keep", "-o", out, SAMPLE, images, *extra,
                                    python=MODULE_PYTHON, env=dict(os.environ, PYTHONPATH=MODULE_DIR))
            cls.in_process[codec] = (status, err, out, read_csv(os.path.join(out, "results.csv")))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def codec_runs(self, codec):
        if codec not in self.runs:
            self.skipTest(codec_missing(codec))
        status, err, out, rows = self.runs[codec]
        self.assertEqual(status, 0, err)
        return out, rows

    def test_every_run_is_verified(self):
        for codec in CODECS:
            with self.subTest(codec=codec):
                _, rows = self.codec_runs(codec)
                images = IMAGES + EXTRA_IMAGES.get(codec, ())
                expected = [(i, "native", "", "") for i in images]
                expected += [(i, t, *s) for i in images for t in TRANSFORMS[codec]
                             for s in (SETTINGS[:1] if t == "0" else SETTINGS)]
                self.assertEqual(sorted((r["image"], r["transform"], r["rdls_mode"], r["iterations"]) for r in rows),
                                 sorted(expected))
                for r in rows:
                    if r["image"] == "sixteen.ppm" and r["transform"] not in ("native", "0"):
                        # 17-bit components, which lumasift refuses: skipped, with its reason.
                        self.assertEqual((r["status"], r["error"], r["bpp"]), ("skipped", SKIP_MESSAGE, ""), r)
                    else:
                        self.assertEqual((r["status"], r["roundtrip"], r["codec"]), ("ok", "verified", codec), r)

    def test_native_rows_are_the_codec_alone(self):
        for codec in CODECS:
            for image in IMAGES + EXTRA_IMAGES.get(codec, ()):
                with self.subTest(codec=codec, image=image):
                    _, rows = self.codec_runs(codec)
                    row = row_of(rows, image, "native")
                    size = native_size(codec, self.paths[image], self.depths[image], self.tmp)
                    self.assertEqual(int(row["bytes_total"]), size)
                    pixels = int(row["width"]) * int(row["height"])
                    self.assertEqual(row["bpp"], f"{8 * size / pixels:.6f}")

    def test_joint_codecs_keep_every_component_exactly(self):
        """The joint codecs code one image of the three components at their largest depth, with the codec's colour
        transform off: decoded here it gives them back, and its size is the codec's on those channels."""
        for codec in JOINT:
            with self.subTest(codec=codec):
                self.joint_case(codec, *self.codec_runs(codec))

    def joint_case(self, codec, out, rows):
        cases = [(i, t, s) for i in IMAGES for t in TRANSFORMS[codec] for s in SETTINGS]
        suffix = {"j2k-joint": "j2k", "jpegls-joint": "jls", "jxl-joint": "jxl"}[codec]
        for image, transform, setting in cases:
            row = row_of(rows, image, transform, setting)
            work = os.path.join(out, "work", f"{image}__t{transform}_m{setting[0]}_i{setting[1]}")
            components = [read_pnm(os.path.join(work, f"c{k}.pgm")) for k in (1, 2, 3)]
            depths = [c[3].bit_length() for c in components]
            if setting == ("0", "0"):
                self.assertGreater(max(depths), min(depths), "components of mixed depths")
            joint = os.path.join(work, f"joint.{suffix}")
            self.assertEqual(int(row["bytes_total"]), os.path.getsize(joint))
            self.assertEqual(row["bytes_c1"], "")
            top = (1 << max(depths)) - 1
            _, width, height, maxval, samples = read_pnm(self.decode(codec, joint))
            values = [(v * top * 2 + maxval) // (2 * maxval) for v in samples]
            for k in range(3):
                self.assertEqual(values[k::3], components[k][4], f"channel {k + 1}")
            if image == "sample.ppm" and codec == "jxl-joint":
                continue  # cjxl at its effort on the large image: the small ones say as much
            packed = os.path.join(self.tmp, "packed.ppm")
            with open(packed, "wb") as f:
                f.write(b"P6\n%d %d\n%d\n" % (width, height, top))
                f.write(struct.pack(">%dH" % len(values) if top > 255 else "%dB" % len(values),
                                    *[components[k][4][i] for i in range(width * height) for k in range(3)]))
            self.assertEqual(int(row["bytes_total"]), self.joint_size(codec, packed, top), (image, setting))
        self.assertTrue(any(row_of(rows, *c)["extra_bits"] != "0" for c in cases), "no extra bit: weak fixture")

    def decode(self, codec, path):
        """The joint file decoded here, to 16 bits where the codec does not keep the depth."""
        decoded = os.path.join(self.tmp, "decoded.ppm")
        if codec == "jxl-joint":
            subprocess.run(["djxl", path, decoded, "--bits_per_sample=16"], check=True, capture_output=True)
        elif codec == "j2k-joint":
            # opj_decompress writes its own comment into a PNM's header; decode.sh puts the samples under a plain one.
            subprocess.run(["sh", os.path.join(SOURCE_DIR, "examples", "extcompress", "decode.sh"), "j2k", path,
                            decoded], check=True, capture_output=True)
        else:
            subprocess.run([CODEC_TOOL, "decode", "jpegls", path, decoded], check=True, capture_output=True)
        return decoded

    def joint_size(self, codec, packed, top):
        """The codec's size of the three channels, its colour transform off, run here."""
        if codec == "jxl-joint":
            return jxl_size(packed, top.bit_length(), self.tmp, "-C", "0")
        target = os.path.join(self.tmp, "joint.out")
        if codec == "j2k-joint":
            width, height = read_pnm(packed)[1:3]
            levels = 1
            while levels < 6 and (1 << levels) <= min(width, height):
                levels += 1
            subprocess.run(["opj_compress", "-i", packed, "-o", target + ".j2k", "-n", str(levels), "-mct", "0",
                            "-C", f"lumasift maxval={top}"], check=True, capture_output=True)
            return os.path.getsize(target + ".j2k")
        # One scan, line by line, no colour transformation: lumasift_codec's defaults.
        subprocess.run([CODEC_TOOL, "encode", "jpegls", packed, target], check=True, capture_output=True)
        return os.path.getsize(target)

    def test_jxr_files_hold_the_samples_themselves(self):
        """JxrDecApp run here gives back each sample, two-byte ones least significant byte first, from the
        components of 8 to 11 bits and the RGB images of 8, 10 and 16 bits; 16-bit components of RGB too."""
        out, rows = self.codec_runs("jxr")
        cases = [(i, "native", None) for i in IMAGES + EXTRA_IMAGES["jxr"]]
        cases += [(i, t, s) for i in IMAGES for t, s in (("3", ("3", "1")), ("0", ("0", "0")))]
        cases += [("sixteen.ppm", "0", ("0", "0"))]
        for image, transform, setting in cases:
            with self.subTest(image=image, transform=transform, setting=setting):
                self.assertEqual(row_of(rows, image, transform, setting)["status"], "ok")
                if setting is None:
                    work, pairs = os.path.join(out, "work", f"{image}__native"), [("rgb.jxr", self.paths[image])]
                else:
                    work = os.path.join(out, "work", f"{image}__t{transform}_m{setting[0]}_i{setting[1]}")
                    pairs = [(f"c{k}.jxr", os.path.join(work, f"c{k}.pgm")) for k in (1, 2, 3)]
                for packed, original in pairs:
                    decoded = os.path.join(self.tmp, "decoded.pnm")
                    subprocess.run(["JxrDecApp", "-i", os.path.join(work, packed), "-o", decoded], check=True,
                                   capture_output=True)
                    _, width, height, maxval, samples = read_pnm(original)
                    with open(decoded, "rb") as f:
                        raster = f.read()[-len(samples) * (2 if maxval > 255 else 1):]
                    got = list(struct.unpack("<%dH" % len(samples), raster)) if maxval > 255 else list(raster)
                    self.assertEqual(got, samples, packed)

    def test_jpegls_native_takes_the_best_colour_transformation(self):
        """The native row is lumasift_codec's smallest coding of the image of the colour transformations it takes
        (all at 8 and 16 bits, none at 10), each line by line and sample by sample, named in native_color and
        native_interleave; every size is in native_sizes."""
        out, rows = self.codec_runs("jpegls")
        chosen = {}
        for image in IMAGES + EXTRA_IMAGES["jpegls"]:
            with self.subTest(image=image):
                row = row_of(rows, image, "native")
                sizes = jpegls_sizes(self.paths[image], self.tmp)
                coded = {v: data for v, data in sizes.items() if isinstance(data, bytes)}
                if self.depths[image] == 10:
                    self.assertEqual(list(coded), [("none", "line"), ("none", "sample")])
                    self.assertIn('colour transformation "hp1" needs samples of 8 or 16 bits', sizes[("hp1", "line")])
                else:
                    self.assertEqual(list(coded), JPEGLS_VARIANTS)
                least = min(len(v) for v in coded.values())
                best = next(v for v in JPEGLS_VARIANTS if v in coded and len(coded[v]) == least)
                self.assertEqual((row["native_color"], row["native_interleave"], int(row["bytes_total"])),
                                 best + (least,))
                self.assertEqual(row["native_sizes"],
                                 " ".join(f"{c}/{i}={len(data)}" for (c, i), data in coded.items()))
                with open(os.path.join(out, "work", f"{image}__native", "rgb.jls"), "rb") as f:
                    self.assertEqual(f.read(), coded[best])
                chosen[image] = best
        self.assertNotEqual({chosen[i][0] for i in IMAGES if self.depths[i] == 8}, {"none"},
                            "no 8-bit image takes a colour transformation: weak fixture")
        self.assertEqual(len({chosen[i][1] for i in chosen}), 2, "one interleave mode is always best: weak fixture")
        self.assertEqual({r["native_color"] for r in rows if r["transform"] != "native"}, {""})
        with open(os.path.join(out, "summary.md"), encoding="utf-8") as f:
            [table] = markdown_tables(f.read())["The codec alone, each setting"]
        self.assertEqual([cells[0] for cells in table[1:]], [f"{c}, {i}" for c, i in JPEGLS_VARIANTS])

    def test_jpegls_files_decode_to_the_components(self):
        """lumasift_codec run here decodes every kept file to the component lumasift wrote, byte for byte."""
        out, rows = self.codec_runs("jpegls")
        decoded = os.path.join(self.tmp, "decoded.pnm")
        for r in rows:
            if r["status"] != "ok" or r["transform"] == "native":
                continue
            with self.subTest(image=r["image"], transform=r["transform"], setting=(r["rdls_mode"], r["iterations"])):
                work = os.path.join(out, "work", f"{r['image']}__t{r['transform']}_m{r['rdls_mode']}_i{r['iterations']}")
                for k in (1, 2, 3):
                    subprocess.run([CODEC_TOOL, "decode", "jpegls", os.path.join(work, f"c{k}.jls"), decoded],
                                   check=True)
                    with open(decoded, "rb") as a, open(os.path.join(work, f"c{k}.pgm"), "rb") as b:
                        self.assertEqual(a.read(), b.read(), f"component {k}")
                    self.assertEqual(int(r[f"bytes_c{k}"]), os.path.getsize(os.path.join(work, f"c{k}.jls")))

    def test_jpegls_in_process_gives_the_same_bytes(self):
        """The Python module in process (its tables, PNM files and codec) and lumasift_corpus_helper with
        lumasift_codec through the scripts: the same rows and files, alone and joint."""
        for codec in ("jpegls", "jpegls-joint"):
            with self.subTest(codec=codec):
                if isinstance(self.in_process[codec], str):
                    self.skipTest(f"JPEG-LS in process: {self.in_process[codec]}")
                out, rows = self.codec_runs(codec)
                status, err, inside, inside_rows = self.in_process[codec]
                self.assertEqual(status, 0, err)
                self.assertEqual(without_time(inside_rows), without_time(rows))
                files = sorted(os.path.relpath(os.path.join(d, n), out)
                               for d, _, names in os.walk(os.path.join(out, "work"))
                               for n in names if n.endswith((".jls", ".decoded.pgm", ".decoded.ppm", "rgb.ppm")))
                self.assertGreater(len(files), 30)
                for name in files:
                    with open(os.path.join(out, name), "rb") as a, open(os.path.join(inside, name), "rb") as b:
                        self.assertEqual(a.read(), b.read(), name)

    def test_estimate_is_the_codecs_own_business(self):
        """The estimate column is lumasift's printed total, the same whichever codec measures the run."""
        estimates = {}
        for codec in self.runs:
            _, rows = self.codec_runs(codec)
            estimates[codec] = {(r["image"], r["transform"], r["rdls_mode"]): r["estimate_bits"] for r in rows}
        for codec, found in estimates.items():
            with self.subTest(codec=codec):
                self.assertEqual({k: found[k] for k in estimates["gzip"]}, estimates["gzip"])
        work = tempfile.mkdtemp(dir=self.tmp)
        proc = subprocess.run([LUMASIFT, "3", "3", "1", SAMPLE, "1.pgm", "2.pgm", "3.pgm", "log.txt"], cwd=work,
                              capture_output=True, text=True)
        total = re.findall(r"^after iter .* best_bits (\d+)$", proc.stdout, re.M)[-1]
        self.assertEqual(row_of(self.runs["gzip"][3], "sample.ppm", 3, (3, 1))["estimate_bits"], total)
        self.assertEqual({e for (_, _, mode), e in estimates["gzip"].items() if mode != "3"}, {""})

    def test_parallel_run_merges_to_the_local_results(self):
        """--print-commands run by GNU parallel in two job slots, then --merge: the local run's CSV and summary."""
        version = subprocess.run(["parallel", "--version"], capture_output=True, text=True) \
            if shutil.which("parallel") else None
        if version is None or not version.stdout.startswith("GNU parallel"):
            self.skipTest("GNU parallel is not installed (Debian package parallel)")
        local, local_rows = self.codec_runs("gzip")
        spread = os.path.join(self.tmp, "spread")
        images = os.path.dirname(self.paths["ten.ppm"])
        transforms = ",".join(("native",) + TRANSFORMS["gzip"])
        status, commands, err = corpus("--print-commands", "-c", "gzip", "-t", transforms, *ARGS, "-o", spread,
                                       SAMPLE, images)
        self.assertEqual(status, 0, err)
        self.assertEqual(len(commands.splitlines()), len(local_rows))
        proc = subprocess.run(["parallel", "--jobs", "2"], input=commands, capture_output=True, text=True,
                              timeout=600)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(len([n for n in os.listdir(os.path.join(spread, "runs")) if n.endswith(".csv")]),
                         len(local_rows))
        status, _, err = corpus("--merge", "--chart", "none", "-o", spread)
        self.assertEqual(status, 0, err)
        self.assertEqual(without_time(read_csv(os.path.join(spread, "results.csv"))), without_time(local_rows))
        # The same but for lumasift's times.
        self.assertEqual(summary_without_time(os.path.join(spread, "summary.md")),
                         summary_without_time(os.path.join(local, "summary.md")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
