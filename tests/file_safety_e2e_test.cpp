// No run loses a file: every failure, refusal or interrupt of the built tool
// leaves the components, the log and the input that existed before it byte
// for byte as they were, and no temporary behind.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "codec_support.h"
#include "test_support.h"

namespace lumasift::test {
namespace {

namespace fs = std::filesystem;

// The tests compare this with the whole of stderr, so a second message or a stray warning fails
// them just as a wrong text does.
std::string error_text(const std::string& message) { return "\nlumasift ERROR: " + message + "\n"; }

// Every file in `dir` with its content (capture files excluded).
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  // Keyed by name, so the order in which the directory is read does not matter, and one comparison
  // of two maps shows a lost, added or changed file.
  std::map<std::string, std::string> m;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    // The captured output of a run lies in the folder under test. A match at position 0 is a
    // prefix test, so it covers .capture.stdout as well as the .capture-x and .capture-y sets.
    if (name.rfind(".capture", 0) == 0) continue;
    // A subfolder is recorded by name only and not entered. The check follows symlinks, so a link
    // to a file is recorded with the content of its target.
    m[name] = e.is_regular_file() ? read_file(e.path()) : "<not a file>";
  }
  return m;
}

// Expected for values just outside the range (0 and 65), for a sign, for trailing letters and for
// a number too large for an int. One of those rows runs mode 3, so the variable is checked even
// where mode 1000 is not asked for.
const std::string kBadJobs = "LUMASIFT_COMPRESSOR_JOBS must be a whole number from 1 to 64";

// A complete row, so that a failed run which appended to the log or truncated it would show in the
// comparison.
const std::string kEarlierLog = "earlier.ppm\t3\t3\t1\t0\t0\t0\t0\t0\t5\t0\t0\t0\t0\n";

// A folder with an input and the files of an earlier run laid out.
struct Laid {
  // The folder belongs to this object, so a fresh Laid for each case keeps the leftovers of one
  // run out of the next.
  TempDir dir;
  std::map<std::string, std::string> before;

  explicit Laid(const std::string& input) {
    write_file(dir / "in.ppm", input);
    write_file(dir / "a.pgm", "P5\n1 1\n255\n\x01");
    // A maxval above 255 takes two bytes per sample, hence two bytes here and one in a.pgm. No
    // sample byte is zero, which would end the literal early when it is read as a C string.
    write_file(dir / "b.pgm", "P5\n1 1\n511\n\x01\x02");
    write_file(dir / "c.pgm", "P5\n1 1\n511\n\x03\x04");
    write_file(dir / "log.txt", kEarlierLog);
  }
  // Call this after the last file is laid out and before the tool starts. It is not part of the
  // constructor because some cases add a compressor script first, and that script must count among
  // the files to be kept.
  void seal() { before = snapshot(dir.path()); }
};

// Builds the same image on each call with the same arguments, since the generator starts from a
// fixed seed and its unsigned arithmetic wraps at 32 bits.
std::string small_ppm(int width, int height, int maxval) {
  std::vector<int> samples;
  uint32_t s = 11;
  for (int k = 0; k < width * height * 3; ++k) {
    s = s * 1664525u + 1013904223u;
    // The low 8 bits are dropped because they repeat quickly in this kind of generator. The
    // remainder keeps samples in 0 to maxval: the first step gives s = 1032213998, shifted
    // 4032085, which is sample 85 for maxval 255.
    samples.push_back(static_cast<int>((s >> 8) % (maxval + 1u)));
  }
  return make_ppm(width, height, maxval, samples);
}

// Rows fill this by position, so the order of the fields matters. A row may stop early and take
// the defaults, but to set a late field it must give "" for the ones before it.
struct FailureCase {
  const char* what;
  std::vector<std::string> args;  // transform, mode, iterations, then the files
  std::string input;
  std::string message;
  // When false, stdout is simply not checked; it does not assert that something was printed.
  bool prints_nothing = false;  // refused before the settings block
  std::string script = "";      // lumasift_extcompress.bat, where given
  std::string jobs = "";        // LUMASIFT_COMPRESSOR_JOBS, where given
  std::string timeout = "";     // LUMASIFT_COMPRESSOR_TIMEOUT, where given
  std::string compressor = "";  // LUMASIFT_COMPRESSOR, where given
};

