// The lumasift_restore tool (restore_tool.h): its arguments, the record and
// the components read, the inverse (proved by a run report's checksums
// where given), the image written.
#include "cli/restore_tool.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/environment.h"
#include "cli/front_end.h"
#include "cli/input_files.h"
#include "files/output_files.h"
#include "guard/memory_limit.h"
#include "guard/run_guard.h"
#include "lumasift/checksums.h"
#include "lumasift/context.h"
#include "lumasift/error.h"
#include "lumasift/inverse.h"
#include "lumasift/log_line.h"
#include "lumasift/packing.h"
#include "lumasift/pnm.h"
#include "lumasift/stream.h"

namespace lumasift {

namespace {

// Turns a command line into a restored PPM. The arguments are parsed into one Arguments value,
// which the run then reads: the log line first, then the optional run report, the three components
// and the output target. Without report checksums, and where the record and the files allow it,
// the inverse streams from the components into the output; otherwise whole images are held in
// memory. Both ways meet at the same close and commit, so the success messages are printed only
// after the output has been committed.
struct Arguments {
  std::string report;  // --check REPORT; empty: no check
  std::string log;
  // In the order c1, c2, c3 of the command line, which is the order in which the inverse receives
  // them.
  std::array<std::string, 3> components;
  std::string out;
  int32_t line_nr = 0;  // 0: the last line
};

// LINE as the log writes numbers: digits, nothing else, from 1.
int32_t parse_line_number(std::string_view text) {
  int32_t value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars takes no leading blank or "+", and the last ptr test refuses anything after the
  // digits. So "12" gives 12, while "+5", "12x", "0", "-1" and a number beyond int32_t are
  // refused. Zero must not pass, because a line_nr of 0 already means the last line.
  if (ptr == text.data() || ec != std::errc() || ptr != text.data() + text.size() || value < 1) {
    throw Error(ErrorCode::bad_arguments,
                "LINE \"" + std::string(text) + "\" is not a line number: a whole number from 1 expected");
  }
  return value;
}

// Fails on anything but "[--check REPORT] filters.txt c1.pgm c2.pgm c3.pgm
// out.ppm [LINE]", --check (or --check=REPORT) anywhere among the paths.
Arguments parse_arguments(int argc, char** argv) {
  Arguments a;
  bool have_report = false;
  // Views into argv, copied into the strings of Arguments once their count has been checked.
  std::vector<std::string_view> words;
  for (int k = 1; k < argc; ++k) {
    const std::string_view arg = argv[k];
    if (arg == "--check" || arg.starts_with("--check=")) {
      if (have_report) throw Error(ErrorCode::bad_arguments, "--check given twice: one run report");
      if (arg != "--check") {
        // 8 is the length of "--check=": "--check=r.json" gives "r.json", and a bare "--check="
        // gives an empty value, refused below.
        a.report = arg.substr(8);
      } else if (k + 1 < argc) {
        // The extra step of k consumes the value, so it is not counted among the paths. Where
        // --check is the last argument, the report stays empty and is refused just below.
        a.report = argv[++k];
      }
      if (a.report.empty()) {
        throw Error(ErrorCode::bad_arguments, "--check needs a value: the run report (LUMASIFT_REPORT) of the run");
      }
      have_report = true;
      continue;
    }
    // An option begins with "-" and a letter or "-" ("-1" is a LINE, refused as one).
    if (arg.size() > 1 && arg.front() == '-' && std::isdigit(static_cast<unsigned char>(arg[1])) == 0) {
      throw Error(ErrorCode::bad_arguments,
                  "unknown option \"" + std::string(arg) + "\": --check, --help or --version");
    }
    // A lone "-" also comes here and counts as a path.
    words.push_back(arg);
  }
  // Five words leave LINE out, six include it. The count is settled before any indexing, so
  // words[0] to words[4] exist below.
  if (words.size() != 5 && words.size() != 6) {
    throw Error(ErrorCode::bad_arguments,
                "lumasift_restore takes filters.txt c1.pgm c2.pgm c3.pgm out.ppm [LINE], but " +
                    std::to_string(words.size()) + (words.size() == 1 ? " argument was" : " arguments were") +
                    " given");
  }
  a.log = words[0];
  for (int c = 0; c < 3; ++c) a.components[c] = words[1 + c];
  a.out = words[4];
  if (words.size() == 6) a.line_nr = parse_line_number(words[5]);
  return a;
}

// A record that carries its own steps is shown by name and formulas, one without them by its
// number and name.
void print_record(const LogRecord& log) {
  if (log.steps) {
    std::printf("\nTRANSF_TYPE:%s (%s), RDLS_MODE:%d, ITERATIONS:%d\n", transform_name(log.transform).c_str(),
                transform_formulas(*log.steps).c_str(), log.rdls_mode, log.iterations);
  } else {
    std::printf("\nTRANSF_TYPE:%d (%s), RDLS_MODE:%d, ITERATIONS:%d\n", log.transform,
                transform_name(log.transform).c_str(), log.rdls_mode, log.iterations);
  }
  std::printf("extra bits: %d %d %d\n", log.extra_bits[0], log.extra_bits[1], log.extra_bits[2]);
  for (int s = 0; s < 3; ++s) {
    std::printf("filters of step %d: %d %d %d\n", s + 1, log.filters[s][0], log.filters[s][1], log.filters[s][2]);
  }
  if (log.packing) {
    const LevelTables& t = *log.packing;
    std::printf("packing: %d-bit samples of %zu, %zu and %zu levels packed to %d bits, tables of %llu bits\n",
                t.bit_depth, t.levels[0].size(), t.levels[1].size(), t.levels[2].size(), t.packed_depth(),
                static_cast<unsigned long long>(level_tables_bits(t)));
  }
  std::printf("\n");
}

// The checksums of the run report at `path` (LUMASIFT_REPORT of the
// forward run), at most 16 MiB of it, noted as an input of the run.
// Whether every one of `files` is a regular file (a band can be read or
// written at its place).
bool regular_files(std::initializer_list<std::FILE*> files) {
  // A null pointer, a failed fstat() or a pipe makes the answer false, which sends restore_main()
  // down the whole-image path instead of failing the run.
  return std::all_of(files.begin(), files.end(), [](std::FILE* f) {
    struct stat st {};
    return f != nullptr && fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
  });
}

// Reads in blocks of 64 KiB and hands the whole text to report_checksums(). The loop stops once
// the text is longer than the limit, so even an endless input costs at most 16 MiB plus one block.
// A report of exactly 16 MiB is accepted; one byte more is refused.
RunChecksums read_report(const std::string& path, RunFiles& files) {
  std::FILE* f = open_input(path, "run report");
  files.add_input(f);
  std::string text;
  char buf[1 << 16];
  size_t n = 0;
  constexpr size_t kLongest = size_t{16} << 20;
  while (text.size() <= kLongest && (n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  // errno is saved before fclose(), which may change it.
  const int reason = std::ferror(f) != 0 ? errno : 0;
  std::fclose(f);
  if (reason != 0) throw Error(ErrorCode::io, "Cannot read run report '" + path + "': " + std::strerror(reason));
  if (text.size() > kLongest) throw Error(ErrorCode::bad_input, "Run report is longer than 16 MiB");
  return report_checksums(text);
}

int restore_main(const Arguments& a) {
  const int32_t threads = threads_from_environment();
  // The log named with the system's reason where it cannot be opened.
  RunFiles files;
  // This handle serves only to note the log among the inputs; read_log_line() below is given the
  // path, not the handle.
  std::FILE* log_file = open_input(a.log, "log");
  files.add_input(log_file);
  std::fclose(log_file);
  const LogRecord log = parse_log_line(read_log_line(a.log, a.line_nr));
  print_record(log);

  // The result proved by the run report's checksums, where one is given.
  const std::optional<RunChecksums> sums =
      a.report.empty() ? std::nullopt : std::optional(read_report(a.report, files));
  std::FILE* in[3] = {nullptr, nullptr, nullptr};
  for (int c = 0; c < 3; ++c) {
    in[c] = open_input(a.components[c], "component " + std::to_string(c + 1));
    files.add_input(in[c]);
  }
  // Built only after the log, the report and the components have been added, because it is handed
  // that list of inputs.
  OutputTarget target(a.out, files);
  StdoutObserver observer;
  RunContext context(threads, &observer);

  int32_t width = 0;
  int32_t height = 0;
  int32_t bit_depth = 0;
  // Streaming needs all three conditions. A run report forces the whole-image way, as
  // inverse_stream() is given no report checksums to compare with. The output must be a regular
  // file like the inputs, so a pipe on either side also leads to the else branch.
  if (!sums && record_streams(log) && regular_files({in[0], in[1], in[2], target.file()})) {
    // A plain run's components restored in bands, straight into the output.
    std::array<ComponentStream, 3> streams;
    for (int c = 0; c < 3; ++c) {
      reading_pnm(in[c], a.components[c], [&] { streams[c] = check_component_stream(in[c], context); });
    }
    // The component handles stay open until this call is over, because the bands are still read
    // from them here.
    const StreamedImage image = inverse_stream(streams, log, target.file(), context);
    for (std::FILE* f : in) std::fclose(f);
    width = image.width;
    height = image.height;
    bit_depth = image.bit_depth;
  } else {
    std::array<WrittenComponent, 3> components;
    for (int c = 0; c < 3; ++c) {
      reading_pnm(in[c], a.components[c], [&] {
        PnmReader reader(in[c]);
        components[c] = read_pgm(reader, {memory_limit_bytes(context.threads()), kRestoreBytesPerPixel});
      });
      // Each component is in memory once read, so its handle can go before the inverse starts.
      std::fclose(in[c]);
    }
    // The components are moved from and must not be used after this. The inverse comes before
    // write_ppm(), so where it throws no image has been written to the target.
    const RgbImage image =
        sums ? inverse(std::move(components), log, *sums, context) : inverse(std::move(components), log, context);
    write_ppm(target.file(), image);
    width = image.r.cols();
    height = image.r.rows();
    bit_depth = image.bit_depth;
  }
  // The order matters: the output is closed, then the commit begins, and commit_run() tells
  // whether it succeeded. Nothing above this point may claim a result.
  target.close();
  begin_commit();
  if (!commit_run({&target}, nullptr, "")) throw Error(ErrorCode::io, "Cannot write output");

  // Both lines can appear in one run, since a record may carry checksums while a run report is
  // given too.
  if (log.checksums) std::printf("checked against the record: the components and the restored image match\n");
  if (sums) std::printf("checked against the run report: the components and the restored image match\n");
  std::printf("restored %dx%d, %d bits per sample: %s\n", width, height, bit_depth, a.out.c_str());
  std::printf(" --------- DONE ---------\n");
  return finish_stdout(0);
}

}  // namespace

// The options and the argument order described here must be kept in step with parse_arguments().
const char* restore_usage_text() noexcept {
  return "\n"
         "lumasift_restore: rebuild the RGB image from the three components written by lumasift and the line it "
         "logged for them.\n"
         "\n"
         "syntax: lumasift_restore [--check report.json] filters.txt c1.pgm c2.pgm c3.pgm out.ppm [LINE]\n"
         "        lumasift_restore --help | --version\n"
         "  --check report.json: the run's report (LUMASIFT_REPORT); the components and the restored image must\n"
         "           match its checksums, or nothing is written\n"
         "  filters.txt: the log that lumasift appends to; its last line is used, or line LINE (counted from 1):\n"
         "           lumasift's line, or the self-describing record of a run with level packing\n"
         "           (lumasift_choose -p), whose checksums prove the result\n"
         "  c1.pgm c2.pgm c3.pgm: the three components as lumasift wrote them (binary PGM, P5), or as a lossless "
         "codec decoded them\n"
         "  out.ppm: the restored image, binary PPM (P6) with maxval 2^bpp-1 (a record's: the input's maxval)\n"
         "\n"
         "exit status: 0 done; 2 arguments refused (nothing read or written); 255 any other error; 128 + the\n"
         "  signal when interrupted. On an error out.ppm is left as it was.\n"
         "\n"
         "example:\n"
         "      lumasift 2 3 1 photo.ppm Co.pgm Y.pgm Cg.pgm filters.txt\n"
         "      lumasift_restore filters.txt Co.pgm Y.pgm Cg.pgm restored.ppm\n";
}

// Both callbacks share `a` by reference: the first fills it and the second reads it, so the run
// depends on the parsing having come first.
int run_restore(int argc, char** argv) {
  Arguments a;
  return run_tool_with_options(
      "lumasift_restore", restore_usage_text(), argc, argv, [&] { a = parse_arguments(argc, argv); },
      [&] { return restore_main(a); });
}

}  // namespace lumasift
