// The lumasift tool (driver.h): its arguments and environment as a plan,
// the settings printout, the run on its files, the closing line.
#include "cli/driver.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "cli/arguments.h"
#include "cli/environment.h"
#include "cli/forward_files.h"
#include "cli/front_end.h"
#include "cli/interrupts.h"
#include "cli/run_report.h"
#include "cli/usage.h"
#include "lumasift/context.h"
#include "lumasift/error.h"
#include "lumasift/filters.h"
#include "lumasift/forward.h"
#include "lumasift/log_line.h"
#include "lumasift/plan.h"
#include "toolkit/script_compressor.h"

namespace lumasift {

namespace {

// The arguments and the environment as a plan, each argument checked as it
// is read.
RunPlan plan_of(char** argv, Engine engine) {
  // Needs argv[1] to argv[3], which lumasift_main ensures by checking argc first. Each conversion
  // throws on its own, so the leftmost bad argument is the one reported.
  RunPlan plan(whole_number_argument(argv[1], "TRANSF_NR is not a whole number"));
  plan.set_rdls_mode(whole_number_argument(argv[2], "RDLS_MODE is not a whole number"));
  plan.set_iterations(whole_number_argument(argv[3], "ITERATIONS is not a whole number"));
  plan.set_engine(engine);
  // Read last, so a bad argument is reported ahead of a bad compressor variable.
  plan.set_compressor(compressor_from_environment());
  return plan;
}

// Prints the values held by the plan, not the argument text, so "+3" shows as 3.
void print_settings(const RunPlan& plan) {
  std::printf("\nTRANSF_TYPE:%d (%s), RDLS_MODE:%d, ITERATIONS:%d\n", plan.transform(),
              transform_name(plan.transform()).c_str(), plan.rdls_mode(), plan.iterations());
  // The whole filter table is printed whatever the mode, including when the mode is 0.
  for (int i = 0; i < kFilterCount; ++i) {
    const DenoiseParams& p = DENOISE_PARAMS[i];
    std::printf("DENOISE_PARAMS[%d]={%d, %d, %d}\n", i, static_cast<int>(p.kind), p.radius, p.centerweight);
  }
  std::printf("\n");
}

int lumasift_main(int argc, char** argv, Engine engine) {
  const auto start = std::chrono::steady_clock::now();
  // Nine counts the program name and eight arguments. The code below reads up to argv[8], so it
  // depends on print_usage not returning.
  if (argc != 9) print_usage();
  const RunPlan plan = plan_of(argv, engine);
  const int32_t threads = threads_from_environment();
  const std::string report = report_path_from_environment();
  // Comes after every argument and variable has been read, so a refused run prints no settings.
  print_settings(plan);

  const RunPaths paths{argv[4], {argv[5], argv[6], argv[7]}, argv[8]};
  ForwardFiles files(paths.input, paths.components, paths.log, report);
  // The context keeps a pointer to the observer, so the observer has to be declared before it.
  StdoutObserver observer;
  RunContext context(threads, &observer);
  // RDLS_MODE 1000 with the script: the run holds its turn in the folder
  // (which forward() takes again) until it ends.
  std::optional<CompressorTurn> turn;
  files.run_reporting_failure(
      [&] {
        // A streamed run never holds the image as a whole here; it returns at once and skips the
        // reading, the turn and the commit below.
        if (files.streams(plan)) {
          files.run_streamed(plan, context);
          return;
        }
        RgbImage image = files.read_image(
            [&](int32_t width, int32_t height) { return forward_memory_need(plan, width, height, context.threads()); },
            context.threads(), &plan, &context);
        // Must precede forward(), which takes the image by move and leaves nothing to measure.
        const InputShape input = input_shape(image, files.input_maxval(), files.reporting());
        // The turn is taken only after the image has been read, so other runs in the folder are
        // not held up by the reading.
        if (plan.prices_externally()) turn.emplace(&observer);
        ForwardResult result = forward(std::move(image), plan, context);
        // Stops the clock before the commit, so the reported seconds leave out putting the outputs
        // in place.
        const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
        files.commit(result, [&](const ForwardResult& r) {
          return report_of_run(plan, paths, input, context, r, seconds.count());
        });
      },
      [&](const Error& e) { return report_of_failure(plan, paths, e); });
  std::printf(" --------- DONE ---------\n");
  return finish_stdout(0);
}

}  // namespace

int run_lumasift(int argc, char** argv, Engine engine) {
  // Set up before anything else, so that an interrupt is handled from the first step of the run.
  handle_interrupts();
  return run_front_end([&] { return lumasift_main(argc, argv, engine); });
}

}  // namespace lumasift
