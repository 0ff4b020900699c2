// The files of a run changed while it works: the log and each output
// replaced, removed, turned into a link or into a folder. The compressor
// script of RDLS_MODE 1000 makes the change, at its first call, in the middle
// of the search: the same moment in every run. The commit must give the log
// its line wherever the log path now leads to a regular file, and must
// refuse, changing nothing, where an output or the log is no longer a
// regular file or missing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "codec_support.h"
#include "test_support.h"

namespace lumasift::test {
namespace {

namespace fs = std::filesystem;

std::string error_text(const std::string& program, const std::string& message) {
  return "\n" + program + " ERROR: " + message + "\n";
}

// Every entry of `dir` but the script: a file's bytes, a link's target, a
// folder's entries, each under its name.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> m;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name == "lumasift_extcompress.bat") continue;
    if (e.is_symlink()) {
      m[name] = "-> " + fs::read_symlink(e.path()).string();
    } else if (e.is_directory()) {
      std::string entries = "<folder>";
      for (const auto& [inner, bytes] : snapshot(e.path())) entries += " " + inner + "=" + bytes;
      m[name] = entries;
    } else {
      m[name] = read_file(e.path());
    }
  }
  return m;
}

const std::string kEarlierLog =
    "first.ppm\t3\t3\t1\t0\t0\t0\t0\t0\t5\t0\t0\t0\t0\nsecond.ppm\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\n";
const std::string kEarlierReport = "{\"earlier\": true}\n";
const std::string kGzip = "gzip -9 -n -c ___uncompressed___.tmp > ___compressed___.tmp\n";

// The files of an earlier run, an input and the script that runs `change`
// once (its mark is kept outside the folder).
void lay_out(const fs::path& dir, const std::string& input, const std::string& change, const fs::path& mark) {
  write_file(dir / "in.ppm", input);
  write_file(dir / "a.pgm", "P5\n1 1\n255\n\x01");
  write_file(dir / "b.pgm", "P5\n1 1\n511\n\x01\x02");
  write_file(dir / "c.pgm", "P5\n1 1\n511\n\x03\x04");
  write_file(dir / "log.txt", kEarlierLog);
  write_file(dir / "report.json", kEarlierReport);
  write_file(dir / "lumasift_extcompress.bat",
             "[ -e '" + mark.string() + "' ] || { : > '" + mark.string() + "'; " + change + "; }\n" + kGzip);
}

// The change `what` made to the file `target` (T in the shell text).
struct Change {
  const char* what;
  const char* shell;
};
const std::vector<Change> kChanges = {
    {"replaced", "printf 'theirs\\n' > T.new && mv T.new T"},
    {"removed", "rm T"},
    {"link to another file", "printf 'theirs\\n' > other && rm T && ln -s other T"},
    {"empty folder", "rm T && mkdir T"},
    {"non-empty folder", "rm T && mkdir T && printf 'mine\\n' > T/keep"},
};

std::string for_target(std::string shell, const std::string& target) {
  for (size_t at = shell.find('T'); at != std::string::npos; at = shell.find('T', at + target.size())) {
    shell.replace(at, 1, target);
  }
  return shell;
}

// Whether the commit puts the run's files in place after `change` to
// `target`: the log is followed wherever its path leads to a regular file,
// or created again; an output must be a regular file or missing.
bool kept(const std::string& target, const Change& change) {
  const std::string what = change.what;
  if (what == "replaced" || what == "removed") return true;
  return target == "log.txt" && what == "link to another file";
}

struct Tool {
  const char* name;
  std::string binary;
  std::vector<std::string> args;
};

// Runs the tool on the laid-out folder with its report in report.json.
RunResult run_tool(const Tool& tool, const fs::path& dir) {
  std::vector<std::string> argv = {"LUMASIFT_REPORT=report.json", tool.binary};
  argv.insert(argv.end(), tool.args.begin(), tool.args.end());
  argv.insert(argv.end(), {"in.ppm", "a.pgm", "b.pgm", "c.pgm", "log.txt"});
  return run_binary("/usr/bin/env", argv, dir);
}

