// lumasift_choose end to end: the files and log line of the lumasift run of
// the candidate it reports, for several measures; its choice is the least of
// its own table and the library's; 16-bit input; refused options; bad
// inputs ending as lumasift ends them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "codec_support.h"
#include "lumasift/choose.h"
#include "test_support.h"

namespace lumasift::test {
namespace {

namespace fs = std::filesystem;

// These are the five paths that both tools take after their options or numbers, in this order.
// They are relative, so a run must start in the folder that holds in.ppm.
const std::vector<std::string> kFiles = {"in.ppm", "c1.pgm", "c2.pgm", "c3.pgm", "log.txt"};

// The paths follow the options, so an option that is short of a value would take in.ppm for it.
// Such cases call run_binary directly.
RunResult run_choose(std::vector<std::string> args, const fs::path& dir) {
  args.insert(args.end(), kFiles.begin(), kFiles.end());
  return run_binary(LUMASIFT_CHOOSE_BIN, args, dir);
}

// A skipped candidate has no price and keeps bits at 0, so `skipped` must be looked at before
// `bits` is compared.
struct Row {
  std::string candidate;  // "T MODE ITER"
  double bits = 0;
  bool skipped = false;
};

// The candidate lines of the tool's output and the chosen candidate.
std::vector<Row> table_of(const std::string& out, std::string& chosen) {
  std::vector<Row> rows;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    // `chosen` is written only when this line appears, so a caller's string stays as it was if the
    // tool chose nothing.
    if (line.rfind("chosen ", 0) == 0) {
      chosen = line.substr(7);
      continue;
    }
    EXPECT_EQ(line.rfind("candidate ", 0), 0u) << line;
    Row r;
    const size_t skipped = line.find(" skipped: ");
    const size_t bits = line.find(" bits ");
    r.skipped = skipped != std::string::npos;
    // The candidate lies between the 10 characters of "candidate " and the word after it. In
    // "candidate 3 3 1 skipped: ..." that word's space is at 15, so 5 characters are taken: "3 3
    // 1".
    r.candidate = line.substr(10, (r.skipped ? skipped : bits) - 10);
    // stod stops at the first character that does not belong to the number, so whatever follows
    // the bits on the line is ignored.
    if (!r.skipped) r.bits = std::stod(line.substr(bits + 6));
    rows.push_back(r);
  }
  return rows;
}

// The first candidate of the least bits.
std::string least_of(const std::vector<Row>& rows) {
  const Row* best = nullptr;
  for (const Row& r : rows) {
    // The comparison is strict, so of equal prices the earlier row stays. Skipped rows never take
    // part, and if all are skipped the result is an empty string.
    if (!r.skipped && (best == nullptr || r.bits < best->bits)) best = &r;
  }
  return best == nullptr ? "" : best->candidate;
}

RgbImage image_of(const std::string& ppm) {
  const std::optional<PnmImage> p = parse_pnm(ppm);
  if (!p) throw std::runtime_error("not a PPM the tests write");
  return {p->plane(0), p->plane(1), p->plane(2), bit_depth(p->maxval)};
}

// lumasift_choose with the candidates and measure of `settings` against
// lumasift run with the candidate it reports, in a folder of its own, and
// against the library's choose(); without packing, which lumasift lacks.
void expect_as_lumasift(const std::string& ppm, ChooseSettings settings) {
  // `settings` is a copy, so the caller's packing is untouched. The value serves both the option
  // below and the library call at the end, which must agree.
  settings.packing = Packing::off;
  std::vector<std::string> options = {"-p", "off", "-m", measure_name(settings.measure), "-t", ""};
  // options[5] is the empty string placed after -t, and the list is built up in it: {5, 2} becomes
  // "5,2". Changing the options before it means changing this index.
  for (const int32_t t : settings.transforms) options[5] += (options[5].empty() ? "" : ",") + std::to_string(t);
  // Each setting gets an -s of its own with two values, such as -s 1 -1000.
  for (const ChooseSetting& s : settings.settings) {
    options.insert(options.end(), {"-s", std::to_string(s.rdls_mode), std::to_string(s.iterations)});
  }
  SCOPED_TRACE(testing::PrintToString(options));
  // Two folders let both tools use the same file names. The log line contains the input's name, so
  // differing names would make equal runs look different.
  TempDir a;
  TempDir b;
  write_file(a / "in.ppm", ppm);
  write_file(b / "in.ppm", ppm);
  const RunResult chose = run_choose(options, a.path());
  // ASSERT in a helper leaves only the helper. The calling test goes on with its next measure.
  ASSERT_EQ(chose.status, 0) << chose.err;
  EXPECT_EQ(chose.err, "");
  std::string chosen;
  const std::vector<Row> rows = table_of(chose.out, chosen);
  // There is one row for each pair of transform and setting, skipped ones included: two transforms
  // with two settings make four.
  ASSERT_EQ(rows.size(), settings.transforms.size() * settings.settings.size());
  EXPECT_EQ(chosen, least_of(rows));

  std::vector<std::string> args;
  // A choice such as "5 1 -1000" splits into the three numbers that lumasift takes before its
  // paths.
  std::istringstream words(chosen);
  for (std::string w; words >> w;) args.push_back(w);
  args.insert(args.end(), kFiles.begin(), kFiles.end());
  const RunResult plain = run_binary(lumasift_bin(), args, b.path());
  ASSERT_EQ(plain.status, 0) << plain.err;
  for (const char* f : {"c1.pgm", "c2.pgm", "c3.pgm", "log.txt"}) {
    EXPECT_EQ(read_file(a / f), read_file(b / f)) << f;
  }

  const RgbImage image = image_of(ppm);
  const ChooseResult library = choose(image, settings);
  std::string lines;
  for (const Candidate& c : library.candidates) lines += candidate_line(c, settings.measure, image.r.size()) + "\n";
  // The library's lines are compared as text with the whole standard output, so the order of the
  // candidates, the format of the numbers and the absence of other lines are checked too.
  EXPECT_EQ(lines + chosen_line(library.candidates[library.chosen_index]) + "\n", chose.out);
}

// Only the measure is set. The candidates stay at the defaults of ChooseSettings, which
// expect_as_lumasift then spells out as options.
ChooseSettings measured_by(const std::string& measure) {
  ChooseSettings settings;
  settings.measure = parse_measure(measure);
  return settings;
}

TEST(ChooseTool, WritesTheRunOfTheCandidateItReportsForEveryMeasure) {
  const std::string eight = gradient_ppm(40, 30, 255, 11);
  const std::string ten = noise_ppm(24, 20, 1000, {5, 6, 7});
  for (const char* measure : {"3", "1", "102", "203"}) expect_as_lumasift(eight, measured_by(measure));
  expect_as_lumasift(ten, measured_by("2"));
  // Candidates given, in an order of their own.
  ChooseSettings given = measured_by("1");
  // The transforms are not in ascending order, so a tool that sorted them would print its table in
  // another order than the library's.
  given.transforms = {5, 2};
  given.settings = {{3, 2}, {1, -1000}};
  expect_as_lumasift(ten, given);
  // One candidate, whose component 2 takes an extra bit.
  given.transforms = {1};
  given.settings = {{3, -1000}};
  expect_as_lumasift(noise_ppm(20, 16, 255, {4, 5, 6}), given);
  for (const codecs::Codec codec : codecs::kCodecs) {
    // A codec that cannot be used is printed and passed over. GTEST_SKIP would end the whole test
    // and mark it as skipped, although the other measures were checked.
    if (!codec_missing(codec).empty()) {
      std::printf("%s: its measure is not checked\n", codec_missing(codec).c_str());
      continue;
    }
    expect_as_lumasift(eight, measured_by(std::string(codecs::codec_name(codec))));
    expect_as_lumasift(ten, measured_by(std::string(codecs::codec_name(codec))));
  }
}

TEST(ChooseTool, SkipsWhatSixteenBitsCannotTake) {
  const std::string sixteen = noise_ppm(12, 10, 65535, {1, 2, 3});
  TempDir a;
  write_file(a / "in.ppm", sixteen);
  // Transform 3 comes first, so the skipped candidate leads the table and the choice has to be a
  // later row. Its differences need a bit more than the 16 of the input, while transform 0 leaves
  // R, G and B at their own range.
  RunResult r = run_choose({"-p", "off", "-t", "3,0", "-s", "3", "1"}, a.path());
  ASSERT_EQ(r.status, 0) << r.err;
  std::string chosen;
  const std::vector<Row> rows = table_of(r.out, chosen);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
            "candidate 3 3 1 skipped: Output component would exceed 16 bits per sample");
  EXPECT_EQ(chosen, "0 3 1");
  EXPECT_EQ(read_file(a / "log.txt"), "in.ppm\t0\t3\t1\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\n");

