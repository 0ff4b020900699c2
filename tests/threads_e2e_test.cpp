// The tools' thread budget (LUMASIFT_THREADS): every budget gives the same
// bytes on standard output and in every file, for a search, a choice (with a
// codec measure and with RDLS_MODE 1000's script measuring several
// components at once), a restore, and runs on images wide enough for the
// transform and the check to work in several bands of rows (in 16- and in
// 32-bit samples) on fewer or more threads than bands; a budget outside its
// range is refused as the other settings of the environment are.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec_support.h"
#include "lumasift/codecs.h"
#include "test_support.h"

namespace lumasift::test {
namespace {

namespace fs = std::filesystem;

struct ToolRun {
  const char* what;
  std::string binary;
  std::vector<std::string> args;
  std::vector<std::string> env;  // besides LUMASIFT_THREADS
  std::vector<std::string> files;
  std::string input = gradient_ppm(61, 47, 255, 3);
};

// The run with LUMASIFT_THREADS=`threads` ("": unset) in a fresh folder:
// its status, stdout and stderr and the bytes of its files.
std::vector<std::string> outcome(const ToolRun& run, const std::string& threads) {
  TempDir dir;
  write_file(dir / "in.ppm", run.input);
  write_file(dir / "lumasift_extcompress.bat", "gzip -9 -n -c ___uncompressed___.tmp > ___compressed___.tmp\n");
  std::vector<std::string> args = run.env;
  if (!threads.empty()) args.push_back("LUMASIFT_THREADS=" + threads);
  args.push_back(run.binary);
  args.insert(args.end(), run.args.begin(), run.args.end());
  if (run.binary == LUMASIFT_RESTORE_BIN) {
    // The components and log of a run to restore from.
    const RunResult fwd =
        run_binary(lumasift_bin(), {"3", "3", "1", "in.ppm", "c1.pgm", "c2.pgm", "c3.pgm", "log.txt"}, dir.path());
    EXPECT_EQ(fwd.status, 0) << fwd.err;
  }
  const RunResult r = run_binary("/usr/bin/env", args, dir.path());
  std::vector<std::string> seen = {std::to_string(r.status), r.out, r.err};
  for (const std::string& f : run.files) seen.push_back(read_file(dir / f));
  return seen;
}

TEST(ThreadBudget, EveryBudgetGivesTheSameBytes) {
  const std::vector<std::string> forward_files = {"in.ppm", "c1.pgm", "c2.pgm", "c3.pgm", "log.txt"};
  const std::vector<std::string> written = {"c1.pgm", "c2.pgm", "c3.pgm", "log.txt"};
  std::vector<ToolRun> runs = {
      {"lumasift 1 3 -1000", lumasift_bin(), {"1", "3", "-1000"}, {}, written},
      {"lumasift 5 1000 1, three jobs", lumasift_bin(), {"5", "1000", "1"}, {"LUMASIFT_COMPRESSOR_JOBS=3"}, written},
      {"lumasift_choose", LUMASIFT_CHOOSE_BIN, {"-s", "0", "0", "-s", "103", "2", "-s", "2", "1"}, {}, written},
      {"lumasift_restore", LUMASIFT_RESTORE_BIN, {"log.txt", "c1.pgm", "c2.pgm", "c3.pgm", "out.ppm"}, {}, {"out.ppm"}},
  };
  // 4100 samples wide: bands of 63 rows, the last of 7; in 16-bit samples
  // at 8 bits, in 32-bit ones at 14.
  const std::string wide = gradient_ppm(4100, 70, 255, 5);
  runs.push_back({"lumasift 1 0 0, two bands", lumasift_bin(), {"1", "0", "0"}, {}, written, wide});
  runs.push_back({"lumasift 2 3 1, two bands", lumasift_bin(), {"2", "3", "1"}, {}, written, wide});
  runs.push_back({"lumasift 5 103 2, 14 bits, two bands", lumasift_bin(), {"5", "103", "2"}, {}, written,
                  gradient_ppm(4100, 70, 16383, 6)});
  for (ToolRun& run : runs) {
    if (run.binary != LUMASIFT_RESTORE_BIN) run.args.insert(run.args.end(), forward_files.begin(), forward_files.end());
  }
  if (codecs::codec_available(codecs::Codec::jpegls)) {
    runs.push_back({"lumasift_choose -m jpegls", LUMASIFT_CHOOSE_BIN, {"-m", "jpegls"}, {}, written});
    runs.back().args.insert(runs.back().args.end(), forward_files.begin(), forward_files.end());
  }
  for (const ToolRun& run : runs) {
    SCOPED_TRACE(run.what);
    const std::vector<std::string> unset = outcome(run, "");
    ASSERT_EQ(unset[0], "0") << unset[2];
    for (const char* threads : {"1", "2", "3", "0"}) EXPECT_EQ(outcome(run, threads), unset) << "threads " << threads;
  }
}

TEST(ThreadBudget, OutOfRangeIsRefused) {
  TempDir dir;
  write_file(dir / "in.ppm", gradient_ppm(8, 6, 255, 1));
  const std::string message = "LUMASIFT_THREADS must be a whole number from 0 to 1024";
  for (const char* threads : {"-1", "1025", "two", "1.5"}) {
    SCOPED_TRACE(threads);
    for (const std::string& binary : {lumasift_bin(), std::string(LUMASIFT_CHOOSE_BIN)}) {
      std::vector<std::string> args = {std::string("LUMASIFT_THREADS=") + threads, binary};
      if (binary == lumasift_bin()) args.insert(args.end(), {"3", "3", "1"});
      args.insert(args.end(), {"in.ppm", "c1.pgm", "c2.pgm", "c3.pgm", "log.txt"});
      const RunResult r = run_binary("/usr/bin/env", args, dir.path());
      EXPECT_EQ(r.status, 255);
      EXPECT_EQ(r.err, "\n" + std::string(binary == lumasift_bin() ? "lumasift" : "lumasift_choose") +
                           " ERROR: " + message + "\n");
      EXPECT_FALSE(fs::exists(dir / "c1.pgm"));
      EXPECT_FALSE(fs::exists(dir / "log.txt"));
    }
  }
}

}  // namespace
}  // namespace lumasift::test
