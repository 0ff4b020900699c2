// What the front ends read from their command line and environment: whole
// numbers as the tools take them, and the compressor settings of
// RDLS_MODE 1000.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "lumasift/plan.h"

namespace lumasift {

// A whole decimal number as the command line must give it: optional leading
// spaces or tabs, an optional sign, at least one digit and nothing after,
// within the range of int; nothing otherwise.
[[nodiscard]] std::optional<int32_t> parse_whole_number(const char* text) noexcept;
// The same, failing with `refusal` where `text` is no such number.
[[nodiscard]] int32_t whole_number_argument(const char* text, const std::string& refusal);

// The compressor's settings, read in this order: LUMASIFT_COMPRESSOR (a
// built-in codec; unset or empty: the script), refused as
// compressor_codec() says; LUMASIFT_COMPRESSOR_JOBS (measurements at once,
// unset: the compressor's choice) and LUMASIFT_COMPRESSOR_TIMEOUT (seconds
// each script run may take, unset: no limit), either set to anything but a
// whole number in its range failing with
// "NAME must be a whole number from LOW to HIGH".
[[nodiscard]] CompressorSettings compressor_from_environment();

}  // namespace lumasift
