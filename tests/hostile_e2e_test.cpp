// The tool under hostile conditions: a reader that goes away, names planted
// in the folder, a commit that fails half way, runs sharing their outputs,
// scripts that will not end or lie about their output, images larger than
// memory, a setuid target. Every case lays out the outputs and the log of
// an earlier run first and compares every file that was there byte for byte
// afterwards; none may leave a temporary or a process behind.
#include <gtest/gtest.h>

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace lumasift::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string error_text(const std::string& message) { return "\nlumasift ERROR: " + message + "\n"; }

// Every entry of `dir`: a file's permission bits and bytes, a link's
// target, or a mark for anything else.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> m;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    struct stat st {};
    if (lstat(e.path().c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      m[name] = "-> " + fs::read_symlink(e.path()).string();
    } else if (S_ISREG(st.st_mode) && st.st_size > (off_t{64} << 20)) {
      // A sparse input of tens of gigabytes: its size and time stand for it.
      m[name] = std::to_string(st.st_mode & 07777) + " " + std::to_string(st.st_size) + " bytes, modified " +
                std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    } else if (S_ISREG(st.st_mode)) {
      m[name] = std::to_string(st.st_mode & 07777) + " " + read_file(e.path());
    } else {
      m[name] = "<not a file>";
    }
  }
  return m;
}

// Processes still running with their working folder inside `dir`: what a
// run could leave behind of its scripts. Waits a moment for those ending.
std::vector<pid_t> processes_in(const fs::path& dir) {
  std::vector<pid_t> found;
  for (int attempt = 0; attempt < 200; ++attempt) {
    found.clear();
    for (const fs::directory_entry& e : fs::directory_iterator("/proc")) {
      const std::string name = e.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code ec;
      const fs::path cwd = fs::read_symlink(e.path() / "cwd", ec);
      if (!ec && cwd.string().rfind(dir.string(), 0) == 0) found.push_back(std::stoi(name));
    }
    if (found.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return found;
}

const std::string kEarlierLog = "earlier.ppm\t3\t3\t1\t0\t0\t0\t0\t0\t5\t0\t0\t0\t0\n";
const std::vector<std::string> kFiles = {"in.ppm", "a.pgm", "b.pgm", "c.pgm", "log.txt"};
const std::string kGzip = "gzip -9 -n -c ___uncompressed___.tmp > ___compressed___.tmp\n";

// What the test does with the tool's standard output, a pipe.
enum class Reader {
  all,               // reads it to the end
  close_after_10,    // reads 10 bytes and goes away
  interrupt,         // once "started" is seen, one SIGINT
  interrupt_twice,   // once "started" is seen, two SIGINTs 0.2 s apart
};

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
  double seconds_after_interrupt = 0;
};

// Runs `argv` (argv[0] the program) in `cwd` with stdout a pipe read as
// `reader` says and stderr kept in `capture`; kills it after a minute.
Outcome run_with_reader(const std::vector<std::string>& argv, const fs::path& cwd, Reader reader,
                        const fs::path& capture) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const fs::path err_path = capture / "stderr";
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    const int in = open("/dev/null", O_RDONLY);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(fds[1], 1);
    dup2(err, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  Outcome o;
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  Clock::time_point interrupted{};
  int signals_sent = 0;
  bool reading = true;
  int wstatus = 0;
  bool ended = false;
  while (!ended && Clock::now() < deadline) {
    if (reading) {
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, 20) > 0) {
        char buf[4096];
        const ssize_t n = read(fds[0], buf, reader == Reader::close_after_10 ? 10 - o.out.size() : sizeof buf);
        if (n <= 0) {
          reading = false;
        } else {
          o.out.append(buf, static_cast<size_t>(n));
        }
        if (reader == Reader::close_after_10 && o.out.size() >= 10) {
          close(fds[0]);
          fds[0] = -1;
          reading = false;
        }
      }
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const bool wants_signal = reader == Reader::interrupt || reader == Reader::interrupt_twice;
    if (wants_signal && signals_sent == 0 && o.out.find("started") != std::string::npos) {
      kill(pid, SIGINT);
      interrupted = Clock::now();
      signals_sent = 1;
    }
    if (reader == Reader::interrupt_twice && signals_sent == 1 &&
        Clock::now() - interrupted > std::chrono::milliseconds(200)) {
      kill(pid, SIGINT);
      signals_sent = 2;
    }
    ended = waitpid(pid, &wstatus, WNOHANG) == pid;
  }
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &wstatus, 0);
  }
  if (interrupted != Clock::time_point{}) {
    o.seconds_after_interrupt = std::chrono::duration<double>(Clock::now() - interrupted).count();
  }
  if (fds[0] >= 0) close(fds[0]);
  o.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  o.err = read_file(err_path);
  return o;
}

