// Whole runs of the tool with filter searches: the order of the progress
// lines, the errors of bad modes, runs on the shared photos checked against
// their own components and log, and the fast tool against the reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "estimate/estimator.h"
#include "lumasift/codecs.h"
#include "search/search.h"
#include "test_support.h"
#include "transform/color_transform.h"
#include "transform/transform_planes.h"

namespace lumasift::test {
namespace {

namespace fs = std::filesystem;

// One run of a built tool in `dir`: what it printed, the three components
// and the log it left (the log is removed before the run).
struct ToolRun {
  RunResult result;
  std::string components[3];
  std::string log;
};

ToolRun run_tool(const std::string& binary, int transform, int mode, int iterations, const fs::path& input,
                 const fs::path& dir) {
  fs::create_directories(dir);
  fs::remove(dir / "log.txt");
  ToolRun run;
  run.result = run_binary(binary,
                          {std::to_string(transform), std::to_string(mode), std::to_string(iterations), input.string(),
                           "c1.pgm", "c2.pgm", "c3.pgm", "log.txt"},
                          dir);
  for (int c = 0; c < 3; ++c) run.components[c] = read_file(dir / ("c" + std::to_string(c + 1) + ".pgm"));
  run.log = read_file(dir / "log.txt");
  return run;
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  return parts;
}

const fs::path& synthetic_image() {
  static const fs::path path = [] {
    static TempDir dir;
    write_file(dir / "noisy24x20.ppm", gradient_ppm(24, 20, 255, 7));
    return dir / "noisy24x20.ppm";
  }();
  return path;
}

// Replaced components of the forward steps 1, 2, 3 of every transform.
std::vector<int> forward_step_lines(int transform) {
  switch (transform) {
    case 0:
      return {1, 2, 3};
    case 5:
      return {2, 1, 3};
    default:
      return {1, 3, 2};
  }
}

// Standard output after the ten lines of the settings block, with every
// "component: N " line as "cN" and every search line cut before " bits",
// once its numbers have been checked to be whole.
std::vector<std::string> output_shape(const std::string& out) {
  static const std::regex iter_line(R"(after iter \d+ step \d component \d filter \d bits \d+ best_bits \d+)");
  static const std::regex combination_line(R"(after combination \d+ \(( \d)* \) bits \d+ best_bits \d+ \(( \d)* \))");
  std::vector<std::string> lines = split(out, '\n');
  EXPECT_GE(lines.size(), 10u);
  EXPECT_EQ(lines.size() > 1 ? lines[1].substr(0, 12) : "", "TRANSF_TYPE:");
  std::vector<std::string> shape;
  for (size_t k = 10; k < lines.size(); ++k) {
    const std::string& l = lines[k];
    if (l.rfind("component: ", 0) == 0) {
      shape.push_back("c" + l.substr(11, l.size() - 12));
    } else if (l.rfind("after ", 0) == 0) {
      EXPECT_TRUE(std::regex_match(l, iter_line) || std::regex_match(l, combination_line)) << l;
      shape.push_back(l.substr(0, l.find(" bits")));
    } else {
      shape.push_back(l);
    }
  }
  return shape;
}

void add_pass(std::vector<std::string>& shape, const std::vector<int>& steps) {
  for (int r : steps) shape.push_back("c" + std::to_string(r));
}

// From the last search line: its bits, its best_bits and, for the
// exhaustive search, its group of best digits (" ( 3 5 )"; "" otherwise).
std::vector<std::string> last_search_numbers(const std::string& out) {
  const size_t at = out.rfind("after ");
  if (at == std::string::npos) return {};
  const std::string line = out.substr(at, out.find('\n', at) - at);
  std::smatch m;
  static const std::regex numbers(R"( bits (\d+) best_bits (\d+)( \(.*\))?$)");
  if (!std::regex_search(line, m, numbers)) return {};
  return {m[1], m[2], m[3]};
}

struct LogLine {
  std::string input;
  int transform = -1, mode = -1, iterations = 0, packed = -1;
  FilterAssignment fa;
};

LogLine parse_log(const std::string& log) {
  LogLine line;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  const std::vector<std::string> f = split(log.substr(0, log.find('\n')), '\t');
  EXPECT_EQ(f.size(), 14u) << log;
  if (f.size() != 14) return line;
  line.input = f[0];
  line.transform = std::stoi(f[1]);
  line.mode = std::stoi(f[2]);
  line.iterations = std::stoi(f[3]);
  line.packed = std::stoi(f[4]);
  for (int k = 0; k < 9; ++k) line.fa[k / 3][k % 3] = std::stoi(f[5 + k]);
  return line;
}

// Filters found at the candidate positions, from the last exhaustive line.
std::string candidate_filters(const FilterAssignment& fa, const ColorTransform& t) {
  std::string s = " (";
  for (const CandidatePosition& p : candidate_positions(t)) s += " " + std::to_string(fa[p.step][p.component]);
  return s + " )";
}

TEST(SearchRun, ProgressLinesAndDispatchFollowModeAndIterations) {
  enum class Search { none, baseline, first_sweep, exhaustive };
  struct Case {
    int transform, mode, iterations;
    Search search;
  };
  const Case cases[] = {
      {3, 3, 1, Search::first_sweep}, {5, 101, 1, Search::first_sweep},  {0, 1, 1, Search::baseline},
      {0, 2, 5, Search::baseline},    {3, 3, 0, Search::baseline},       {3, 3, -5, Search::baseline},
      {1, 3, -5, Search::baseline},   {3, 2, -1000, Search::exhaustive}, {0, 1, -1000, Search::exhaustive},
      {1, 0, -1000, Search::none},    {3, 0, 5, Search::none},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "lumasift " << c.transform << " " << c.mode << " " << c.iterations);
    const ToolRun run = run_tool(lumasift_bin(), c.transform, c.mode, c.iterations, synthetic_image(), dir.path());
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_EQ(run.result.err, "");

    const ColorTransform t = *get_color_transform(c.transform);
    const std::vector<int> forward = forward_step_lines(c.transform);
    std::vector<std::string> expected;
    if (c.search == Search::baseline || c.search == Search::first_sweep) add_pass(expected, forward);
    if (c.search == Search::first_sweep) {
      for (const CandidatePosition& p : candidate_positions(t)) {
        for (int f = 1; f <= 6; ++f) {
          add_pass(expected, forward);
          expected.push_back("after iter 0 step " + std::to_string(p.step + 1) + " component " +
                             std::to_string(p.component + 1) + " filter " + std::to_string(f));
        }
      }
    }
    if (c.search == Search::exhaustive) {
      const size_t n = candidate_positions(t).size();
      const int combinations = static_cast<int>(std::pow(7, n));
      for (int k = 0; k < combinations; ++k) {
        add_pass(expected, forward);
        std::string line = "after combination " + std::to_string(k + 1) + " (";
        for (size_t p = 0, rest = k; p < n; ++p, rest /= 7) line += " " + std::to_string(rest % 7);
        expected.push_back(line + " )");
      }
    }
    add_pass(expected, forward);
    add_pass(expected, {forward.rbegin(), forward.rend()});
    expected.push_back("Transform reversibility check ok.");
    expected.push_back(" --------- DONE ---------");
    EXPECT_EQ(output_shape(run.result.out), expected);

    const LogLine log = parse_log(run.log);
    if (c.search == Search::exhaustive) {
      const std::vector<std::string> last = last_search_numbers(run.result.out);
      ASSERT_EQ(last.size(), 3u);
      EXPECT_EQ(last[2], candidate_filters(log.fa, t));
    } else if (c.search != Search::first_sweep) {
      EXPECT_EQ(log.fa, FilterAssignment{});
    }
  }
}

TEST(SearchRun, RgbExhaustiveLineHasEmptyDigitGroups) {
  TempDir dir;
  const ToolRun run = run_tool(lumasift_bin(), 0, 3, -1000, synthetic_image(), dir.path());
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  const std::regex line(R"(\ncomponent: 3 \nafter combination 1 \( \) bits (\d+) best_bits \1 \( \)\ncomponent: 1 \n)");
  EXPECT_TRUE(std::regex_search(run.result.out, line)) << run.result.out;
}

// RDLS_MODE is checked by the first estimate, right after the baseline
// trial's transform: its three lines are the last of standard output.
TEST(SearchRun, InvalidModeIsRefusedBeforeTheRun) {
  TempDir dir;
  for (const int mode : {4, 100, 999}) {
    for (const int iterations : {1, 0, -1000}) {
      for (const int transform : {3, 0}) {
        SCOPED_TRACE(testing::Message() << "lumasift " << transform << " " << mode << " " << iterations);
        const ToolRun run = run_tool(lumasift_bin(), transform, mode, iterations, synthetic_image(), dir.path());
        EXPECT_EQ(run.result.status, 255);
        EXPECT_EQ(run.result.err, "\nlumasift ERROR: estimate_bits_component_RDLS_MODE() bad RDLS_MODE\n");
        EXPECT_EQ(run.result.out, "");
        EXPECT_FALSE(fs::exists(dir / "log.txt"));
        for (int c = 1; c <= 3; ++c) EXPECT_FALSE(fs::exists(dir / ("c" + std::to_string(c) + ".pgm")));
      }
    }
  }
}

// A PNM file the test expects to be well formed.
PnmImage read_pnm(const fs::path& path) {
  const std::optional<PnmImage> p = parse_pnm(read_file(path));
  if (!p) ADD_FAILURE() << "not a plain binary PNM: " << path;
  return p.value_or(PnmImage{});
}

// Full runs on the shared photos. Each is checked against itself: the
// filters logged, applied to the input, give exactly the components
// written (less the offset of the logged extra bits, which also set each
// component's maxval), their estimate is the last best_bits printed, they
// sit at candidate positions only, and the inverse check passed.
TEST_NEEDING(SearchRun, PhotosWithEveryEstimatorKind,
             photos_missing({&kLargePhoto8, &kSmallPhoto8, &kSmallPhoto16})) {
  struct Case {
    const PhotoNeed* image;
    int transform, mode, iterations;
  };
  const PhotoNeed* large = &kLargePhoto8;
  const PhotoNeed* small = &kSmallPhoto8;
  const PhotoNeed* deep = &kSmallPhoto16;
  const Case cases[] = {
      {large, 3, 103, 1},   {large, 5, 203, 1}, {small, 1, 1, 1},  {small, 2, 2, 2},
      {small, 3, 3, 1},     {small, 5, 101, 1}, {small, 1, 201, 2}, {small, 2, 103, 1},
      {small, 5, 3, -1000}, {deep, 0, 203, 2},  {deep, 0, 1, -1000},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const fs::path input = *find_photo(*c.image);
    SCOPED_TRACE(testing::Message() << "lumasift " << c.transform << " " << c.mode << " " << c.iterations << " "
                                    << input.string());
    const ToolRun run = run_tool(lumasift_bin(), c.transform, c.mode, c.iterations, input, dir.path());
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_EQ(run.result.err, "");
    const std::string end = "Transform reversibility check ok.\n --------- DONE ---------\n";
    EXPECT_EQ(run.result.out.substr(run.result.out.size() - std::min(run.result.out.size(), end.size())), end);

    const LogLine log = parse_log(run.log);
    EXPECT_EQ(log.input, input.string());
    EXPECT_EQ(log.transform, c.transform);
    EXPECT_EQ(log.mode, c.mode);
    EXPECT_EQ(log.iterations, c.iterations);
    const ColorTransform t = *get_color_transform(c.transform);
    FilterAssignment at_candidates;
    for (const CandidatePosition& p : candidate_positions(t)) at_candidates[p.step][p.component] = 1;
    for (int s = 0; s < 3; ++s) {
      for (int comp = 0; comp < 3; ++comp) {
        EXPECT_GE(log.fa[s][comp], 0);
        EXPECT_LE(log.fa[s][comp], 6);
        if (at_candidates[s][comp] == 0) {
          EXPECT_EQ(log.fa[s][comp], 0) << "filter at " << s << "," << comp;
        }
      }
    }
    std::printf("[ logged   ] %s", run.log.c_str());

    const PnmImage in = read_pnm(input);
    ASSERT_EQ(in.channels, 3);
    const int bpp = bit_depth(in.maxval);
    Plane p1 = in.plane(0), p2 = in.plane(1), p3 = in.plane(2);
    testing::internal::CaptureStdout();
    transform_planes(1 << bpp, t, in.height, in.width, p1, p2, p3, log.fa, printing_progress());
    const double estimate = estimate_bits_components(estimate_of_rdls_mode(c.mode).value(), 1 << bpp, t, p1, p2, p3);
    testing::internal::GetCapturedStdout();

    const Plane* expected[3] = {&p1, &p2, &p3};
    for (int comp = 1; comp <= 3; ++comp) {
      const int extra = (log.packed >> (2 * (3 - comp))) & 3;
      EXPECT_LE(extra, t.rdls_expansion[comp - 1]) << "component " << comp;
      const int depth = bpp + t.expansion[comp - 1] + extra;
      const std::optional<PnmImage> written = parse_pnm(run.components[comp - 1]);
      ASSERT_TRUE(written.has_value() && written->channels == 1) << "component " << comp;
      EXPECT_EQ(written->maxval, (1 << depth) - 1) << "component " << comp;
      const int offset = (1 << (bpp + t.expansion[comp - 1] - 1)) * ((1 << extra) - 1);
      Plane decoded = written->plane(0);
      for (int i = 0; i < decoded.rows(); ++i) {
        for (int j = 0; j < decoded.cols(); ++j) decoded.at(i, j) -= offset;
      }
      EXPECT_TRUE(decoded == *expected[comp - 1]) << "component " << comp << " differs from the logged filters'";
    }
    EXPECT_EQ(log.packed & ~0x3F, 0);

    const std::vector<std::string> last = last_search_numbers(run.result.out);
    if (!last.empty()) {
      char rounded[64];
      std::snprintf(rounded, sizeof rounded, "%.0f", estimate);
      EXPECT_EQ(last[1], rounded) << "best_bits of the last line vs. the logged filters' estimate";
      if (c.iterations == -1000) {
        EXPECT_EQ(last[2], candidate_filters(log.fa, t));
      }
    }
  }
}

// The fast tool against the reference one: every byte they write must be
// the same, on real and synthetic images, for every transform, every
// estimator mode (the subset modes take their subset path on the 220 x 210
// image only), several iteration counts and the exhaustive search on small
// images. Mode 0 runs no search and mode 4 must fail at the same point.
struct Settings {
  std::vector<int> modes;
  std::vector<int> iterations;
};

struct IdentityImage {
  const char* name;
  std::string (*make)();  // the image's bytes; nullptr for a photo
  std::vector<int> transforms;
  std::vector<Settings> settings;
  const PhotoNeed* photo = nullptr;  // the photo, where make is nullptr
};

const std::vector<int> kAllTransforms = {0, 1, 2, 3, 5};
const std::vector<int> kAllModes = {1, 2, 3, 101, 102, 103, 201, 202, 203, 0, 4};
const std::vector<int> kSubsetModes = {101, 102, 103, 201, 202, 203};
// Below 200 x 200 the subset modes estimate like modes 1 to 3, so the
// smaller images need only these (the first one has all modes anyway).
const std::vector<int> kWholeImageModes = {1, 2, 3, 0, 4};

void PrintTo(const IdentityImage& image, std::ostream* os) { *os << image.name; }

class EnginesAgree : public testing::TestWithParam<IdentityImage> {};

TEST_P(EnginesAgree, OnEveryTransformModeAndIterationCount) {
  const IdentityImage& image = GetParam();
  TempDir dir;
  fs::path input = dir / "in.ppm";
  if (image.make != nullptr) {
    write_file(input, image.make());
  } else {
    const std::string missing = photo_missing(*image.photo);
    if (!missing.empty()) GTEST_SKIP() << missing;
    input = *find_photo(*image.photo);
  }
  const int bpp = bit_depth(read_pnm(input).maxval);
  int runs = 0;
  for (const int transform : image.transforms) {
    for (const Settings& settings : image.settings) {
      for (const int mode : settings.modes) {
        for (const int iterations : settings.iterations) {
          SCOPED_TRACE(testing::Message()
                       << "lumasift " << transform << " " << mode << " " << iterations << " " << image.name);
          const ToolRun ref = run_tool(lumasift_reference_bin(), transform, mode, iterations, input, dir / "ref");
          const ToolRun fast = run_tool(lumasift_bin(), transform, mode, iterations, input, dir / "fast");
          const bool fits = transform == 0 || bpp < 16;
          EXPECT_EQ(ref.result.status, mode != 4 && fits ? 0 : 255) << ref.result.err;
          EXPECT_EQ(fast.result.status, ref.result.status);
          EXPECT_EQ(fast.result.err, ref.result.err);
          // Compared line by line so that a mismatch shows where it starts.
          const std::vector<std::string> ref_lines = split(ref.result.out, '\n');
          const std::vector<std::string> fast_lines = split(fast.result.out, '\n');
          size_t k = 0;
          while (k < ref_lines.size() && k < fast_lines.size() && ref_lines[k] == fast_lines[k]) ++k;
          if (k < ref_lines.size() || k < fast_lines.size()) {
            ADD_FAILURE() << "stdout differs at line " << k + 1 << ": reference \""
                          << (k < ref_lines.size() ? ref_lines[k] : "<end>") << "\", fast \""
                          << (k < fast_lines.size() ? fast_lines[k] : "<end>") << "\"";
          }
          EXPECT_EQ(fast.result.out, ref.result.out) << "(bytes)";
          for (int c = 0; c < 3; ++c) EXPECT_TRUE(fast.components[c] == ref.components[c]) << "component " << c + 1;
          EXPECT_EQ(fast.log, ref.log);
          ++runs;
          if (HasFailure()) return;
        }
      }
    }
  }
  EXPECT_GT(runs, 0);
}

const IdentityImage kIdentityImages[] = {
    {"noisy24x20", [] { return gradient_ppm(24, 20, 255, 11); }, kAllTransforms,
     {{kAllModes, {1, 2}}, {kWholeImageModes, {0, -5, -1000}}}},
    {"noisy24x20_10bit", [] { return gradient_ppm(24, 20, 1023, 12); }, kAllTransforms,
     {{kWholeImageModes, {2}}, {{3}, {-1000}}}},
    {"noisy220x210", [] { return gradient_ppm(220, 210, 255, 13); }, kAllTransforms, {{kSubsetModes, {2}}}},
    {kSmallPhoto8.name, nullptr, kAllTransforms, {{kWholeImageModes, {1, 2}}}, &kSmallPhoto8},
    // 16 bits: only RGB fits; a widening transform is refused alike.
    {kSmallPhoto16.name, nullptr, {0, 2}, {{kWholeImageModes, {1, -1000}}}, &kSmallPhoto16},
};

INSTANTIATE_TEST_SUITE_P(
    Images, EnginesAgree, testing::ValuesIn(kIdentityImages),
    [](const testing::TestParamInfo<IdentityImage>& info) {
      std::string name = info.param.name;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name + skip_tag(info.param.make != nullptr ? "" : photo_missing(*info.param.photo));
    });

// The lines of sweep `iter` without their "after iter N " prefix.
std::string sweep_lines(const std::string& out, int iter) {
  const std::string prefix = "after iter " + std::to_string(iter) + " ";
  std::string lines;
  for (const std::string& line : split(out, '\n')) {
    if (line.rfind(prefix, 0) == 0) lines += line.substr(prefix.size()) + "\n";
  }
  return lines;
}

// A search whose sweep changes no filter prints the later sweeps from it:
// the bytes the reference engine computes sweep by sweep, also in RDLS_MODE
// 1000 (priced by the built-in JPEG-LS where the build has it).
TEST(ConvergedSearch, PrintsWhatTheReferenceEngineComputes) {
  TempDir dir;
  write_file(dir / "noisy.ppm", gradient_ppm(24, 20, 255, 3));
  write_file(dir / "tiny.ppm", make_ppm(2, 2, 255, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120}));
  std::vector<int> modes = {3, 203};
  if (codecs::codec_available(codecs::Codec::jpegls)) modes.push_back(1000);
  int converged = 0;
  int runs = 0;
  for (const char* image : {"noisy.ppm", "tiny.ppm"}) {
    for (const int transform : {1, 2, 3, 5}) {
      for (const int mode : modes) {
        SCOPED_TRACE(testing::Message() << "lumasift " << transform << " " << mode << " 4 " << image);
        ToolRun runs_of[2];
        const char* binaries[2] = {LUMASIFT_REFERENCE_BIN, LUMASIFT_BIN};
        for (int k = 0; k < 2; ++k) {
          const fs::path out = dir / (k == 0 ? "ref" : "fast");
          fs::create_directories(out);
          // The built-in codec for mode 1000 only: a build without it refuses the variable.
          runs_of[k].result =
              run_binary("/usr/bin/env",
                         {mode == 1000 ? "LUMASIFT_COMPRESSOR=jpegls" : "LUMASIFT_COMPRESSOR=", binaries[k],
                          std::to_string(transform), std::to_string(mode), "4", (dir / image).string(), "c1.pgm",
                          "c2.pgm", "c3.pgm", "log.txt"},
                         out);
          for (int c = 0; c < 3; ++c) runs_of[k].components[c] = read_file(out / ("c" + std::to_string(c + 1) + ".pgm"));
          runs_of[k].log = read_file(out / "log.txt");
          fs::remove(out / "log.txt");
        }
        const ToolRun& ref = runs_of[0];
        const ToolRun& fast = runs_of[1];
        ASSERT_EQ(ref.result.status, 0) << ref.result.err;
        EXPECT_EQ(fast.result.status, 0);
        EXPECT_EQ(fast.result.out, ref.result.out);
        EXPECT_EQ(fast.result.err, ref.result.err);
        for (int c = 0; c < 3; ++c) EXPECT_TRUE(fast.components[c] == ref.components[c]) << "component " << c + 1;
        EXPECT_EQ(fast.log, ref.log);
        ++runs;
        for (int iter = 0; iter < 3; ++iter) {
          if (sweep_lines(ref.result.out, iter) == sweep_lines(ref.result.out, iter + 1)) {
            ++converged;
            break;
          }
        }
      }
    }
  }
  // Nearly every search converges before its last sweep, so most runs replay.
  EXPECT_GE(converged, runs - 2) << "of " << runs << " runs";
}

}  // namespace
}  // namespace lumasift::test
