#include "cli/arguments.h"

#include <climits>
#include <cstdlib>
#include <string>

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

std::optional<int32_t> parse_whole_number(const char* text) noexcept {
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (*p < '0' || *p > '9') return std::nullopt;
  long long value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > static_cast<long long>(INT_MAX) + 1) return std::nullopt;
  }
  if (*p != '\0') return std::nullopt;
  if (negative) value = -value;
  if (value > INT_MAX || value < INT_MIN) return std::nullopt;
  return static_cast<int32_t>(value);
}

int32_t whole_number_argument(const char* text, const std::string& refusal) {
  const std::optional<int32_t> v = parse_whole_number(text);
  if (!v) throw Error(ErrorCode::bad_arguments, refusal);
  return *v;
}

CompressorSettings compressor_from_environment() {
  return {number_from_environment("LUMASIFT_COMPRESSOR_JOBS", 1, kMaxCompressorJobs, 1),
          number_from_environment("LUMASIFT_COMPRESSOR_TIMEOUT", 1, kMaxCompressorTimeout, 0)};
}

}  // namespace lumasift
