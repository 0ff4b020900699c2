// lumasift_codec end to end (files, messages, exit statuses, outputs left
// alone on errors), the built-in JPEG 2000 and JPEG XL against the scripts
// that run the codecs' own tools, and the JPEG-LS script.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec_support.h"
#include "lumasift/codecs.h"
#include "test_support.h"

namespace lumasift::test {
namespace {

namespace fs = std::filesystem;
using codecs::Codec;

// LUMASIFT_CODEC_BIN has to be defined by the build. The path also goes unquoted into a /bin/sh
// command line in FilesComeBack.
std::string codec_bin() { return LUMASIFT_CODEC_BIN; }
fs::path scripts_dir() { return source_dir() / "examples" / "extcompress"; }

// The tests pass bare file names such as "in.pnm" and look for the results under `dir`, so the
// program has to run with `dir` as its working directory.
RunResult run_codec(const std::vector<std::string>& args, const fs::path& dir) {
  return run_binary(codec_bin(), args, dir);
}

// A shell command run in `dir` with the variables of `env` ("NAME=value") added.
RunResult run_shell(const std::vector<std::string>& env, const std::vector<std::string>& argv, const fs::path& dir) {
  // env(1) reads its leading NAME=value words as variables and the first other word as the
  // command, so `env` must come before `argv`. Options of env itself fit in the same place:
  // FailsLoudlyWithoutLumasiftCodec passes "-i" there.
  std::vector<std::string> args = env;
  args.insert(args.end(), argv.begin(), argv.end());
  return run_binary("/usr/bin/env", args, dir);
}

// Noise with both ends of the range, as a PGM (one component) or a PPM.
std::string noise_pnm(int width, int height, int components, int maxval, uint32_t seed = 3) {
  // Samples are gathered as ints and interleaved per pixel, the order a PPM needs. The fixed
  // default seed makes a repeated call with the same arguments give the same contents.
  std::vector<int> samples;
  std::vector<Plane> planes;
  // Seeds 3, 4 and 5 for the three components of an RGB image, so that a codec mixing up
  // components cannot go unnoticed.
  for (int c = 0; c < components; ++c) planes.push_back(noise_plane(height, width, maxval, seed + c));
  for (size_t k = 0; k < planes[0].size(); ++k) {
    for (const Plane& p : planes) samples.push_back(p.data()[k]);
  }
  // Noise alone need not reach either end of the range. The first sample of the image becomes
  // maxval and the last one 0, whatever the seed gave.
  samples.front() = maxval;
  samples.back() = 0;
  return make_pnm(components == 3 ? '6' : '5', width, height, maxval, samples);
}

// The library's encoding of a PNM file's contents.
std::string encode_in_memory(Codec codec, const std::string& pnm, const codecs::EncodeOptions& options = {}) {
  // An empty optional means that the text was not accepted as a PNM. That is an error in the
  // test's own data, so it throws instead of reporting a codec failure.
  const std::optional<PnmImage> p = parse_pnm(pnm);
  if (!p) throw std::runtime_error("not a PNM the tests write");
  // The maxval goes over as it stands in the header, 1000 staying 1000, since the tool is expected
  // to code it the same way. The samples are filled in on the next line because their element type
  // may differ from the parser's.
  codecs::Image im{p->width, p->height, p->channels, p->maxval, {}};
  im.samples.assign(p->samples.begin(), p->samples.end());
  const std::vector<uint8_t> bytes = codecs::encode(codec, im, options);
  // Turned into a string so that the result compares directly with what read_file() returns.
  return std::string(bytes.begin(), bytes.end());
}

// One image for the round trips. `name` only labels failure messages; the other fields go to
// noise_pnm().
struct Input {
  const char* name;
  int width, height, components, maxval;
};
// Shared by the tool and script tests. The table has one-column and one-row images, depths on both
// sides of 8 bits (a PNM sample takes two bytes above maxval 255), and one maxval that is not 2^n
// - 1. That last entry must stay last or the piped check in FilesComeBack runs on another image.
const Input kInputs[] = {
    {"1-bit grey", 23, 17, 1, 1},    {"2-bit grey", 1, 40, 1, 3},       {"8-bit grey", 40, 1, 1, 255},
    {"9-bit grey", 33, 21, 1, 511},  {"12-bit grey", 17, 9, 1, 4095},   {"16-bit grey", 21, 19, 1, 65535},
    {"8-bit RGB", 20, 13, 3, 255},   {"10-bit RGB", 9, 11, 3, 1023},    {"maxval 1000", 15, 14, 1, 1000},
};

class CodecTool : public testing::TestWithParam<Codec> {
 protected:
  // GTEST_SKIP in SetUp() keeps the test body from running, so the tests of this fixture need no
  // check of their own.
  void SetUp() override {
    const std::string missing = codec_missing(GetParam());
    if (!missing.empty()) GTEST_SKIP() << missing;
  }
  [[nodiscard]] std::string name() const { return std::string(codecs::codec_name(GetParam())); }
};

// encode writes the library's bytes; decode gives the file back byte for
// byte (JPEG XL: the maxval 2^n - 1 of its depth).
TEST_P(CodecTool, FilesComeBack) {
  TempDir dir;
  // Each round writes over the same three names, which the count of directory entries after the
  // loop relies on.
  for (const Input& in : kInputs) {
    const std::string pnm = noise_pnm(in.width, in.height, in.components, in.maxval);
    write_file(dir / "in.pnm", pnm);
    const RunResult enc = run_codec({"encode", name(), "in.pnm", "coded"}, dir.path());
    EXPECT_EQ(enc.status, 0) << in.name << ": " << enc.err;
    // A successful run is silent on both streams; the two are joined so that one check covers
    // them.
    EXPECT_EQ(enc.out + enc.err, "") << in.name;
    // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both binary strings on a mismatch.
    EXPECT_TRUE(read_file(dir / "coded") == encode_in_memory(GetParam(), pnm)) << in.name;
    const RunResult dec = run_codec({"decode", name(), "coded", "back.pnm"}, dir.path());
    EXPECT_EQ(dec.status, 0) << in.name << ": " << dec.err;
    std::string expected = pnm;
    // 1000 needs 10 bits, so JPEG XL gives back 2^10 - 1 = 1023. Only the header changes:
    // "\n1000\n" is six characters long, the first match is the header's line because the header
    // precedes the samples, and the sample bytes stay as they were.
    if (GetParam() == Codec::jxl && in.maxval == 1000) expected.replace(expected.find("\n1000\n"), 6, "\n1023\n");
    EXPECT_TRUE(read_file(dir / "back.pnm") == expected) << in.name;
  }
  // The three are in.pnm, coded and back.pnm. This must be counted before the piped run below adds
  // piped.pnm.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3) << "no temporaries left";
  // "-": standard input and output, through a pipe, the same bytes.
  const std::string codec = codec_bin() + " encode " + name();
  // in.pnm still holds the last entry of kInputs, the one with maxval 1000. The status of a
  // pipeline is that of its last command, here decode, so a failing encode shows through what
  // decode makes of its output.
  const RunResult piped = run_binary(
      "/bin/sh", {"-c", codec + " - - < in.pnm | " + codec_bin() + " decode " + name() + " - - > piped.pnm"},
      dir.path());
  EXPECT_EQ(piped.status, 0) << piped.err;
  // Compared with back.pnm and not in.pnm, because for JPEG XL the maxval in the header differs
  // from the input's.
  EXPECT_TRUE(read_file(dir / "piped.pnm") == read_file(dir / "back.pnm"));
}

// Errors of reading, coding and writing: status 255, the message, and the
// output as it was.
TEST_P(CodecTool, ErrorsLeaveTheOutputAlone) {
  // Six files are made here, one for each way of failing plus the output; the count at the end of
  // the test depends on that number.
  TempDir dir;
  write_file(dir / "in.pgm", noise_pnm(8, 8, 1, 255));
  write_file(dir / "noise.bin", std::string(300, '\x5a'));
  write_file(dir / "plain.pgm", "P2\n2 1\n255\n0 1\n");
  // One pixel whose middle sample, 101, is just above the maxval of 100.
  write_file(dir / "above.ppm", make_ppm(1, 1, 100, {1, 101, 3}));
  // The header promises 4 x 4 = 16 samples, but three bytes follow.
  write_file(dir / "short.pgm", "P5\n4 4\n255\nabc");
  write_file(dir / "out", "kept");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Each case has four arguments, with the input's name third, which is why args[2] can label the
  // failures below. An empty message stands for wording that belongs to the codec's library.
  const std::vector<Case> cases = {
      {{"encode", name(), "missing.pgm", "out"}, "Cannot open input 'missing.pgm': No such file or directory"},
      {{"encode", name(), "noise.bin", "out"}, "noise.bin: Bad P?M header 1"},
      {{"encode", name(), "plain.pgm", "out"}, "plain.pgm is a plain (ASCII) PGM file (P2); convert it with pnmtopnm"},
      {{"encode", name(), "above.ppm", "out"}, "above.ppm: Read val above maxval"},
      {{"encode", name(), "short.pgm", "out"}, "short.pgm: Error reading val"},
      {{"encode", name(), "in.pgm", "in.pgm"}, "Output is the same file as the input"},
      {{"encode", name(), "in.pgm", "no/such/folder/out"}, "Cannot open output"},
      {{"decode", name(), "in.pgm", "out"}, ""},  // not this codec's data: the codec's own message
  };
  for (const Case& c : cases) {
    const RunResult r = run_codec(c.args, dir.path());
    EXPECT_EQ(r.status, 255) << c.args[2];
    if (!c.message.empty()) {
      EXPECT_EQ(r.err, "\nlumasift_codec ERROR: " + c.message + "\n") << c.args[2];
    }
    // rfind() with position 0 can match only at the start, so this is a prefix test. It is the
    // check on the message that also covers the case without an expected text.
    EXPECT_EQ(r.err.rfind("\nlumasift_codec ERROR: ", 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
    // Checked after every case, so the failure points at the run that touched the file. Cases that
    // name "out" would show a truncated or replaced output here.
    EXPECT_EQ(read_file(dir / "out"), "kept") << c.args[2];
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 6) << "no temporaries left";
}

// The names are made when the tests are registered, before SetUp() runs, so the reason for
// skipping is worked out once for the name and again for the skip itself.
INSTANTIATE_TEST_SUITE_P(Codecs, CodecTool, testing::ValuesIn(codecs::kCodecs),
                         [](const testing::TestParamInfo<Codec>& info) {
                           return std::string(codecs::codec_name(info.param)) + skip_tag(codec_missing(info.param));
                         });

// The built-in JPEG 2000 and JPEG XL make the very bytes that j2k.sh and
// jxl.sh have opj_compress and cjxl make, so a run priced by either gets
// the same sizes. (Debian has no JPEG-LS tool: jpegls.sh runs lumasift_codec.)
struct ScriptCodec {
  Codec codec;
  const char* program;  // the tool the script runs
  const char* package;  // the Debian package that has it
  // The codec is looked at first, and the tool is searched for only when the build has the codec.
  // With both absent, the reason given is the codec's.
  [[nodiscard]] std::string missing() const {
    const std::string codec_reason = codec_missing(codec);
    return codec_reason.empty() ? program_missing(program, package) : codec_reason;
  }
};

// Has no SetUp(), unlike CodecTool, so a test added here must do its own check with missing().
class AgainstScript : public testing::TestWithParam<ScriptCodec> {};

TEST_P(AgainstScript, SameBytes) {
  const std::string missing = GetParam().missing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  const std::string name(codecs::codec_name(GetParam().codec));
  TempDir dir;
  // The script runs under the fixed name of a compressor script. The extension does not matter, as
  // /bin/sh is given the file explicitly.
  fs::copy_file(scripts_dir() / (name + ".sh"), dir / "lumasift_extcompress.bat");
  for (const Input& in : kInputs) {
    const std::string pnm = noise_pnm(in.width, in.height, in.components, in.maxval);
    // The script takes no arguments here: it reads this fixed name and leaves its result in
    // ___compressed___.tmp.
    write_file(dir / "___uncompressed___.tmp", pnm);
    const RunResult r = run_binary("/bin/sh", {"lumasift_extcompress.bat"}, dir.path());
    // Stops the test on failure, since the file read next could be absent or come from an earlier
    // round.
    ASSERT_EQ(r.status, 0) << in.name << ": " << r.err;
    const std::string script = read_file(dir / "___compressed___.tmp");
    const std::string builtin = encode_in_memory(GetParam().codec, pnm);
    // The sizes are compared on their own so that a failure prints both numbers. The message of
    // the next check, "same size", holds only when this one has passed.
    EXPECT_EQ(builtin.size(), script.size()) << in.name;
    EXPECT_TRUE(builtin == script) << in.name << ": same size, other bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, AgainstScript,
                         testing::Values(ScriptCodec{Codec::j2k, "opj_compress", "libopenjp2-tools"},
                                         ScriptCodec{Codec::jxl, "cjxl", "libjxl-tools"}),
                         [](const testing::TestParamInfo<ScriptCodec>& info) {
                           return std::string(codecs::codec_name(info.param.codec)) + skip_tag(info.param.missing());
                         });

// Arguments are refused with status 2 before any file is touched.
TEST(CodecToolArguments, RefusedBeforeAnythingIsRead) {
  TempDir dir;
  // A readable input exists, so a refusal in the cases that name it comes from the arguments and
  // not from a missing file.
  write_file(dir / "in.pgm", noise_pnm(4, 4, 1, 255));
  const std::string usage = " (lumasift_codec --help shows the usage)";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // None of these depends on the codecs in the build, so the arguments must be checked before the
  // codec's availability. The counts leave out the command: "decode jxl in.pgm" has 2 arguments,
  // CODEC and IN. Option values are given both as "--color hp1" and as "--color=hp1". The cases
  // with missing.pgm would end in status 255 and "Cannot open input" if the file were opened
  // first.
  const std::vector<Case> cases = {
      {{}, "no command given: encode or decode"},
      {{"compress", "jpegls", "in.pgm", "out"}, "unknown command \"compress\": encode or decode"},
      {{"encode"}, "no codec given: jpegls, j2k or jxl"},
      {{"encode", "jpeg", "in.pgm", "out"}, "unknown codec \"jpeg\": jpegls, j2k or jxl"},
      {{"decode", "jxl", "in.pgm"}, "decode takes CODEC IN OUT, but 2 arguments were given"},
      {{"encode", "j2k", "in.pgm", "out", "more"}, "encode takes CODEC IN OUT, but 4 arguments were given"},
      {{"encode", "jpegls", "in.pgm", "out", "--colour", "hp1"},
       "unknown option \"--colour\": --color, --interleave, --help or --version"},
      {{"encode", "jpegls", "in.pgm", "out", "--color", "hp9"},
       "unknown JPEG-LS colour transformation \"hp9\": none, hp1, hp2 or hp3"},
      {{"encode", "jpegls", "in.pgm", "out", "--color"}, "--color needs a value: none, hp1, hp2 or hp3"},
      {{"encode", "jpegls", "in.pgm", "out", "--color=hp1", "--color=hp2"}, "--color given twice"},
      {{"decode", "jpegls", "in.pgm", "out", "--color=hp1"}, "--color is for encode only"},
      {{"encode", "jpegls", "in.pgm", "out", "--interleave", "pixel"},
       "unknown JPEG-LS interleave mode \"pixel\": line or sample"},
      {{"encode", "jpegls", "in.pgm", "out", "--interleave"}, "--interleave needs a value: line or sample"},
      {{"encode", "jpegls", "--interleave=line", "in.pgm", "out", "--interleave=sample"}, "--interleave given twice"},
      {{"decode", "jpegls", "in.pgm", "out", "--interleave", "sample"}, "--interleave is for encode only"},
      // Options of another codec are refused before the input is opened.
      {{"encode", "j2k", "missing.pgm", "out", "--color", "hp1"}, "--color is for jpegls only, not j2k"},
      {{"encode", "jxl", "missing.pgm", "out", "--interleave=sample"}, "--interleave is for jpegls only, not jxl"},
  };
  for (const Case& c : cases) {
    const RunResult r = run_codec(c.args, dir.path());
    // The first case has no arguments at all, so args[0] must not be read for it.
    const std::string what = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(r.status, 2) << what;
    EXPECT_EQ(r.err, "\nlumasift_codec ERROR: " + c.message + usage + "\n") << what;
    EXPECT_EQ(r.out, "") << what;
    EXPECT_FALSE(fs::exists(dir / "out")) << what;
  }
  // Does nothing in a build with all the codecs. For an absent one, a well-formed command is still
  // refused with status 2, as an argument error.
  for (const Codec c : codecs::kCodecs) {
    if (codecs::codec_available(c)) continue;
    const RunResult r = run_codec({"encode", std::string(codecs::codec_name(c)), "in.pgm", "out"}, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "\nlumasift_codec ERROR: " + codecs::unavailable_message(c) + usage + "\n");
  }
  // Help wins over other errors: "nonsense" is no codec, yet the run ends with status 0 and the
  // usage on standard output.
  for (const char* help : {"--help", "-h"}) {
    const RunResult r = run_codec({"encode", "nonsense", help}, dir.path());
    EXPECT_EQ(r.status, 0) << help;
    EXPECT_EQ(r.err, "") << help;
    EXPECT_EQ(r.out.rfind("\nlumasift_codec: ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("exit status: 0 done; 2 arguments refused"), std::string::npos) << r.out;
  }
}

// jpegls.sh: the compressor-script contract through lumasift_codec, and
// decode.sh back; loud failure where lumasift_codec cannot be found.
TEST_NEEDING(JpeglsScript, CompressesAndDecodes, codec_missing(Codec::jpegls)) {
  TempDir dir;
  fs::copy_file(scripts_dir() / "jpegls.sh", dir / "lumasift_extcompress.bat");
  // Tells the scripts which lumasift_codec to run, so that an installed one on the PATH is not
  // picked up instead.
  const std::string env = "LUMASIFT_CODEC=" + codec_bin();
  for (const Input& in : kInputs) {
    const std::string pnm = noise_pnm(in.width, in.height, in.components, in.maxval);
    write_file(dir / "___uncompressed___.tmp", pnm);
    const RunResult enc = run_shell({env}, {"/bin/sh", "lumasift_extcompress.bat"}, dir.path());
    ASSERT_EQ(enc.status, 0) << in.name << ": " << enc.err;
    EXPECT_TRUE(read_file(dir / "___compressed___.tmp") == encode_in_memory(Codec::jpegls, pnm)) << in.name;
    const RunResult dec = run_shell(
        {env}, {"/bin/sh", (scripts_dir() / "decode.sh").string(), "jpegls", "___compressed___.tmp", "back.pnm"},
        dir.path());
    ASSERT_EQ(dec.status, 0) << in.name << ": " << dec.err;
    // No exception for maxval 1000 here, as JPEG-LS records the maxval itself.
    EXPECT_TRUE(read_file(dir / "back.pnm") == pnm) << in.name;
  }
  // Any arguments go on to lumasift_codec.
  const std::string rgb = noise_pnm(9, 9, 3, 255);
  // Three components of 8 bits, because both options used next need three components and hp2 also
  // needs samples of 8 or 16 bits.
  write_file(dir / "___uncompressed___.tmp", rgb);
  const RunResult options =
      run_shell({env}, {"/bin/sh", "lumasift_extcompress.bat", "--interleave", "sample", "--color=hp2"}, dir.path());
  ASSERT_EQ(options.status, 0) << options.err;
  EXPECT_TRUE(read_file(dir / "___compressed___.tmp") ==
              encode_in_memory(Codec::jpegls, rgb, {codecs::JpeglsColor::hp2, codecs::JpeglsInterleave::sample}));
  // Decoding gets neither option: the coded file itself carries the interleave mode and the
  // transformation.
  const RunResult back = run_shell(
      {env}, {"/bin/sh", (scripts_dir() / "decode.sh").string(), "jpegls", "___compressed___.tmp", "back.pnm"},
      dir.path());
  ASSERT_EQ(back.status, 0) << back.err;
  EXPECT_TRUE(read_file(dir / "back.pnm") == rgb);
  // The script ends with its own status 1, not the 2 of lumasift_codec, while the tool's message
  // still reaches standard error.
  const RunResult r = run_shell({env}, {"/bin/sh", "lumasift_extcompress.bat", "--color", "hp5"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("unknown JPEG-LS colour transformation \"hp5\""), std::string::npos) << r.err;
  // The run before this one left a good file under that name. It must be gone, or its size could
  // be taken for the result of the failed run.
  EXPECT_FALSE(fs::exists(dir / "___compressed___.tmp"));
}

TEST(JpeglsScript, FailsLoudlyWithoutLumasiftCodec) {
  TempDir dir;
  // Becomes the whole PATH of the script, holding links to rm and mv and nothing else, so that no
  // lumasift_codec can be found through it.
  TempDir bin;
  for (const char* tool : {"rm", "mv"}) {
    for (const char* folder : {"/bin/", "/usr/bin/"}) {
      // Where a tool is in both folders, the first link is kept; creating it a second time would
      // throw.
      if (fs::exists(std::string(folder) + tool) && !fs::exists(bin / tool)) {
        fs::create_symlink(std::string(folder) + tool, bin / tool);
      }
    }
  }
  fs::copy_file(scripts_dir() / "jpegls.sh", dir / "lumasift_extcompress.bat");
  write_file(dir / "___uncompressed___.tmp", noise_pnm(8, 8, 1, 255));
  write_file(dir / "___compressed___.tmp", "stale");
  // "-i" empties the environment, which also drops a LUMASIFT_CODEC set by whoever runs the tests.
  // The shell is named by its full path because the new PATH does not have it.
  const RunResult r =
      run_shell({"-i", "PATH=" + bin.path().string()}, {"/bin/sh", "lumasift_extcompress.bat"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("jpegls.sh: lumasift_codec not found", 0), 0u) << r.err;
  // The stale result is removed even though nothing could be compressed, so the caller cannot
  // mistake it for a new one.
  EXPECT_FALSE(fs::exists(dir / "___compressed___.tmp"));
}

// The script in a whole run of the tool in RDLS_MODE 1000.
TEST_NEEDING(JpeglsScript, PricesARun, codec_missing(Codec::jpegls)) {
  TempDir dir;
  // The main program is given no option for the compressor; the script only has to lie in the
  // folder of the run under this name.
  fs::copy_file(scripts_dir() / "jpegls.sh", dir / "lumasift_extcompress.bat");
  write_file(dir / "in.ppm", noise_ppm(24, 20, 255, {1, 2, 3}));
  const RunResult r = run_shell({"LUMASIFT_CODEC=" + codec_bin()},
                                {lumasift_bin(), "3", "1000", "1", "in.ppm", "R.pgm", "Dg.pgm", "Db.pgm", "log.txt"},
                                dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("Transform reversibility check ok.\n"), std::string::npos) << r.out;
  // The working file of the last compression is cleaned up by the end of the run.
  EXPECT_FALSE(fs::exists(dir / "___compressed___.tmp"));
  // The log line starts with the input's name and the three numeric arguments, separated by tabs,
  // in the order of the command line.
  EXPECT_EQ(read_file(dir / "log.txt").rfind("in.ppm\t3\t1000\t1\t", 0), 0u);
}

}  // namespace
}  // namespace lumasift::test
