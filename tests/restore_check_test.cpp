// lumasift_restore --check: the run report's checksums prove the restore,
// and a component swapped, edited or decoded wrong, or a report that does
// not fit, ends it with its message and no output. And what restore reads
// of a log: a line whose input path holds tabs or line feeds, the last line
// that is not empty, every RDLS_MODE lumasift runs with.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "codec_support.h"
#include "lumasift/codecs.h"
#include "lumasift/pnm.h"
#include "test_support.h"

namespace lumasift::test {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kOutputs = {"c1.pgm", "c2.pgm", "c3.pgm", "log.txt"};

// lumasift T MODE ITER on `input` in `dir`, its report in report.json.
void forward_with_report(const fs::path& dir, int T, int mode, int iterations, const std::string& input) {
  std::vector<std::string> args = {"LUMASIFT_REPORT=report.json", lumasift_bin(), std::to_string(T),
                                   std::to_string(mode), std::to_string(iterations), input};
  args.insert(args.end(), kOutputs.begin(), kOutputs.end());
  const RunResult r = run_binary("/usr/bin/env", args, dir);
  ASSERT_EQ(r.status, 0) << r.err;
}

RunResult restore(const fs::path& dir, std::vector<std::string> components, bool check = true,
                  const std::string& report = "report.json") {
  std::vector<std::string> args;
  if (check) args = {"--check", report};
  args.push_back("log.txt");
  args.insert(args.end(), components.begin(), components.end());
  args.push_back("out.ppm");
  return run_binary(LUMASIFT_RESTORE_BIN, args, dir);
}

// The raster of a PPM file: what follows its header.
std::string raster_of(const fs::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return "<missing " + path.string() + ">";
  PnmReader reader(f);
  (void)reader.header();
  std::string raster;
  for (int ch = std::getc(f); ch != EOF; ch = std::getc(f)) raster.push_back(static_cast<char>(ch));
  std::fclose(f);
  return raster;
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

const std::vector<std::string> kComponents = {"c1.pgm", "c2.pgm", "c3.pgm"};

TEST(RestoreCheck, ProvesTheRoundTripOfEveryTransform) {
  for (const auto& [T, mode, maxval] : {std::tuple{0, 0, 255}, {1, 3, 255}, {2, 3, 4000}, {3, 103, 255}, {5, 3, 1000}}) {
    SCOPED_TRACE("transform " + std::to_string(T) + " mode " + std::to_string(mode) + " maxval " +
                 std::to_string(maxval));
    TempDir dir;
    write_file(dir / "in.ppm", noise_ppm(19, 13, maxval, {4, 5, 6}));
    forward_with_report(dir.path(), T, mode, 1, "in.ppm");
    const RunResult r = restore(dir.path(), kComponents);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\nchecked against the run report: the components and the restored image match\n"
                         "restored 19x13"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(raster_of(dir / "out.ppm"), raster_of(dir / "in.ppm"));
  }
}

// --check anywhere among the paths, once, with a value; refused before any
// file is opened otherwise.
TEST(RestoreCheck, TheReportIsAnOptionAnywhereAmongThePaths) {
  TempDir dir;
  write_file(dir / "in.ppm", noise_ppm(7, 5, 255, {2, 7, 1}));
  forward_with_report(dir.path(), 1, 0, 0, "in.ppm");
  const RunResult after = run_binary(
      LUMASIFT_RESTORE_BIN, {"log.txt", "c1.pgm", "c2.pgm", "c3.pgm", "out.ppm", "--check=report.json"}, dir.path());
  ASSERT_EQ(after.status, 0) << after.err;
  EXPECT_NE(after.out.find("\nchecked against the run report"), std::string::npos) << after.out;
  fs::remove(dir / "out.ppm");

  const std::set<std::string> before = names_in(dir.path());
  const std::string needs = "--check needs a value: the run report (LUMASIFT_REPORT) of the run";
  const std::vector<std::string> paths = {"log.txt", "c1.pgm", "c2.pgm", "c3.pgm", "out.ppm"};
  const auto with = [&](std::vector<std::string> front, std::vector<std::string> back) {
    front.insert(front.end(), paths.begin(), paths.end());
    front.insert(front.end(), back.begin(), back.end());
    return front;
  };
  for (const auto& [args, message] : {
           std::pair{with({}, {"--check"}), needs},
           std::pair{with({"--check="}, {}), needs},
           std::pair{with({"--check", ""}, {}), needs},
           std::pair{with({"--check", "none.json"}, {"--check", "report.json"}),
                     std::string("--check given twice: one run report")},
           std::pair{with({"--check", "none.json", "--report"}, {}),
                     std::string("unknown option \"--report\": --check, --help or --version")},
       }) {
    SCOPED_TRACE(args.front() + " " + args.back());
    const RunResult r = run_binary(LUMASIFT_RESTORE_BIN, args, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "\nlumasift_restore ERROR: " + message + " (lumasift_restore --help shows the usage)\n");
    EXPECT_EQ(names_in(dir.path()), before);
  }
}

// Each case leaves the folder as it was: no out.ppm, no temporary.
struct Mismatch {
  const char* name;
  std::vector<std::string> components;
  std::string message;
};

TEST(RestoreCheck, RefusesComponentsOrAReportThatDoNotFitAndWritesNothing) {
  TempDir dir;
  write_file(dir / "in.ppm", noise_ppm(12, 9, 255, {7, 8, 9}));
  // RDgDb: Dg and Db are both 9 bits, so that a swap reads without error.
  forward_with_report(dir.path(), 3, 0, 0, "in.ppm");
  ASSERT_EQ(restore(dir.path(), {"c1.pgm", "c3.pgm", "c2.pgm"}, false).status, 0) << "a swap restores unchecked";
  fs::remove(dir / "out.ppm");

  // One sample of Db one level higher, within its maxval.
  std::string edited = read_file(dir / "c3.pgm");
  const size_t last = edited.size() - 1;
  edited[last] = static_cast<char>(edited[last] == '\xff' ? 0xfe : edited[last] + 1);
  write_file(dir / "edited.pgm", edited);
  // The report of another image's run.
  TempDir other;
  write_file(other / "in.ppm", noise_ppm(12, 9, 255, {1, 2, 3}));
  forward_with_report(other.path(), 3, 0, 0, "in.ppm");
  fs::copy_file(other / "report.json", dir / "other.json");
  // The report with another input maxval: the restored raster no longer matches.
  std::string report = read_file(dir / "report.json");
  const size_t at = report.find("\"maxval\": 255}, \"components\"");
  ASSERT_NE(at, std::string::npos) << report;
  write_file(dir / "maxval.json", report.replace(at, 13, "\"maxval\": 254"));
  write_file(dir / "failed.json", R"({"tool": "lumasift", "status": "failed", "error": {}})");

  const std::set<std::string> before = names_in(dir.path());
  const struct {
    const char* name;
    std::vector<std::string> components;
    std::string report;
    std::string message;
  } cases[] = {
      {"Dg and Db swapped", {"c1.pgm", "c3.pgm", "c2.pgm"}, "report.json",
       "Component 2 does not match its checksum in the run report: it is the report's component 3"},
      {"a sample edited", {"c1.pgm", "c2.pgm", "edited.pgm"}, "report.json",
       "Component 3 does not match its checksum in the run report"},
      {"another run's report", kComponents, "other.json",
       "Component 1 does not match its checksum in the run report"},
      {"another input maxval", kComponents, "maxval.json",
       "Restored image does not match the input's checksum in the run report"},
      {"a failed run's report", kComponents, "failed.json", "Run report is of a failed run, which has no checksums"},
      {"no report", kComponents, "none.json", "Cannot open run report 'none.json': No such file or directory"},
      {"a folder as the report", kComponents, ".", "Cannot open run report '.': Is a directory"},
      {"the log as the report", kComponents, "log.txt", "Run report is not JSON: an unexpected character at byte 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = restore(dir.path(), c.components, true, c.report);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "\nlumasift_restore ERROR: " + c.message + "\n");
    EXPECT_EQ(names_in(dir.path()), before);
  }
  // The report is an input: the output may not replace it.
  const RunResult r = run_binary(LUMASIFT_RESTORE_BIN,
                                 {"--check", "report.json", "log.txt", "c1.pgm", "c2.pgm", "c3.pgm", "report.json"},
                                 dir.path());
  EXPECT_EQ(r.err, "\nlumasift_restore ERROR: Output is the same file as the input\n");
  EXPECT_EQ(names_in(dir.path()), before);
}

// A JPEG 2000 codestream with one bit flipped mostly decodes without error,
// to other samples: restore then gives another image and says "restored";
// the check catches it.
TEST_NEEDING(RestoreCheck, CatchesACodestreamThatDecodesToOtherSamples, codec_missing(codecs::Codec::j2k)) {
  TempDir dir;
  write_file(dir / "in.ppm", noise_ppm(32, 24, 255, {3, 1, 4}));
  forward_with_report(dir.path(), 0, 0, 0, "in.ppm");
  std::FILE* f = std::fopen((dir / "c2.pgm").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  PnmReader reader(f);
  const WrittenComponent c2 = read_pgm(reader, {});
  std::fclose(f);
  codecs::Image image{c2.samples.cols(), c2.samples.rows(), 1, c2.maxval, {}};
  for (size_t k = 0; k < c2.samples.size(); ++k) image.samples.push_back(static_cast<uint16_t>(c2.samples.data()[k]));
  const std::vector<uint8_t> stream = codecs::encode(codecs::Codec::j2k, image);

  // The first flip, from the end of the codestream back, that decodes to other samples.
  std::optional<codecs::Image> wrong;
  for (size_t bit = 8 * stream.size(); bit-- > 8 * stream.size() / 2 && !wrong;) {
    std::vector<uint8_t> flipped = stream;
    flipped[bit / 8] = static_cast<uint8_t>(flipped[bit / 8] ^ (1u << (bit % 8)));
    try {
      codecs::Image back = codecs::decode(codecs::Codec::j2k, flipped);
      if (back.width == image.width && back.height == image.height && back.maxval == image.maxval &&
          back.samples != image.samples)
        wrong = std::move(back);
    } catch (const Error&) {
    }
  }
  ASSERT_TRUE(wrong.has_value()) << "no single-bit flip decoded to other samples";
  write_file(dir / "decoded.pgm",
             make_pgm(wrong->width, wrong->height, wrong->maxval, std::vector<int>(wrong->samples.begin(), wrong->samples.end())));

  const RunResult unchecked = restore(dir.path(), {"c1.pgm", "decoded.pgm", "c3.pgm"}, false);
  EXPECT_EQ(unchecked.status, 0) << "restores another image unchecked";
  EXPECT_NE(raster_of(dir / "out.ppm"), raster_of(dir / "in.ppm"));
  fs::remove(dir / "out.ppm");
  const RunResult checked = restore(dir.path(), {"c1.pgm", "decoded.pgm", "c3.pgm"});
  EXPECT_EQ(checked.status, 255);
  EXPECT_EQ(checked.err, "\nlumasift_restore ERROR: Component 2 does not match its checksum in the run report\n");
  EXPECT_FALSE(fs::exists(dir / "out.ppm"));
}

// ---------------------------------------------------------------------------
// What restore reads of a log.

// Input paths with a tab, several tabs, a line feed, a carriage return and
// a line feed, and one that ends in a tab: lumasift logs each as it is, and
// its run restores from the log, checked by its report.
TEST(RestoreLog, RunsOfInputPathsWithTabsAndLineFeedsRestore) {
  const std::string earlier = "an earlier line\t0\n";
  for (const char* path : {"a\tb.ppm", "\t\ta b\t\t.ppm", "a\nb.ppm", "a\r\nb\n.ppm", "tab at the end\t"}) {
    const std::string name = path;
    SCOPED_TRACE(name);
    TempDir dir;
    write_file(dir / name, noise_ppm(10, 8, 255, {2, 7, 1}));
    write_file(dir / "log.txt", earlier);
    forward_with_report(dir.path(), 5, 3, 1, name);
    const std::string log = read_file(dir / "log.txt");
    ASSERT_EQ(log.substr(0, earlier.size() + name.size() + 1), earlier + name + "\t");
    const RunResult r = restore(dir.path(), kComponents);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(raster_of(dir / "out.ppm"), raster_of(dir / name));
  }
}

// The lines lumasift could have written, with its line ending as the last
// line or followed by empty lines, each restoring the RGB components; and
// every RDLS_MODE lumasift takes.
TEST(RestoreLog, ReadsTheLastLineThatIsNotEmptyAndEveryRdlsMode) {
  TempDir dir;
  const std::vector<int> samples = {10, 20, 30, 40, 50, 60};
  write_file(dir / "in.ppm", make_ppm(2, 1, 255, samples));
  for (int c = 0; c < 3; ++c) {
    write_file(dir / kComponents[c], make_pgm(2, 1, 255, {samples[c], samples[3 + c]}));
  }
  const std::string line = "in.ppm\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0";
  const auto with_mode = [](int mode) {
    return "in.ppm\t0\t" + std::to_string(mode) + "\t1\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\n";
  };
  std::vector<std::pair<std::string, std::string>> logs = {
      {"no line feed", line},
      {"a blank line after it", line + "\n\n"},
      {"blank lines with carriage returns", line + "\r\n\r\n\n"},
      {"a broken line before it", "x\n" + line + "\n"},
  };
  for (const int mode : {0, 1, 2, 3, 101, 102, 103, 201, 202, 203, 1000})
    logs.emplace_back("RDLS_MODE " + std::to_string(mode), with_mode(mode));
  for (const auto& [name, log] : logs) {
    SCOPED_TRACE(name);
    write_file(dir / "log.txt", log);
    const RunResult r = restore(dir.path(), kComponents, false);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(raster_of(dir / "out.ppm"), raster_of(dir / "in.ppm"));
  }
}

}  // namespace
}  // namespace lumasift::test
