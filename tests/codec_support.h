// What the tests of the built-in codecs share: why a codec's tests are
// skipped in this build, in the form skip_tag() puts into a test's name, and
// the codecs the build has, as refusals list them.
#pragma once

#include <string>

#include "lumasift/codecs.h"

namespace lumasift::test {

// "" where the build has the codec; else "codec NAME not built in (why)".
inline std::string codec_missing(codecs::Codec codec) {
  if (codecs::codec_available(codec)) return "";
  return "codec " + std::string(codecs::codec_name(codec)) + " not built in (" + codecs::unavailable_message(codec) +
         ")";
}

// The codecs this build has, "jpegls, j2k, jxl" in full, "none" without any.
inline std::string built_codecs() {
  std::string built;
  for (const codecs::Codec c : codecs::kCodecs) {
    if (codecs::codec_available(c)) built += (built.empty() ? "" : ", ") + std::string(codecs::codec_name(c));
  }
  return built.empty() ? "none" : built;
}

}  // namespace lumasift::test
