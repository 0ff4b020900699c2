// The candidates of the transform fitted to the image in a choice: the
// fit searched once on the image (or its packed form), by the measure's
// entropy, and its lowest members as candidates.
#pragma once

#include <vector>

#include "lumasift/choose.h"
#include "lumasift/context.h"
#include "lumasift/image.h"

namespace lumasift::choosing {

// The fit's candidates on `image` (transform, steps, rank and parameter
// bits filled in; the setting and the way left to the caller): the fitted
// member, and under a codec measure the next lowest up to
// settings.fit_members and the best of the five by the estimate. A member
// that is a table transform is a candidate of that number, unless
// settings.transforms lists it.
[[nodiscard]] std::vector<Candidate> fit_candidates(const RgbImage& image, const ChooseSettings& settings,
                                                    RunContext& context);

}  // namespace lumasift::choosing