// Runs the tool with LUMASIFT_COMPRESSOR_JOBS set to `jobs`,
// LUMASIFT_COMPRESSOR_TIMEOUT to `timeout` and LUMASIFT_COMPRESSOR to
// `compressor` ("": unset).
std::pair<std::string, std::vector<std::string>> with_jobs(const std::string& jobs, std::vector<std::string> args,
                                                           const std::string& timeout = "",
                                                           const std::string& compressor = "") {
  if (jobs.empty() && timeout.empty() && compressor.empty()) return {lumasift_bin(), args};
  args.insert(args.begin(), lumasift_bin());
  if (!compressor.empty()) args.insert(args.begin(), "LUMASIFT_COMPRESSOR=" + compressor);
  if (!timeout.empty()) args.insert(args.begin(), "LUMASIFT_COMPRESSOR_TIMEOUT=" + timeout);
  if (!jobs.empty()) args.insert(args.begin(), "LUMASIFT_COMPRESSOR_JOBS=" + jobs);
  // Compressor jobs count against the thread budget: as many threads as
  // jobs, so that they all run at once on a machine of fewer cores. Job
  // counts the tool refuses leave the budget alone.
  const bool valid_jobs = !jobs.empty() && jobs.size() <= 2 &&
                          jobs.find_first_not_of("0123456789") == std::string::npos && std::stoi(jobs) >= 1 &&
                          std::stoi(jobs) <= 64;
  if (valid_jobs) args.insert(args.begin(), "LUMASIFT_THREADS=" + std::to_string(std::stoi(jobs) + 1));
  return {"/usr/bin/env", args};
}

const std::string kBadTimeout = "LUMASIFT_COMPRESSOR_TIMEOUT must be a whole number from 1 to 86400";

// The refusal of a LUMASIFT_COMPRESSOR that names no codec of this build.
std::string bad_compressor(const std::string& given) {
  // The value is quoted exactly as given, which lets the "j2k " case check that a trailing space
  // is neither trimmed nor accepted.
  return "LUMASIFT_COMPRESSOR must be jpegls, j2k or jxl (this build has: " + built_codecs() + "), not \"" + given +
         "\"";
}

