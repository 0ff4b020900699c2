// The built tool run in a temporary directory: standard output, standard
// error, exit status, the three component files and the log line. Expected
// components are computed here from the transforms' closed formulas.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lumasift/tables.h"
#include "test_support.h"

namespace lumasift::test {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- expectations

const char* const kUsage =
    "\n"
    "lumasift v. 0.9\n"
    "\t\n"
    "Find best denoising for given image and a RDLS-modified transform, verify reversibility, output transformed image.\n"
    "\t\n"
    "Image formats: PPM P6 (for RGB image), PGM P5 (for components), PPM plane order RGB assumed, untransformed and "
    "transformed intensities assumed unsigned.\n"
    "\t\n"
    "\n"
    "syntax: lumasift TRANSF_NR RDLS_MODE ITERATIONS infilergb.ppm redT.pgm greenT.pgm blueT.pgm filters.txt\n"
    "  \n"
    "  TRANSF_NR:  (* - 1-bit non-RDLS expansion, # - 1-bit additional optional RDLS-expansion):\n"
    "    //  0  - RGB (no transformation),          \n"
    "    //       components outputted in a following order: R G B      \n"
    "    //  1  - RCT (from JPEG2000 standard) / RDLS-RCT,          \n"
    "    //       components outputted in a following order: Cv* Y# Cu*     \n"
    "    //  2  - YCoCg-R (from JPEG-XR standard) / RDLS-YCoCg-R       \n"
    "    //       components outputted in a following order: Co* Y## Cg*#   \n"
    "    //  3  - RDgDb / RDLS-RDgDb                                  \n"
    "    //       components outputted in a following order: R Dg* Db*      \n"
    "    //  5  - LDgEb / RDLS-LDgEb                                 \n"
    "    //       components outputted in a following order: L# Dg* Eb*#      \n"
    "  \n"
    "  RDLS_MODE:\n"
    "    //  0  - no RDLS, regular lifting transform,          \n"
    "    //  1  - denoising filters selected by heuristics based on component's H0  \n"
    "    //  2  - denoising filters selected by heuristics based on H0 of component's AVG pred. error \n"
    "    //  3  - denoising filters selected by heuristics based on H0 of component's MED pred. error \n"
    "    //  101, 102, 103  - filters selected by heuristics using 10k pixels or pred. errors (for images > 200x200) \n"
    "    //  201, 202, 203  - filters selected by heuristics using 100 10x10 non-overlapping fields (for images > "
    "200x200) \n"
    "    //  1000 - filters selected using, instead of estimated bitrate, the actual compressed component bitrate, "
    "obtained by calling lumasift_extcompress.bat, that should compress ___uncompressed___.tmp to "
    "___compressed___.tmp\n"
    "  \n"
    "  ITERATIONS: iterations in heuristics, 0 disables heuristics, -1000 do filter exhaustive search instead\n"
    "  \n"
    "examples: \n"
    "  Split sampla.ppm RGB color image into red green and blue components, saved as grayscale images R.ppm G.ppm "
    "B.ppm:\n"
    "      lumasift 0 0 0 sampla.ppm R.pgm G.pgm B.pgm ignore.txt\n"
    "  Transform sampla.ppm using YCoCg-R transformation, save resulting components as Co.ppm Y.ppm Cg.ppm:\n"
    "      lumasift 2 0 0 sampla.ppm Co.pgm Y.pgm Cg.pgm ignore.txt\n"
    "  For sampla.ppm and RDLS-RDgDb transformation find denoising filters in 1 iteration of heuristics step B (which "
    "is optimal in the case of RDLS-RDgDb) based on H0 of component's MED pred. error, transform sampla.ppm, verify "
    "transform reversibility, save resulting components as R.ppm Dg.ppm Db.ppm and log applied filters to "
    "filters.txt\n"
    "      lumasift 3 3 1 sampla.ppm R.pgm Dg.pgm Db.pgm filters.txt\n"
    "  For sampla.ppm and RDLS-RCT transformation find denoising filters in 2 iterations of heuristics step B based "
    "on H0 of component's MED pred. error of 10000 pseudo-randomly selected pixels, transform sampla.ppm, verify "
    "transform reversibility, save resulting components as Cv.ppm Y.ppm Cu.ppm and log applied filters to "
    "filters.txt\n"
    "      lumasift 1 103 2 sampla.ppm Cv.pgm Y.pgm Cu.pgm filters.txt\n";

// The text printed before any image is read: failing runs past the transform check show it too.
// The filter table is the same for all arguments; only the first line varies.
std::string settings_block(int transform, const std::string& name, int mode, int iterations) {
  return "\nTRANSF_TYPE:" + std::to_string(transform) + " (" + name + "), RDLS_MODE:" + std::to_string(mode) +
         ", ITERATIONS:" + std::to_string(iterations) +
         "\n"
         "DENOISE_PARAMS[0]={0, 0, 0}\n"
         "DENOISE_PARAMS[1]={1, 1, 1}\n"
         "DENOISE_PARAMS[2]={1, 1, 4}\n"
         "DENOISE_PARAMS[3]={1, 1, 16}\n"
         "DENOISE_PARAMS[4]={1, 1, 64}\n"
         "DENOISE_PARAMS[5]={1, 1, 256}\n"
         "DENOISE_PARAMS[6]={5, 0, 0}\n"
         "\n";
}

// Goes to standard error, with a blank line before it; callers pass the bare message.
std::string error_text(const std::string& message) { return "\nlumasift ERROR: " + message + "\n"; }

struct TransformInfo {
  const char* name;
  std::array<int, 3> expansion;  // extra bit of each output component
  const char* pass_lines;        // replaced components, forward pass then inverse pass
};

// The inverse pass undoes the forward steps in reverse, so each string is a palindrome: RCT
// replaces 1, 3, 2 and then restores 2, 3, 1. Number 4 is absent because the tool refuses it.
const std::map<int, TransformInfo> kTransforms = {
    {0, {"RGB", {0, 0, 0}, "123321"}},     {1, {"RCT", {1, 0, 1}, "132231"}},
    {2, {"YCoCg-R", {1, 0, 1}, "132231"}}, {3, {"RDgDb", {0, 1, 1}, "132231"}},
    {5, {"LDgEb", {0, 1, 1}, "213312"}},
};

// The whole standard output of a successful run with RDLS_MODE 0.
std::string mode0_stdout(int transform, int iterations) {
  const TransformInfo& info = kTransforms.at(transform);
  std::string s = settings_block(transform, info.name, 0, iterations);
  // One digit becomes one line, six in all: three forward, three inverse.
  for (const char* l = info.pass_lines; *l != '\0'; ++l) s += std::string("component: ") + *l + " \n";
  return s + "Transform reversibility check ok.\n --------- DONE ---------\n";
}

// Components 1, 2, 3 of one pixel, with the expansion offset of `range`.
std::array<int, 3> transformed(int transform, int R, int G, int B, int range) {
  std::array<int, 3> c{};
  switch (transform) {
    case 0:
      c = {R, G, B};
      break;
    case 1:
      // For 200, 100, 50 this gives 100, 450 / 4 = 112 and -50, before the offset is added.
      c = {R - G, floor_div(R + 2 * G + B, 4), B - G};
      break;
    case 2: {
      // Later values use earlier ones, so the order matters. Halving must round down, not towards
      // zero: for R = 0, G = 0, B = 1, Co is -1 and its half is -1, so t = 0; truncation would
      // give t = 1 and change both remaining components.
      const int Co = R - B, t = B + floor_div(Co, 2), Cg = G - t;
      c = {Co, t + floor_div(Cg, 2), Cg};
      break;
    }
    case 3:
      c = {R, R - G, G - B};
      break;
    case 5: {
      // The mean rounds up at a half, and plain division is enough since samples are not negative.
      // For 10, 5, 20: L = 16 / 2 = 8, then 5 and 20 - 8 = 12.
      const int L = (R + G + 1) / 2;
      c = {L, R - G, B - L};
      break;
    }
  }
  // Differences may be negative but PGM samples are unsigned, so expanded components are shifted
  // up by the input range. With 8-bit input, -255..255 becomes 1..511, which fits the ninth bit; a
  // component with expansion 0 stays as it is.
  for (int k = 0; k < 3; ++k) c[k] += range * kTransforms.at(transform).expansion[k];
  return c;
}

using Image = PnmImage;  // R, G, B per pixel

// The three P5 files that transform `transform` must produce for `img`.
std::array<std::string, 3> expected_components(const Image& img, int transform) {
  // The depth, not maxval itself, sets the offset and the output headers: maxval 200 counts as 8
  // bits.
  const int bpp = bit_depth(img.maxval);
  std::array<std::string, 3> files;
  std::array<int, 3> depth{};
  for (int k = 0; k < 3; ++k) {
    // The header states the full range of the depth: 8 bits plus 1 gives 511, while 1 bit plus 1
    // gives 3.
    depth[k] = bpp + kTransforms.at(transform).expansion[k];
    files[k] = "P5\n" + std::to_string(img.width) + " " + std::to_string(img.height) + "\n" +
               std::to_string((1 << depth[k]) - 1) + "\n";
    // Two bytes per sample is the upper bound. The cast comes first so that the product is formed
    // in size_t rather than int.
    files[k].reserve(files[k].size() + static_cast<size_t>(img.width) * img.height * 2);
  }
  for (size_t p = 0; p + 2 < img.samples.size(); p += 3) {
    const std::array<int, 3> c =
        transformed(transform, img.samples[p], img.samples[p + 1], img.samples[p + 2], 1 << bpp);
    for (int k = 0; k < 3; ++k) {
      // Samples deeper than 8 bits take two bytes, high byte first, as PGM requires: 356 is
      // written as 01 64. At 8 bits or less there is just the low byte.
      if (depth[k] > 8) files[k].push_back(static_cast<char>(c[k] >> 8));
      files[k].push_back(static_cast<char>(c[k] & 0xFF));
    }
  }
  return files;
}

// Gives the same image for the same seed, so a failure can be repeated. The unsigned state wraps
// around by design.
Image fixture(int width, int height, int maxval, uint32_t seed) {
  Image img{width, height, maxval, {}};
  uint32_t s = seed;
  for (int k = 0; k < width * height * 3; ++k) {
    s = s * 1664525u + 1013904223u;
    // The first pixel has red at maxval and green at 0, so even a 1x1 image reaches the largest R
    // - G. The rest drop the generator's low 8 bits, which repeat with short periods, and fall in
    // 0..maxval.
    img.samples.push_back(k == 0 ? maxval : (k == 1 ? 0 : static_cast<int>((s >> 8) % (maxval + 1u))));
  }
  return img;
}

// The expected log line of a run in mode 0: the input name exactly as given on the command line,
// three settings, then ten zeros, fourteen fields in total.
std::string log_line(const std::string& input, int transform, int mode, int iterations) {
  std::string s = input + "\t" + std::to_string(transform) + "\t" + std::to_string(mode) + "\t" +
                  std::to_string(iterations) + "\t0";
  for (int k = 0; k < 9; ++k) s += "\t0";
  return s + "\n";
}

// Names in `dir` with their sizes.
std::map<std::string, uintmax_t> listing(const fs::path& dir) {
  std::map<std::string, uintmax_t> m;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    // Folders are entered as size 0, so they look like empty files here; their contents are not
    // listed.
    m[e.path().filename().string()] = e.is_regular_file() ? e.file_size() : 0;
  }
  return m;
}

