// Whole numbers from the command line and the environment (arguments.h).
#include "cli/arguments.h"

#include <climits>
#include <string>

#include "lumasift/error.h"

namespace lumasift {

// Scans text by hand into an int32_t, so that a bad number comes back from parse_whole_number as
// nullopt and from whole_number_argument as a bad_arguments Error in the caller's words.
std::optional<int32_t> parse_whole_number(const char* text) noexcept {
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (*p < '0' || *p > '9') return std::nullopt;
  long long value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    // One past INT_MAX is let through so that "-2147483648" still parses; stopping here also keeps
    // value from overflowing on a long run of digits.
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

}  // namespace lumasift
