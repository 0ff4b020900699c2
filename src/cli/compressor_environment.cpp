// The compressor settings from the environment (environment.h), with the
// script plugged in where no codec is named: lumasift's and lumasift_choose's.
#include <cstdlib>

#include "cli/environment.h"
#include "toolkit/script_compressor.h"

namespace lumasift {

CompressorSettings compressor_from_environment() {
  const char* compressor = std::getenv("LUMASIFT_COMPRESSOR");
  CompressorSettings settings;
  settings.codec = compressor_codec(compressor == nullptr ? "" : compressor, "LUMASIFT_COMPRESSOR");
  settings.jobs = number_from_environment(kCompressorJobsSetting);
  settings.timeout_seconds = number_from_environment(kCompressorTimeoutSetting);
  if (!settings.codec) settings.external = make_script_compressor(settings.timeout_seconds);
  return settings;
}

}  // namespace lumasift
