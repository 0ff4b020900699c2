// The external-compressor mode through both search engines: the reference
// one compresses every component of every trial, the fast one each distinct
// component once, one at a time or several at once
// (LUMASIFT_COMPRESSOR_JOBS). Both must print and write the same bytes.
#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "lumasift/lumasift.h"
#include "search/engine_structure.h"
#include "search/search.h"
#include "test_support.h"
#include "toolkit/script_compressor.h"
#include "transform/color_transform.h"

namespace lumasift::test {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  RunResult run;
  std::string c1, c2, c3, log;
  size_t calls = 0;               // runs of the script
  std::vector<std::string> left;  // anything in the folder besides what was there and the outputs
  std::string kept_input;         // ___uncompressed___.tmp, where left
};

const std::string kGzip = "exec gzip -9 -n -c ___uncompressed___.tmp > ___compressed___.tmp\n";

// A run of `binary` with the settings in a fresh folder whose script counts
// its calls (in a file outside the folder) and then runs `script`; `path`,
// where given, is the PATH of the run. Runs go on side by side until
// finished.
class Launched {
 public:
  Launched(const std::string& binary, const std::vector<std::string>& settings, const std::string& image, int jobs,
           const std::string& script = kGzip, const std::string& path = "") {
    write_file(dir_ / "in.ppm", image);
    if (!script.empty()) {
      write_file(dir_ / "lumasift_extcompress.bat", "echo >> '" + (counter_ / "calls").string() + "'\n" + script);
    }
    std::vector<std::string> args = {"LUMASIFT_COMPRESSOR_JOBS=" + std::to_string(jobs), binary};
    if (!path.empty()) args.insert(args.begin(), "PATH=" + path);
    args.insert(args.end(), settings.begin(), settings.end());
    for (const char* a : {"in.ppm", "c1.pgm", "c2.pgm", "c3.pgm", "log.txt"}) args.emplace_back(a);
    pid_ = start_binary("/usr/bin/env", args, dir_.path());
  }

  Outcome finish() {
    Outcome o;
    o.run = finish_binary(pid_, dir_.path());
    o.c1 = read_file(dir_ / "c1.pgm");
    o.c2 = read_file(dir_ / "c2.pgm");
    o.c3 = read_file(dir_ / "c3.pgm");
    o.log = read_file(dir_ / "log.txt");
    o.kept_input = read_file(dir_ / "___uncompressed___.tmp");
    o.calls = read_file(counter_ / "calls").size();
    const std::set<std::string> expected = {"in.ppm",  "lumasift_extcompress.bat", "c1.pgm", "c2.pgm", "c3.pgm",
                                            "log.txt", "___uncompressed___.tmp"};
    for (const fs::directory_entry& e : fs::directory_iterator(dir_.path())) {
      const std::string name = e.path().filename().string();
      if (!expected.contains(name)) o.left.push_back(name);
    }
    return o;
  }

 private:
  TempDir dir_;
  TempDir counter_;
  pid_t pid_ = -1;
};

// The trials a run made, read from its progress lines: the exhaustive
// search prints the filters of each combination; the heuristic prints the
// position and filter of each trial, whose other filters are those of the
// best assignment before it, which changes where best_bits falls.
// `baseline`: the bits of the all-zero assignment, the heuristic's first
// trial.
std::vector<FilterAssignment> trials_of(const ColorTransform& t, const std::string& out, double baseline) {
  const std::vector<CandidatePosition> positions = candidate_positions(t);
  std::vector<FilterAssignment> trials;
  const std::regex combination(R"(after combination \d+ \(((?: \d)*) \) bits)");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), combination); it != std::sregex_iterator(); ++it) {
    std::istringstream digits((*it)[1].str());
    FilterAssignment fa;
    for (const CandidatePosition& p : positions) digits >> fa[p.step][p.component];
    trials.push_back(fa);
  }
  if (!trials.empty()) return trials;
  FilterAssignment best;
  double best_bits = baseline;
  trials.push_back(best);
  const std::regex iteration(R"(after iter \d+ step (\d) component (\d) filter (\d) bits (\d+) best_bits (\d+))");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), iteration); it != std::sregex_iterator(); ++it) {
    FilterAssignment fa = best;
    fa[std::stoi((*it)[1].str()) - 1][std::stoi((*it)[2].str()) - 1] = std::stoi((*it)[3].str());
    trials.push_back(fa);
    const double bits = std::stod((*it)[4].str());
    if (bits < best_bits) {
      best_bits = bits;
      best = fa;
    }
    EXPECT_EQ(std::stod((*it)[5].str()), best_bits) << (*it)[0].str();
  }
  return trials;
}

