// A colour transform fitted to the image: the member of a family of
// lifting transforms that holds the five of the table (any order in which
// the steps replace the components, signs, multipliers -16 to 16, shifts 0
// to 4) whose three components an entropy estimate prices lowest, with the
// best of the five beside it. A plan runs the fitted steps as it runs a
// table transform (RunPlan(steps)), and the run's self-describing record
// carries them (docs/fit.md).
//
//   const lumasift::FitReport fit = lumasift::fit_transform(image, {}, context);
//   lumasift::RunPlan plan(fit.best.front().steps);
//   plan.set_rdls_mode(3);
//   plan.set_iterations(1);
//   const lumasift::ForwardResult run = lumasift::forward(image, plan, context);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lumasift/context.h"
#include "lumasift/image.h"
#include "lumasift/observer.h"
#include "lumasift/plan.h"

namespace lumasift {

struct FitSettings {
  // The estimate: the zero-order entropy of the samples, or of their AVG or
  // MED prediction errors (RDLS_MODE 1, 2, 3), over all pixels (a large
  // image is searched on tiles, its best members priced again on all pixels).
  Measure measure = Measure::med_errors;
  bool rdls = true;   // members leave room within 16 bits for RDLS's extra bits
  int32_t keep = 5;   // the lowest members returned, 1 to 64
};

struct FittedTransform {
  TransformSteps steps;
  std::string formulas;        // the three steps as formulas ("c1 = R - G; c3 = B - G; c2 = G + ((c1 + c3) >> 2)")
  int32_t table_number = -1;   // its number where it is one of the five (same steps), else -1
  double bits = 0;             // the estimate over the whole image
  int32_t parameter_bits = 0;  // what its parameters cost a record: 0 for a table entry, 63 for another member
};

struct FitReport {
  std::vector<FittedTransform> best;  // the lowest, lowest first: best.front() is the fitted transform
  int32_t best_table_number = 0;      // the best of the five admitted at the image's depth
  double best_table_bits = 0;         // and its estimate: never below best.front().bits
  int64_t tried = 0;                  // members the search looked at
  int64_t refused = 0;                // of them refused by their bounds, unpriced
  double seconds = 0;                 // the search's wall time
};

// Fits a transform to `image` on the context's threads. Deterministic: the
// same image and settings give the same report (its time aside) at every
// thread budget. Fails (bad_arguments) on an image that is empty, whose
// planes differ in size or whose depth is not 1 to 16 ("Read val out of
// bpp" for a sample beyond its depth), and on settings out of range.
[[nodiscard]] FitReport fit_transform(const RgbImage& image, const FitSettings& settings, RunContext& context);
[[nodiscard]] FitReport fit_transform(const RgbImage& image, const FitSettings& settings = {},
                                      Observer* observer = nullptr);

}  // namespace lumasift