// Every change to every file of the run: the files as the change left them,
// and, where the commit goes on, the run's components in place and its line
// added to the log's file.
TEST(WorldChanges, CommitKeepsTheLineOrRefusesChangingNothing) {
  const std::string input = noise_ppm(8, 6, 255, {3, 4, 5});
  const Tool lumasift{"lumasift", lumasift_bin(), {"3", "1000", "1"}};
  const Tool choose{"lumasift_choose", LUMASIFT_CHOOSE_BIN, {"-p", "off", "-t", "3", "-s", "1000", "1"}};

  // The run undisturbed: its components and its line.
  TempDir quiet;
  TempDir quiet_mark;
  lay_out(quiet.path(), input, "true", quiet_mark / "mark");
  fs::remove(quiet / "log.txt");
  ASSERT_EQ(run_tool(lumasift, quiet.path()).status, 0);
  const std::string line = read_file(quiet / "log.txt");
  ASSERT_EQ(line.substr(0, 7), "in.ppm\t");

  struct Case {
    const Tool* tool;
    std::string target;
    const Change* change;
  };
  std::vector<Case> cases;
  for (const char* target : {"log.txt", "a.pgm", "c.pgm", "report.json"}) {
    for (const Change& change : kChanges) cases.push_back({&lumasift, target, &change});
  }
  cases.push_back({&choose, "log.txt", &kChanges[0]});
  cases.push_back({&choose, "b.pgm", &kChanges[4]});
  cases.push_back({&choose, "log.txt", &kChanges[3]});

  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tool->name) + ": " + c.target + " " + c.change->what);
    const std::string shell = for_target(c.change->shell, c.target);
    TempDir dir;
    TempDir mark;
    lay_out(dir.path(), input, shell, mark / "mark");
    // The files as the change leaves them, in a folder of their own.
    TempDir changed;
    TempDir unused;
    lay_out(changed.path(), input, "true", unused / "mark");
    ASSERT_EQ(run_binary("/bin/sh", {"-c", shell}, changed.path()).status, 0);
    std::map<std::string, std::string> expected = snapshot(changed.path());

    const RunResult r = run_tool(*c.tool, dir.path());
    std::map<std::string, std::string> after = snapshot(dir.path());
    const bool commits = kept(c.target, *c.change);
    if (commits) {
      EXPECT_EQ(r.status, 0) << r.err;
      for (const char* name : {"a.pgm", "b.pgm", "c.pgm"}) expected[name] = read_file(quiet / name);
      const std::string log_file = fs::is_symlink(changed / "log.txt") ? "other" : "log.txt";
      expected[log_file] += line;
    } else {
      EXPECT_EQ(r.status, 255);
      EXPECT_EQ(r.err, error_text(c.tool->name, "Cannot replace output"));
    }
    // A completed run reports itself; a failed one records its failure,
    // where the report path is still a place for a file.
    if (c.target != "report.json" || commits) {
      EXPECT_NE(after["report.json"].find(commits ? "\"status\": \"ok\"" : "Cannot replace output"), std::string::npos)
          << after["report.json"];
      after.erase("report.json");
      expected.erase("report.json");
    }
    EXPECT_EQ(after, expected);
  }
}

// The line of a run whose log was edited by `sed -i` while it worked (a
// new file in the log's place) is the last line of the log, and restores
// the image.
TEST(WorldChanges, LogEditedDuringTheRunRestores) {
  TempDir dir;
  TempDir mark;
  const std::string input = noise_ppm(9, 7, 255, {6, 7, 8});
  lay_out(dir.path(), input, "sed -i 1d log.txt", mark / "mark");
  const RunResult r =
      run_binary(lumasift_bin(), {"3", "1000", "1", "in.ppm", "a.pgm", "b.pgm", "c.pgm", "log.txt"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string second = kEarlierLog.substr(kEarlierLog.find('\n') + 1);
  const std::string log = read_file(dir / "log.txt");
  EXPECT_EQ(log.substr(0, second.size()), second);
  EXPECT_EQ(log.substr(second.size(), 7), "in.ppm\t");
  const RunResult back =
      run_binary(LUMASIFT_RESTORE_BIN, {"log.txt", "a.pgm", "b.pgm", "c.pgm", "restored.ppm"}, dir.path());
  ASSERT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(read_file(dir / "restored.ppm"), input);
}

// lumasift_codec, whose input is a FIFO: the output is changed once the
// tool has opened it and waits for its input.
TEST_NEEDING(WorldChanges, CodecOutputTurnedIntoAFolder, codec_missing(codecs::Codec::jpegls)) {
  for (const bool folder : {true, false}) {
    SCOPED_TRACE(folder ? "non-empty folder" : "replaced");
    TempDir dir;
    ASSERT_EQ(mkfifo((dir / "in.pgm").c_str(), 0600), 0);
    write_file(dir / "out.jls", "earlier");
    const pid_t pid = start_binary(LUMASIFT_CODEC_BIN, {"encode", "jpegls", "in.pgm", "out.jls"}, dir.path());
    {
      std::ofstream feed(dir / "in.pgm", std::ios::binary);
      // The temporary beside out.jls says the output is open.
      auto opened = [&] {
        for (const fs::directory_entry& e : fs::directory_iterator(dir.path())) {
          if (e.path().filename().string().rfind(".out.jls.lumasift-", 0) == 0) return true;
        }
        return false;
      };
      for (int wait = 0; wait < 6000 && !opened(); ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ASSERT_TRUE(opened());
      fs::remove(dir / "out.jls");
      if (folder) {
        fs::create_directory(dir / "out.jls");
        write_file(dir / "out.jls" / "keep", "mine");
      } else {
        write_file(dir / "out.jls", "theirs");
      }
      feed << "P5\n2 2\n255\n\x01\x02\x03\x04";
    }
    const RunResult r = finish_binary(pid, dir.path());
    if (folder) {
      EXPECT_EQ(r.status, 255);
      EXPECT_EQ(r.err, error_text("lumasift_codec", "Cannot replace output out.jls"));
      EXPECT_EQ(read_file(dir / "out.jls" / "keep"), "mine");
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(read_file(dir / "out.jls").substr(0, 2), "\xFF\xD8");
    }
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"in.pgm", "out.jls"}));
  }
}

}  // namespace
}  // namespace lumasift::test
