// The record of one run of lumasift or lumasift_choose as one JSON object,
// for programs that read a run's outcome instead of its progress lines
// (LUMASIFT_REPORT=FILE).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "lumasift/checksums.h"
#include "lumasift/choose.h"
#include "lumasift/context.h"
#include "lumasift/error.h"
#include "lumasift/forward.h"
#include "lumasift/image.h"
#include "lumasift/plan.h"

namespace lumasift {

// LUMASIFT_REPORT: the path of the run's record; empty where unset or
// empty. Fails with "LUMASIFT_REPORT must be the path of a file (or empty
// for no report), not "-"" for "-" or blanks alone.
[[nodiscard]] std::string report_path_from_environment();

// The files a run was given, as the command line names them.
struct RunPaths {
  std::string input;
  std::array<std::string, 3> components;
  std::string log;
};

// The input image's size, depth, maxval and checksum (lumasift/checksums.h).
struct InputShape {
  int32_t width = 0;
  int32_t height = 0;
  int32_t bit_depth = 0;
  int32_t maxval = 0;
  Sha256Digest checksum{};
};

// The shape of `image`, read with a header of `maxval`; its checksum only
// where `with_checksum` (where a report is written), else zeros.
[[nodiscard]] InputShape input_shape(const RgbImage& image, int32_t maxval, bool with_checksum);

// The record of a completed run: its settings, the input, each component
// (path, name, depth, maxval, offset, extra bits), the log line, the
// filters, the extra bits, the estimated bits (null where no search ran),
// the seconds it took up to writing its files and the checksums of the
// input and of each component as written (hashed on `context`'s threads).
// `result.record` must hold the input path.
[[nodiscard]] std::string report_of_run(const RunPlan& plan, const RunPaths& paths, const InputShape& input,
                                        RunContext& context, const ForwardResult& result, double seconds);

// The record of a run that failed with `error`: its settings, its paths
// and the error's code and message.
[[nodiscard]] std::string report_of_failure(const RunPlan& plan, const RunPaths& paths, const Error& error);

// The record of a completed choice: the members of report_of_run() for the
// chosen candidate's run (`plan`), then the measure (as parse_measure()
// reads it), the chosen candidate's index and every candidate (transform,
// rdls_mode, iterations, bits, bpp, and the reason it was skipped, or null).
[[nodiscard]] std::string report_of_choice(const RunPlan& plan, const RunPaths& paths, const InputShape& input,
                                           RunContext& context, const ChooseResult& choice, std::string_view measure,
                                           double seconds);

// The record of a choice that failed with `error`: its measure, its paths
// and the error's code and message.
[[nodiscard]] std::string report_of_choice_failure(const RunPaths& paths, std::string_view measure,
                                                   const Error& error);

}  // namespace lumasift
