// A transform description as text: its three steps as formulas, in the
// order they are applied, for messages, records and the Python module.
#pragma once

#include <string>

#include "transform/color_transform.h"

namespace lumasift {

// The steps as assignments separated by "; ". Components are named R, G
// and B until a step replaces them, c1, c2 and c3 after (by component
// number), and every operation is the integer one the step computes:
// ">>" the floor shift, "*" a product, "-((x + 1) >> 1)" the term
// -ceil(x / 2). RCT reads "c1 = R - G; c3 = B - G; c2 = G + ((c1 + c3) >> 2)".
[[nodiscard]] std::string transform_formulas(const ColorTransform& t);

}  // namespace lumasift