  // Nothing left to choose from: the outputs stay as they were.
  for (const char* f : {"c1.pgm", "c2.pgm", "c3.pgm"}) write_file(a / f, "before");
  r = run_choose({"-p", "off", "-t", "1,2"}, a.path());
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "\nlumasift_choose ERROR: Every candidate was skipped: Output component would exceed 16 bits "
                   "per sample\n");
  // The table is still printed, with its reasons for skipping, before the run fails.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 4);
  for (const char* f : {"c1.pgm", "c2.pgm", "c3.pgm"}) EXPECT_EQ(read_file(a / f), "before");
  // The log still holds just the line of the first run: the failed run neither adds one nor
  // empties the file.
  const std::string log = read_file(a / "log.txt");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
}

TEST(ChooseTool, RefusesBadOptionsBeforeAnythingIsWritten) {
  struct Case {
    std::vector<std::string> args;  // before the five paths
    const char* message;
  };
  const std::string transforms = "0 (RGB), 1 (RCT), 2 (YCoCg-R), 3 (RDgDb), 5 (LDgEb)";
  const std::string measures = "1, 2, 3, 101, 102, 103, 201, 202, 203, jpegls, j2k or jxl";
  const std::vector<Case> cases = {
      {{"-t", "1,4"}, "-t 1,4: transform 4 is not one of 0 (RGB), 1 (RCT), 2 (YCoCg-R), 3 (RDgDb), 5 (LDgEb)"},
      {{"-t", "1,,2"}, "-t 1,,2: \"\" is not a transform number; transform numbers from 0, 1, 2, 3, 5, comma-separated"},
      {{"-t", "RCT"}, "-t RCT: \"RCT\" is not a transform number; transform numbers from 0, 1, 2, 3, 5, comma-separated"},
      {{"-t", "3,3"}, "-t 3,3: transform 3 is listed twice"},
      {{"-t", "1", "-t", "2"}, "-t given twice: one list of transforms"},
      {{"-s", "7", "1"}, "-s 7 1: RDLS_MODE 7 is not one of 0, 1, 2, 3, 101, 102, 103, 201, 202, 203, 1000"},
      {{"-s", "3", "x"}, "-s 3 x: ITERATIONS \"x\" is not a whole number"},
      {{"-s", "3", "1", "-s", "3", "1"}, "-s 3 1: setting 3 1 is listed twice"},
      {{"-m", "1000"}, "-m 1000: \"1000\" is not a measure: one of 1, 2, 3, 101, 102, 103, 201, 202, 203, jpegls, "
                       "j2k or jxl"},
      {{"-m", "3", "-m", "1"}, "-m given twice: one measure"},
      {{"-p", "yes"}, "-p must be off, on or auto, not \"yes\""},
      {{"-p", "on", "-p", "off"}, "-p given twice: one packing"},
      {{"-q"}, "unknown option \"-q\": -t, -s, -m, -p, --help or --version"},
      {{"extra.pgm"}, "lumasift_choose takes infilergb.ppm c1.pgm c2.pgm c3.pgm filters.txt, but 6 paths were given"},
  };
  TempDir dir;
  // The input is valid, so only the options can be the cause of a refusal. The log gets contents
  // beforehand to show that it is neither truncated nor appended to.
  write_file(dir / "in.ppm", gradient_ppm(8, 6, 255, 1));
  write_file(dir / "log.txt", "kept\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const RunResult r = run_choose(c.args, dir.path());
    // Misuse of the command line ends with 2, whereas a run that fails on its data, as in the test
    // above, ends with 255.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("\nlumasift_choose ERROR: ") + c.message + " (lumasift_choose --help shows the usage)\n");
    EXPECT_FALSE(fs::exists(dir / "c1.pgm"));
    EXPECT_EQ(read_file(dir / "log.txt"), "kept\n");
  }
  // Options at the end, short of their values.
  const RunResult r = run_binary(LUMASIFT_CHOOSE_BIN, {"in.ppm", "c1.pgm", "c2.pgm", "c3.pgm", "log.txt", "-s", "3"},
                                 dir.path());
  // Here the paths come first and -s last. Options are therefore read after the paths too, and
  // nothing follows that could pass for ITERATIONS.
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("-s needs two values: RDLS_MODE ITERATIONS"), std::string::npos) << r.err;

  // Help is a success of its own: it needs no paths and writes to standard output alone.
  const RunResult help = run_binary(LUMASIFT_CHOOSE_BIN, {"--help"}, dir.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("\nlumasift_choose: ", 0), 0u);
  EXPECT_NE(help.out.find("syntax: lumasift_choose [-t LIST]"), std::string::npos);
  EXPECT_EQ(help.err, "");
}

