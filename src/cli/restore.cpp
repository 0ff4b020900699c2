/*
 * Rebuilds an RGB image from three component files and one line of the filters log. The log line
 * is read and parsed first, because it holds the transform, filters and extra bits that inverse()
 * needs. The inputs are then registered, the output is opened, and the components are read,
 * inverted and written as interleaved samples. The output is put in place only after it has been
 * written and closed in full. Failures leave through fail(), inside the frame that run_front_end()
 * provides.
 */
#include "cli/restore.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "cli/front_end.h"
#include "cli/interrupts.h"
#include "cli/output_files.h"
#include "core/diagnostics.h"
#include "core/memory_limit.h"
#include "core/run_guard.h"
#include "lumasift/lumasift.h"
#include "pnm/pnm.h"

namespace lumasift {

namespace {

// The memory a restore needs per pixel at the least: the three components
// as planes of 32-bit samples.
constexpr uint64_t kRestoreBytesPerPixel = 3 * 4;

// LINE as the log writes numbers: digits, nothing else, from 1.
int32_t parse_line_number(const char* text) {
  int32_t value = 0;
  const char* end = text + std::strlen(text);
  const auto [ptr, ec] = std::from_chars(text, end, value);
  // The four tests catch different input: "x" or "+3" consumes nothing, 99999999999 overflows
  // int32_t, "12x" stops before the end, and "0" or "-3" parses whole but is below 1.
  if (ptr == text || ec != std::errc() || ptr != end || value < 1) fail("Bad LINE: expected a line number from 1");
  return value;
}

int restore_main(int argc, char** argv) {
  if (argc != 6 && argc != 7) {
    std::fputs(restore_usage_text(), stdout);
    std::fflush(stdout);
    std::exit(-1);
  }
  // Zero stands for the last line of the log; it cannot clash with a typed number, since
  // parse_line_number() refuses anything below 1.
  const int32_t line_nr = argc == 7 ? parse_line_number(argv[6]) : 0;

  const LogRecord log = parse_log_line(read_log_line(argv[1], line_nr));
  std::printf("\nTRANSF_TYPE:%d (%s), RDLS_MODE:%d, ITERATIONS:%d\n", log.transform,
              transform_name(log.transform).c_str(), log.rdls_mode, log.iterations);
  std::printf("extra bits: %d %d %d\n", log.extra_bits[0], log.extra_bits[1], log.extra_bits[2]);
  for (int s = 0; s < 3; ++s) {
    std::printf("filters of step %d: %d %d %d\n", s + 1, log.filters[s][0], log.filters[s][1], log.filters[s][2]);
  }
  std::printf("\n");

  RunFiles files;
  if (std::FILE* log_file = std::fopen(argv[1], "rb")) {
    // The log counts as an input so that the output cannot replace it. Its identity is kept as
    // device and inode, so the stream can be closed straight away.
    files.add_input(log_file);
    std::fclose(log_file);
  }
  std::FILE* in[3] = {nullptr, nullptr, nullptr};
  for (int c = 0; c < 3; ++c) {
    in[c] = std::fopen(argv[2 + c], "rb");
    if (in[c] == nullptr) fail("Cannot open component " + std::to_string(c + 1) + ": " + argv[2 + c]);
    files.add_input(in[c]);
  }
  const std::string out_path = argv[5];
  // Opened after the log and the components are registered, because the output is compared with
  // the files noted so far; an output naming a component is refused before the rasters are read.
  OutputTarget target(out_path, files);

  std::array<WrittenComponent, 3> components;
  for (int c = 0; c < 3; ++c) {
    PnmHeader header;
    read_pgm_component(in[c], components[c].samples, header, {memory_limit_bytes(), kRestoreBytesPerPixel});
    std::fclose(in[c]);
    components[c].maxval = header.maxval;
  }
  StdoutObserver observer;
  // The components are moved from here and must not be used afterwards; the output size and depth
  // come from the returned image.
  const RgbImage image = inverse(std::move(components), log, &observer);
  const int32_t bpp = image.bit_depth;

  std::FILE* out = target.file();
  PnmHeader ii;
  ii.magic = '6';
  ii.width = image.r.cols();
  ii.height = image.r.rows();
  // The largest sample for the depth: 8 bits give 256 - 1 = 255.
  ii.maxval = (int32_t{1} << bpp) - 1;
  write_pnm_header(out, ii);
  for (int32_t i = 0; i < ii.height; ++i) {
    const int32_t* r = image.r.row(i);
    const int32_t* g = image.g.row(i);
    const int32_t* b = image.b.row(i);
    for (int32_t j = 0; j < ii.width; ++j) {
      write_val_bpp(out, r[j], bpp);
      write_val_bpp(out, g[j], bpp);
      write_val_bpp(out, b[j], bpp);
    }
  }
  // The stream is closed first so that a failed flush ends the run before the rename. There is no
  // log line to append, hence the null log and the empty text.
  target.close();
  begin_commit();
  if (!commit_run({&target}, nullptr, "")) fail("Cannot write output");

  std::printf("restored %dx%d, %d bits per sample: %s\n", ii.width, ii.height, bpp, out_path.c_str());
  std::printf(" --------- DONE ---------\n");
  return finish_stdout(0);
}

}  // namespace

const char* restore_usage_text() noexcept {
  return "\n"
         "lumasift_restore: rebuild the RGB image from the three components written by lumasift and the line it "
         "logged for them.\n"
         "\n"
         "syntax: lumasift_restore filters.txt c1.pgm c2.pgm c3.pgm out.ppm [LINE]\n"
         "  filters.txt: the log that lumasift appends to; its last line is used, or line LINE (counted from 1)\n"
         "  c1.pgm c2.pgm c3.pgm: the three components as lumasift wrote them (binary PGM, P5), or as a lossless "
         "codec decoded them\n"
         "  out.ppm: the restored image, binary PPM (P6) with maxval 2^bpp-1\n"
         "\n"
         "example:\n"
         "      lumasift 2 3 1 photo.ppm Co.pgm Y.pgm Cg.pgm filters.txt\n"
         "      lumasift_restore filters.txt Co.pgm Y.pgm Cg.pgm restored.ppm\n";
}

std::string read_log_line(const char* path, int32_t line_nr) {
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) fail("Cannot open log");
  std::string text;
  char buf[1 << 16];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  // The error flag must be read before fclose(), after which the stream is gone.
  const bool bad = std::ferror(f) != 0;
  std::fclose(f);
  if (bad) fail("Cannot read log");

  std::vector<std::string_view> lines;
  std::string_view rest = text;
  while (!rest.empty()) {
    const size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // The last line may lack a line feed. Without this case npos + 1 would wrap to 0, leave the
    // rest unchanged and loop forever.
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
  }
  if (lines.empty()) fail("Log is empty");
  if (line_nr == 0) return std::string(lines.back());
  if (line_nr < 0 || static_cast<size_t>(line_nr) > lines.size()) fail("Log has no line " + std::to_string(line_nr));
  // Copied into a string because the views point into the local text, which ends with this
  // function.
  return std::string(lines[static_cast<size_t>(line_nr) - 1]);
}

int run_restore(int argc, char** argv) {
  set_program_name("lumasift_restore");
  // Called after the name is set, so that an interrupt message carries it, and before the body
  // runs, so that threads started there inherit the blocked signals.
  handle_interrupts();
  return run_front_end([&] { return restore_main(argc, argv); });
}

}  // namespace lumasift
