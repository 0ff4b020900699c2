// What the tools read from the environment, each setting with its range
// defined here once: the thread budget (LUMASIFT_THREADS), the compressor
// of RDLS_MODE 1000 and its jobs and time limit (LUMASIFT_COMPRESSOR,
// LUMASIFT_COMPRESSOR_JOBS, LUMASIFT_COMPRESSOR_TIMEOUT) and the run
// report's path (LUMASIFT_REPORT, read in run_report.h). Unset and empty
// are the same.
#pragma once

#include <cstdint>
#include <string_view>

#include "lumasift/context.h"
#include "lumasift/plan.h"

namespace lumasift {

// A setting that is a whole number: its range, and what leaving it unset
// means (the value the tool then uses).
struct NumberSetting {
  std::string_view name;
  int32_t low;
  int32_t high;
  int32_t unset;
};

inline constexpr NumberSetting kThreadsSetting{"LUMASIFT_THREADS", kAutomaticThreads, kMaxThreads, kAutomaticThreads};
inline constexpr NumberSetting kCompressorJobsSetting{"LUMASIFT_COMPRESSOR_JOBS", 1, kMaxCompressorJobs,
                                                      kAutomaticCompressorJobs};
inline constexpr NumberSetting kCompressorTimeoutSetting{"LUMASIFT_COMPRESSOR_TIMEOUT", 1, kMaxCompressorTimeout, 0};

// The value of `setting`: its `unset` value where it is unset or empty; a
// whole number in its range; anything else fails with "NAME must be a
// whole number from LOW to HIGH".
[[nodiscard]] int32_t number_from_environment(const NumberSetting& setting);

// The compressor's settings, read in this order: LUMASIFT_COMPRESSOR (a
// built-in codec; unset or empty: the compressor script, plugged in as the
// external compressor), refused as compressor_codec() says;
// LUMASIFT_COMPRESSOR_JOBS (measurements at once, unset: the compressor's
// choice) and LUMASIFT_COMPRESSOR_TIMEOUT (seconds each script run may
// take, unset: no limit).
[[nodiscard]] CompressorSettings compressor_from_environment();

// The thread budget of a tool's run context: LUMASIFT_THREADS, 0 or unset
// for as many threads as the process may use.
[[nodiscard]] int32_t threads_from_environment();

}  // namespace lumasift
