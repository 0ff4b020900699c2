// Helpers shared by the tests: the message of a thrown Error, the progress
// of inner calls, temporary directories and running the built tools; the
// images they work on come from test_images.h.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/diagnostics.h"
#include "core/plane.h"
#include "core/progress.h"
#include "lumasift/context.h"
#include "test_images.h"

namespace lumasift::test {

// Progress lines of the library's inner calls that the tests make go to
// standard output, as the tool prints them, where the tests capture them.
class PrintingObserver final : public Observer {
 public:
  void progress(std::string_view line) override { std::fwrite(line.data(), 1, line.size(), stdout); }
};

// A context whose lines are printed, on as many threads as the machine
// allows, and the progress of the inner calls made in it.
inline RunContext& printing_context() {
  static PrintingObserver observer;
  static RunContext context(kAutomaticThreads, &observer);
  return context;
}
inline Progress& printing_progress() {
  static Progress progress(printing_context());
  return progress;
}

// The message of the Error that `fn` throws, or "" when it returns.
template <typename Fn>
std::string fatal_message(Fn&& fn) {
  try {
    fn();
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

// The code of the Error that fn throws; nullopt where it throws none.
template <typename Fn>
std::optional<ErrorCode> error_code_of(Fn&& fn) {
  try {
    fn();
  } catch (const Error& e) {
    return e.code();
  }
  return std::nullopt;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A fresh directory, removed with everything in it at scope exit.
class TempDir {
 public:
  // In the system's temporary folder, or in `base`.
  explicit TempDir(const std::filesystem::path& base = std::filesystem::temp_directory_path()) {
    std::string tmpl = (base / "lumasift-test-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

struct RunResult {
  int status = -1;  // exit status as a shell reports it (255 for exit(-1)), or 128 + signal
  std::string out;
  std::string err;
};

// Starts `binary` with `args` in directory `cwd`, stdin from /dev/null,
// stdout and stderr captured in `cwd`; returns its pid (or -1).
inline pid_t start_binary(const std::string& binary, const std::vector<std::string>& args,
                          const std::filesystem::path& cwd, const std::string& capture = ".capture") {
  const std::filesystem::path out_path = cwd / (capture + ".stdout");
  const std::filesystem::path err_path = cwd / (capture + ".stderr");
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(127);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

// Waits for a process from start_binary and collects what it wrote; the
// capture files are removed.
inline RunResult finish_binary(pid_t pid, const std::filesystem::path& cwd, const std::string& capture = ".capture") {
  const std::filesystem::path out_path = cwd / (capture + ".stdout");
  const std::filesystem::path err_path = cwd / (capture + ".stderr");
  RunResult r;
  int wstatus = 0;
  if (pid < 0 || waitpid(pid, &wstatus, 0) != pid) return r;
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  r.out = read_file(out_path);
  r.err = read_file(err_path);
  std::filesystem::remove(out_path);
  std::filesystem::remove(err_path);
  return r;
}

// Runs `binary` with `args` in directory `cwd`, stdin from /dev/null.
inline RunResult run_binary(const std::string& binary, const std::vector<std::string>& args,
                            const std::filesystem::path& cwd) {
  return finish_binary(start_binary(binary, args, cwd), cwd);
}

inline std::string lumasift_bin() { return LUMASIFT_BIN; }
inline std::string lumasift_reference_bin() { return LUMASIFT_REFERENCE_BIN; }
inline std::filesystem::path source_dir() { return LUMASIFT_SOURCE_DIR; }
inline std::filesystem::path sample_image() { return source_dir() / "data" / "sample.ppm"; }
// The photo corpus: the folder LUMASIFT_TEST_IMAGES names, else ../shared/images beside the project. Tests over
// it skip where it is absent.
inline std::filesystem::path shared_images_dir() {
  const char* named = std::getenv("LUMASIFT_TEST_IMAGES");
  if (named != nullptr && *named != '\0') return named;
  return source_dir() / ".." / "shared" / "images";
}

// A program on PATH, or "" where there is none.
inline std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    const size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string d = dirs.substr(start, end - start);
    const std::filesystem::path candidate = std::filesystem::path(d.empty() ? "." : d) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return "";
}

// Why a test cannot run on this machine, or "" when it can. ctest reports a
// skipped test on one line with its name alone, so a test that may be
// skipped carries the reason in its name (skip_tag) as well as in its skip
// message.
inline std::string photo_folder_missing() {
  const std::filesystem::path folder = shared_images_dir();
  if (!std::filesystem::is_directory(folder)) {
    return "no photo folder at " + folder.string() + " (set LUMASIFT_TEST_IMAGES)";
  }
  return "";
}

// A binary PPM of the photo folder, as its header describes it.
struct Photo {
  std::filesystem::path path;
  int width = 0, height = 0, maxval = 0;
};

// Every .ppm of the photo folder whose header is a binary PPM's (comments
// allowed), by name; none where there is no folder.
inline std::vector<Photo> folder_photos() {
  std::vector<Photo> photos;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(shared_images_dir(), ec)) {
    if (e.path().extension() != ".ppm" || !e.is_regular_file(ec)) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::string head(4096, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(in.gcount()));
    const auto header = parse_pnm_header(head);
    if (header && header->first.channels == 3 && header->first.maxval >= 1 && header->first.maxval <= 65535) {
      photos.push_back({e.path(), header->first.width, header->first.height, header->first.maxval});
    }
  }
  std::sort(photos.begin(), photos.end(), [](const Photo& a, const Photo& b) { return a.path < b.path; });
  return photos;
}

// What a test needs of a photo: its bit depth, its smallest side and its
// largest number of pixels. Tests pick photos by these, never by file name,
// so that any folder of PPMs serves.
struct PhotoNeed {
  const char* name;  // in test names: "small8", ...
  int bits;
  int min_side;
  int64_t max_pixels;
  const char* what;  // "an 8-bit photo of at most 10,000 pixels"
};
// Small enough for every transform, mode and engine; large enough for the
// subset modes (200 x 200); a 16-bit one, which only RGB can take.
inline constexpr PhotoNeed kSmallPhoto8{"small8", 8, 1, 10000, "an 8-bit photo of at most 10,000 pixels"};
inline constexpr PhotoNeed kLargePhoto8{"large8", 8, 200, 1 << 20,
                                        "an 8-bit photo of at least 200 x 200 and at most 2^20 pixels"};
inline constexpr PhotoNeed kSmallPhoto16{"small16", 16, 1, 10000, "a 16-bit photo of at most 10,000 pixels"};

// The photo of the folder with the fewest pixels (then the first by name)
// that meets `need`; nullopt where there is none.
inline std::optional<std::filesystem::path> find_photo(const PhotoNeed& need) {
  std::optional<Photo> best;
  for (const Photo& p : folder_photos()) {
    const int64_t pixels = int64_t{p.width} * p.height;
    if (bit_depth(p.maxval) != need.bits || std::min(p.width, p.height) < need.min_side || pixels > need.max_pixels)
      continue;
    if (!best || pixels < int64_t{best->width} * best->height) best = p;
  }
  if (!best) return std::nullopt;
  return best->path;
}

inline std::string photo_missing(const PhotoNeed& need) {
  std::string missing = photo_folder_missing();
  if (missing.empty() && !find_photo(need)) {
    missing = std::string("no ") + need.name + " photo (" + need.what + ") in " + shared_images_dir().string();
  }
  return missing;
}
inline std::string photos_missing(std::initializer_list<const PhotoNeed*> needs) {
  for (const PhotoNeed* need : needs) {
    std::string missing = photo_missing(*need);
    if (!missing.empty()) return missing;
  }
  return "";
}
inline std::string program_missing(const std::string& program, const std::string& package) {
  return find_program(program).empty() ? program + " not installed (Debian package " + package + ")" : "";
}

// The suffix a test's name takes when it will be skipped for `reason`:
// "__SKIPPED_" and a short form of the reason, letters, digits and '_' only.
inline std::string skip_tag(const std::string& reason) {
  if (reason.empty()) return "";
  std::string tag = "__SKIPPED_";
  std::string head = reason.substr(0, reason.find(" ("));
  if (head.rfind("no photo folder", 0) == 0) head = "no_photo_folder_set_LUMASIFT_TEST_IMAGES";
  bool gap = false;
  for (const char ch : head) {
    if (std::isalnum(static_cast<unsigned char>(ch))) {
      if (gap && tag.back() != '_') tag += '_';
      tag += ch;
      gap = false;
    } else {
      gap = true;
    }
  }
  return tag;
}

// A test registered under a name that says why it will be skipped where
// `reason` (worked out when the test program starts) is not empty:
//
//   TEST_NEEDING(Restore, ThroughJpeg2000, program_missing("opj_compress", "libopenjp2-tools")) { ... }
class NeedingTest : public testing::Test {
 public:
  NeedingTest(std::string reason, void (*body)()) : reason_(std::move(reason)), body_(body) {}
  void TestBody() override {
    if (!reason_.empty()) GTEST_SKIP() << reason_;
    body_();
  }

 private:
  std::string reason_;
  void (*body_)();
};

inline bool register_test_needing(const char* suite, const char* name, const std::string& reason, const char* file,
                                  int line, void (*body)()) {
  const std::string full = name + skip_tag(reason);
  testing::RegisterTest(suite, full.c_str(), nullptr, nullptr, file, line,
                        [reason, body]() -> testing::Test* { return new NeedingTest(reason, body); });
  return true;
}

#define TEST_NEEDING(suite, name, reason)                                                                      \
  static void suite##_##name##_body();                                                                         \
  [[maybe_unused]] static const bool suite##_##name##_registered =                                            \
      ::lumasift::test::register_test_needing(#suite, #name, reason, __FILE__, __LINE__, &suite##_##name##_body); \
  static void suite##_##name##_body()

}  // namespace lumasift::test