TEST(FileSafety, FailuresLeaveEveryExistingFileAsItWas) {
  const std::string ppm = small_ppm(8, 6, 255);
  const std::vector<std::string> files = {"in.ppm", "a.pgm", "b.pgm", "c.pgm", "log.txt"};
  // Joins the three numbers and the five file names of a command line. An empty tail stands for
  // the usual files; both lists are taken by value, so no row alters another.
  auto with = [&](std::vector<std::string> head, std::vector<std::string> tail = {}) {
    if (tail.empty()) tail = files;
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  // Where two things are wrong, the row fixes which is reported: jobs 0 together with compressor
  // zip must name the compressor. Names such as ./a.pgm differ in text but mean one file, and
  // new.pgm does not exist yet, so the clash must be found without an existing file to compare.
  // /dev/full can be opened but fails when data is written.
  std::vector<FailureCase> cases = {
      {"bad header", with({"3", "3", "1"}), "P6\n8 x\n255\n", "Bad P?M header 3"},
      {"truncated raster", with({"3", "3", "1"}), ppm.substr(0, ppm.size() - 1), "Error reading val"},
      {"unknown mode", with({"3", "7", "1"}), ppm, "estimate_bits_component_RDLS_MODE() bad RDLS_MODE", true},
      {"unknown mode with RGB", with({"0", "999", "0"}), ppm, "estimate_bits_component_RDLS_MODE() bad RDLS_MODE",
       true},
      {"letter l for 1", with({"3", "3", "l"}), ppm, "ITERATIONS is not a whole number", true},
      {"missing output folder", with({"3", "3", "1"}, {"in.ppm", "a.pgm", "nowhere/b.pgm", "c.pgm", "log.txt"}), ppm,
       "Cannot open output"},
      {"component on a full disk", with({"3", "3", "1"}, {"in.ppm", "a.pgm", "b.pgm", "/dev/full", "log.txt"}), ppm,
       "Error writting val"},
      {"log on a full disk", with({"3", "3", "1"}, {"in.ppm", "a.pgm", "b.pgm", "c.pgm", "/dev/full"}), ppm,
       "Error writting log"},
      {"16-bit input, YCoCg-R", with({"2", "0", "0"}), small_ppm(2, 2, 65535),
       "Output component would exceed 16 bits per sample"},
      {"compressor writes nothing", with({"3", "1000", "1"}), ppm,
       "get_actual_compressed_file_size_in_bits() compressed file empty or missing", false, "true\n"},
      {"compressor writes nothing, 3 jobs", with({"1", "1000", "-1000"}), ppm,
       "get_actual_compressed_file_size_in_bits() compressed file empty or missing", false, "true\n", "3"},
      {"compressor jobs 0", with({"3", "1000", "1"}), ppm, kBadJobs, true, "", "0"},
      {"compressor jobs 65", with({"3", "1000", "1"}), ppm, kBadJobs, true, "", "65"},
      {"compressor jobs -2", with({"3", "3", "1"}), ppm, kBadJobs, true, "", "-2"},
      {"compressor jobs 2x", with({"3", "1000", "1"}), ppm, kBadJobs, true, "", "2x"},
      {"compressor jobs 99999999999", with({"3", "1000", "1"}), ppm, kBadJobs, true, "", "99999999999"},
      {"compressor timeout 0", with({"3", "1000", "1"}), ppm, kBadTimeout, true, "", "", "0"},
      {"compressor timeout 86401", with({"3", "1000", "1"}), ppm, kBadTimeout, true, "", "", "86401"},
      {"compressor timeout 1.5", with({"3", "3", "1"}), ppm, kBadTimeout, true, "", "", "1.5"},
      {"compressor timeout -5", with({"3", "1000", "1"}), ppm, kBadTimeout, true, "", "", "-5"},
      {"compressor gzip", with({"3", "1000", "1"}), ppm, bad_compressor("gzip"), true, "", "", "", "gzip"},
      {"compressor in capitals", with({"3", "3", "1"}), ppm, bad_compressor("JPEGLS"), true, "", "", "", "JPEGLS"},
      {"compressor with a space", with({"3", "1000", "1"}), ppm, bad_compressor("j2k "), true, "", "", "", "j2k "},
      {"compressor before its jobs", with({"3", "1000", "1"}), ppm, bad_compressor("zip"), true, "", "0", "", "zip"},
      {"input named as an output", with({"3", "3", "1"}, {"in.ppm", "a.pgm", "in.ppm", "c.pgm", "log.txt"}), ppm,
       "Output is the same file as the input"},
      {"input named as the log", with({"3", "3", "1"}, {"in.ppm", "a.pgm", "b.pgm", "c.pgm", "./in.ppm"}), ppm,
       "Output is the same file as the input"},
      {"two components on one path", with({"3", "3", "1"}, {"in.ppm", "a.pgm", "b.pgm", "./a.pgm", "log.txt"}), ppm,
       "Two outputs are the same file"},
      {"new component named twice", with({"3", "3", "1"}, {"in.ppm", "new.pgm", "b.pgm", "new.pgm", "log.txt"}), ppm,
       "Two outputs are the same file"},
      {"log on a component", with({"3", "3", "1"}, {"in.ppm", "a.pgm", "b.pgm", "c.pgm", "b.pgm"}), ppm,
       "Two outputs are the same file"},
  };
  for (const codecs::Codec codec : codecs::kCodecs) {
    // Only codecs absent from this build can be refused by name; a build with all of them adds no
    // rows here.
    if (codecs::codec_available(codec)) continue;
    const std::string name(codecs::codec_name(codec));
    cases.push_back({"compressor not built in", with({"3", "1000", "1"}), ppm,
                     "LUMASIFT_COMPRESSOR must be jpegls, j2k or jxl (this build has: " + built_codecs() +
                         "): " + codecs::unavailable_message(codec),
                     true, "", "", "", name});
  }
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    Laid laid(c.input);
    // Written before seal(), so the script itself must also survive the failure unchanged.
    if (!c.script.empty()) write_file(laid.dir / "lumasift_extcompress.bat", c.script);
    laid.seal();
    const auto [binary, args] = with_jobs(c.jobs, c.args, c.timeout, c.compressor);
    const RunResult r = run_binary(binary, args, laid.dir.path());
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, error_text(c.message));
    if (c.prints_nothing) {
      EXPECT_EQ(r.out, "");
    }
    std::map<std::string, std::string> after = snapshot(laid.dir.path());
    if (!c.script.empty()) {
      // The compressor's input is left to be looked at, as before.
      EXPECT_EQ(after.erase("___uncompressed___.tmp"), 1u);
    }
    // Equality in both directions: a leftover temporary or a newly created output fails this as
    // surely as a damaged file.
    EXPECT_EQ(after, laid.before);
  }
}

