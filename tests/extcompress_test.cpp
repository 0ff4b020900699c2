// The external-compressor mode: the estimator's contract with the script,
// the shipped compressor scripts and their decoder, and whole runs of the
// tool in RDLS_MODE 1000.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <regex>

#include "codec_support.h"
#include "estimate/codec_size.h"
#include "estimate/estimator.h"
#include "test_support.h"
#include "toolkit/script_compressor.h"

namespace lumasift::test {
namespace {

namespace fs = std::filesystem;

const std::string kUncompressed = "___uncompressed___.tmp";
const std::string kCompressed = "___compressed___.tmp";
const std::string kScript = "lumasift_extcompress.bat";
const std::string kFatalMissing = "get_actual_compressed_file_size_in_bits() compressed file empty or missing";

fs::path scripts_dir() { return source_dir() / "examples" / "extcompress"; }

// The temporary files have fixed names in the current directory: every
// test that estimates in mode 1000 works inside a fresh one.
class InTempDir : public testing::Test {
 protected:
  InTempDir() : saved_(fs::current_path()) { fs::current_path(dir_.path()); }
  ~InTempDir() override { fs::current_path(saved_); }
  [[nodiscard]] bool exists(const std::string& name) const { return fs::exists(dir_ / name); }

  TempDir dir_;