TEST(ChooseTool, EndsOnBadInputAsLumasiftDoes) {
  // Two of the inputs are made from this image, by adding a byte and by cutting off five. In the
  // last input 200 exceeds 127, the most that the 7 bits of maxval 100 can hold.
  const std::string good = gradient_ppm(8, 6, 255, 2);
  const std::vector<std::pair<const char*, std::string>> inputs = {
      {"a PGM", make_pgm(4, 3, 255, std::vector<int>(12, 7))},
      {"a byte too many", good + "\n"},
      {"a short raster", good.substr(0, good.size() - 5)},
      {"a bad header", "P6\n8 x\n255\n"},
      {"a sample beyond maxval's bits", make_ppm(1, 1, 100, {10, 20, 200})},
  };
  for (const auto& [what, bytes] : inputs) {
    SCOPED_TRACE(what);
    TempDir a;
    TempDir b;
    write_file(a / "in.ppm", bytes);
    write_file(b / "in.ppm", bytes);
    const RunResult chose = run_choose({}, a.path());
    const RunResult plain = run_binary(lumasift_bin(), {"3", "3", "1", "in.ppm", "c1.pgm", "c2.pgm", "c3.pgm",
                                                        "log.txt"}, b.path());
    EXPECT_EQ(chose.status, plain.status);
    // The message is cut from "ERROR: " on, so that only the name of the program may differ. If
    // lumasift printed no error, find would give npos and substr would throw, which fails the
    // test.
    const std::string message = plain.err.substr(plain.err.find("ERROR: "));
    EXPECT_EQ(chose.err, "\nlumasift_choose " + message);
    // The same files left behind (the log created, no component).
    std::vector<std::string> left[2];
    for (int k = 0; k < 2; ++k) {
      for (const auto& e : fs::directory_iterator(k == 0 ? a.path() : b.path())) {
        left[k].push_back(e.path().filename().string());
      }
      // A directory_iterator gives entries in no specified order, so the names are sorted before
      // the two folders are compared.
      std::sort(left[k].begin(), left[k].end());
    }
    EXPECT_EQ(left[0], left[1]);
  }
}

}  // namespace
}  // namespace lumasift::test
