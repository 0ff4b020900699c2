// The fit's candidates of a choice (fit_candidates.h).
#include "choose/fit_candidates.h"

#include <algorithm>

#include "lumasift/fit.h"

namespace lumasift::choosing {

// Fits a transform to the image once and turns the members found into candidates. An entropy
// measure keeps one member, while a codec measure keeps fit_members of them, since the fit's
// estimate only approximates a codec's size. Members that match a table transform go in by number
// without steps, the others with their steps and parameter cost.
std::vector<Candidate> fit_candidates(const RgbImage& image, const ChooseSettings& settings, RunContext& context) {
  const bool by_codec = !settings.measure.codec.empty();
  FitSettings options;
  // The measure's own entropy; under a codec, the MED errors'.
  const std::optional<Estimate> entropy = estimate_of_rdls_mode(settings.measure.rdls_mode);
  if (!by_codec && entropy) options.measure = entropy->measure;
  options.rdls = std::any_of(settings.settings.begin(), settings.settings.end(),
                             [](const ChooseSetting& s) { return s.rdls_mode != 0; });
  options.keep = by_codec ? settings.fit_members : 1;
  const FitReport fit = fit_transform(image, options, context);

  std::vector<Candidate> out;
  std::vector<int32_t> numbers = settings.transforms;  // table transforms that are candidates already
  const auto add_number = [&](int32_t number) {
    // The list grows with each addition, so a number found twice still gives one candidate; a
    // negative number stands for no table transform.
    if (number < 0 || std::find(numbers.begin(), numbers.end(), number) != numbers.end()) return;
    numbers.push_back(number);
    Candidate c;
    c.transform = number;
    out.push_back(c);
  };
  int32_t rank = 0;
  for (const FittedTransform& member : fit.best) {
    if (member.table_number >= 0) {
      add_number(member.table_number);
      continue;
    }
    Candidate c;
    c.transform = kDescribedTransform;
    c.steps = member.steps;
    // Only members with steps of their own are counted: if the second of three is a table
    // transform, the third gets rank 2.
    c.fit_rank = ++rank;
    c.parameter_bits = member.parameter_bits;
    out.push_back(c);
  }
  if (by_codec) add_number(fit.best_table_number);
  return out;
}

}  // namespace lumasift::choosing