// The order is that of the command line: three components, then the log. The names are relative,
// so the files land in the temporary directory of the run.
const std::vector<std::string> kOutputs = {"a.pgm", "b.pgm", "c.pgm", "log.txt"};

std::vector<std::string> args(const std::string& transform, const std::string& input = "in.ppm",
                              const std::string& mode = "0", const std::string& iterations = "0") {
  // The tool's order differs from this function's parameters: mode and iterations come before the
  // input name.
  std::vector<std::string> a = {transform, mode, iterations, input};
  a.insert(a.end(), kOutputs.begin(), kOutputs.end());
  return a;
}

// ---------------------------------------------------------------- argument handling

TEST(CliE2E, WrongArgumentCountPrintsUsageOnly) {
  // The right count is 8, so these are one too few, one too many and none.
  for (size_t count : {7u, 9u, 0u}) {
    TempDir dir;
    std::vector<std::string> a = args("1");
    // Cuts the valid list, dropping the log name for 7, or pads it with "extra" for 9.
    a.resize(count, "extra");
    const RunResult r = run_binary(lumasift_bin(), a, dir.path());
    EXPECT_EQ(r.status, 255) << count;
    EXPECT_EQ(r.out, kUsage) << count;
    EXPECT_EQ(r.err, "") << count;
    // A wrong count must be noticed before any output or log is created.
    EXPECT_TRUE(listing(dir.path()).empty()) << count;
  }
}

