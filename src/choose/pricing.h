// The measures of choose(): their names, which this build has, and the
// price of a forward run's three written components under one of them.
#pragma once

#include <array>
#include <string>

#include "lumasift/choose.h"

namespace lumasift::choosing {

// The measures this build can price with, as parse_measure() reads them,
// in the order messages list them.
[[nodiscard]] std::string available_measures_text();

// The bits of each of the three components of `result` under `measure`
// (checked with check_measure()).
[[nodiscard]] std::array<double, 3> price_components(const ForwardResult& result, const Measure& measure);

}  // namespace lumasift::choosing
