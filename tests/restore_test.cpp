// lumasift_restore: lumasift followed by lumasift_restore gives back the
// input raster, also through a real lossless codec; every malformed log
// line or component ends with its message, status 255 and no output file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "lumasift/lumasift.h"
#include "lumasift/pnm.h"
#include "test_support.h"

namespace lumasift::test {
namespace {

namespace fs = std::filesystem;

// Runs the two tools as separate programs in a temporary directory and compares files, exit status
// and printed text. In a round trip forward() leaves three components and a log line, restore()
// reads them, and expect_same_image() holds the result against the input. The error cases skip the
// forward run: log_line() and make_pgm() build a log and components by hand, so that a single
// detail can be made wrong. Each forward run adds a line to the log but overwrites the components,
// so a log line has to be used with the components of its own run. Snapshots from files_in() taken
// before and after a failing run show that nothing was left behind.
std::string restore_bin() { return LUMASIFT_RESTORE_BIN; }

// A textured RGB image: one smooth pattern with independent noise per
// channel, so that the searches find filters worth using.
std::string synthetic_ppm(int width, int height, int maxval) { return noise_ppm(width, height, maxval, {1, 2, 3}); }

// A log line as lumasift writes it (without the line feed).
std::string log_line(int T, int mode, int iterations, int packed, const std::vector<int>& filters,
                     const std::string& path = "img.ppm") {
  // Five fields come before the filters, so the usual nine filters make the 14 fields that a log
  // line needs; passing eight gives the 13-field error case. Nothing is checked here, which lets
  // the error cases write values the tool would refuse.
  std::string s = path + "\t" + std::to_string(T) + "\t" + std::to_string(mode) + "\t" + std::to_string(iterations) +
                  "\t" + std::to_string(packed);
  for (int f : filters) s += "\t" + std::to_string(f);
  return s;
}
// Three steps with three components each, stored step after step: the filter of step s and
// component c is at 3 * (s - 1) + (c - 1), so step 2 component 1 is at index 3.
const std::vector<int> kNoFilters(9, 0);

// The raster is kept as raw bytes, so samples of two bytes are compared without being decoded and
// a wrong byte order would show.
struct PnmFile {
  PnmHeader header;
  std::string raster;
};

// The header is read through PnmReader and the rest straight from the same FILE, so the header has
// to come first: it leaves the position at the first raster byte.
PnmFile read_pnm(const fs::path& path) {
  PnmFile p;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  EXPECT_NE(f, nullptr) << path;
  // EXPECT_NE records the failure but carries on, and the fatal ASSERT form cannot be used in a
  // function that returns a value. Hence the explicit return, which hands back an empty PnmFile.
  if (f == nullptr) return p;
  PnmReader reader(f);
  p.header = reader.header();
  for (int ch = std::getc(f); ch != EOF; ch = std::getc(f)) p.raster.push_back(static_cast<char>(ch));
  std::fclose(f);
  return p;
}

// The restored image holds the input's raster; the header differs at most in
// maxval, which becomes 2^bpp - 1.
void expect_same_image(const fs::path& input, const fs::path& restored) {
  const PnmFile in = read_pnm(input);
  const PnmFile out = read_pnm(restored);
  EXPECT_EQ(out.header.magic, '6');
  EXPECT_EQ(out.header.width, in.header.width);
  EXPECT_EQ(out.header.height, in.header.height);
  // A maxval of 4000 needs 12 bits, so the restored header must say 4095; for 255 it stays 255.
  EXPECT_EQ(out.header.maxval, (1 << sample_bits(in.header.maxval)) - 1);
  // Compared inside EXPECT_TRUE and not with EXPECT_EQ, so that a failure prints a short message
  // and not two whole rasters.
  EXPECT_TRUE(out.raster == in.raster) << "restored raster differs from " << input;
  // Byte for byte where the input's header has the form the tool writes (no comment).
  const std::string plain = "P6\n" + std::to_string(in.header.width) + " " + std::to_string(in.header.height) + "\n" +
                            std::to_string(in.header.maxval) + "\n";
  // Whole files can only be equal if the maxval was kept and the input's header has the plain
  // form. An input with maxval 4000 is therefore judged by its raster and header fields alone.
  if (in.header.maxval == out.header.maxval && read_file(input).compare(0, plain.size(), plain) == 0) {
    EXPECT_TRUE(read_file(input) == read_file(restored));
  }
}

// lumasift T mode 1 on `image` into c1..c3.pgm and log.txt in `dir`.
void forward(const fs::path& dir, int T, int mode, const fs::path& image) {
  // ITERATIONS is fixed at 1. The output names are fixed as well, so a second call in the same
  // directory replaces c1 to c3.
  const RunResult r = run_binary(lumasift_bin(),
                                 {std::to_string(T), std::to_string(mode), "1", image.string(), "c1.pgm", "c2.pgm",
                                  "c3.pgm", "log.txt"},
                                 dir);
  // A fatal assertion leaves only this helper. The calling test goes on, and its own check of the
  // restore status then fails too.
  ASSERT_EQ(r.status, 0) << r.err;
}

RunResult restore(const fs::path& dir, const std::vector<std::string>& args) {
  return run_binary(restore_bin(), args, dir);
}

// Holds names only, without descending into folders. A file overwritten in place would go unseen,
// so tests that care about that also compare its content.
std::set<std::string> files_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// ---------------------------------------------------------------------------
// Round trips: every transform and RDLS_MODE, on synthetic images always and
// on the shared photos when they are there.

constexpr int kTransforms[] = {0, 1, 2, 3, 5};
// Mode 0 runs without RDLS; the others use the same measure over all pixels, a random subset and
// fields. The synthetic images are smaller than 200 x 200, so there 103 and 203 measure without a
// subset, and it takes a larger photo to exercise one.
constexpr int kModes[] = {0, 3, 103, 203};

using RoundTripCase = std::tuple<std::string, int, int>;  // image, TRANSF_TYPE, RDLS_MODE

// The photo that a round trip's image name stands for.
const PhotoNeed& photo_need(const std::string& image) {
  // Looked up by the name in the PhotoNeed, the same name that round_trip_cases() puts into the
  // case, so the two cannot drift apart.
  for (const PhotoNeed* need : {&kSmallPhoto8, &kLargePhoto8, &kSmallPhoto16}) {
    if (image == need->name) return *need;
  }
  // The synthetic images have no PhotoNeed and would end up here, so callers have to sort them out
  // first.
  throw std::invalid_argument("no photo kind " + image);
}

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Synthetic images are written into the test's own directory, while a photo is read from where
// find_photo() finds it. A photo that is not there skips the case instead of failing it.
TEST_P(RoundTrip, RestoresTheInputRaster) {
  const auto& [image, T, mode] = GetParam();
  TempDir dir;
  fs::path input;
  if (image == "synthetic8") {
    input = dir / "in.ppm";
    write_file(input, synthetic_ppm(24, 20, 255));
  } else if (image == "synthetic12") {
    input = dir / "in.ppm";
    write_file(input, synthetic_ppm(17, 13, 4000));  // maxval not 2^12 - 1
  } else {
    const PhotoNeed& need = photo_need(image);
    const std::string missing = photo_missing(need);
    if (!missing.empty()) GTEST_SKIP() << missing;
    // The result is dereferenced without a check, which relies on photo_missing() having returned
    // an empty reason just above.
    input = *find_photo(need);
  }
  forward(dir.path(), T, mode, input);
  const RunResult r = restore(dir.path(), {"log.txt", "c1.pgm", "c2.pgm", "c3.pgm", "out.ppm"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  expect_same_image(input, dir / "out.ppm");
}

// Four images with five transforms and four modes make 80 cases, and the 16-bit photo adds four
// more with transform 0, 84 in all.
std::vector<RoundTripCase> round_trip_cases() {
  std::vector<RoundTripCase> cases;
  for (const char* image : {"synthetic8", "synthetic12", kSmallPhoto8.name, kLargePhoto8.name}) {
    for (int T : kTransforms) {
      for (int mode : kModes) cases.emplace_back(image, T, mode);
    }
  }
  // Every other transform widens a 16-bit component beyond 16 bits.
  for (int mode : kModes) cases.emplace_back(kSmallPhoto16.name, 0, mode);
  return cases;
}

// Builds names such as synthetic8_T1_M3, followed by what skip_tag() makes of the reason.
// GoogleTest needs each name to be unique within the suite, and image, transform and mode together
// ensure that. The prefix test must come before photo_need(), which throws for a synthetic image.
std::string round_trip_name(const ::testing::TestParamInfo<RoundTripCase>& info) {
  const std::string image = std::get<0>(info.param);
  const std::string missing = image.rfind("synthetic", 0) == 0 ? "" : photo_missing(photo_need(image));
  return image + "_T" + std::to_string(std::get<1>(info.param)) + "_M" + std::to_string(std::get<2>(info.param)) +
         skip_tag(missing);
}

INSTANTIATE_TEST_SUITE_P(Restore, RoundTrip, ::testing::ValuesIn(round_trip_cases()), round_trip_name);

// The synthetic round trips above only prove something about filters and
// extra bits if the searches use them there.
TEST(Restore, SyntheticRunsExerciseFiltersAndExtraBits) {
  TempDir dir;
  write_file(dir / "in.ppm", synthetic_ppm(24, 20, 255));
  // All three runs write to the same log, so the loop below sees one line for each transform. The
  // components are overwritten each time and not looked at.
  for (int T : {1, 2, 5}) forward(dir.path(), T, 3, dir / "in.ppm");
  std::istringstream log(read_file(dir / "log.txt"));
  bool filters = false;
  bool extra = false;
  for (std::string line; std::getline(log, line);) {
    const LogRecord parsed = parse_log_line(line);
    // The flags gather over all lines: it is enough that one of the runs took extra bits and that
    // one, perhaps another, chose a filter.
    extra = extra || parsed.packed_extra_bits() > 0;
    for (const auto& step : parsed.filters) {
      // Values 0 and 6 do not count as smoothing, so a log that holds only these two fails the
      // test.
      for (const int32_t f : step) filters = filters || (f != 0 && f != 6);
    }
  }
  EXPECT_TRUE(filters) << "no smoothing filter chosen:\n" << read_file(dir / "log.txt");
  EXPECT_TRUE(extra) << "no component took extra bits:\n" << read_file(dir / "log.txt");
}

TEST(Restore, PrintsTheSummaryAndTheLineArgumentPicksAnEarlierRun) {
  TempDir dir;
  write_file(dir / "in.ppm", synthetic_ppm(6, 5, 255));
  forward(dir.path(), 1, 0, dir / "in.ppm");
  fs::rename(dir / "c1.pgm", dir / "a1.pgm");
  fs::rename(dir / "c2.pgm", dir / "a2.pgm");
  fs::rename(dir / "c3.pgm", dir / "a3.pgm");
  forward(dir.path(), 2, 3, dir / "in.ppm");  // line 2, for c1..c3

  const RunResult r = restore(dir.path(), {"log.txt", "a1.pgm", "a2.pgm", "a3.pgm", "out.ppm", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The whole standard output is compared, including the space at the end of each component line,
  // so any change to the summary has to be made here too.
  EXPECT_EQ(r.out,
            "\nTRANSF_TYPE:1 (RCT), RDLS_MODE:0, ITERATIONS:1\n"
            "extra bits: 0 0 0\n"
            "filters of step 1: 0 0 0\n"
            "filters of step 2: 0 0 0\n"
            "filters of step 3: 0 0 0\n"
            "\n"
            "component: 2 \n"
            "component: 3 \n"
            "component: 1 \n"
            "restored 6x5, 8 bits per sample: out.ppm\n"
            " --------- DONE ---------\n");
  expect_same_image(dir / "in.ppm", dir / "out.ppm");

  // Without LINE the last line goes with the last run's components.
  const RunResult last = restore(dir.path(), {"log.txt", "c1.pgm", "c2.pgm", "c3.pgm", "last.ppm"});
  ASSERT_EQ(last.status, 0) << last.err;
  expect_same_image(dir / "in.ppm", dir / "last.ppm");
}

TEST(Restore, ParsesTheLogLine) {
  // YCoCg-R may give component 2 two extra bits and component 3 one.
  const std::string line = log_line(2, 3, -1000, 9, {0, 0, 0, 3, 0, 0, 0, 0, 5}, "my photo.ppm");
  const LogRecord log = parse_log_line(line);
  EXPECT_EQ(log.input_path, "my photo.ppm");
  EXPECT_EQ(log.transform, 2);
  EXPECT_EQ(log.rdls_mode, 3);
  EXPECT_EQ(log.iterations, -1000);
  // Each component has two bits in the packed number, component 1 in the highest place: 9 = 0 * 16
  // + 2 * 4 + 1, which gives 0, 2 and 1 extra bits.
  EXPECT_EQ(log.extra_bits, (std::array<int32_t, 3>{0, 2, 1}));
  // Indexed by step and then component, both from zero. The fourth filter of the line, 3, is
  // therefore at [1][0], and the ninth, 5, at [2][2].
  EXPECT_EQ(log.filters[1][0], 3);
  EXPECT_EQ(log.filters[2][2], 5);
  // Formatting gives the line back.
  EXPECT_EQ(format_log_line(log), line);
  // RDLS_MODE 0 ran without RDLS expansion: no extra bits.
  EXPECT_EQ(fatal_message([] { (void)parse_log_line(log_line(2, 0, 0, 4, kNoFilters)); }),
            "Log line: component 2 cannot take 1 extra bits with YCoCg-R and RDLS_MODE 0");
}

// ---------------------------------------------------------------------------
// A real lossless codec between lumasift and lumasift_restore.

TEST_NEEDING(Restore, RoundTripThroughJpeg2000Lossless,
             program_missing("opj_compress", "libopenjp2-tools") + program_missing("opj_decompress", "libopenjp2-tools")) {
  const std::string enc = find_program("opj_compress");
  const std::string dec = find_program("opj_decompress");
  // Components of 9 and 10 bits with extra-bit offsets, and of up to 15 bits.
  for (const auto& [maxval, T, mode] : {std::tuple{255, 2, 3}, std::tuple{4000, 5, 3}}) {
    SCOPED_TRACE("maxval " + std::to_string(maxval) + ", transform " + std::to_string(T));
    TempDir dir;
    write_file(dir / "in.ppm", synthetic_ppm(64, 48, maxval));  // big enough for the codec's defaults
    forward(dir.path(), T, mode, dir / "in.ppm");
    for (const char* c : {"c1", "c2", "c3"}) {
      const std::string name = c;
      ASSERT_EQ(run_binary(enc, {"-i", name + ".pgm", "-o", name + ".j2k"}, dir.path()).status, 0);
      // The component is removed before decoding, so that restore can only read what the decoder
      // wrote. Otherwise a decoder that wrote nothing would go unnoticed and the original file
      // would pass the test.
      fs::remove(dir / (name + ".pgm"));
      ASSERT_EQ(run_binary(dec, {"-i", name + ".j2k", "-o", name + ".pgm"}, dir.path()).status, 0);
    }
    const RunResult r = restore(dir.path(), {"log.txt", "c1.pgm", "c2.pgm", "c3.pgm", "out.ppm"});
    ASSERT_EQ(r.status, 0) << r.err;
    expect_same_image(dir / "in.ppm", dir / "out.ppm");
  }
}

// ---------------------------------------------------------------------------
// Errors: the message, status 255, and nothing left behind.

struct ErrorCase {
  // Goes into SCOPED_TRACE, so a failure names its row.
  const char* name;
  std::string log;                          // content of log.txt
  std::map<std::string, std::string> files;  // further files in the directory
  std::vector<std::string> args;            // empty: log.txt c1.pgm c2.pgm c3.pgm out.ppm
  // Only the text of the error itself; the test adds the tool's prefix and the final line feed.
  std::string message;
};

// The rows start from a log line and three components that fit together, or from small sets of
// their own, and spoil what the row's name says. A new row should have only one thing wrong, since
// the run ends with the first error it meets and the expected message would otherwise depend on
// the order of the checks.
std::vector<ErrorCase> error_cases() {
  const std::string g8 = make_pgm(2, 1, 255, {10, 20});
  // Samples of 300 and 310 need the ninth bit, so this file is valid only with its maxval of 511.
  const std::string g9 = make_pgm(2, 1, 511, {300, 310});
  const std::map<std::string, std::string> rgb = {{"c1.pgm", g8}, {"c2.pgm", g8}, {"c3.pgm", g8}};
  const std::string rgb_log = log_line(0, 0, 0, 0, kNoFilters) + "\n";
  // Takes the map by value, so each row changes a copy and rgb stays intact for the rows after it.
  auto with = [](std::map<std::string, std::string> files, const std::string& name, const std::string& content) {
    files[name] = content;
    return files;
  };
  // In packed, 4 is one extra bit for component 2 and 16 one for component 1. Three components
  // with two bits each end at 63, which makes 64 the first value out of range.
  auto rct = [](int mode, int packed, const std::vector<int>& filters) {
    return log_line(1, mode, 1, packed, filters) + "\n";
  };
  // The depth rows follow from undoing the widening. RCT makes components 1 and 3 one bit wider
  // than the input, so three 8-bit files point back to 7, 8 and 7 bits. In the row without bits
  // left, each file has 1 bit; components 1 and 3 lose it to RCT and component 2 to its extra bit,
  // so all three agree on an input of 0 bits.
  return {
      // The log and its line.
      {"missing log", "", rgb, {"nolog.txt", "c1.pgm", "c2.pgm", "c3.pgm", "out.ppm"},
       "Cannot open log 'nolog.txt': No such file or directory"},
      {"empty log", "", rgb, {}, "Log is empty"},
      {"no such line", rgb_log, rgb, {"log.txt", "c1.pgm", "c2.pgm", "c3.pgm", "out.ppm", "2"}, "Log has no line 2"},
      {"13 fields", log_line(0, 0, 0, 0, std::vector<int>(8, 0)) + "\n", rgb, {},
       "Log line has 13 fields, expected at least 14"},
      {"no tab", "img.ppm\n", rgb, {}, "Log line has 1 fields, expected at least 14"},
      {"only blank lines", "\n\r\n\n", rgb, {}, "Log is empty"},
      {"blank line asked for", rgb_log + "\n", rgb, {"log.txt", "c1.pgm", "c2.pgm", "c3.pgm", "out.ppm", "2"},
       "Log line has 1 fields, expected at least 14"},
      {"letters", "img\t0\tthree\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\n", rgb, {}, "Log line: RDLS_MODE is not a number"},
      {"empty field", "img\t0\t0\t0\t0\t0\t0\t0\t0\t0\t\t0\t0\t0\n", rgb, {},
       "Log line: filter of step 2 component 3 is not a number"},
      {"trailing text", "img\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0x\n", rgb, {},
       "Log line: filter of step 3 component 3 is not a number"},
      {"beyond 32 bits", "img\t0\t0\t4294967296\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\n", rgb, {},
       "Log line: ITERATIONS is not a number"},
      {"transform 4", log_line(4, 0, 0, 0, kNoFilters) + "\n", rgb, {}, "Log line: bad TRANSF_TYPE 4"},
      {"RDLS_MODE 7", log_line(0, 7, 1, 0, kNoFilters) + "\n", rgb, {},
       "Log line: bad RDLS_MODE 7: 0, 1 to 3, 101 to 103, 201 to 203 or 1000 expected"},
      {"RDLS_MODE -1", log_line(0, -1, 1, 0, kNoFilters) + "\n", rgb, {},
       "Log line: bad RDLS_MODE -1: 0, 1 to 3, 101 to 103, 201 to 203 or 1000 expected"},
      {"RDLS_MODE 104", log_line(0, 104, 1, 0, kNoFilters) + "\n", rgb, {},
       "Log line: bad RDLS_MODE 104: 0, 1 to 3, 101 to 103, 201 to 203 or 1000 expected"},
      {"RDLS_MODE 300", log_line(0, 300, 1, 0, kNoFilters) + "\n", rgb, {},
       "Log line: bad RDLS_MODE 300: 0, 1 to 3, 101 to 103, 201 to 203 or 1000 expected"},
      {"RDLS_MODE 1001", log_line(0, 1001, 1, 0, kNoFilters) + "\n", rgb, {},
       "Log line: bad RDLS_MODE 1001: 0, 1 to 3, 101 to 103, 201 to 203 or 1000 expected"},
      {"packed 64", rct(3, 64, kNoFilters), rgb, {}, "Log line: bad packed extra bits 64"},
      {"extra bit on RCT's Cv", rct(3, 16, kNoFilters), rgb, {},
       "Log line: component 1 cannot take 1 extra bits with RCT and RDLS_MODE 3"},
      {"extra bits without RDLS", rct(0, 4, kNoFilters), rgb, {},
       "Log line: component 2 cannot take 1 extra bits with RCT and RDLS_MODE 0"},
      {"filter 7", rct(3, 0, {0, 7, 0, 0, 0, 0, 0, 0, 0}), rgb, {},
       "Log line: filter 7 at step 1 component 2 is outside 0 to 6"},
      {"filter -1", rct(3, 0, {0, 0, 0, 0, 0, 0, -1, 0, 0}), rgb, {},
       "Log line: filter -1 at step 3 component 1 is outside 0 to 6"},
      {"filter without RDLS", rct(0, 0, {0, 1, 0, 0, 0, 0, 0, 0, 0}), rgb, {},
       "Log line: filter at step 1 component 2 with RDLS_MODE 0"},
      {"filter at the replaced component", rct(3, 0, {1, 0, 0, 0, 0, 0, 0, 0, 0}), rgb, {},
       "Log line: filter at step 1 component 1, which that step replaces"},
      {"filter at a component not read", rct(3, 0, {0, 0, 2, 0, 0, 0, 0, 0, 0}), rgb, {},
       "Log line: filter at step 1 component 3, which that step does not read"},
      {"filter on RGB", log_line(0, 3, 1, 0, {0, 0, 0, 0, 0, 1, 0, 0, 0}) + "\n", rgb, {},
       "Log line: filter at step 2 component 3, which that step does not read"},
      // The component files.
      {"missing component", rgb_log, rgb, {"log.txt", "c1.pgm", "nope.pgm", "c3.pgm", "out.ppm"},
       "Cannot open component 2 'nope.pgm': No such file or directory"},
      {"output directory missing", rgb_log, rgb, {"log.txt", "c1.pgm", "c2.pgm", "c3.pgm", "no/out.ppm"},
       "Cannot open output"},
      {"PPM as component", rgb_log, with(rgb, "c3.pgm", make_ppm(2, 1, 255, {1, 2, 3, 4, 5, 6})), {},
       "Bad component format - not PGM P5"},
      {"bad header", rgb_log, with(rgb, "c1.pgm", "P5\n2 1\n"), {}, "Bad P?M header 4"},
      {"sample above maxval", rgb_log, with(rgb, "c2.pgm", make_pgm(2, 1, 200, {10, 201})), {},
       "Read val above maxval"},
      {"16-bit sample above maxval", rgb_log, with(rgb, "c2.pgm", make_pgm(2, 1, 511, {512, 0})), {},
       "Read val above maxval"},
      {"short raster", rgb_log, with(rgb, "c1.pgm", make_pgm(2, 1, 511, {300, 310}).substr(0, 14)), {},
       "Error reading val"},
      {"header claims a huge raster", rgb_log, with(rgb, "c1.pgm", "P5\n60000 60000\n65535\n\x01\x02"), {},
       "Error reading val"},
      {"trailing byte", rgb_log, with(rgb, "c3.pgm", g8 + "\n"), {}, "Error component file too long"},
      {"sizes differ", rgb_log, with(rgb, "c3.pgm", make_pgm(1, 2, 255, {10, 20})), {}, "Components differ in size"},
      {"maxval not 2^depth - 1", rgb_log, with(rgb, "c1.pgm", make_pgm(2, 1, 200, {10, 20})), {},
       "Component 1: maxval 200 is not 2^depth - 1"},
      {"depths differ", rgb_log, with(rgb, "c2.pgm", g9), {},
       "Inconsistent component depths: they give input depths of 8, 9 and 8 bits"},
      {"RCT expects Y one bit narrower", rct(0, 0, kNoFilters), rgb, {},
       "Inconsistent component depths: they give input depths of 7, 8 and 7 bits"},
      {"no bits left", rct(3, 4, kNoFilters),
       {{"c1.pgm", make_pgm(1, 1, 1, {1})}, {"c2.pgm", make_pgm(1, 1, 1, {1})}, {"c3.pgm", make_pgm(1, 1, 1, {1})}}, {},
       "Inconsistent component depths: they give an input depth of 0 bits"},
      // Y written with an extra bit (offset 128) that values 0 to 255 never need.
      {"extra bit not needed", rct(3, 4, kNoFilters),
       {{"c1.pgm", g9}, {"c2.pgm", make_pgm(2, 1, 511, {128, 383})}, {"c3.pgm", g9}}, {},
       "Component 2 fits fewer extra bits than the log line records"},
      // Cv -255, Y 0, Cu 255: G = 0, R = -255.
      {"restored sample out of range", rct(0, 0, kNoFilters),
       {{"c1.pgm", make_pgm(1, 1, 511, {1})},
        {"c2.pgm", make_pgm(1, 1, 255, {0})},
        {"c3.pgm", make_pgm(1, 1, 511, {511})}},
       {}, "Restored sample outside 0 to 255: the components do not match the log line"},
  };
}

// LINE is checked with the arguments: status 2 before the log is read.
TEST(Restore, LineIsAWholeNumberFromOne) {
  // The directory stays empty on purpose. Without a log, a tool that opened its files first would
  // report that instead, so getting the LINE message proves the order.
  TempDir dir;
  // These cover the value just below the range, trailing text, a negative number, one too large
  // for 32 bits, and a plus sign, which is refused although +1 would be a valid value.
  for (const char* line : {"0", "1st", "-1", "99999999999", "+1"}) {
    const RunResult r = restore(dir.path(), {"log.txt", "c1.pgm", "c2.pgm", "c3.pgm", "out.ppm", line});
    EXPECT_EQ(r.status, 2) << line;
    EXPECT_EQ(r.err, std::string("\nlumasift_restore ERROR: LINE \"") + line +
                         "\" is not a line number: a whole number from 1 expected (lumasift_restore --help shows the "
                         "usage)\n");
  }
  EXPECT_TRUE(files_in(dir.path()).empty());
}

TEST(Restore, ErrorsEndWithTheirMessageAndLeaveNoOutput) {
  for (const ErrorCase& c : error_cases()) {
    SCOPED_TRACE(c.name);
    // Each case gets a new directory, so that files of one row cannot hide an error in the next.
    TempDir dir;
    // Written for each row, even the one about a missing log, which gets its error by naming
    // another file in its arguments.
    write_file(dir / "log.txt", c.log);
    for (const auto& [name, content] : c.files) write_file(dir / name, content);
    // Taken after the row's files are written and before the run, so any difference later is the
    // tool's doing.
    const std::set<std::string> before = files_in(dir.path());
    const std::vector<std::string> args =
        c.args.empty() ? std::vector<std::string>{"log.txt", "c1.pgm", "c2.pgm", "c3.pgm", "out.ppm"} : c.args;
    const RunResult r = restore(dir.path(), args);
    // A failed run ends with 255, while a bad argument such as LINE ends with 2.
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "\nlumasift_restore ERROR: " + c.message + "\n");
    EXPECT_EQ(files_in(dir.path()), before);  // no out.ppm, no temporary
  }
}

TEST(Restore, FailedRunKeepsAnEarlierOutputAndRemovesItsTemporary) {
  TempDir dir;
  write_file(dir / "in.ppm", synthetic_ppm(6, 5, 255));
  forward(dir.path(), 3, 0, dir / "in.ppm");
  // The content is not an image, so it could not be mistaken for a restored result: if it is still
  // there afterwards, the failed run did not touch the file.
  write_file(dir / "out.ppm", "earlier");
  // Twenty bytes cannot hold the 30 samples of a 6 x 5 image at two bytes each, as this 9-bit
  // component needs, so reading breaks off within the raster.
  write_file(dir / "short.pgm", read_file(dir / "c2.pgm").substr(0, 20));
  const std::set<std::string> before = files_in(dir.path());

  RunResult r = restore(dir.path(), {"log.txt", "c1.pgm", "short.pgm", "c3.pgm", "out.ppm"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "\nlumasift_restore ERROR: Error reading val\n");
  EXPECT_EQ(read_file(dir / "out.ppm"), "earlier");
  EXPECT_EQ(files_in(dir.path()), before);

  // A directory, or a file the run reads, is refused as the output.
  fs::create_directory(dir / "taken.ppm");
  // A new snapshot is needed because the folder just created is not in the earlier one.
  const std::set<std::string> with_folder = files_in(dir.path());
  // Kept because a snapshot of names would not reveal that c2.pgm had been overwritten with the
  // output.
  const std::string c2 = read_file(dir / "c2.pgm");
  // The log is given as ./log.txt while the input argument says log.txt, so comparing the two
  // paths as text would not be enough to refuse it.
  const std::pair<const char*, const char*> refusals[] = {
      {"taken.ppm", "Cannot open output"},
      {"c2.pgm", "Output is the same file as the input"},
      {"./log.txt", "Output is the same file as the input"},
  };
  for (const auto& [output, message] : refusals) {
    r = restore(dir.path(), {"log.txt", "c1.pgm", "c2.pgm", "c3.pgm", output});
    EXPECT_EQ(r.status, 255) << output;
    EXPECT_EQ(r.err, std::string("\nlumasift_restore ERROR: ") + message + "\n");
    EXPECT_EQ(files_in(dir.path()), with_folder);
  }
  EXPECT_EQ(read_file(dir / "c2.pgm"), c2);
}

}  // namespace
}  // namespace lumasift::test
