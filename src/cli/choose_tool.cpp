// The lumasift_choose tool (choose_tool.h): its options, the choice on its
// files, the table and the chosen line.
#include "cli/choose_tool.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/arguments.h"
#include "cli/environment.h"
#include "cli/forward_files.h"
#include "cli/front_end.h"
#include "cli/input_files.h"
#include "cli/run_report.h"
#include "lumasift/choose.h"
#include "lumasift/context.h"
#include "lumasift/error.h"

namespace lumasift {

namespace {

// Searches candidate transforms and settings for the one a measure prices lowest on an image, and
// writes that candidate's output. One Arguments object joins the two steps handed to the front
// end: parse_arguments fills it, and choose_main adds the compressor and works from it.
// choose_main reads the image, calls choose(), rebuilds the winner's plan for the report and
// commits the files before the chosen line is printed. Errors of the library about -t, -s and -m
// values get the option and its value put in front.
constexpr const char* kTransformsAllowed = "transform numbers from 0, 1, 2, 3, 5, or fit, comma-separated";

// Options not given leave the defaults of ChooseSettings in place. Once parse_arguments returns,
// files holds exactly five paths in command line order, which choose_main relies on when it
// indexes them.
struct Arguments {
  ChooseSettings settings;
  std::vector<std::string> files;  // IN C1 C2 C3 LOG
};

// "OPTION VALUE: " before a message of the library about that option.
template <typename Fn>
void about_option(const std::string& option, Fn&& fn) {
  try {
    fn();
  } catch (const Error& e) {
    // The error code is kept and only the text grows: "-t 0,x" fails with "-t 0,x: " ahead of the
    // message about "x".
    throw Error(e.code(), option + ": " + e.what());
  }
}

// Splits at commas and keeps order and duplicates; whether a number is an allowed transform is
// left to check_transforms. For "0,fit" the first comma is at 1, so the second item starts at 2
// and runs to the end.
std::vector<int32_t> parse_transform_list(std::string_view text) {
  std::vector<int32_t> transforms;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    // Copied into a std::string because parse_whole_number stops at a terminating zero, which a
    // piece of a string_view does not have.
    const std::string item(text.substr(start, comma == std::string_view::npos ? comma : comma - start));
    // "fit" must match exactly, while numbers follow parse_whole_number: " 1" is taken, "1 " and "
    // fit" are refused.
    const std::optional<int32_t> t = item == "fit" ? std::optional<int32_t>(kFitTransform) : parse_whole_number(item.c_str());
    if (!t) throw Error(ErrorCode::bad_arguments, "\"" + item + "\" is not a transform number; " + kTransformsAllowed);
    transforms.push_back(*t);
    if (comma == std::string_view::npos) return transforms;
    // After a trailing comma start equals text.size(), which substr still accepts; the item is
    // then empty and refused, so "0,1," fails, as does an empty list.
    start = comma + 1;
  }
}

// Quotes the refused text, as in ITERATIONS "x" is not a whole number; about_option adds the -s
// part in front.
int32_t whole_number(const char* name, const std::string& text) {
  return whole_number_argument(text.c_str(), std::string(name) + " \"" + text + "\" is not a whole number");
}

// Fails on anything but options and the five paths in any order: -t LIST,
// -s MODE ITER (repeatable), -m MEASURE, -p PACKING.
Arguments parse_arguments(int argc, char** argv) {
  Arguments a;
  // Separate flags, since a value that was given may equal the default and would not show that the
  // option was used.
  bool have_transforms = false;
  bool have_measure = false;
  bool have_packing = false;
  // Collected apart from a.settings, so that the first -s replaces the default settings instead of
  // adding to them.
  std::vector<ChooseSetting> settings;
  for (int k = 1; k < argc; ++k) {
    const std::string_view arg = argv[k];
    if (arg == "-t") {
      if (have_transforms) throw Error(ErrorCode::bad_arguments, "-t given twice: one list of transforms");
      if (k + 1 == argc) throw Error(ErrorCode::bad_arguments, std::string("-t needs a value: ") + kTransformsAllowed);
      // The next word is the value whatever it looks like: "-t -m" fails as a bad list, not as a
      // missing value.
      const std::string value = argv[++k];
      about_option("-t " + value, [&] {
        a.settings.transforms = parse_transform_list(value);
        check_transforms(a.settings.transforms);
      });
      have_transforms = true;
    } else if (arg == "-s") {
      // Both values must exist before k moves. With argc 4 and -s at index 2, k + 2 is 4 and the
      // option is refused, as only one word follows it.
      if (k + 2 >= argc) throw Error(ErrorCode::bad_arguments, "-s needs two values: RDLS_MODE ITERATIONS");
      const std::string mode = argv[++k];
      const std::string iterations = argv[++k];
      about_option("-s " + mode + " " + iterations, [&] {
        settings.push_back({whole_number("RDLS_MODE", mode), whole_number("ITERATIONS", iterations)});
        // The whole list is checked after each addition, so a refusal is reported under the -s
        // that caused it.
        check_settings(settings);
      });
    } else if (arg == "-m") {
      if (have_measure) throw Error(ErrorCode::bad_arguments, "-m given twice: one measure");
      if (k + 1 == argc)
        throw Error(ErrorCode::bad_arguments,
                    "-m needs a value: one of 1, 2, 3, 101, 102, 103, 201, 202, 203, jpegls, j2k or jxl");
      const std::string value = argv[++k];
      about_option("-m " + value, [&] {
        a.settings.measure = parse_measure(value);
        check_measure(a.settings.measure);
      });
      have_measure = true;
    } else if (arg == "-p") {
      if (have_packing) throw Error(ErrorCode::bad_arguments, "-p given twice: one packing");
      if (k + 1 == argc) throw Error(ErrorCode::bad_arguments, "-p needs a value: off, on or auto");
      const std::string value = argv[++k];
      // parse_packing is told the option's name itself, so this call is not wrapped in
      // about_option.
      a.settings.packing = parse_packing(value, "-p");
      have_packing = true;
    } else if (arg.size() > 1 && arg.front() == '-') {
      throw Error(ErrorCode::bad_arguments,
                  "unknown option \"" + std::string(arg) + "\": -t, -s, -m, -p, --help or --version");
    } else {
      // A lone "-" and an empty word also end up here and count as paths.
      a.files.emplace_back(arg);
    }
  }
  if (!settings.empty()) a.settings.settings = settings;
  // Counted after the loop because options may stand between or after the paths; an unknown option
  // is therefore reported before a wrong number of paths.
  if (a.files.size() != 5) {
    throw Error(ErrorCode::bad_arguments, "lumasift_choose takes infilergb.ppm c1.pgm c2.pgm c3.pgm filters.txt, but " +
                                              std::to_string(a.files.size()) +
                                              (a.files.size() == 1 ? " path was" : " paths were") + " given");
  }
  return a;
}

// The plan of a candidate's forward run, as choose() runs it.
RunPlan plan_of(const Candidate& c, const ChooseSettings& settings) {
  // A candidate that carries its own steps must be planned from them, because they hold what its
  // transform number alone does not say.
  RunPlan plan = c.steps ? RunPlan(*c.steps) : RunPlan(c.transform);
  plan.set_rdls_mode(c.rdls_mode);
  plan.set_iterations(c.iterations);
  plan.set_engine(settings.engine);
  plan.set_compressor(settings.compressor);
  // Each candidate is already either packed or not, so the plan gets on or off and never auto.
  plan.set_packing(c.packed ? Packing::on : Packing::off);
  return plan;
}

// The arguments come in by non-const reference because the compressor settings are added to them
// here.
int choose_main(Arguments& a) {
  const auto start = std::chrono::steady_clock::now();
  // As lumasift reads them, for candidates in RDLS_MODE 1000.
  a.settings.compressor = compressor_from_environment();
  // Both environment reads come before the input is opened, so a bad variable ends the run without
  // touching a file.
  const int32_t threads = threads_from_environment();
  const RunPaths paths{a.files[0], {a.files[1], a.files[2], a.files[3]}, a.files[4]};
  // The input named with the system's reason where it cannot be opened.
  ForwardFiles files(paths.input, paths.components, paths.log, report_path_from_environment(), open_input(paths.input));
  // Worked out before the run because the success report and the failure report both name the
  // measure.
  const std::string measure = measure_name(a.settings.measure);
  // Declared outside the run so that the chosen line can still be printed after it.
  ChooseResult chosen;
  files.run_reporting_failure(
      [&] {
        // The context holds a pointer to the observer, so the observer is declared first and
        // destroyed last.
        StdoutObserver observer;
        RunContext context(threads, &observer);
        RgbImage image;
        reading_pnm(files.input(), paths.input, [&] {
          image = files.read_image(
              [&](int32_t width, int32_t height) {
                // The need depends on the image's size, so it is worked out in a callback that
                // receives width and height.
                return choose_memory_need(a.settings, width, height, context.threads());
              },
              context.threads(), nullptr, &context);
        });
        // Taken before the image is dropped below; the report needs the shape, not the samples.
        const InputShape input = input_shape(image, files.input_maxval(), files.reporting());
        chosen = choose(image, a.settings, context);
        // The choice already holds the result to write, so the image's samples need not stay in
        // memory during the commit.
        image = {};
        const RunPlan plan = plan_of(chosen.candidates[chosen.chosen_index], a.settings);
        // Measured before the commit, so the reported time covers reading and choosing but not
        // putting the outputs in place.
        const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
        // The callback ignores the result it is passed, because this report describes the whole
        // choice with all its candidates.
        files.commit(chosen.chosen, [&](const ForwardResult&) {
          return report_of_choice(plan, paths, input, context, chosen, measure, seconds.count());
        });
      },
      [&](const Error& e) { return report_of_choice_failure(paths, measure, e); });
  std::printf("%s\n", chosen_line(chosen.candidates[chosen.chosen_index]).c_str());
  return finish_stdout(0);
}

}  // namespace

