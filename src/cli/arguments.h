// Whole numbers as the tools take them from their command line and
// environment.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lumasift {

// A whole decimal number as the command line must give it: optional leading
// spaces or tabs, an optional sign, at least one digit and nothing after,
// within the range of int; nothing otherwise.
[[nodiscard]] std::optional<int32_t> parse_whole_number(const char* text) noexcept;
// The same, failing with `refusal` where `text` is no such number.
[[nodiscard]] int32_t whole_number_argument(const char* text, const std::string& refusal);

}  // namespace lumasift
