// What the tests of the built-in codecs share: why a codec's tests are
// skipped in this build, in the form skip_tag() puts into a test's name.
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

}  // namespace lumasift::test