// The usage text is written out (it is the tool's contract); the names and
// the marks of its component lines are those of the transform table:
// * for an expansion bit, # for each bit RDLS may add.
TEST(CliE2E, UsageComponentLinesFollowTheTransformTable) {
  for (const TransformEntry& t : transform_table()) {
    std::string line = "    //       components outputted in a following order:";
    for (int c = 0; c < 3; ++c) {
      line +=
          " " + std::string(t.components[c]) + std::string(t.expansion[c], '*') + std::string(t.rdls_expansion[c], '#');
    }
    // The added space makes the match end at the last mark: without it, a table entry "Cg*" would
    // still be found inside the text's "Cg*#".
    EXPECT_NE(std::string(kUsage).find(line + " "), std::string::npos) << line;
  }
}

TEST(CliE2E, BadTransformNumberBeforeAnything) {
  // 4 is the gap in the numbering, 6 is one past the last transform and -1 lies below the first.
  for (const char* transform : {"4", "6", "-1", "1000"}) {
    TempDir dir;
    write_file(dir / "in.ppm", make_ppm(1, 1, 255, {1, 2, 3}));
    const RunResult r = run_binary(lumasift_bin(), args(transform), dir.path());
    EXPECT_EQ(r.status, 255) << transform;
    // Even the settings block is absent, unlike in later failures, so the number is checked before
    // that block is printed.
    EXPECT_EQ(r.out, "") << transform;
    EXPECT_EQ(r.err, error_text("In main() bad TRANSF_TYPE")) << transform;
    // 14 bytes are the 11 of the header and one pixel of 3; the input is left alone and no log
    // appears.
    EXPECT_EQ(listing(dir.path()), (std::map<std::string, uintmax_t>{{"in.ppm", 14}})) << transform;
  }
}