// The distinct components of those trials: the outputs of the lifting
// steps, each named by its step and the filters that feed it.
size_t distinct_components(const ColorTransform& t, const std::vector<FilterAssignment>& trials) {
  const engine::Structure st(t);
  std::set<engine::Key> keys;
  for (const FilterAssignment& fa : trials) {
    for (int s = 0; s < 3; ++s) keys.insert(st.output_key(s, fa));
  }
  return keys.size();
}

// The bits of the all-zero assignment, the heuristic's first trial (whose
// total it does not print): a search with no sweep, in process, priced by
// the same script in a folder of its own.
double baseline_bits(int transform, const RgbImage& image) {
  TempDir dir;
  write_file(dir / "lumasift_extcompress.bat", kGzip);
  const fs::path saved = fs::current_path();
  fs::current_path(dir.path());
  RunPlan plan(transform, 1000, 0);
  plan.set_compressor({.external = make_script_compressor()});
  const double bits = forward(image, plan).bits;
  fs::current_path(saved);
  return bits;
}

// Searches of 2401 trials, whose reference runs the script 7,203 times,
// are left to the release build.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

struct Search {
  int transform;
  int iterations;
};

void PrintTo(const Search& s, std::ostream* os) { *os << s.transform << " 1000 " << s.iterations; }

// The 2,401-trial searches take minutes under the sanitizers.
std::string release_build_only(const Search& s) {
  const bool large = s.iterations == -1000 && candidate_positions(*get_color_transform(s.transform)).size() > 3;
  return kSanitized && large ? "release build only (2401 trials, too slow under the sanitizers)" : "";
}

class CompressorMode : public testing::TestWithParam<Search> {};

// The reference engine and the fast one with 1 and 3 jobs, side by side:
// the same status, stdout, stderr, components and log, nothing left in the
// folder, and the fast engine's script runs once per distinct component.
TEST_P(CompressorMode, SameBytesAsTheReferenceEachComponentOnce) {
  const Search search = GetParam();
  const ColorTransform t = *get_color_transform(search.transform);
  const std::string skipped = release_build_only(search);
  if (!skipped.empty()) GTEST_SKIP() << skipped;
  // A small noisy photo-like image, so that filters change the components.
  const std::array<uint32_t, 3> seeds = {11, 23, 37};
  const RgbImage image{noise_plane(7, 9, 255, seeds[0]), noise_plane(7, 9, 255, seeds[1]),
                       noise_plane(7, 9, 255, seeds[2]), 8};
  const std::string ppm = noise_ppm(9, 7, 255, seeds);
  const std::vector<std::string> settings = {std::to_string(search.transform), "1000",
                                             std::to_string(search.iterations)};
  Launched runs[3] = {{lumasift_reference_bin(), settings, ppm, 1},
                      {lumasift_bin(), settings, ppm, 1},
                      {lumasift_bin(), settings, ppm, 3}};
  const Outcome outcomes[3] = {runs[0].finish(), runs[1].finish(), runs[2].finish()};
  const Outcome& ref = outcomes[0];
  EXPECT_EQ(ref.run.status, 0) << ref.run.err;
  const double baseline = search.iterations > 0 ? baseline_bits(search.transform, image) : 0.0;
  const std::vector<FilterAssignment> trials = trials_of(t, ref.run.out, baseline);
  EXPECT_EQ(ref.calls, 3 * trials.size());
  for (const int k : {1, 2}) {
    SCOPED_TRACE(k == 1 ? "jobs 1" : "jobs 3");
    const Outcome& fast = outcomes[k];
    EXPECT_EQ(fast.run.status, ref.run.status);
    EXPECT_EQ(fast.run.out, ref.run.out);
    EXPECT_EQ(fast.run.err, ref.run.err);
    EXPECT_EQ(fast.c1, ref.c1);
    EXPECT_EQ(fast.c2, ref.c2);
    EXPECT_EQ(fast.c3, ref.c3);
    EXPECT_EQ(fast.log, ref.log);
    EXPECT_EQ(fast.left, std::vector<std::string>{});
    EXPECT_EQ(fast.calls, distinct_components(t, trials));
  }
}

