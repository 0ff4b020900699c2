// RDLS_MODE decoded without an exception: for the tables, which go through
// every number, and for the record's reader, which checks a logged one.
#pragma once

#include <cstdint>
#include <optional>

#include "lumasift/plan.h"

namespace lumasift {

// The estimate of `rdls_mode` (nullopt for 0) as estimate_of_rdls_mode()
// gives it; false for a number that is no RDLS_MODE.
[[nodiscard]] bool decode_rdls_mode(int32_t rdls_mode, std::optional<Estimate>& estimate) noexcept;

}  // namespace lumasift