// A 100000 x 100000 image: its header, then (where sparse) the raster's
// size in holes.
const std::string kHugeHeader = "P6\n100000 100000\n255\n";

struct Case {
  const char* what;
  std::vector<std::string> settings;  // transform, mode, iterations
  std::string script;                 // lumasift_extcompress.bat; "" for none
  std::vector<std::string> env;       // NAME=VALUE
  Reader reader;
  int status;
  std::string err;
  // Lays out more before the snapshot; returns "" or why the case cannot run here.
  std::function<std::string(const fs::path&)> plant = nullptr;
  std::set<std::string> changed = {};  // entries laid out that may differ or go afterwards
  std::function<void(const fs::path&, const Outcome&)> check = nullptr;
  bool tmpfs = false;  // the folder must be on a tmpfs
  bool needs_address_limit = false;  // runs under ulimit -v (not under AddressSanitizer)
};

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

// A writable tmpfs folder, or "".
fs::path writable_tmpfs() {
  for (const char* p : {"/dev/shm", "/run/shm", "/tmp"}) {
    std::error_code ec;
    if (!fs::is_directory(p, ec) || access(p, W_OK) != 0) continue;
    // A file of 2^60 bytes fits only where the file system takes it.
    const fs::path probe = fs::path(p) / ("lumasift-probe-" + std::to_string(getpid()));
    const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) continue;
    const bool fits = ftruncate(fd, off_t{1} << 60) == 0;
    close(fd);
    unlink(probe.c_str());
    if (fits) return p;
  }
  return {};
}

