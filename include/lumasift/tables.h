// The tables the tool works from, for front ends and bindings that show or
// check them instead of writing them out again: the transforms (number,
// name, the names of their components, the bits each widens) and the
// RDLS_MODEs (what each measures, over which pixels).
//
//   for (const lumasift::TransformEntry& t : lumasift::transform_table()) ...
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "lumasift/plan.h"

namespace lumasift {

struct TransformEntry {
  int32_t number = 0;                            // TRANSF_NR
  std::string_view name;                         // "RGB", "RCT", "YCoCg-R", "RDgDb", "LDgEb"
  std::array<std::string_view, 3> components{};  // components 1 to 3, in the output order ("Cv", "Y", "Cu")
  std::array<int32_t, 3> expansion{};            // bits each component adds to the input's depth
  std::array<int32_t, 3> rdls_expansion{};       // extra bits each may take under RDLS (0 to 2)
};

// Every transform, by number.
[[nodiscard]] const std::vector<TransformEntry>& transform_table();

struct RdlsModeEntry {
  int32_t number = 0;                // RDLS_MODE
  std::optional<Estimate> estimate;  // nullopt for 0 (no RDLS)
};

// Every RDLS_MODE that estimate_of_rdls_mode() takes, in increasing order.
[[nodiscard]] const std::vector<RdlsModeEntry>& rdls_mode_table();

// Names of the measures ("samples", "avg_errors", "med_errors",
// "compressor") and of the subsets ("all", "random", "fields"), as the
// enumerators are written.
[[nodiscard]] std::string_view measure_name(Measure measure) noexcept;
[[nodiscard]] std::string_view subset_name(Subset subset) noexcept;

// What an estimate prices a component by, in words: measure_text() then
// subset_text() gives "the entropy of the MED prediction errors, over
// 10,000 pseudo-random pixels" (the subset of all pixels adds nothing).
[[nodiscard]] std::string_view measure_text(Measure measure) noexcept;
[[nodiscard]] std::string_view subset_text(Subset subset) noexcept;

}  // namespace lumasift