// The options and their values are written out by hand here and again in the messages of
// parse_arguments, so a new option or value has to be added in both places.
const char* choose_tool_usage_text() noexcept {
  return "\n"
         "lumasift_choose: the transform and RDLS setting whose three components a measure prices lowest, for one "
         "image, written as lumasift writes them.\n"
         "\n"
         "syntax: lumasift_choose [-t LIST] [-s RDLS_MODE ITERATIONS]... [-m MEASURE] [-p PACKING] infilergb.ppm "
         "c1.pgm c2.pgm c3.pgm filters.txt\n"
         "        lumasift_choose --help | --version\n"
         "  -t LIST: the candidate transforms, comma-separated, from 0 (RGB), 1 (RCT), 2 (YCoCg-R), 3 (RDgDb),\n"
         "           5 (LDgEb) and fit (lifting steps fitted to the image: candidates \"fit\", and under a codec\n"
         "           measure \"fit2\", ... the next members by the estimate, their bits with their parameters');\n"
         "           default 0,1,2,3,5\n"
         "  -s RDLS_MODE ITERATIONS: a candidate setting, repeatable; default -s 0 0 -s 3 1; RDLS_MODE 0, 1-3,\n"
         "           101-103, 201-203 or 1000 (the compressor script of the current folder, as lumasift runs it)\n"
         "  -m MEASURE: what prices a candidate's three components: an entropy RDLS_MODE 1, 2, 3, 101-103,\n"
         "           201-203 (default 3, the entropy of the MED prediction errors), or the bytes x 8 of a built-in\n"
         "           codec: jpegls, j2k or jxl\n"
         "  -p PACKING: level packing, each channel's used levels mapped to 0, 1, 2, ... before the transform:\n"
         "           off; on (every candidate packed); auto (default: where one pass over the image finds that\n"
         "           packing lowers the depth or some channel uses at most half of the levels between its least\n"
         "           and greatest sample, every candidate runs unpacked and packed); a packed candidate's bits\n"
         "           include its packing tables, and its line says \"packed\" after ITER\n"
         "  Every transform runs with every setting, in the order given, transform by transform; the candidate\n"
         "  with the fewest bits is chosen, the earlier of equal ones. A transform that would widen a component\n"
         "  past 16 bits (any but 0 on a 16-bit image) is skipped.\n"
         "  The three components and the line appended to filters.txt are exactly those of\n"
         "  \"lumasift T MODE ITER infilergb.ppm c1.pgm c2.pgm c3.pgm filters.txt\" for the chosen candidate;\n"
         "  a packed one's are those of the packed image, with the self-describing record \"lumasift-record 1\"\n"
         "  (the packing tables and the checksums) in place of lumasift's line, which lumasift_restore reads;\n"
         "  a fitted one's record holds its steps.\n"
         "  Standard output: one line per candidate, \"candidate T MODE ITER [packed] bits B bpp P\" or \"candidate T\n"
         "  MODE ITER [packed] skipped: REASON\", then \"chosen T MODE ITER [packed]\".\n"
         "\n"
         "exit status: 0 done; 2 arguments refused (nothing read or written), also for a codec this build lacks;\n"
         "  255 any other error; 128 + the signal when interrupted. On an error the outputs are left as they were.\n"
         "\n"
         "example:\n"
         "      lumasift_choose -m j2k photo.ppm c1.pgm c2.pgm c3.pgm filters.txt\n"
         "      lumasift_restore filters.txt c1.pgm c2.pgm c3.pgm restored.ppm\n";
}

int run_choose_tool(int argc, char** argv) {
  Arguments a;
  return run_tool_with_options(
      "lumasift_choose", choose_tool_usage_text(), argc, argv, [&] { a = parse_arguments(argc, argv); },
      [&] { return choose_main(a); });
}

}  // namespace lumasift