TEST(HostileConditions, EveryExistingFileSurvivesAndNothingIsLeftBehind) {
  const std::string sample = read_file(sample_image());
  const std::string small = noise_ppm(12, 10, 255, {3, 4, 5});
  const Case cases[] = {
      {"broken pipe early in an exhaustive search", {"1", "3", "-1000"}, "", {}, Reader::close_after_10, 141,
       error_text("interrupted")},
      {"broken pipe in RDLS_MODE 1000 with 3 jobs", {"1", "1000", "-1000"},
       "echo started\nsleep 0.05\n" + kGzip, {"LUMASIFT_COMPRESSOR_JOBS=3"}, Reader::close_after_10, 141,
       error_text("interrupted")},
      {"symlink planted at ___uncompressed___.tmp", {"3", "1000", "1"}, kGzip, {}, Reader::all, 0, "",
       [](const fs::path& dir) {
         write_file(dir / "victim.txt", "not to be overwritten");
         fs::create_symlink("victim.txt", dir / "___uncompressed___.tmp");
         return std::string();
       },
       {"a.pgm", "b.pgm", "c.pgm", "log.txt", "___uncompressed___.tmp"}},
      {"symlink planted at ___compressed___.tmp and left there", {"3", "1000", "1"},
       "test -e ___compressed___.tmp || ln -s victim.txt ___compressed___.tmp\n", {}, Reader::all, 255,
       error_text("get_actual_compressed_file_size_in_bits() compressed file empty or missing"),
       [](const fs::path& dir) {
         write_file(dir / "victim.txt", "a regular file of some length");
         return std::string();
       },
       {}, [](const fs::path& dir, const Outcome&) {
         // Both names are left to be looked at, as for any missing output.
         EXPECT_TRUE(fs::is_symlink(dir / "___compressed___.tmp"));
         fs::remove(dir / "___compressed___.tmp");
         fs::remove(dir / "___uncompressed___.tmp");
       }},
      {"script that commits into the run's folder itself", {"3", "1000", "1"},
       "\"$INNER\" 0 0 0 in.ppm x1.pgm x2.pgm x3.pgm x.txt > /dev/null\n" + kGzip, {"INNER=" + lumasift_bin()},
       Reader::all, 0, "", nullptr, {"a.pgm", "b.pgm", "c.pgm", "log.txt"},
       [](const fs::path& dir, const Outcome&) {
         // The run's turn in the folder never holds up a commit there.
         for (const char* name : {"x1.pgm", "x2.pgm", "x3.pgm", "x.txt"}) EXPECT_TRUE(fs::remove(dir / name)) << name;
       }},
      {"second rename of the commit fails", {"3", "1000", "1"}, "rm -f .b.pgm.lumasift-*.tmp\n" + kGzip, {},
       Reader::all, 255, error_text("Cannot replace output")},
      {"script ignores Ctrl-C", {"3", "1000", "1"}, "trap '' INT TERM HUP\necho started\nsleep 30\n", {},
       Reader::interrupt, 130, error_text("interrupted"), nullptr, {},
       [](const fs::path&, const Outcome& o) {
         EXPECT_GT(o.seconds_after_interrupt, 1.5) << "the script is given its grace";
         EXPECT_LT(o.seconds_after_interrupt, 5.0);
       }},
      {"script ignores Ctrl-C, pressed twice", {"3", "1000", "1"}, "trap '' INT TERM HUP\necho started\nsleep 30\n",
       {"LUMASIFT_COMPRESSOR_JOBS=2"}, Reader::interrupt_twice, 130, error_text("interrupted"), nullptr, {},
       [](const fs::path&, const Outcome& o) { EXPECT_LT(o.seconds_after_interrupt, 1.7); }},
      {"script over LUMASIFT_COMPRESSOR_TIMEOUT", {"3", "1000", "1"}, "sleep 30\n",
       {"LUMASIFT_COMPRESSOR_TIMEOUT=1"}, Reader::all, 255, error_text("compressor script timed out")},
      {"script ignoring SIGTERM over the timeout, 2 jobs", {"3", "1000", "1"}, "trap '' TERM\nsleep 30\n",
       {"LUMASIFT_COMPRESSOR_TIMEOUT=1", "LUMASIFT_COMPRESSOR_JOBS=2"}, Reader::all, 255,
       error_text("compressor script timed out")},
      {"2^60-byte sparse compressed file", {"3", "1000", "1"},
       "truncate -s 1152921504606846976 ___compressed___.tmp\n", {}, Reader::all, 255,
       error_text("get_actual_compressed_file_size_in_bits() compressed file too large"), nullptr, {}, nullptr, true},
      {"sparse image larger than memory", {"3", "3", "1"}, "", {}, Reader::all, 255, error_text("Out of memory"),
       [](const fs::path& dir) {
         const int fd = open((dir / "in.ppm").c_str(), O_WRONLY | O_TRUNC);
         const bool ok = write(fd, kHugeHeader.data(), kHugeHeader.size()) ==
                             static_cast<ssize_t>(kHugeHeader.size()) &&
                         ftruncate(fd, static_cast<off_t>(kHugeHeader.size()) + off_t{30000000000}) == 0;
         close(fd);
         return ok ? std::string() : std::string("no sparse file of 30 GB here");
       }},
      {"pipe of zeros behind a huge header", {"0", "0", "0"}, "", {}, Reader::all, 255,
       error_text("Out of memory"), nullptr, {}, nullptr, false, true},
      {"setuid target replaced", {"0", "0", "0"}, "", {}, Reader::all, 0, "",
       [](const fs::path& dir) {
         fs::permissions(dir / "c.pgm", static_cast<fs::perms>(04750));
         fs::permissions(dir / "a.pgm", static_cast<fs::perms>(0640));
         return std::string();
       },
       {"a.pgm", "b.pgm", "c.pgm", "log.txt"},
       [](const fs::path& dir, const Outcome&) {
         struct stat st {};
         ASSERT_EQ(stat((dir / "c.pgm").c_str(), &st), 0);
         EXPECT_EQ(st.st_mode & 07777, 0750u);
         EXPECT_EQ(st.st_uid, getuid());
         ASSERT_EQ(stat((dir / "a.pgm").c_str(), &st), 0);
         EXPECT_EQ(st.st_mode & 07777, 0640u);
         EXPECT_EQ(read_file(dir / "c.pgm").substr(0, 3), "P5\n");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path base = fs::temp_directory_path();
    if (c.tmpfs) {
      base = writable_tmpfs();
      if (base.empty()) {
        std::printf("[ SKIPPED  ] %s: no writable tmpfs that takes a 2^60-byte file\n", c.what);
        continue;
      }
    }
    if (c.needs_address_limit && kAddressSanitizer) {
      std::printf("[ SKIPPED  ] %s: AddressSanitizer cannot run under an address-space limit\n", c.what);
      continue;
    }
    TempDir dir(base);
    TempDir capture;
    write_file(dir / "in.ppm", c.settings[1] == "1000" ? small : sample);
    write_file(dir / "a.pgm", "P5\n1 1\n255\n\x01");
    write_file(dir / "b.pgm", "P5\n1 1\n511\n\x01\x02");
    write_file(dir / "c.pgm", "P5\n1 1\n511\n\x03\x04");
    write_file(dir / "log.txt", kEarlierLog);
    if (!c.script.empty()) write_file(dir / "lumasift_extcompress.bat", c.script);
    if (c.plant) {
      const std::string why_not = c.plant(dir.path());
      if (!why_not.empty()) {
        std::printf("[ SKIPPED  ] %s: %s\n", c.what, why_not.c_str());
        continue;
      }
    }
    const std::map<std::string, std::string> before = snapshot(dir.path());

    std::vector<std::string> argv = {"/usr/bin/env"};
    argv.insert(argv.end(), c.env.begin(), c.env.end());
    std::vector<std::string> files = kFiles;
    if (c.needs_address_limit) {
      // A stream that never ends, under a limit that makes its image too large early.
      argv.insert(argv.end(), {"/bin/sh", "-c",
                               "ulimit -v 1000000 && { printf 'P6\\n100000 100000\\n255\\n'; cat /dev/zero; } | exec "
                               "\"$0\" \"$@\"",
                               lumasift_bin()});
      files[0] = "/dev/stdin";
    } else {
      argv.push_back(lumasift_bin());
    }
    argv.insert(argv.end(), c.settings.begin(), c.settings.end());
    argv.insert(argv.end(), files.begin(), files.end());
    const Outcome o = run_with_reader(argv, dir.path(), c.reader, capture.path());

    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.err, c.err);
    if (c.check) c.check(dir.path(), o);
    std::map<std::string, std::string> after = snapshot(dir.path());
    std::map<std::string, std::string> expected = before;
    for (const std::string& name : c.changed) {
      expected.erase(name);
      if (after.contains(name) && before.contains(name) && name != "___uncompressed___.tmp") {
        after.erase(name);
      }
    }
    EXPECT_EQ(after, expected);
    EXPECT_EQ(processes_in(dir.path()), std::vector<pid_t>{});
  }
}

// Two runs started at once on the same outputs, over and over: every pair
// leaves the components and the last log line of one run, which restore the
// input exactly.
TEST(HostileConditions, RunsSharingOutputsCommitOneAfterTheOther) {
  TempDir dir;
  const std::string input = noise_ppm(8, 6, 255, {7, 8, 9});
  write_file(dir / "in.ppm", input);
  fs::create_directory(dir / "out");
  const std::vector<std::string> outputs = {"out/c1.pgm", "out/c2.pgm", "out/c3.pgm", "out/log.txt"};
  auto args = [&](const char* transform) {
    std::vector<std::string> a = {transform, "0", "0", "in.ppm"};
    a.insert(a.end(), outputs.begin(), outputs.end());
    return a;
  };
  const std::string restore = LUMASIFT_RESTORE_BIN;
  for (int pair = 0; pair < 100; ++pair) {
    const pid_t first = start_binary(lumasift_bin(), args("1"), dir.path(), ".capture-1");
    const pid_t second = start_binary(lumasift_bin(), args("2"), dir.path(), ".capture-2");
    const RunResult r1 = finish_binary(first, dir.path(), ".capture-1");
    const RunResult r2 = finish_binary(second, dir.path(), ".capture-2");
    ASSERT_EQ(r1.status, 0) << r1.err;
    ASSERT_EQ(r2.status, 0) << r2.err;
    const RunResult back = run_binary(
        restore, {"out/log.txt", "out/c1.pgm", "out/c2.pgm", "out/c3.pgm", "restored.ppm"}, dir.path());
    ASSERT_EQ(back.status, 0) << "pair " << pair << ": " << back.err;
    ASSERT_EQ(read_file(dir / "restored.ppm"), input) << "pair " << pair;
  }
  // Nothing but the outputs and the restored image.
  std::set<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(dir / "out")) names.insert(e.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"c1.pgm", "c2.pgm", "c3.pgm", "log.txt"}));
}

}  // namespace
}  // namespace lumasift::test
