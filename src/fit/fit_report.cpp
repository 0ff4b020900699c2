// The public fit (lumasift/fit.h): the image checked, the search, and its
// members as steps and formulas.
#include "lumasift/fit.h"

#include "core/diagnostics.h"
#include "fit/family.h"
#include "fit/fit_search.h"
#include "transform/transform_steps.h"
#include "transform/transform_text.h"

namespace lumasift {

namespace {

// Wraps the plane-level search for callers holding an RgbImage: samples are checked against the
// bit depth, settings are copied into the search's options, and each candidate found is turned
// into steps and formulas. The overload taking an observer only builds a context and forwards to
// the other.
FittedTransform fitted(const FitCandidate& c) {
  FittedTransform f;
  f.steps = steps_of(c.transform);
  f.formulas = transform_formulas(c.transform);
  f.table_number = table_number(c.transform);
  f.bits = c.bits;
  f.parameter_bits = c.parameter_bits;
  return f;
}

}  // namespace

FitReport fit_transform(const RgbImage& image, const FitSettings& settings, RunContext& context) {
  // Another depth skips this scan, since the shift below needs a valid one; the search then
  // refuses it with bad_arguments.
  if (image.bit_depth >= 1 && image.bit_depth <= kMaxSampleBits) {
    const auto outside = static_cast<uint32_t>(~((int32_t{1} << image.bit_depth) - 1));
    for (const Plane* p : {&image.r, &image.g, &image.b}) {
      // ORing a whole plane needs one test at its end. At depth 8 a sample of 256 sets bit 8, and
      // a negative one sets the sign bit, both in the mask.
      uint32_t bits = 0;
      for (size_t k = 0; k < p->size(); ++k) bits |= static_cast<uint32_t>(p->data()[k]);
      if ((bits & outside) != 0) fail(ErrorCode::bad_input, "Read val out of bpp");
    }
  }
  FitOptions options;
  options.measure = settings.measure;
  options.rdls = settings.rdls;
  options.keep = settings.keep;
  const FitResult r = fit_transform(image.r, image.g, image.b, image.bit_depth, options, context);
  FitReport report;
  for (const FitCandidate& c : r.best) report.best.push_back(fitted(c));
  report.best_table_number = r.best_table_number;
  report.best_table_bits = r.best_table_bits;
  report.tried = r.stats.tried;
  report.refused = r.stats.refused;
  report.seconds = r.stats.seconds;
  return report;
}

FitReport fit_transform(const RgbImage& image, const FitSettings& settings, Observer* observer) {
  RunContext context(kAutomaticThreads, observer);
  return fit_transform(image, settings, context);
}

}  // namespace lumasift