// ---------------------------------------------------------------- successful runs

TEST(CliE2E, RctOnePixelExactOutput) {
  TempDir dir;
  write_file(dir / "in.ppm", make_ppm(1, 1, 255, {200, 100, 50}));
  // In mode 0 no filters are searched for, so -1000 shows up only in the settings line and in the
  // log.
  const RunResult r = run_binary(lumasift_bin(), args("1", "in.ppm", "0", "-1000"), dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Spelled out in full instead of built by mode0_stdout, so this test does not depend on the
  // helpers the other tests share.
  EXPECT_EQ(r.out,
            "\n"
            "TRANSF_TYPE:1 (RCT), RDLS_MODE:0, ITERATIONS:-1000\n"
            "DENOISE_PARAMS[0]={0, 0, 0}\n"
            "DENOISE_PARAMS[1]={1, 1, 1}\n"
            "DENOISE_PARAMS[2]={1, 1, 4}\n"
            "DENOISE_PARAMS[3]={1, 1, 16}\n"
            "DENOISE_PARAMS[4]={1, 1, 64}\n"
            "DENOISE_PARAMS[5]={1, 1, 256}\n"
            "DENOISE_PARAMS[6]={5, 0, 0}\n"
            "\n"
            "component: 1 \n"
            "component: 3 \n"
            "component: 2 \n"
            "component: 2 \n"
            "component: 3 \n"
            "component: 1 \n"
            "Transform reversibility check ok.\n"
            " --------- DONE ---------\n");
  EXPECT_EQ(read_file(dir / "a.pgm"), std::string("P5\n1 1\n511\n\x01\x64", 13));    // Cv 100 + 256
  EXPECT_EQ(read_file(dir / "b.pgm"), std::string("P5\n1 1\n255\n\x70", 12));        // Y 112
  // The explicit length keeps the zero high byte, at which a plain literal would end: 11 header
  // bytes plus 2 for the sample 206.
  EXPECT_EQ(read_file(dir / "c.pgm"), std::string("P5\n1 1\n511\n\x00\xCE", 13));    // Cu -50 + 256
  EXPECT_EQ(read_file(dir / "log.txt"), "in.ppm\t1\t0\t-1000\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\n");
}

TEST(CliE2E, EveryTransformOnFixturesIsByteExact) {
  struct Fixture {
    int width, height, maxval;
    std::vector<int> transforms;
  };
  // Transforms that add a bit need input of at most 15 bits, so 32767 is the deepest image that
  // goes through all five, and 65535 is used untransformed only. Maxval 1023 gives two-byte
  // samples on input as well as output.
  const Fixture fixtures[] = {
      {4, 3, 255, {0, 1, 2, 3, 5}},
      {3, 2, 1023, {0, 1, 2, 3, 5}},
      {1, 1, 1, {0, 1, 2, 3, 5}},    // one-bit samples
      {3, 1, 1, {0, 1, 2, 3, 5}},
      {1, 3, 32767, {0, 1, 2, 3, 5}},  // 16-bit outputs
      {2, 2, 65535, {0}},
      {2, 1, 200, {0, 2}},  // depth 8 whatever maxval says
  };
  uint32_t seed = 7;
  for (const Fixture& f : fixtures) {
    // A new seed for each row, while all transforms of that row share one image.
    const Image img = fixture(f.width, f.height, f.maxval, ++seed);
    for (int transform : f.transforms) {
      SCOPED_TRACE(std::to_string(f.width) + "x" + std::to_string(f.height) + " maxval " +
                   std::to_string(f.maxval) + " transform " + std::to_string(transform));
      TempDir dir;
      write_file(dir / "in.ppm", make_ppm(f.width, f.height, f.maxval, img.samples));
      // A nonzero iteration count must be echoed and logged without changing the components in
      // mode 0.
      const RunResult r = run_binary(lumasift_bin(), args(std::to_string(transform), "in.ppm", "0", "5"), dir.path());
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.out, mode0_stdout(transform, 5));
      const std::array<std::string, 3> expected = expected_components(img, transform);
      EXPECT_EQ(read_file(dir / "a.pgm"), expected[0]);
      EXPECT_EQ(read_file(dir / "b.pgm"), expected[1]);
      EXPECT_EQ(read_file(dir / "c.pgm"), expected[2]);
      EXPECT_EQ(read_file(dir / "log.txt"), log_line("in.ppm", transform, 0, 5));
    }
  }
}

