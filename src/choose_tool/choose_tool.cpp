/*
 * Runs lumasift_choose: turns argv into an Arguments, reads one P6 image, has choose() price the
 * candidate runs and writes the chosen run's three components and log line. run_choose_tool parses
 * the arguments before choose_main opens a file, so a refused argument ends with its own exit
 * status. In choose_main one RunFiles is shared by the input, the three output targets and the
 * log. The targets are written and closed first, begin_commit() and commit_run() then put
 * components and log line in place together, and the chosen candidate is printed last.
 */
#include "choose_tool/choose_tool.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/driver.h"
#include "cli/front_end.h"
#include "cli/interrupts.h"
#include "cli/output_files.h"
#include "core/memory_limit.h"
#include "core/run_guard.h"
#include "lumasift/choose.h"
#include "pnm/pnm.h"

namespace lumasift {

namespace {

// The exit status when parse_arguments() throws. Errors thrown later, in choose_main(), go through
// run_front_end() instead.
constexpr int kBadArguments = 2;
constexpr const char* kTransformsAllowed = "transform numbers from 0, 1, 2, 3, 5, comma-separated";
// The longest LUMASIFT_COMPRESSOR_TIMEOUT accepted, in seconds: 24 x 3600, one day.
constexpr int32_t kMostCompressorTimeout = 86400;

// Options that are not given leave the defaults of ChooseSettings in place. Once parse_arguments()
// returns with help false, files holds exactly five paths, and choose_main() indexes them without
// a further check.
struct Arguments {
  bool help = false;
  ChooseSettings settings;
  std::vector<std::string> files;  // IN C1 C2 C3 LOG
};

// "OPTION VALUE: " before a message of the library about that option.
template <typename Fn>
void about_option(const std::string& option, Fn&& fn) {
  try {
    // Only Error gets the prefix; another kind of exception passes through unchanged.
    fn();
  } catch (const Error& e) {
    throw Error(option + ": " + e.what());
  }
}

// Splits at commas, keeping order and repeats: "0,2,5" gives {0, 2, 5}. It checks only that each
// item is a whole number; the caller hands the list to check_transforms() next. An empty item, as
// in "0,,2" or "0,", fails because parse_whole_number() wants at least one digit.
std::vector<int32_t> parse_transform_list(std::string_view text) {
  std::vector<int32_t> transforms;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    // Without a further comma the count is npos and substr() takes the rest. The copy is needed
    // because parse_whole_number() reads up to a terminating zero, which a slice of the list
    // lacks.
    const std::string item(text.substr(start, comma == std::string_view::npos ? comma : comma - start));
    const std::optional<int32_t> t = parse_whole_number(item.c_str());
    if (!t) throw Error("\"" + item + "\" is not a transform number; " + kTransformsAllowed);
    transforms.push_back(*t);
    if (comma == std::string_view::npos) return transforms;
    // After a trailing comma start equals the length of the text, which substr() still accepts;
    // the next round then refuses the empty item.
    start = comma + 1;
  }
}

int32_t whole_number(const char* name, const char* text) {
  const std::optional<int32_t> v = parse_whole_number(text);
  if (!v) throw Error(std::string(name) + " \"" + text + "\" is not a whole number");
  return *v;
}

// Fails on anything but "--help", or options and the five paths in any
// order: -t LIST, -s MODE ITER (repeatable), -m MEASURE.
Arguments parse_arguments(int argc, char** argv) {
  Arguments a;
  bool have_transforms = false;
  bool have_measure = false;
  // Gathered apart from a.settings so that the first -s replaces the default settings rather than
  // adding to them.
  std::vector<ChooseSetting> settings;
  for (int k = 1; k < argc; ++k) {
    const std::string_view arg = argv[k];
    if (arg == "--help" || arg == "-h") {
      // Help ends parsing at once and skips the count of paths. Arguments before it have been
      // checked already, so "-t x --help" is refused while "--help -t x" shows the help.
      a.help = true;
      return a;
    }
    if (arg == "-t") {
      if (have_transforms) throw Error("-t given twice: one list of transforms");
      if (k + 1 == argc) throw Error(std::string("-t needs a value: ") + kTransformsAllowed);
      // The next word is the value whatever it looks like: "-t -s" tries to read "-s" as the list
      // and fails there.
      const std::string value = argv[++k];
      about_option("-t " + value, [&] {
        a.settings.transforms = parse_transform_list(value);
        check_transforms(a.settings.transforms);
      });
      have_transforms = true;
    } else if (arg == "-s") {
      // Both values must exist: with argc 5 and -s at k = 3, k + 2 is 5 and only argv[4] is left,
      // so the option is refused.
      if (k + 2 >= argc) throw Error("-s needs two values: RDLS_MODE ITERATIONS");
      const std::string mode = argv[++k];
      const std::string iterations = argv[++k];
      about_option("-s " + mode + " " + iterations, [&] {
        // The braced list is evaluated from left to right, so a bad mode is reported before a bad
        // iteration count.
        settings.push_back({whole_number("RDLS_MODE", mode.c_str()), whole_number("ITERATIONS", iterations.c_str())});
        // The list so far is checked after each addition, so a refusal is reported under the pair
        // that brought it about.
        check_settings(settings);
      });
    } else if (arg == "-m") {
      if (have_measure) throw Error("-m given twice: one measure");
      if (k + 1 == argc) throw Error("-m needs a value: one of 1, 2, 3, 101, 102, 103, 201, 202, 203, jpegls, j2k or jxl");
      const std::string value = argv[++k];
      about_option("-m " + value, [&] {
        a.settings.measure = parse_measure(value);
        // Checked while parsing, so that a refused measure ends the run with status 2 before a
        // file is opened.
        check_measure(a.settings.measure);
      });
      have_measure = true;
    } else if (arg.size() > 1 && arg.front() == '-') {
      // A lone "-" does not get here, being one character long: it counts as a path. A file whose
      // name starts with "-" has to be given as "./-name".
      throw Error("unknown option \"" + std::string(arg) + "\": -t, -s, -m or --help");
    } else {
      a.files.emplace_back(arg);
    }
  }
  if (!settings.empty()) a.settings.settings = settings;
  // Counted only after the loop, because paths and options may be mixed in any order.
  if (a.files.size() != 5) {
    throw Error("lumasift_choose takes infilergb.ppm c1.pgm c2.pgm c3.pgm filters.txt, but " +
                std::to_string(a.files.size()) + (a.files.size() == 1 ? " path was" : " paths were") + " given");
  }
  return a;
}

// The environment variable `name`: a whole number from `low` to `high`, or
// `unset` where it is unset or empty; anything else ends the run, as
// lumasift ends it.
int32_t number_from_environment(const char* name, int32_t low, int32_t high, int32_t unset) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return unset;
  const std::optional<int32_t> v = parse_whole_number(text);
  // The value for unset need not lie in the range: the timeout is 0 when unset, yet setting the
  // variable to "0" is refused, its range starting at 1.
  if (!v || *v < low || *v > high) {
    throw Error(std::string(name) + " must be a whole number from " + std::to_string(low) + " to " +
                std::to_string(high));
  }
  return *v;
}

