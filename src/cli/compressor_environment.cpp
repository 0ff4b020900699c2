#include <cstdlib>
#include <string>

#include "cli/arguments.h"
#include "lumasift/error.h"

namespace lumasift {

namespace {

// The environment variable `name`: a whole number from `low` to `high`, or
// `unset` where it is unset or empty; anything else ends the run.
int32_t number_from_environment(const char* name, int32_t low, int32_t high, int32_t unset) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return unset;
  const std::optional<int32_t> v = parse_whole_number(text);
  if (!v || *v < low || *v > high) {
    throw Error(ErrorCode::bad_arguments, std::string(name) + " must be a whole number from " + std::to_string(low) +
                                              " to " + std::to_string(high));
  }
  return *v;
}

}  // namespace

CompressorSettings compressor_from_environment() {
  const char* compressor = std::getenv("LUMASIFT_COMPRESSOR");
  CompressorSettings settings;
  settings.codec = compressor_codec(compressor == nullptr ? "" : compressor, "LUMASIFT_COMPRESSOR");
  settings.jobs =
      number_from_environment("LUMASIFT_COMPRESSOR_JOBS", 1, kMaxCompressorJobs, kAutomaticCompressorJobs);
  settings.timeout_seconds = number_from_environment("LUMASIFT_COMPRESSOR_TIMEOUT", 1, kMaxCompressorTimeout, 0);
  return settings;
}

}  // namespace lumasift