TEST(CliE2E, SampleAboveMaxvalWithinDepthIsKept) {
  TempDir dir;
  // 250 exceeds maxval 200 but fits its 8 bits. It must come out unchanged, under a header that
  // says 255.
  write_file(dir / "in.ppm", make_ppm(1, 1, 200, {250, 0, 200}));
  const RunResult r = run_binary(lumasift_bin(), args("0"), dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "a.pgm"), "P5\n1 1\n255\n\xFA");
  EXPECT_EQ(read_file(dir / "c.pgm"), "P5\n1 1\n255\n\xC8");
}

TEST(CliE2E, OneByOneMaxvalOneImage) {
  TempDir dir;
  // One-bit samples still take a whole byte each. The length is given because a zero byte lies in
  // the middle: 9 header bytes and 3 samples.
  write_file(dir / "in.ppm", std::string("P6\n1 1\n1\n\x01\x00\x01", 12));
  const RunResult r = run_binary(lumasift_bin(), args("0"), dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "a.pgm"), std::string("P5\n1 1\n1\n\x01", 10));
  EXPECT_EQ(read_file(dir / "b.pgm"), std::string("P5\n1 1\n1\n\x00", 10));
  EXPECT_EQ(read_file(dir / "c.pgm"), std::string("P5\n1 1\n1\n\x01", 10));
}

TEST(CliE2E, LogLinesAccumulate) {
  TempDir dir;
  write_file(dir / "in.ppm", make_ppm(1, 1, 255, {9, 8, 7}));
  // The log exists beforehand, so a run that truncated it instead of appending would lose this
  // line.
  write_file(dir / "log.txt", "earlier\n");
  EXPECT_EQ(run_binary(lumasift_bin(), args("3"), dir.path()).status, 0);
  // "./in.ppm" names the same file in another spelling, and the log must keep the spelling it was
  // given.
  EXPECT_EQ(run_binary(lumasift_bin(), args("5", "./in.ppm", "0", "-3"), dir.path()).status, 0);
  EXPECT_EQ(read_file(dir / "log.txt"),
            "earlier\n" + log_line("in.ppm", 3, 0, 0) + log_line("./in.ppm", 5, 0, -3));
}

// ---------------------------------------------------------------- failures