// Expects arguments that parse_arguments() accepted without help. Takes them by non-const
// reference because the compressor settings are filled in here, from the environment.
int choose_main(Arguments& a) {
  // As lumasift: compressor runs at once and the seconds each may take, for
  // candidates in RDLS_MODE 1000.
  a.settings.compressor_jobs = number_from_environment("LUMASIFT_COMPRESSOR_JOBS", 1, kMaxCompressorJobs, 1);
  a.settings.compressor_timeout_seconds =
      number_from_environment("LUMASIFT_COMPRESSOR_TIMEOUT", 1, kMostCompressorTimeout, 0);

  std::FILE* in = std::fopen(a.files[0].c_str(), "rb");
  if (in == nullptr) throw Error("Cannot open input");
  // Declared before the targets and the log that are built on it, so that it is destroyed after
  // them.
  RunFiles files;
  files.add_input(in);
  // The optionals let each target be built in the loop with its own path: files[1] to files[3] are
  // the components, files[4] is the log.
  std::optional<OutputTarget> out[3];
  for (int c = 0; c < 3; ++c) out[c].emplace(a.files[1 + c], files);
  LogAppender log(a.files[4], files);

  PnmHeader header;
  read_pnm_header(in, header);
  if (header.magic != '6') throw Error("Bad input format - not PPM P6");
  RgbImage image;
  image.bit_depth = bpp_for_val(header.maxval + 1);
  read_rgb_raster(in, header, image.bit_depth, image.r, image.g, image.b,
                  {memory_limit_bytes(), kChooseBytesPerPixel});
  // The raster must end the file: even one extra newline after the last sample is refused.
  if (std::getc(in) != EOF) throw Error("Error infile too long");
  std::fclose(in);

  StdoutObserver observer;
  ChooseResult chosen = choose(image, a.settings, &observer);
  // Drops the input planes before the writing starts; from here on only chosen is read.
  image = {};
  const ForwardResult& result = chosen.chosen;
  for (int c = 0; c < 3; ++c) {
    // The writer lumasift uses, allowed the extra bits the component took:
    // the fewest that hold it, as lumasift's own run finds them.
    const int32_t extra = result.record.extra_bits[c];
    // A component of depth 9 with 1 extra bit has a depth of 8 here, and its header gets maxval (1
    // << 8) - 1 = 255. The extra bit is passed to the writer separately.
    const int32_t depth = result.depth[c] - extra;
    const PnmHeader ii{'5', header.width, header.height, (int32_t{1} << depth) - 1};
    (void)write_component(out[c]->file(), ii, result.components[c], result.record.rdls_mode, depth, extra);
    out[c]->close();
  }
  // The commit: the log line, then every component in place, all or
  // nothing. An interrupt from here on waits for the run to end.
  begin_commit();
  // A copy, because result is const and the log line also needs the input path.
  LogRecord record = result.record;
  record.input_path = a.files[0];
  // A false return means the outputs were not replaced, and it must end the run as an error before
  // anything is printed as chosen.
  if (!commit_run({&*out[0], &*out[1], &*out[2]}, &log, format_log_line(record) + "\n")) {
    throw Error("Cannot replace output");
  }
  // Printed after the commit, so a "chosen" line tells a calling script that the files are in
  // place.
  std::printf("%s\n", chosen_line(chosen.candidates[chosen.chosen_index]).c_str());
  return finish_stdout(0);
}

}  // namespace

