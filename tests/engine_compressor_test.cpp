// The external-compressor mode through both search engines: the fast one
// takes its components from cached step outputs, but must run the
// compressor exactly as often, in the same order, with the same files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace lumasift::test {
namespace {

struct Outcome {
  RunResult run;
  std::string c1, c2, c3, log;
  bool temp_files_left = false;
};

Outcome run_in_fresh_dir(const std::string& binary, const std::vector<std::string>& settings,
                         const std::string& image) {
  TempDir dir;
  write_file(dir / "in.ppm", image);
  // The script logs each call, so the calls themselves are compared too.
  write_file(dir / "lumasift_extcompress.bat",
             "#!/bin/sh\necho \"compressing $(wc -c < ___uncompressed___.tmp) bytes\"\n"
             "gzip -9 -n -c ___uncompressed___.tmp > ___compressed___.tmp\n");
  std::vector<std::string> args = settings;
  for (const char* a : {"in.ppm", "c1.pgm", "c2.pgm", "c3.pgm", "log.txt"}) args.emplace_back(a);
  Outcome o;
  o.run = run_binary(binary, args, dir.path());
  o.c1 = read_file(dir / "c1.pgm");
  o.c2 = read_file(dir / "c2.pgm");
  o.c3 = read_file(dir / "c3.pgm");
  o.log = read_file(dir / "log.txt");
  o.temp_files_left =
      std::filesystem::exists(dir / "___uncompressed___.tmp") || std::filesystem::exists(dir / "___compressed___.tmp");
  return o;
}

TEST(CompressorMode, BothEnginesRunTheSameTrialsAndWriteTheSameBytes) {
  // A small noisy photo-like image, so that filters change the components.
  const std::string image = noise_ppm(14, 11, 255, {11, 23, 37});
  const std::vector<std::vector<std::string>> cases = {
      {"1", "1000", "1"}, {"2", "1000", "1"}, {"5", "1000", "1"}, {"3", "1000", "-1000"}, {"0", "1000", "1"},
  };
  for (const auto& settings : cases) {
    SCOPED_TRACE(settings[0] + " " + settings[1] + " " + settings[2]);
    const Outcome fast = run_in_fresh_dir(lumasift_bin(), settings, image);
    const Outcome ref = run_in_fresh_dir(lumasift_reference_bin(), settings, image);
    EXPECT_EQ(fast.run.status, 0) << fast.run.err;
    EXPECT_EQ(fast.run.status, ref.run.status);
    EXPECT_EQ(fast.run.out, ref.run.out);
    EXPECT_EQ(fast.run.err, ref.run.err);
    EXPECT_EQ(fast.c1, ref.c1);
    EXPECT_EQ(fast.c2, ref.c2);
    EXPECT_EQ(fast.c3, ref.c3);
    EXPECT_EQ(fast.log, ref.log);
    EXPECT_FALSE(fast.temp_files_left);
    EXPECT_NE(fast.run.out.find("compressing"), std::string::npos);
  }
}

}  // namespace
}  // namespace lumasift::test