struct FailureCase {
  const char* what;
  std::string transform;
  std::optional<std::string> input;  // nullopt: no input file
  // Without the prefix and line breaks, which error_text adds.
  std::string message;
  std::map<std::string, uintmax_t> files_after;  // besides in.ppm
  std::vector<std::string> outputs = kOutputs;
  // A non-empty value also marks the rows that write to /dev/full; they are skipped where that
  // device does not exist.
  std::string progress = "";  // standard output after the settings block
};

TEST(CliE2E, FailureTable) {
  // Components are written under temporary names and renamed only at the
  // end; the log is opened (created) where the components are.
  const std::map<std::string, uintmax_t> all_empty = {{"log.txt", 0}};
  // Any transform that expands a component would need 17 bits for this image.
  const std::string one_pixel_16 = make_ppm(1, 1, 65535, {1, 2, 3});
  const std::string rgb_pass =
      "component: 1 \ncomponent: 2 \ncomponent: 3 \ncomponent: 3 \ncomponent: 2 \ncomponent: 1 \n"
      "Transform reversibility check ok.\n";
  // Rows differ in how far a run gets. A missing input leaves no log, so the input is opened
  // first. The header-only 16-bit row must report the depth, not a read error. The
  // 2000000000-square image has 4 * 10^18 pixels, and its 12 * 10^18 samples exceed a signed
  // 64-bit count, yet it must end as a plain short read. The /dev/full rows fail only after the
  // reversibility check, and still must leave no component files.
  const std::vector<FailureCase> cases = {
      {"P5 input", "0", std::string("P5\n1 1\n255\n\x07", 12), "Bad input format - not PPM P6", all_empty},
      {"one trailing newline", "0", make_ppm(1, 1, 255, {1, 2, 3}) + "\n", "Error infile too long", all_empty},
      {"raster one byte short", "1", make_ppm(2, 1, 255, {1, 2, 3, 4, 5}), "Error reading val", all_empty},
      {"sample above the depth", "1", make_ppm(1, 1, 1, {1, 2, 0}), "Read val out of bpp", all_empty},
      {"width 0", "2", "P6\n0 1\n255\n", "Bad P?M header 6", all_empty},
      {"empty input", "2", "", "Bad P?M header 1", all_empty},
      {"2000000000 x 2000000000 with a few bytes", "0", "P6\n2000000000 2000000000\n255\nabcdef",
       "Error reading val", all_empty},
      {"16-bit input, RCT", "1", one_pixel_16, "Output component would exceed 16 bits per sample", all_empty},
      {"16-bit input, YCoCg-R", "2", one_pixel_16, "Output component would exceed 16 bits per sample", all_empty},
      {"16-bit input, RDgDb", "3", one_pixel_16, "Output component would exceed 16 bits per sample", all_empty},
      {"16-bit input, LDgEb", "5", one_pixel_16, "Output component would exceed 16 bits per sample", all_empty},
      {"16-bit refusal comes before the raster", "1", "P6\n1 1\n65535\n", "Output component would exceed 16 bits per sample",
       all_empty},
      {"missing input", "0", std::nullopt, "Cannot open input", {}},
      {"second output in a missing folder", "0", make_ppm(1, 1, 255, {1, 2, 3}), "Cannot open output",
       {}, {"a.pgm", "nowhere/b.pgm", "c.pgm", "log.txt"}},
      {"log is a folder", "0", make_ppm(1, 1, 255, {1, 2, 3}), "Cannot open output",
       {{"logdir", 0}}, {"a.pgm", "b.pgm", "c.pgm", "logdir"}},
      {"first component on a full disk", "0", make_ppm(1, 1, 255, {1, 2, 3}), "Error writting val",
       {{"log.txt", 0}}, {"/dev/full", "b.pgm", "c.pgm", "log.txt"}, rgb_pass},
      {"log on a full disk", "0", make_ppm(1, 1, 255, {1, 2, 3}), "Error writting log",
       {}, {"a.pgm", "b.pgm", "c.pgm", "/dev/full"}, rgb_pass},
  };
  const std::map<int, std::string> names = {{0, "RGB"}, {1, "RCT"}, {2, "YCoCg-R"}, {3, "RDgDb"}, {5, "LDgEb"}};
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.progress.empty() && !fs::exists("/dev/full")) continue;
    TempDir dir;
    std::map<std::string, uintmax_t> expected_files = c.files_after;
    if (c.input) {
      write_file(dir / "in.ppm", *c.input);
      // The input has to survive the failed run at its full size; a row without input expects no
      // such entry.
      expected_files["in.ppm"] = c.input->size();
    }
    // Made before the run, so that the log's path is already taken by a folder when the tool tries
    // to open it.
    if (c.outputs.back() == "logdir") fs::create_directory(dir / "logdir");
    std::vector<std::string> a = {c.transform, "0", "0", "in.ppm"};
    a.insert(a.end(), c.outputs.begin(), c.outputs.end());
    const RunResult r = run_binary(lumasift_bin(), a, dir.path());
    EXPECT_EQ(r.status, 255);
    // The settings block is expected in all rows, even for a missing input; only the full-disk
    // rows add the pass lines.
    EXPECT_EQ(r.out, settings_block(std::stoi(c.transform), names.at(std::stoi(c.transform)), 0, 0) + c.progress);
    EXPECT_EQ(r.err, error_text(c.message));
    // Comparing the whole listing also catches temporary files left behind under names this test
    // does not know.
    EXPECT_EQ(listing(dir.path()), expected_files);
  }
}