// The defaults stated here are not set in this code but come from ChooseSettings, so a change
// there has to be repeated in this text. The lists of options and values must likewise follow
// parse_arguments().
const char* choose_tool_usage_text() noexcept {
  return "\n"
         "lumasift_choose: the transform and RDLS setting whose three components a measure prices lowest, for one "
         "image, written as lumasift writes them.\n"
         "\n"
         "syntax: lumasift_choose [-t LIST] [-s RDLS_MODE ITERATIONS]... [-m MEASURE] infilergb.ppm c1.pgm c2.pgm "
         "c3.pgm filters.txt\n"
         "        lumasift_choose --help\n"
         "  -t LIST: the candidate transforms, comma-separated, from 0 (RGB), 1 (RCT), 2 (YCoCg-R), 3 (RDgDb),\n"
         "           5 (LDgEb); default 0,1,2,3,5\n"
         "  -s RDLS_MODE ITERATIONS: a candidate setting, repeatable; default -s 0 0 -s 3 1; RDLS_MODE 0, 1-3,\n"
         "           101-103, 201-203 or 1000 (the compressor script of the current folder, as lumasift runs it)\n"
         "  -m MEASURE: what prices a candidate's three components: an entropy RDLS_MODE 1, 2, 3, 101-103,\n"
         "           201-203 (default 3, the entropy of the MED prediction errors), or the bytes x 8 of a built-in\n"
         "           codec: jpegls, j2k or jxl\n"
         "  Every transform runs with every setting, in the order given, transform by transform; the candidate\n"
         "  with the fewest bits is chosen, the earlier of equal ones. A transform that would widen a component\n"
         "  past 16 bits (any but 0 on a 16-bit image) is skipped.\n"
         "  The three components and the line appended to filters.txt are exactly those of\n"
         "  \"lumasift T MODE ITER infilergb.ppm c1.pgm c2.pgm c3.pgm filters.txt\" for the chosen candidate.\n"
         "  Standard output: one line per candidate, \"candidate T MODE ITER bits B bpp P\" or \"candidate T MODE\n"
         "  ITER skipped: REASON\", then \"chosen T MODE ITER\".\n"
         "\n"
         "exit status: 0 done; 2 arguments refused (nothing read or written), also for a codec this build lacks;\n"
         "  255 any other error; 128 + the signal when interrupted. On an error the outputs are left as they were.\n"
         "\n"
         "example:\n"
         "      lumasift_choose -m j2k photo.ppm c1.pgm c2.pgm c3.pgm filters.txt\n"
         "      lumasift_restore filters.txt c1.pgm c2.pgm c3.pgm restored.ppm\n";
}

// Parsing has its own try block so that refused arguments return kBadArguments, apart from
// failures of the run itself.
int run_choose_tool(int argc, char** argv) {
  set_program_name("lumasift_choose");
  handle_interrupts();
  Arguments a;
  try {
    a = parse_arguments(argc, argv);
  } catch (const Error& e) {
    report_error((std::string(e.what()) + " (lumasift_choose --help shows the usage)").c_str());
    return kBadArguments;
  }
  if (a.help) {
    std::fputs(choose_tool_usage_text(), stdout);
    // The flush shows whether the text was really written: help sent to a full disk returns 255,
    // not 0.
    return std::fflush(stdout) == 0 ? 0 : 255;
  }
  return run_front_end([&] { return choose_main(a); });
}

}  // namespace lumasift
