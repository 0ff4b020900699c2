#include "cli/restore_tool.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "cli/front_end.h"
#include "cli/interrupts.h"
#include "lumasift/checksums.h"
#include "lumasift/error.h"
#include "lumasift/inverse.h"
#include "lumasift/log_line.h"
#include "lumasift/memory_limit.h"
#include "lumasift/output_files.h"
#include "lumasift/pnm.h"
#include "lumasift/run_guard.h"

namespace lumasift {

namespace {

// LINE as the log writes numbers: digits, nothing else, from 1.
int32_t parse_line_number(const char* text) {
  int32_t value = 0;
  const char* end = text + std::strlen(text);
  const auto [ptr, ec] = std::from_chars(text, end, value);
  if (ptr == text || ec != std::errc() || ptr != end || value < 1) {
    throw Error(ErrorCode::bad_arguments, "Bad LINE: expected a line number from 1");
  }
  return value;
}

void print_record(const LogRecord& log) {
  std::printf("\nTRANSF_TYPE:%d (%s), RDLS_MODE:%d, ITERATIONS:%d\n", log.transform,
              transform_name(log.transform).c_str(), log.rdls_mode, log.iterations);
  std::printf("extra bits: %d %d %d\n", log.extra_bits[0], log.extra_bits[1], log.extra_bits[2]);
  for (int s = 0; s < 3; ++s) {
    std::printf("filters of step %d: %d %d %d\n", s + 1, log.filters[s][0], log.filters[s][1], log.filters[s][2]);
  }
  std::printf("\n");
}

// The checksums of the run report at `path` (LUMASIFT_REPORT of the
// forward run), at most 16 MiB of it, noted as an input of the run.
RunChecksums read_report(const char* path, RunFiles& files) {
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) throw Error(ErrorCode::io, std::string("Cannot open run report: ") + path);
  files.add_input(f);
  std::string text;
  char buf[1 << 16];
  size_t n = 0;
  constexpr size_t kLongest = size_t{16} << 20;
  while (text.size() <= kLongest && (n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  const bool bad = std::ferror(f) != 0;
  std::fclose(f);
  if (bad) throw Error(ErrorCode::io, std::string("Cannot read run report: ") + path);
  if (text.size() > kLongest) throw Error(ErrorCode::bad_input, "Run report is longer than 16 MiB");
  return report_checksums(text);
}

int restore_main(int argc, char** argv) {
  // --check REPORT before the other arguments: the result proved by the
  // run report's checksums.
  const char* report = nullptr;
  if (argc >= 3 && std::strcmp(argv[1], "--check") == 0) {
    report = argv[2];
    argv += 2;
    argc -= 2;
  }
  if (argc != 6 && argc != 7) {
    std::fputs(restore_usage_text(), stdout);
    std::fflush(stdout);
    std::exit(-1);
  }
  const int32_t line_nr = argc == 7 ? parse_line_number(argv[6]) : 0;
  const LogRecord log = parse_log_line(read_log_line(argv[1], line_nr));
  print_record(log);

  RunFiles files;
  const std::optional<RunChecksums> sums =
      report != nullptr ? std::optional(read_report(report, files)) : std::nullopt;
  if (std::FILE* log_file = std::fopen(argv[1], "rb")) {
    files.add_input(log_file);
    std::fclose(log_file);
  }
  std::FILE* in[3] = {nullptr, nullptr, nullptr};
  for (int c = 0; c < 3; ++c) {
    in[c] = std::fopen(argv[2 + c], "rb");
    if (in[c] == nullptr)
      throw Error(ErrorCode::io, "Cannot open component " + std::to_string(c + 1) + ": " + argv[2 + c]);
    files.add_input(in[c]);
  }
  const std::string out_path = argv[5];
  OutputTarget target(out_path, files);

  std::array<WrittenComponent, 3> components;
  for (int c = 0; c < 3; ++c) {
    PnmReader reader(in[c]);
    components[c] = read_pgm(reader, {memory_limit_bytes(), kRestoreBytesPerPixel});
    std::fclose(in[c]);
  }
  StdoutObserver observer;
  const RgbImage image =
      sums ? inverse(std::move(components), log, *sums, &observer) : inverse(std::move(components), log, &observer);

  write_ppm(target.file(), image);
  target.close();
  begin_commit();
  if (!commit_run({&target}, nullptr, "")) throw Error(ErrorCode::io, "Cannot write output");

  if (sums) std::printf("checked against the run report: the components and the restored image match\n");
  std::printf("restored %dx%d, %d bits per sample: %s\n", image.r.cols(), image.r.rows(), image.bit_depth,
              out_path.c_str());
  std::printf(" --------- DONE ---------\n");
  return finish_stdout(0);
}

}  // namespace

const char* restore_usage_text() noexcept {
  return "\n"
         "lumasift_restore: rebuild the RGB image from the three components written by lumasift and the line it "
         "logged for them.\n"
         "\n"
         "syntax: lumasift_restore [--check report.json] filters.txt c1.pgm c2.pgm c3.pgm out.ppm [LINE]\n"
         "  --check report.json: the run's report (LUMASIFT_REPORT); the components and the restored image must\n"
         "           match its checksums, or nothing is written\n"
         "  filters.txt: the log that lumasift appends to; its last line is used, or line LINE (counted from 1)\n"
         "  c1.pgm c2.pgm c3.pgm: the three components as lumasift wrote them (binary PGM, P5), or as a lossless "
         "codec decoded them\n"
         "  out.ppm: the restored image, binary PPM (P6) with maxval 2^bpp-1\n"
         "\n"
         "example:\n"
         "      lumasift 2 3 1 photo.ppm Co.pgm Y.pgm Cg.pgm filters.txt\n"
         "      lumasift_restore filters.txt Co.pgm Y.pgm Cg.pgm restored.ppm\n";
}

int run_restore(int argc, char** argv) {
  set_program_name("lumasift_restore");
  handle_interrupts();
  return run_front_end([&] { return restore_main(argc, argv); });
}

}  // namespace lumasift