// ---------------------------------------------------------------- real images

// Runs every transform on a real photo and checks the components byte for
// byte; 16-bit photos can only be written untransformed.
void check_real_image(const fs::path& path) {
  SCOPED_TRACE(path.string());
  const std::optional<Image> img = parse_pnm(read_file(path));
  // The check for a value comes first, so channels is not read from an empty result. A failed
  // ASSERT leaves only this function, and the caller goes on with its next photo.
  ASSERT_TRUE(img.has_value() && img->channels == 3) << "unexpected header form";
  const int bpp = bit_depth(img->maxval);
  for (const auto& [transform, info] : kTransforms) {
    SCOPED_TRACE(info.name);
    TempDir dir;
    // Only the input is given by the photo's path; the outputs keep their relative names, so
    // nothing is written beside the photo.
    const RunResult r = run_binary(lumasift_bin(), args(std::to_string(transform), path.string()), dir.path());
    // The widest component decides: 15-bit photos reach exactly 16 and pass, 16-bit ones reach 17
    // unless the transform is 0, which expands nothing.
    const bool too_wide = bpp + *std::max_element(info.expansion.begin(), info.expansion.end()) > 16;
    if (too_wide) {
      EXPECT_EQ(r.status, 255);
      EXPECT_EQ(r.err, error_text("Output component would exceed 16 bits per sample"));
      // A refused photo must not leave even the first component.
      EXPECT_FALSE(fs::exists(dir / "a.pgm"));
      continue;
    }
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, mode0_stdout(transform, 0));
    const std::array<std::string, 3> expected = expected_components(*img, transform);
    const char* files[] = {"a.pgm", "b.pgm", "c.pgm"};
    for (int k = 0; k < 3; ++k) {
      const std::string actual = read_file(dir / files[k]);
      // Output depth per component as the transform table gives it.
      const std::string header = "P5\n" + std::to_string(img->width) + " " + std::to_string(img->height) + "\n" +
                                 std::to_string((1 << (bpp + info.expansion[k])) - 1) + "\n";
      // Checked apart from the samples, so a wrong size or depth can be told from wrong pixel
      // values. A file shorter than the header compares as unequal.
      EXPECT_EQ(actual.compare(0, header.size(), header), 0) << files[k];
      // A bare truth check keeps a mismatch from printing two whole binary images into the test
      // output.
      EXPECT_TRUE(actual == expected[k]) << files[k] << " differs from the expected component";
    }
  }
}

TEST(CliE2E, BundledSampleEveryTransform) { check_real_image(sample_image()); }

// Returns the reason to skip, or an empty string when photos are there. The folder is checked
// first, so it is searched only once it is known to exist.
std::string no_ppm_photos() {
  const std::string missing = photo_folder_missing();
  if (!missing.empty()) return missing;
  return folder_photos().empty() ? "no binary PPM photos in " + shared_images_dir().string() : "";
}

// Every binary PPM of the photo folder, whatever its name, depth or header comments.
TEST_NEEDING(CliE2E, SharedImagesEveryTransform, no_ppm_photos()) {
  for (const Photo& p : folder_photos()) check_real_image(p.path);
}

}  // namespace
}  // namespace lumasift::test
