// RDLS_MODE 1000 with a built-in codec (LUMASIFT_COMPRESSOR): the search
// prices each component by the codec's encoding of the samples its script
// would be given, so a run prints and writes what the same run with the
// codec's script does, from either engine and with any number of jobs,
// without running the script or leaving a file.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "codec_support.h"
#include "lumasift/codecs.h"
#include "test_support.h"

namespace lumasift::test {
namespace {

namespace fs = std::filesystem;
using codecs::Codec;

// A codec and the shipped script that runs its own tool.
struct ScriptCodec {
  Codec codec;
  const char* program;  // the tool the script needs; nullptr: lumasift_codec (jpegls.sh)
  const char* package;  // the Debian package that has it

  [[nodiscard]] std::string name() const { return std::string(codecs::codec_name(codec)); }
  [[nodiscard]] std::string missing() const {
    const std::string codec_reason = codec_missing(codec);
    if (!codec_reason.empty() || program == nullptr) return codec_reason;
    return program_missing(program, package);
  }
};

struct Outcome {
  RunResult run;
  std::string c1, c2, c3, log;
  std::vector<std::string> left;  // files besides the input, the script and the outputs
};

// A run of `binary` in a fresh folder holding the image and `script` as
// lumasift_extcompress.bat, with the variables of `env` ("NAME=value").
Outcome run_in_folder(const std::string& binary, const std::vector<std::string>& env,
                      const std::vector<std::string>& settings, const std::string& image, const std::string& script) {
  TempDir dir;
  write_file(dir / "in.ppm", image);
  write_file(dir / "lumasift_extcompress.bat", script);
  std::vector<std::string> args = env;
  args.push_back(binary);
  args.insert(args.end(), settings.begin(), settings.end());
  for (const char* f : {"in.ppm", "c1.pgm", "c2.pgm", "c3.pgm", "log.txt"}) args.emplace_back(f);
  Outcome o;
  o.run = run_binary("/usr/bin/env", args, dir.path());
  o.c1 = read_file(dir / "c1.pgm");
  o.c2 = read_file(dir / "c2.pgm");
  o.c3 = read_file(dir / "c3.pgm");
  o.log = read_file(dir / "log.txt");
  const std::set<std::string> expected = {"in.ppm", "lumasift_extcompress.bat", "c1.pgm", "c2.pgm", "c3.pgm",
                                          "log.txt"};
  for (const fs::directory_entry& e : fs::directory_iterator(dir.path())) {
    const std::string name = e.path().filename().string();
    if (!expected.contains(name)) o.left.push_back(name);
  }
  return o;
}

// A script that leaves a mark and fails: a built-in codec must not run it.
const std::string kTrap = "echo called > called.txt\nexit 1\n";

class BuiltinCompressor : public testing::TestWithParam<ScriptCodec> {};

// A heuristic and a small exhaustive search, each run with the codec's
// script, then with the codec by both engines and with 1, 3 and the
// automatic number of jobs: the same status, lines, components and log.
TEST_P(BuiltinCompressor, SameRunsAsItsScript) {
  const ScriptCodec& sc = GetParam();
  const std::string missing = sc.missing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  const std::string script = read_file(source_dir() / "examples" / "extcompress" / (sc.name() + ".sh"));
  // jpegls.sh runs lumasift_codec; the other scripts ignore the variable.
  const std::string codec_tool = "LUMASIFT_CODEC=" + std::string(LUMASIFT_CODEC_BIN);
  const std::string chosen = "LUMASIFT_COMPRESSOR=" + sc.name();
  // 10-bit samples, so that components take 11 and 12 bits with their extra bits.
  const std::string image = gradient_ppm(23, 14, 1023, 7);
  const std::vector<std::vector<std::string>> searches = {{"1", "1000", "1"}, {"3", "1000", "-1000"}};
  for (const std::vector<std::string>& settings : searches) {
    SCOPED_TRACE(settings[0] + " " + settings[1] + " " + settings[2]);
    const Outcome by_script = run_in_folder(lumasift_bin(), {codec_tool}, settings, image, script);
    ASSERT_EQ(by_script.run.status, 0) << by_script.run.err;
    ASSERT_EQ(by_script.left, std::vector<std::string>{});
    struct Builtin {
      const char* what;
      std::string binary;
      std::vector<std::string> env;
    };
    const Builtin runs[] = {
        {"automatic jobs", lumasift_bin(), {chosen}},
        {"one job", lumasift_bin(), {chosen, "LUMASIFT_COMPRESSOR_JOBS=1"}},
        {"three jobs", lumasift_bin(), {chosen, "LUMASIFT_COMPRESSOR_JOBS=3"}},
        {"reference engine", lumasift_reference_bin(), {chosen}},
    };
    for (const Builtin& b : runs) {
      SCOPED_TRACE(b.what);
      const Outcome o = run_in_folder(b.binary, b.env, settings, image, kTrap);
      EXPECT_EQ(o.run.status, 0);
      EXPECT_EQ(o.run.err, by_script.run.err);
      EXPECT_EQ(o.run.out, by_script.run.out);
      EXPECT_TRUE(o.c1 == by_script.c1 && o.c2 == by_script.c2 && o.c3 == by_script.c3);
      EXPECT_EQ(o.log, by_script.log);
      EXPECT_EQ(o.left, std::vector<std::string>{});
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, BuiltinCompressor,
                         testing::Values(ScriptCodec{Codec::jpegls, nullptr, nullptr},
                                         ScriptCodec{Codec::j2k, "opj_compress", "libopenjp2-tools"},
                                         ScriptCodec{Codec::jxl, "cjxl", "libjxl-tools"}),
                         [](const testing::TestParamInfo<ScriptCodec>& info) {
                           return info.param.name() + skip_tag(info.param.missing());
                         });

// An empty LUMASIFT_COMPRESSOR is the script, as an unset one is.
TEST(BuiltinCompressorChoice, EmptyMeansTheScript) {
  const std::string gzip = "exec gzip -9 -n -c ___uncompressed___.tmp > ___compressed___.tmp\n";
  const std::string image = noise_ppm(9, 7, 255, {4, 5, 6});
  const Outcome unset = run_in_folder(lumasift_bin(), {}, {"2", "1000", "1"}, image, "echo >> calls.txt\n" + gzip);
  const Outcome empty =
      run_in_folder(lumasift_bin(), {"LUMASIFT_COMPRESSOR="}, {"2", "1000", "1"}, image, "echo >> calls.txt\n" + gzip);
  EXPECT_EQ(unset.run.status, 0) << unset.run.err;
  EXPECT_EQ(empty.run.out, unset.run.out);
  EXPECT_EQ(empty.log, unset.log);
  EXPECT_EQ(empty.left, std::vector<std::string>{"calls.txt"});
}

// A compressor this build does not know or lacks is refused before the
// settings block, by both tools, whatever RDLS_MODE is.
TEST(BuiltinCompressorChoice, RefusedBeforeAnythingIsPrinted) {
  const std::string choices = "LUMASIFT_COMPRESSOR must be jpegls, j2k or jxl (this build has: " + built_codecs() + ")";
  std::vector<std::pair<std::string, std::string>> cases = {
      {"gzip", choices + ", not \"gzip\""}, {"JXL", choices + ", not \"JXL\""}, {"jpegls.sh", choices + ", not \"jpegls.sh\""}};
  for (const Codec c : codecs::kCodecs) {
    if (!codecs::codec_available(c)) cases.emplace_back(codecs::codec_name(c), choices + ": " + codecs::unavailable_message(c));
  }
  const std::string image = noise_ppm(5, 4, 255, {1, 2, 3});
  for (const auto& [value, message] : cases) {
    for (const std::string& binary : {lumasift_bin(), lumasift_reference_bin()}) {
      for (const char* mode : {"1000", "3"}) {
        SCOPED_TRACE(value + " " + binary + " " + mode);
        const Outcome o = run_in_folder(binary, {"LUMASIFT_COMPRESSOR=" + value}, {"1", mode, "1"}, image, kTrap);
        EXPECT_EQ(o.run.status, 255);
        EXPECT_EQ(o.run.out, "");
        EXPECT_EQ(o.run.err, "\nlumasift ERROR: " + message + "\n");
        EXPECT_EQ(o.c1 + o.c2 + o.c3 + o.log, "");
        EXPECT_EQ(o.left, std::vector<std::string>{});
      }
    }
  }
}

}  // namespace
}  // namespace lumasift::test
