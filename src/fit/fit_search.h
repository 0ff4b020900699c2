// Fitting a transform to an image: the member of the family (family.h)
// whose three components an estimate prices lowest. The search starts from
// the five table transforms under all six channel orders, descends from
// the best of each order in which the steps replace the components by
// changing one step at a time (each operand's multiplier
// over its whole range, both together by small steps, the sign, the
// shift), every member tried first decided by its bounds
// (transform_bounds.h) and only admitted ones priced. Large images are
// priced on tiles spread over them, and the best members found are priced
// again on all pixels beside the five table transforms, so the result is
// never priced above the best of the five on the whole image. Deterministic:
// the same image and options give the same result at every thread budget.
#pragma once

#include <cstdint>
#include <vector>

#include "core/plane.h"
#include "lumasift/context.h"
#include "lumasift/plan.h"
#include "transform/color_transform.h"

namespace lumasift {

struct FitOptions {
  Measure measure = Measure::med_errors;  // the estimate: samples, AVG or MED errors, at zero-order entropy
  bool rdls = true;                       // members must leave room for RDLS's extra bits within 16 bits
  int32_t keep = 5;                       // the best members returned
  int32_t starts = 6;                     // descents, from the best start of each replacement order first
  int32_t sweeps = 4;                     // the most sweeps over the three steps of a descent
  int32_t reprice = 4;                    // members priced again on all pixels, on tiles
  int64_t tile_pixels = 65536;            // samples counted on tiles, on images of more than four times that
};

struct FitCandidate {
  ColorTransform transform;    // expansion bits derived; a table entry's name where it is one
  double bits = 0;             // the estimate over the whole image
  int32_t parameter_bits = 0;  // what its parameters cost (parameter_bits of family.h)
};

struct FitStats {
  int64_t tried = 0;         // members looked at
  int64_t refused = 0;       // of them refused by their bounds
  int64_t priced = 0;        // priced by the search (on tiles, or on the image where it is small)
  int64_t priced_whole = 0;  // priced again on all pixels
  int64_t tile_samples = 0;  // the samples counted on tiles; 0 where the search priced all pixels
  double seconds = 0;        // the search's wall time
};

struct FitResult {
  FitCandidate fitted;             // the lowest priced on the whole image
  int32_t table_number = -1;       // its number where it is one of the five
  int32_t best_table_number = -1;  // the best of the five admitted at this depth
  double best_table_bits = 0;      // and its estimate
  std::vector<FitCandidate> best;  // the few lowest, lowest first (fitted first)
  FitStats stats;
};

// Fits a transform to the image of three channel planes of `bit_depth`
// bits (1 to 16) on the context's threads. Fails (bad_arguments) with a
// message naming the option for options outside their ranges: the measure
// one of samples, AVG or MED errors; keep, starts and reprice 1 to 64;
// sweeps 0 to 64; tile_pixels at least 10000.
[[nodiscard]] FitResult fit_transform(const Plane& r, const Plane& g, const Plane& b, int32_t bit_depth,
                                      const FitOptions& options, RunContext& context);

}  // namespace lumasift
