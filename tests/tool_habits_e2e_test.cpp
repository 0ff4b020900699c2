// The habits of command-line tools in lumasift_restore, lumasift_choose and
// lumasift_codec: --help prints the usage on standard output and --version
// the tool's name and version, both with status 0; a refused argument ends
// with status 2 and one message naming it, before any file is opened; an
// input that cannot be opened ends with status 255, naming it and the
// system's reason; a file of another kind than PNM is named for what it is.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/choose_tool.h"
#include "cli/codec_tool.h"
#include "cli/restore_tool.h"
#include "codec_support.h"
#include "lumasift/codecs.h"
#include "lumasift/version.h"
#include "test_support.h"

namespace lumasift::test {
namespace {

namespace fs = std::filesystem;

struct Tool {
  const char* name;
  std::string bin;
  const char* usage;
  std::vector<std::string> refused;  // arguments refused, naming a file that does not exist
  std::string refusal;               // its message
  std::vector<std::string> missing;  // arguments naming the input missing.ppm
  std::string missing_what;          // what the message calls it
  std::vector<std::string> foreign;  // the same with the input photo.png, a PNG file
};

// A codec of this build for lumasift_codec's runs that open files, and
// "jpegls" where the build has none: lumasift_codec refuses any file then.
std::string built_codec() {
  for (const codecs::Codec c : codecs::kCodecs) {
    if (codecs::codec_available(c)) return std::string(codecs::codec_name(c));
  }
  return "jpegls";
}

std::vector<Tool> tools() {
  const std::string codec = built_codec();
  return {
      {"lumasift_restore",
       LUMASIFT_RESTORE_BIN,
       restore_usage_text(),
       {"missing.txt", "c1.pgm", "c2.pgm", "c3.pgm", "out.ppm", "-1"},
       "LINE \"-1\" is not a line number: a whole number from 1 expected",
       {"missing.ppm", "c1.pgm", "c2.pgm", "c3.pgm", "out.ppm"},
       "log",
       {"log.txt", "c1.pgm", "photo.png", "c3.pgm", "out.ppm"}},
      {"lumasift_choose",
       LUMASIFT_CHOOSE_BIN,
       choose_tool_usage_text(),
       {"-m", "7", "missing.ppm", "c1.pgm", "c2.pgm", "c3.pgm", "log.txt"},
       "-m 7: \"7\" is not a measure: one of 1, 2, 3, 101, 102, 103, 201, 202, 203, jpegls, j2k or jxl",
       {"missing.ppm", "c1.pgm", "c2.pgm", "c3.pgm", "log.txt"},
       "input",
       {"photo.png", "c1.pgm", "c2.pgm", "c3.pgm", "log.txt"}},
      {"lumasift_codec",
       LUMASIFT_CODEC_BIN,
       codec_tool_usage_text(),
       {"encode", "jpegls", "missing.ppm", "out", "--interleave", "pixel"},
       "unknown JPEG-LS interleave mode \"pixel\": line or sample",
       {"decode", codec, "missing.ppm", "out"},
       "input",
       {"encode", codec, "photo.png", "out"}},
  };
}

TEST(ToolHabits, HelpVersionRefusalsAndMissingInputs) {
  for (const Tool& tool : tools()) {
    SCOPED_TRACE(tool.name);
    TempDir dir;
    // --help anywhere, even among refused arguments.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"}, {"-h"}, {"-x", "--help"}}) {
      const RunResult r = run_binary(tool.bin, args, dir.path());
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, tool.usage);
      EXPECT_EQ(r.err, "");
    }
    const RunResult version = run_binary(tool.bin, {"--version"}, dir.path());
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string(tool.name) + " " + LUMASIFT_VERSION + "\n");
    EXPECT_EQ(version.err, "");

    const std::string prefix = std::string("\n") + tool.name + " ERROR: ";
    const std::string usage = std::string(" (") + tool.name + " --help shows the usage)\n";
    for (const auto& [args, message] :
         {std::pair{tool.refused, tool.refusal},
          std::pair{std::vector<std::string>{"--verbose"}, std::string("unknown option \"--verbose\": ")}}) {
      const RunResult r = run_binary(tool.bin, args, dir.path());
      EXPECT_EQ(r.status, 2) << args.front();
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err.rfind(prefix + message, 0), 0u) << r.err;
      EXPECT_TRUE(r.err.ends_with(usage)) << r.err;
    }
    EXPECT_TRUE(fs::is_empty(dir.path())) << "nothing written";

    if (tool.name == std::string("lumasift_codec") && built_codecs() == "none") {
      std::printf("[ skipped  ] lumasift_codec on files: no codec built in\n");
      continue;
    }
    const RunResult missing = run_binary(tool.bin, tool.missing, dir.path());
    EXPECT_EQ(missing.status, 255);
    EXPECT_EQ(missing.err, prefix + "Cannot open " + tool.missing_what + " 'missing.ppm': No such file or directory\n");
    EXPECT_TRUE(fs::is_empty(dir.path())) << "nothing written";

    // The run's other inputs are there: the PNG is what ends it.
    write_file(dir / "photo.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    write_file(dir / "log.txt", "img.ppm\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\n");
    for (const char* c : {"c1.pgm", "c3.pgm"}) write_file(dir / c, make_pgm(2, 1, 255, {1, 2}));
    const RunResult foreign = run_binary(tool.bin, tool.foreign, dir.path());
    EXPECT_EQ(foreign.status, 255);
    EXPECT_TRUE(foreign.err.ends_with(prefix + "photo.png is a PNG file; convert it with pngtopnm\n")) << foreign.err;
  }
}

// The kinds of file the tools name by their first bytes, through
// lumasift_choose (which needs no codec).
TEST(ToolHabits, ForeignFilesAreNamedForWhatTheyAre) {
  TempDir dir;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {std::string("\xff\xd8\xff\xe0\0\x10JFIF", 10), "a JPEG file; convert it with jpegtopnm"},
      {"\xff\xd8\xff\xf7\0\x0b", "a JPEG-LS file; decode it with lumasift_codec decode jpegls"},
      {"\xff\x4f\xff\x51\0\x2f", "a JPEG 2000 codestream; decode it with lumasift_codec decode j2k"},
      {std::string("\0\0\0\x0cjP  \r\n\x87\n", 12), "a JPEG 2000 (JP2) file; decode it with opj_decompress"},
      {"\xff\x0a\xfa", "a JPEG XL codestream; decode it with lumasift_codec decode jxl"},
      {"GIF89a", "a GIF file; convert it with giftopnm"},
      {std::string("II*\0\x08\0", 6), "a TIFF file; convert it with tifftopnm"},
      {"BM\x36\x10", "a BMP file; convert it with bmptopnm"},
      {"P3\n1 1\n255\n1 2 3\n", "a plain (ASCII) PPM file (P3); convert it with pnmtopnm"},
      {"P7\nWIDTH 1\n", "a PAM file (P7); convert it with pamtopnm"},
  };
  for (const auto& [bytes, kind] : cases) {
    SCOPED_TRACE(kind);
    write_file(dir / "in.img", bytes);
    const RunResult r =
        run_binary(LUMASIFT_CHOOSE_BIN, {"in.img", "c1.pgm", "c2.pgm", "c3.pgm", "log.txt"}, dir.path());
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "\nlumasift_choose ERROR: in.img is " + kind + "\n");
  }
}

}  // namespace
}  // namespace lumasift::test