INSTANTIATE_TEST_SUITE_P(Searches, CompressorMode, testing::ValuesIn([] {
                           std::vector<Search> all;
                           for (const int transform : {0, 1, 2, 3, 5}) {
                             for (const int iterations : {1, 2, -1000}) all.push_back({transform, iterations});
                           }
                           return all;
                         }()),
                         [](const testing::TestParamInfo<Search>& info) {
                           const int i = info.param.iterations;
                           return "T" + std::to_string(info.param.transform) +
                                  (i < 0 ? std::string("_exhaustive") : "_iterations" + std::to_string(i)) +
                                  skip_tag(release_build_only(info.param));
                         });

// A script that fails, or is ended by a signal, on some components only
// (those whose checksum ends in 7): with one job or three the run stops at
// the same trial and component as the reference engine, with the same
// lines, message and status, the failing component left in the run's
// folder where the script wrote nothing, and no private folder behind.
// A script that cannot be run at all stops it with the same message.
TEST(CompressorModeFailures, ComeInTrialOrder) {
  struct Case {
    const char* what;
    std::string script;  // "": none, and none on PATH
    int status;
    std::string message;
  };
  const std::string missing = "get_actual_compressed_file_size_in_bits() compressed file empty or missing";
  const std::string some = "crc=$(cksum < ___uncompressed___.tmp)\ncase ${crc%% *} in *7) ";
  const Case cases[] = {
      {"writes nothing for some components", some + "exit 0 ;; esac\n" + kGzip, 255, missing},
      {"ended by a signal on some components", some + "kill -TERM 0 ;; esac\n" + kGzip, 128 + SIGTERM, "interrupted"},
      {"cannot be run", "", 255, missing},
  };
  const std::string image = noise_ppm(9, 7, 255, {5, 6, 7});
  const std::vector<std::string> settings = {"1", "1000", "-1000"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = c.script.empty() ? "/usr/bin:/bin" : "";
    Launched runs[3] = {{lumasift_reference_bin(), settings, image, 1, c.script, path},
                        {lumasift_bin(), settings, image, 1, c.script, path},
                        {lumasift_bin(), settings, image, 3, c.script, path}};
    const Outcome outcomes[3] = {runs[0].finish(), runs[1].finish(), runs[2].finish()};
    const std::string error_line = "\nlumasift ERROR: " + c.message + "\n";
    const auto ends_with_error = [&](const std::string& err) {
      return err.size() >= error_line.size() && err.substr(err.size() - error_line.size()) == error_line;
    };
    const Outcome& ref = outcomes[0];
    EXPECT_EQ(ref.run.status, c.status);
    EXPECT_TRUE(ends_with_error(ref.run.err)) << ref.run.err;
    for (const int k : {1, 2}) {
      SCOPED_TRACE(k == 1 ? "jobs 1" : "jobs 3");
      const Outcome& fast = outcomes[k];
      EXPECT_EQ(fast.run.status, c.status);
      EXPECT_EQ(fast.run.out, ref.run.out);
      // The shell's own complaints may come once per script started.
      EXPECT_TRUE(ends_with_error(fast.run.err)) << fast.run.err;
      if (!c.script.empty()) {
        EXPECT_EQ(fast.run.err, ref.run.err);
      }
      EXPECT_TRUE(fast.kept_input == ref.kept_input);
      EXPECT_EQ(fast.c1 + fast.c2 + fast.c3 + fast.log, "");
      EXPECT_EQ(fast.left, ref.left);
    }
  }
}

}  // namespace
}  // namespace lumasift::test