// A plain run writes its components band by band as it goes: one whose
// writes fail after some bands were written (a file size limit) leaves
// every file as it was and no temporary, and prints and reports what the
// run of a piped input (read whole, written at the end) does; so does the
// restore of a plain run.
TEST(FileSafety, APlainRunFailingAfterBandsWereWrittenLeavesNothing) {
  // 2000 wide: bands of 32 rows (64,000 bytes of the first component);
  // the limit of 200 blocks of 512 bytes lets the first bands in, not the
  // second half.
  Laid laid(small_ppm(2000, 100, 255));
  laid.seal();
  const std::string run = "trap '' XFSZ; ulimit -f 200; ";
  const std::string tool = " " + lumasift_bin() + " 3 0 0 ";
  const std::string outputs = " a.pgm b.pgm c.pgm log.txt";
  std::vector<RunResult> results;
  for (const char* threads : {"1", "3", "0"}) {
    results.push_back(run_binary("/bin/sh", {"-c", run + "LUMASIFT_THREADS=" + std::string(threads) + tool + "in.ppm" + outputs},
                                 laid.dir.path()));
    EXPECT_EQ(snapshot(laid.dir.path()), laid.before) << "threads " << threads;
  }
  const RunResult piped =
      run_binary("/bin/sh", {"-c", run + "cat in.ppm |" + tool + "/dev/stdin" + outputs}, laid.dir.path());
  EXPECT_EQ(snapshot(laid.dir.path()), laid.before);
  EXPECT_EQ(piped.status, 255);
  EXPECT_EQ(piped.err, error_text("Error writting val"));
  EXPECT_NE(piped.out.find("Transform reversibility check ok.\n"), std::string::npos);
  for (const RunResult& r : results) {
    EXPECT_EQ(r.status, piped.status);
    EXPECT_EQ(r.out, piped.out);
    EXPECT_EQ(r.err, piped.err);
  }
  // The restore of a plain run writes its image band by band too.
  const RunResult fwd = run_binary(lumasift_bin(), {"3", "0", "0", "in.ppm", "r.pgm", "g.pgm", "b.pgm", "run.txt"},
                                   laid.dir.path());
  ASSERT_EQ(fwd.status, 0) << fwd.err;
  write_file(laid.dir / "out.ppm", "earlier");
  laid.seal();
  const RunResult restored = run_binary(
      "/bin/sh", {"-c", run + LUMASIFT_RESTORE_BIN + std::string(" run.txt r.pgm g.pgm b.pgm out.ppm")},
      laid.dir.path());
  EXPECT_EQ(restored.status, 255);
  EXPECT_EQ(restored.err, "\nlumasift_restore ERROR: Error writting val\n");
  EXPECT_EQ(snapshot(laid.dir.path()), laid.before);
}

TEST(FileSafety, ArgumentsMustBeWholeNumbers) {
  struct Case {
    std::vector<std::string> numbers;
    std::string message;  // "" where the run must succeed
  };
  // The limits are those of a 32-bit int: 2147483648 is one too many, while -2147483648 is the
  // lowest value and passes. Leading blanks, tabs and a plus sign are accepted; a leading newline
  // or anything after the digits is not. A bad value in one argument is reported before the next
  // is parsed, so 3, 4, x complains of the mode.
  const Case cases[] = {
      {{"abc", "0", "0"}, "TRANSF_NR is not a whole number"},
      {{"", "0", "0"}, "TRANSF_NR is not a whole number"},
      {{"1x", "0", "0"}, "TRANSF_NR is not a whole number"},
      {{"3", "3x", "1"}, "RDLS_MODE is not a whole number"},
      {{"3", "3", "1x"}, "ITERATIONS is not a whole number"},
      {{"3", "3", "2147483648"}, "ITERATIONS is not a whole number"},
      {{"3", "3", "1 "}, "ITERATIONS is not a whole number"},
      {{"3", "3", "\n1"}, "ITERATIONS is not a whole number"},
      {{"4", "x", "x"}, "In main() bad TRANSF_TYPE"},  // checked in argument order
      {{"3", "x", "x"}, "RDLS_MODE is not a whole number"},
      {{"3", "4", "x"}, "estimate_bits_component_RDLS_MODE() bad RDLS_MODE"},
      {{" \t+3", "-0", "-2147483648"}, ""},
      {{"0", "+3", "\t0"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.numbers[0] + "|" + c.numbers[1] + "|" + c.numbers[2]);
    TempDir dir;
    write_file(dir / "in.ppm", small_ppm(2, 2, 255));
    std::vector<std::string> args = c.numbers;
    for (const char* f : {"in.ppm", "a.pgm", "b.pgm", "c.pgm", "log.txt"}) args.emplace_back(f);
    const RunResult r = run_binary(lumasift_bin(), args, dir.path());
    if (c.message.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      // A successful run creates its outputs, so the checks below, which expect silence and an
      // untouched folder, do not apply.
      continue;
    }
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, error_text(c.message));
    EXPECT_EQ(snapshot(dir.path()).size(), 1u);  // the input alone
  }
}

