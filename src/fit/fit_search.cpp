// The fit of a transform to an image (fit_search.h): the starts, the
// descents, the prices on all pixels and the choice among them.
#include "fit/fit_search.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "core/diagnostics.h"
#include "fit/descent.h"
#include "fit/family.h"
#include "fit/sample_bits.h"

namespace lumasift {

namespace {

constexpr int32_t kTableNumbers[] = {0, 1, 2, 3, 5};
constexpr int32_t kMaxOption = 64;
constexpr int64_t kMinTilePixels = 10000;
// Tiles need room: a few of them (each 9 x 65 with its context) along each side.
constexpr int32_t kMinTiledRows = 4 * 9;
constexpr int32_t kMinTiledCols = 4 * 65;

void check_option(bool ok, const std::string& what) {
  if (!ok) fail(ErrorCode::bad_arguments, "Fit options out of range: " + what);
}

void check_inputs(const Plane& r, const Plane& g, const Plane& b, int32_t bit_depth, const FitOptions& o) {
  check_option(o.measure != Measure::compressor, "the measure must be the samples, AVG or MED errors");
  check_option(o.keep >= 1 && o.keep <= kMaxOption, "keep is " + std::to_string(o.keep) + ", not 1 to 64");
  check_option(o.starts >= 1 && o.starts <= kMaxOption, "starts is " + std::to_string(o.starts) + ", not 1 to 64");
  check_option(o.reprice >= 1 && o.reprice <= kMaxOption, "reprice is " + std::to_string(o.reprice) + ", not 1 to 64");
  check_option(o.sweeps >= 0 && o.sweeps <= kMaxOption, "sweeps is " + std::to_string(o.sweeps) + ", not 0 to 64");
  check_option(o.tile_pixels >= kMinTilePixels,
               "tile_pixels is " + std::to_string(o.tile_pixels) + ", not at least 10000");
  if (bit_depth < 1 || bit_depth > kMaxSampleBits) fail(ErrorCode::bad_arguments, "Bit depth must be 1 to 16");
  if (r.empty()) fail(ErrorCode::bad_arguments, "Image is empty");
  for (const Plane* p : {&g, &b}) {
    if (p->rows() != r.rows() || p->cols() != r.cols()) fail(ErrorCode::bad_arguments, "Image planes differ in size");
  }
}

// The first `count` distinct members of `priced` by price, the first of equals first.
std::vector<FamilyMember> lowest(std::vector<PricedMember> priced, size_t count) {
  std::stable_sort(priced.begin(), priced.end(),
                   [](const PricedMember& a, const PricedMember& b) { return a.bits < b.bits; });
  std::vector<FamilyMember> out;
  for (const PricedMember& p : priced) {
    if (out.size() == count) break;
    if (std::find(out.begin(), out.end(), p.member) == out.end()) out.push_back(p.member);
  }
  return out;
}

// The starts to descend from: the lowest of each order in which the steps
// replace the components (descents from one order tend to meet), lowest
// first, then the lowest others where `count` is larger; `count` at most.
std::vector<FamilyMember> diverse_lowest(const std::vector<PricedMember>& priced, size_t count) {
  std::vector<FamilyMember> out;
  for (const FamilyMember& m : lowest(priced, priced.size())) {
    if (out.size() == count) return out;
    const bool order_taken =
        std::any_of(out.begin(), out.end(), [&](const FamilyMember& o) { return o.replaced == m.replaced; });
    if (!order_taken) out.push_back(m);
  }
  for (const FamilyMember& m : lowest(priced, priced.size())) {
    if (out.size() == count) break;
    if (std::find(out.begin(), out.end(), m) == out.end()) out.push_back(m);
  }
  return out;
}

FitCandidate candidate(const FamilyMember& m, double bits, int32_t bit_depth, bool rdls) {
  FitCandidate c;
  c.transform = *admitted(m, bit_depth, rdls);
  const int32_t number = table_number(c.transform);
  if (number >= 0) c.transform.name = get_color_transform(number)->name;
  c.bits = bits;
  c.parameter_bits = parameter_bits(c.transform);
  return c;
}

// The five under every channel order (the table's own order first).
std::vector<FamilyMember> starting_members() {
  std::vector<FamilyMember> starts;
  for (const int32_t number : kTableNumbers) {
    for (const auto& order : kChannelOrders) {
      const FamilyMember m = reordered(table_member(number), order);
      if (std::find(starts.begin(), starts.end(), m) == starts.end()) starts.push_back(m);
    }
  }
  return starts;
}

std::vector<FamilyMember> table_members() {
  std::vector<FamilyMember> table;
  for (const int32_t number : kTableNumbers) table.push_back(table_member(number));
  return table;
}

// The starts priced, then a descent from each of the best of them; every
// member priced goes to `seen`.
void descend(Descent& descent, const FitOptions& options, std::vector<PricedMember>& seen) {
  const std::vector<FamilyMember> starts = starting_members();
  const std::vector<std::optional<double>> start_bits = descent.price(starts);
  for (size_t k = 0; k < starts.size(); ++k) {
    if (start_bits[k]) seen.push_back({starts[k], *start_bits[k]});
  }
  const std::vector<FamilyMember> chosen = diverse_lowest(seen, static_cast<size_t>(options.starts));
  for (const FamilyMember& m : chosen) {
    descent.start(m);
    for (int32_t sweep = 0; sweep < options.sweeps; ++sweep) {
      bool improved = false;
      for (int s = 0; s < 3; ++s) improved = descent.improve_step(s, seen) || improved;
      if (!improved) break;
    }
  }
}

// After a search on tiles: the five admitted table transforms and the
// lowest members seen, priced again on all pixels in one pass. The starts
// descended from are not: each descent ends below its start on tiles, and
// none of them came out lowest on all pixels on any image measured.
std::vector<FitCandidate> whole_prices(const std::vector<PricedMember>& seen, const Plane& r, const Plane& g,
                                       const Plane& b, int32_t bit_depth, const FitOptions& options,
                                       RunContext& context, FitStats& stats) {
  std::vector<FamilyMember> whole;
  for (const FamilyMember& m : table_members()) {
    if (admitted(m, bit_depth, options.rdls)) whole.push_back(m);
  }
  std::vector<FamilyMember> more = lowest(seen, static_cast<size_t>(options.reprice));
  for (const FamilyMember& m : more) {
    if (std::find(whole.begin(), whole.end(), m) == whole.end()) whole.push_back(m);
  }
  std::vector<ColorTransform> ts;
  for (const FamilyMember& m : whole) ts.push_back(*admitted(m, bit_depth, options.rdls));
  const std::vector<std::array<double, 3>> bits = whole_image_bits(ts, options.measure, r, g, b, bit_depth, context);
  std::vector<FitCandidate> priced;
  for (size_t k = 0; k < whole.size(); ++k) {
    priced.push_back(candidate(whole[k], total_bits(bits[k]), bit_depth, options.rdls));
    ++stats.priced_whole;
  }
  return priced;
}

// After a search on all pixels: its prices stand; the table transforms and
// the `keep` lowest others, each once.
std::vector<FitCandidate> set_prices(std::vector<PricedMember> seen, int32_t bit_depth, const FitOptions& options) {
  std::stable_sort(seen.begin(), seen.end(),
                   [](const PricedMember& x, const PricedMember& y) { return x.bits < y.bits; });
  const std::vector<FamilyMember> table = table_members();
  std::vector<FamilyMember> taken;
  std::vector<FitCandidate> priced;
  int32_t others = 0;  // members taken beside the table's
  for (const PricedMember& p : seen) {
    const bool is_table = std::find(table.begin(), table.end(), p.member) != table.end();
    if (std::find(taken.begin(), taken.end(), p.member) != taken.end()) continue;
    if (!is_table && others == options.keep) continue;
    if (!is_table) ++others;
    taken.push_back(p.member);
    priced.push_back(candidate(p.member, p.bits, bit_depth, options.rdls));
  }
  return priced;
}

// The result from the candidates priced on all pixels: the lowest first,
// the best of the table's among them.
void finish(std::vector<FitCandidate> priced, const FitOptions& options, FitResult& result) {
  std::stable_sort(priced.begin(), priced.end(),
                   [](const FitCandidate& x, const FitCandidate& y) { return x.bits < y.bits; });
  for (const FitCandidate& c : priced) {
    const int32_t number = table_number(c.transform);
    if (number >= 0 && (result.best_table_number < 0 || c.bits < result.best_table_bits)) {
      result.best_table_number = number;
      result.best_table_bits = c.bits;
    }
  }
  priced.resize(std::min(priced.size(), static_cast<size_t>(options.keep)));
  result.best = priced;
  result.fitted = priced.front();
  result.table_number = table_number(result.fitted.transform);
}

}  // namespace

FitResult fit_transform(const Plane& r, const Plane& g, const Plane& b, int32_t bit_depth, const FitOptions& options,
                        RunContext& context) {
  check_inputs(r, g, b, bit_depth, options);
  const auto began = std::chrono::steady_clock::now();
  FitResult result;
  FitStats& stats = result.stats;
  const int64_t pixels = static_cast<int64_t>(r.rows()) * r.cols();
  const bool tiled = pixels > 4 * options.tile_pixels && r.rows() >= kMinTiledRows && r.cols() >= kMinTiledCols;
  const SampleSet set = tiled ? tile_set(r, g, b, options.tile_pixels) : whole_image_set(r, g, b);
  if (tiled) stats.tile_samples = set.layout.counted();
  std::vector<PricedMember> seen;
  {
    Descent descent(set, options.measure, bit_depth, options.rdls, context, stats);
    descend(descent, options, seen);
  }
  finish(tiled ? whole_prices(seen, r, g, b, bit_depth, options, context, stats)
               : set_prices(std::move(seen), bit_depth, options),
         options, result);
  stats.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  return result;
}

}  // namespace lumasift