 private:
  fs::path saved_;
};

// Sets an environment variable for the life of the guard.
class EnvGuard {
 public:
  EnvGuard(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~EnvGuard() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The script of the current folder's measure of one component, as the tool
// plugs it in.
double estimate_1000(const Plane& p, int32_t levels = 256, int32_t extra_bits = 0) {
  return estimate_bits_component(Estimate{Measure::compressor, Subset::all}, levels, extra_bits, p.rows(), p.cols(), p,
                                 {.external = make_script_compressor()}, &printing_context());
}

// ---------------------------------------------------------------- the contract

TEST_F(InTempDir, ScriptOutputLengthTimesEight) {
  // The script keeps a copy of what it was given.
  write_file(kScript,
             "cp ___uncompressed___.tmp seen.pgm\n"
             "dd if=/dev/zero of=___compressed___.tmp bs=1234 count=1 2>/dev/null\n");
  const Plane p = make_plane({{-1, 0, 255}, {3, 4, 5}});
  const Plane before = p;
  EXPECT_EQ(estimate_1000(p, 256, 1), 9872.0);
  EXPECT_FALSE(exists(kUncompressed));
  EXPECT_FALSE(exists(kCompressed));
  EXPECT_EQ(p, before);
  // The component as the tool writes it: widened by one bit and offset by 128.
  std::string samples;
  for (const int v : {127, 128, 383, 131, 132, 133}) samples += {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
  EXPECT_EQ(read_file(dir_ / "seen.pgm"), "P5\n3 2\n511\n" + samples);
}

TEST_F(InTempDir, WholeComponentWhateverItsSize) {
  write_file(kScript, "cp ___uncompressed___.tmp ___compressed___.tmp\n");
  for (const int32_t side : {100, 300}) {
    const Plane p = noise_plane(side, side, 255, 3);
    const std::string header = "P5\n" + std::to_string(side) + " " + std::to_string(side) + "\n255\n";
    EXPECT_EQ(estimate_1000(p), 8.0 * static_cast<double>(header.size() + static_cast<size_t>(side * side))) << side;
  }
}

TEST_F(InTempDir, MissingOrEmptyOutputStopsTheRun) {
  struct Case {
    const char* name;
    std::string script;
    bool stale_output;  // a non-empty ___compressed___.tmp left from before
  };
  const Case cases[] = {
      {"writes nothing", "true\n", false},
      {"writes an empty file", ": > ___compressed___.tmp\n", false},
      {"writes nothing, old output present", "true\n", true},
      {"fails", "exit 3\n", false},
  };
  for (const Case& c : cases) {
    write_file(kScript, c.script);
    fs::remove(kUncompressed);
    if (c.stale_output) write_file(kCompressed, "left from an interrupted run");
    EXPECT_EQ(fatal_message([] { (void)estimate_1000(make_plane({{1, 2}})); }), kFatalMissing) << c.name;
    EXPECT_TRUE(exists(kUncompressed)) << c.name;
    fs::remove(kCompressed);
  }
}

TEST_F(InTempDir, UncompressedFileCannotBeCreated) {
  fs::create_directory(kUncompressed);
  write_file(kScript, "echo x > ___compressed___.tmp\n");
  EXPECT_EQ(fatal_message([] { (void)estimate_1000(make_plane({{1, 2}})); }), "Cannot create ___uncompressed___.tmp");
}

// Without a script in the working directory the command is looked up on PATH.
TEST_F(InTempDir, CommandOnPath) {
  TempDir bin;
  write_file(bin / kScript, "#!/bin/sh\nprintf 0123456789 > ___compressed___.tmp\n");
  fs::permissions(bin / kScript, fs::perms::owner_all);
  const EnvGuard path("PATH", bin.path().string() + ":" + std::getenv("PATH"));
  EXPECT_EQ(estimate_1000(make_plane({{1, 2}})), 80.0);
  EXPECT_FALSE(exists(kCompressed));
}

// A built-in codec is given the very samples the script finds in
// ___uncompressed___.tmp: at the nominal depth, or widened by one or two
// bits and offset; it prices them by 8 x the length of their encoding, and
// fails as the script's input fails where they need more bits.
TEST_F(InTempDir, BuiltinCodecCodesWhatTheScriptIsGiven) {
  std::optional<codecs::Codec> codec;
  for (const codecs::Codec c : codecs::kCodecs) {
    if (!codec && codecs::codec_available(c)) codec = c;
  }
  if (!codec) GTEST_SKIP() << "no codec built in";
  write_file(kScript, "cp ___uncompressed___.tmp seen.pgm\ncp ___uncompressed___.tmp ___compressed___.tmp\n");
  struct Case {
    const char* what;
    Plane plane;
    int32_t levels;
    int32_t extra_bits;  // allowed
    int32_t maxval;      // of the samples given
  };
  // From -300 to 600: two extra bits over 256 levels.
  Plane wide = noise_plane(9, 13, 900, 5);
  for (size_t k = 0; k < wide.size(); ++k) wide.data()[k] -= 300;
  wide.at(0, 0) = -300;
  wide.at(8, 12) = 600;
  const Case cases[] = {
      {"nominal depth", noise_plane(7, 5, 255, 1), 256, 2, 255},
      {"one extra bit", make_plane({{-1, 0, 255}, {3, 4, 5}}), 256, 1, 511},
      {"two extra bits", wide, 256, 2, 1023},
      {"16 bits", noise_plane(3, 11, 65535, 2), 65536, 0, 65535},
      {"one row", noise_plane(1, 17, 3, 3), 4, 0, 3},
      {"levels 2", noise_plane(6, 1, 1, 4), 2, 0, 1},
  };
  const CompressorSettings builtin{0, 0, codec};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Plane& p = c.plane;
    (void)estimate_1000(p, c.levels, c.extra_bits);
    const std::optional<PnmImage> seen = parse_pnm(read_file(dir_ / "seen.pgm"));
    ASSERT_TRUE(seen);
    const codecs::Image image = compressor_image(c.levels, c.extra_bits, p.rows(), p.cols(), p);
    EXPECT_EQ(image.width, seen->width);
    EXPECT_EQ(image.height, seen->height);
    EXPECT_EQ(image.components, 1);
    EXPECT_EQ(image.maxval, seen->maxval);
    EXPECT_EQ(image.maxval, c.maxval);
    EXPECT_TRUE(std::equal(image.samples.begin(), image.samples.end(), seen->samples.begin(), seen->samples.end()));
    const double bits = estimate_bits_component(Estimate{Measure::compressor, Subset::all}, c.levels, c.extra_bits,
                                                p.rows(), p.cols(), p, builtin, &printing_context());
    EXPECT_EQ(bits, 8.0 * static_cast<double>(codecs::encode(*codec, image).size()));
  }
  fs::remove(dir_ / "seen.pgm");
  const Plane too_wide = make_plane({{-300, 0}});
  const std::string script_message = fatal_message([&] { (void)estimate_1000(too_wide, 256, 1); });
  EXPECT_EQ(script_message, "In write_component() extrabits>max_extrabits");
  EXPECT_EQ(fatal_message([&] {
              (void)estimate_bits_component(Estimate{Measure::compressor, Subset::all}, 256, 1, 1, 2, too_wide, builtin,
                                            &printing_context());
            }),
            script_message);
}

// ---------------------------------------------------------------- shipped scripts

struct Codec {
  const char* name;     // script name without ".sh", decode.sh's codec argument
  const char* program;  // the encoder the script needs
  const char* package;  // the Debian package that has it
};
const Codec kCodecs[] = {{"gzip", "gzip", "gzip"}, {"j2k", "opj_compress", "libopenjp2-tools"},
                         {"jxl", "cjxl", "libjxl-tools"}};

// Noise with one sample at maxval.
std::string pgm(int32_t width, int32_t height, int32_t maxval, uint32_t seed) {
  Plane p = noise_plane(height, width, maxval, seed);
  p.at(0, 0) = maxval;
  return make_pgm(p, maxval);
}

// Copies a shipped script into `dir` as the compressor command.
void install_script(const fs::path& dir, const std::string& codec) {
  fs::copy_file(scripts_dir() / (codec + ".sh"), dir / kScript, fs::copy_options::overwrite_existing);
}

TEST(CompressorScripts, FailLoudlyWithoutTheirCodec) {
  // A PATH with the ordinary tools the scripts use, and no codec.
  TempDir bin;
  for (const char* tool : {"rm", "mv", "cp", "ln", "mktemp", "od", "awk", "tail", "tr", "sed", "head", "dd", "cat",
                           "perl", "pwd", "wc"}) {
    const std::string found = find_program(tool);
    if (!found.empty()) fs::create_symlink(found, bin / tool);
  }
  const EnvGuard path("PATH", bin.path().string());
  for (const Codec& c : kCodecs) {
    TempDir dir;
    install_script(dir.path(), c.name);
    write_file(dir / kUncompressed, pgm(8, 8, 255, 1));
    write_file(dir / kCompressed, "stale");
    const RunResult r = run_binary("/bin/sh", {kScript}, dir.path());
    EXPECT_NE(r.status, 0) << c.name;
    EXPECT_NE(r.err.find(c.program), std::string::npos) << c.name << ": " << r.err;
    EXPECT_FALSE(fs::exists(dir / kCompressed)) << c.name;
  }
}

// The shipped scripts, one codec at a time; gzip is always there, the
// others are skipped where their codec is not installed.
class ShippedScript : public testing::TestWithParam<Codec> {
 protected:
  void SetUp() override {
    const std::string missing = program_missing(GetParam().program, GetParam().package);
    if (missing.empty()) return;
    if (std::string(GetParam().name) == "gzip") FAIL() << missing;
    GTEST_SKIP() << missing;
  }
};

// Every depth comes back exactly; j2k and gzip also keep a maxval that is
// not 2^n - 1, jxl keeps its samples and depth.
TEST_P(ShippedScript, RoundTrip) {
  struct Image {
    int32_t width, height, maxval;
  };
  const Image images[] = {{23, 17, 1}, {40, 33, 255}, {40, 33, 511}, {9, 70, 4095}, {40, 33, 65535}, {1, 1, 1023},
                          {37, 29, 1000}};
  const Codec c = GetParam();
  TempDir dir;
  install_script(dir.path(), c.name);
  for (const Image& im : images) {
    const std::string input = pgm(im.width, im.height, im.maxval, 7);
    write_file(dir / kUncompressed, input);
    const RunResult enc = run_binary("/bin/sh", {kScript}, dir.path());
    ASSERT_EQ(enc.status, 0) << "maxval " << im.maxval << ": " << enc.err;
    ASSERT_GT(fs::file_size(dir / kCompressed), 0u);
    const RunResult dec =
        run_binary("/bin/sh", {(scripts_dir() / "decode.sh").string(), c.name, kCompressed, "out.pgm"}, dir.path());
    ASSERT_EQ(dec.status, 0) << "maxval " << im.maxval << ": " << dec.err;
    std::string expected = input;
    if (std::string(c.name) == "jxl" && im.maxval == 1000) expected.replace(expected.find("\n1000\n"), 6, "\n1023\n");
    EXPECT_TRUE(read_file(dir / "out.pgm") == expected) << im.width << "x" << im.height << " maxval " << im.maxval;
    fs::remove(dir / kCompressed);
  }
}

// ---------------------------------------------------------------- whole runs

struct RunOutcome {
  RunResult result;
  std::vector<double> trial_bits;
  bool temporaries_left = false;
  std::string log;
};

// Runs "lumasift 3 1000 1" on a small noisy image in `dir`.
RunOutcome run_mode_1000(const TempDir& dir) {
  std::vector<int> samples;
  const Plane r = noise_plane(20, 24, 255, 1);
  const Plane g = noise_plane(20, 24, 255, 2);
  const Plane b = noise_plane(20, 24, 255, 3);
  for (int32_t i = 0; i < 20; ++i) {
    for (int32_t j = 0; j < 24; ++j) {
      samples.insert(samples.end(), {r.at(i, j), g.at(i, j), b.at(i, j)});
    }
  }
  write_file(dir / "in.ppm", make_ppm(24, 20, 255, samples));
  RunOutcome o;
  o.result = run_binary(lumasift_bin(), {"3", "1000", "1", "in.ppm", "R.pgm", "Dg.pgm", "Db.pgm", "log.txt"}, dir.path());
  const std::regex line(R"(after iter 0 step \d component \d filter \d bits (\d+) best_bits \d+\n)");
  for (auto it = std::sregex_iterator(o.result.out.begin(), o.result.out.end(), line); it != std::sregex_iterator();
       ++it) {
    o.trial_bits.push_back(std::stod((*it)[1].str()));
  }
  o.temporaries_left = fs::exists(dir / kUncompressed) || fs::exists(dir / kCompressed);
  o.log = read_file(dir / "log.txt");
  return o;
}

void expect_complete_run(const RunOutcome& o, const std::string& what) {
  EXPECT_EQ(o.result.status, 0) << what << ": " << o.result.err;
  EXPECT_EQ(o.result.err, "") << what;
  EXPECT_EQ(o.trial_bits.size(), 12u) << what << ": two positions, six trials each\n" << o.result.out;
  for (double bits : o.trial_bits) {
    EXPECT_GT(bits, 0.0) << what;
    EXPECT_EQ(std::fmod(bits, 8.0), 0.0) << what << ": whole bytes";
  }
  EXPECT_NE(o.result.out.find("Transform reversibility check ok.\n"), std::string::npos) << what;
  EXPECT_FALSE(o.temporaries_left) << what;
  EXPECT_EQ(o.log.rfind("in.ppm\t3\t1000\t1\t", 0), 0u) << what << ": " << o.log;
}

TEST(Mode1000Run, FixedSizeScriptPricesEveryTrialAlike) {
  TempDir dir;
  write_file(dir / kScript, "dd if=/dev/zero of=___compressed___.tmp bs=1234 count=1 2>/dev/null\n");
  const RunOutcome o = run_mode_1000(dir);
  expect_complete_run(o, "fixed size");
  for (double bits : o.trial_bits) EXPECT_EQ(bits, 3 * 9872.0);
}

TEST(Mode1000Run, ScriptWritingNothing) {
  TempDir dir;
  write_file(dir / kScript, "true\n");
  const RunOutcome o = run_mode_1000(dir);
  EXPECT_EQ(o.result.status, 255);
  EXPECT_EQ(o.result.err, "\nlumasift ERROR: " + kFatalMissing + "\n");
  EXPECT_TRUE(fs::exists(dir / kUncompressed));
  EXPECT_EQ(o.log, "");
}

TEST_P(ShippedScript, Mode1000Run) {
  TempDir dir;
  install_script(dir.path(), GetParam().name);
  expect_complete_run(run_mode_1000(dir), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Codecs, ShippedScript, testing::ValuesIn(kCodecs),
                         [](const testing::TestParamInfo<Codec>& info) {
                           return info.param.name + skip_tag(program_missing(info.param.program, info.param.package));
                         });

}  // namespace
}  // namespace lumasift::test