TEST(FileSafety, SuccessReplacesComponentsAndFollowsLinks) {
  TempDir dir;
  write_file(dir / "in.ppm", small_ppm(4, 3, 255));
  // Components that all go to /dev/null: nothing compared, the run succeeds.
  RunResult r = run_binary(lumasift_bin(), {"3", "3", "1", "in.ppm", "/dev/null", "/dev/null", "/dev/null", "log.txt"},
                           dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(snapshot(dir.path()).size(), 2u);  // input and log

  // A symlinked component is written through to its file; a dangling one
  // creates the file it points to.
  fs::create_directory(dir / "real");
  write_file(dir / "real" / "a.pgm", "old");
  // A relative target is resolved from the folder of the link. real/b.pgm does not exist yet,
  // which makes the second link dangling.
  fs::create_symlink("real/a.pgm", dir / "a-link.pgm");
  fs::create_symlink("real/b.pgm", dir / "b-link.pgm");
  r = run_binary(lumasift_bin(), {"0", "0", "0", "in.ppm", "a-link.pgm", "b-link.pgm", "c.pgm", "log.txt"},
                 dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  // is_symlink looks at the link itself, so renaming a finished temporary over the link's name,
  // which would turn it into a regular file, fails here.
  EXPECT_TRUE(fs::is_symlink(dir / "a-link.pgm"));
  EXPECT_EQ(read_file(dir / "real" / "a.pgm").substr(0, 3), "P5\n");
  EXPECT_EQ(read_file(dir / "real" / "b.pgm").substr(0, 3), "P5\n");
  // Just a.pgm and b.pgm: no temporary may stay behind in the folder the links point to either.
  EXPECT_EQ(snapshot(dir / "real").size(), 2u);
}

// Waits until the file at `path` holds `count` lines starting with `prefix`.
bool wait_for_lines(const fs::path& path, const std::string& prefix, int count) {
  // The sleeps add up to 30 seconds, after which the caller gets false and the test fails instead
  // of hanging.
  for (int attempt = 0; attempt < 6000; ++attempt) {
    const std::string text = read_file(path);
    int found = 0;
    // The file is still growing, so it is read and counted afresh each time. Occurrences are
    // counted wherever they stand in the text.
    for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) ++found;
    if (found >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST(FileSafety, InterruptedRunLeavesEverythingAsItWas) {
  struct Case {
    const char* what;
    int signal;
    std::vector<std::string> settings;
    std::string script;  // "" for none
    std::string jobs;    // LUMASIFT_COMPRESSOR_JOBS; as many scripts are awaited
    std::string compressor = "";  // LUMASIFT_COMPRESSOR
  };
  // The scripts sleep for 30 seconds, longer than the 20 seconds allowed below, so a run that
  // merely waited for its script could not pass.
  std::vector<Case> cases = {
      {"SIGINT in an exhaustive search", SIGINT, {"1", "3", "-1000"}, "", ""},
      {"SIGTERM in an exhaustive search", SIGTERM, {"1", "3", "-1000"}, "", ""},
      {"SIGHUP in a compressor script", SIGHUP, {"3", "1000", "1"}, "echo started\nsleep 30\n", ""},
      {"SIGTERM in three compressor scripts at once", SIGTERM, {"1", "1000", "-1000"}, "echo started\nsleep 30\n", "3"},
  };
  // A built-in codec's search, its encodings under way on every thread; a
  // script in the folder would leave a file were it called.
  for (const codecs::Codec codec : codecs::kCodecs) {
    if (!codecs::codec_available(codec)) continue;
    // The script is laid out but must stay unused: called.txt would be an extra file in the final
    // snapshot.
    cases.push_back({"SIGINT in a built-in codec's exhaustive search", SIGINT, {"1", "1000", "-1000"},
                     "echo called > called.txt\n", "", std::string(codecs::codec_name(codec))});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what + std::string(" ") + c.compressor);
    Laid laid(read_file(sample_image()));
    if (!c.script.empty()) write_file(laid.dir / "lumasift_extcompress.bat", c.script);
    laid.seal();
    std::vector<std::string> args = c.settings;
    for (const char* f : {"in.ppm", "a.pgm", "b.pgm", "c.pgm", "log.txt"}) args.emplace_back(f);
    const auto started = std::chrono::steady_clock::now();
    const auto [binary, full_args] = with_jobs(c.jobs, args, "", c.compressor);
    const pid_t pid = start_binary(binary, full_args, laid.dir.path());
    // Progress lines of the search, or the scripts' own lines.
    const bool script_runs = !c.script.empty() && c.compressor.empty();
    const std::string awaited = script_runs ? "started" : "component: ";
    const int scripts = c.jobs.empty() ? 1 : std::stoi(c.jobs);
    // The signal must not come before the work is under way, so this waits for six progress lines
    // or for one line from each script. It is not an ASSERT: after a timeout the process must
    // still be killed and waited for.
    EXPECT_TRUE(wait_for_lines(laid.dir / ".capture.stdout", awaited, script_runs ? scripts : 6));
    kill(pid, c.signal);
    const auto killed = std::chrono::steady_clock::now();
    const RunResult r = finish_binary(pid, laid.dir.path());
    // The shell's convention for a signal: 130 for SIGINT, 143 for SIGTERM, 129 for SIGHUP.
    EXPECT_EQ(r.status, 128 + c.signal);
    EXPECT_EQ(r.err, error_text("interrupted"));
    // The script was ended with the run, long before its sleep was over; a
    // codec's encodings do not hold the run up.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    // Counted from the signal alone, so a slow start or a long wait for the progress lines does
    // not use up this limit.
    EXPECT_LT(std::chrono::steady_clock::now() - killed, std::chrono::seconds(5));
    EXPECT_EQ(snapshot(laid.dir.path()), laid.before);
  }
}

TEST(FileSafety, CompressorRunsInOneFolderTakeTurns) {
  TempDir dir;
  write_file(dir / "in.ppm", small_ppm(12, 10, 255));
  // The short sleep makes it likelier that the two runs overlap. With -n gzip stores neither name
  // nor time, so equal input gives equal output and the runs can be compared.
  write_file(dir / "lumasift_extcompress.bat", "sleep 0.02\ngzip -9 -n -c ___uncompressed___.tmp > ___compressed___.tmp\n");
  // Each run has its own components and log; what the runs share is the input, the script and the
  // fixed names of the compressor's temporaries. Without turns they would overwrite each other's
  // data there.
  auto args = [](const std::string& run) {
    return std::vector<std::string>{"2", "1000", "1", "in.ppm", run + "1.pgm", run + "2.pgm", run + "3.pgm",
                                    run + ".txt"};
  };
  const RunResult alone = run_binary(lumasift_bin(), args("alone"), dir.path());
  // Everything below is compared with this run, so there is no point in going on without it.
  ASSERT_EQ(alone.status, 0) << alone.err;
  // Both processes are started before either is waited for, and each has its own capture files so
  // that their output does not mix.
  const pid_t first = start_binary(lumasift_bin(), args("x"), dir.path(), ".capture-x");
  const pid_t second = start_binary(lumasift_bin(), args("y"), dir.path(), ".capture-y");
  const RunResult x = finish_binary(first, dir.path(), ".capture-x");
  const RunResult y = finish_binary(second, dir.path(), ".capture-y");
  const std::string waiting = "lumasift: waiting for another RDLS_MODE 1000 run in this folder to finish\n";
  for (const RunResult* r : {&x, &y}) {
    EXPECT_EQ(r->status, 0) << r->err;
    // Which run waits is a matter of timing, and neither does if the first is done before the
    // second needs its turn. Both an empty stderr and the single notice are therefore right.
    EXPECT_TRUE(r->err.empty() || r->err == waiting) << r->err;
    EXPECT_EQ(r->out, alone.out);
  }
  for (const std::string run : {"x", "y"}) {
    for (const char* c : {"1", "2", "3"}) {
      EXPECT_EQ(read_file(dir / (run + c + ".pgm")), read_file(dir / (std::string("alone") + c + ".pgm")));
    }
    // Equal logs also mean that the row holds nothing that differs between the runs, such as the
    // names of the outputs.
    EXPECT_EQ(read_file(dir / (run + ".txt")), read_file(dir / "alone.txt"));
  }
  // After success both temporaries are gone, whereas a failed compressor leaves its input behind.
  EXPECT_FALSE(fs::exists(dir / "___uncompressed___.tmp"));
  EXPECT_FALSE(fs::exists(dir / "___compressed___.tmp"));
}

// Running out of memory is an orderly error, not a crash, and loses nothing.
// (Not under AddressSanitizer, which cannot start in a small address space.)
#if defined(__SANITIZE_ADDRESS__)
constexpr const char* kNotUnderAsan = "not under AddressSanitizer (it needs more address space than the limit leaves)";
#else
constexpr const char* kNotUnderAsan = "";
#endif
TEST_NEEDING(FileSafety, OutOfMemoryIsReported, kNotUnderAsan) {
#if !defined(__SANITIZE_ADDRESS__)
  // 1500 x 1500 pixels make 6,750,000 samples, enough for the tool to reach the limit set below.
  Laid laid(small_ppm(1500, 1500, 255));
  laid.seal();
  // The limit, in KiB (about 117 MiB), is set in the child shell and does not touch the test
  // process. The first argument after the command string becomes $0, here the tool's path, and
  // exec puts the tool in the shell's place, so the status is its own.
  const RunResult r = run_binary("/bin/sh",
                                 {"-c", "ulimit -v 120000 && exec \"$0\" 1 3 1 in.ppm a.pgm b.pgm c.pgm log.txt",
                                  lumasift_bin()},
                                 laid.dir.path());
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, error_text("Out of memory"));
  EXPECT_EQ(snapshot(laid.dir.path()), laid.before);
#endif
}

// A run whose settings need more than the limit leaves ends with "Out of
// memory" before it reads the raster, even where the limit holds what a run
// needs at the least (30 bytes a pixel; lumasift_choose 66), under which the
// same run of a readable image works for a while and then runs out: the
// raster's first sample is too large for its depth, which a read would
// report.
TEST_NEEDING(FileSafety, RunBeyondTheLimitEndsBeforeTheRaster, kNotUnderAsan) {
#if !defined(__SANITIZE_ADDRESS__)
  const int side = 2048;  // 4 MP: 126 MB at the least; the search of 1 3 2 needs about 270 MB
  const std::string header = "P6\n" + std::to_string(side) + " " + std::to_string(side) + "\n127\n";
  Laid laid(header + std::string(size_t{3} * side * side, '\xFF'));
  laid.seal();
  struct Case {
    const char* what;
    std::string binary;
    std::vector<std::string> settings;
    const char* limit_kb;  // between what a run needs at the least and what it needs
  };
  const std::vector<Case> cases = {
      {"lumasift 1 3 2", lumasift_bin(), {"1", "3", "2"}, "200000"},
      {"lumasift_choose -t 1 -s 3 2", LUMASIFT_CHOOSE_BIN, {"-t", "1", "-s", "3", "2"}, "300000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string program = fs::path(c.binary).filename();
    std::string command = "exec \"$0\"";
    for (size_t k = 0; k < c.settings.size(); ++k) command += " " + c.settings[k];
    command += " in.ppm a.pgm b.pgm c.pgm log.txt";
    // Without a limit the raster is read, and its first sample refused.
    RunResult r = run_binary("/bin/sh", {"-c", command, c.binary}, laid.dir.path());
    EXPECT_EQ(r.err, "\n" + program + " ERROR: Read val out of bpp\n");
    r = run_binary("/bin/sh", {"-c", std::string("ulimit -v ") + c.limit_kb + " && " + command, c.binary},
                   laid.dir.path());
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "\n" + program + " ERROR: Out of memory\n");
    EXPECT_EQ(snapshot(laid.dir.path()), laid.before);
  }
#endif
}

}  // namespace
}  // namespace lumasift::test
