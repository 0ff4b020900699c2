// Reading the tools' numbers from the environment (environment.h).
#include "cli/environment.h"

#include <cstdlib>
#include <string>

#include "cli/arguments.h"
#include "lumasift/error.h"

namespace lumasift {

// Reads a variable as a whole number held to its setting's range. The unset value skips that check
// and may lie outside it: the compressor timeout yields 0 though its range starts at 1.
int32_t number_from_environment(const NumberSetting& setting) {
  // getenv needs a terminated string, which a string_view does not promise.
  const std::string name(setting.name);
  const char* text = std::getenv(name.c_str());
  if (text == nullptr || *text == '\0') return setting.unset;
  const std::optional<int32_t> v = parse_whole_number(text);
  if (!v || *v < setting.low || *v > setting.high) {
    throw Error(ErrorCode::bad_arguments, name + " must be a whole number from " + std::to_string(setting.low) +
                                              " to " + std::to_string(setting.high));
  }
  return *v;
}

int32_t threads_from_environment() { return number_from_environment(kThreadsSetting); }

}  // namespace lumasift
