// choose() (lumasift/choose.h): the settings checked, the table of
// candidates, and how many run at once.
#include "lumasift/choose.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "choose/candidate_runner.h"
#include "choose/fit_candidates.h"
#include "core/context_state.h"
#include "lumasift/error.h"
#include "lumasift/log_line.h"
#include "lumasift/plan.h"
#include "lumasift/tables.h"
#include "pipeline/sample_forward.h"

namespace lumasift {

namespace {

// Turns the settings of a choice into a table of candidates and hands it to a CandidateRunner.
// choose() checks the settings first, packs a copy of the image where that is forced or looks
// worth trying, fits a transform for each way of running if the fit is listed, and then crosses
// transforms, settings and ways into the table. The order of the table matters, because the runner
// settles equal prices by position. choose() and choose_memory_need() both take the number of
// candidates at once from parallel_candidates().
constexpr int32_t kMostParallel = 8;  // candidates at once, as the search engine's parts

// The numbers of a table's entries, in its order.
template <typename Entry>
std::vector<int32_t> numbers_of(const std::vector<Entry>& table) {
  std::vector<int32_t> numbers;
  for (const Entry& e : table) numbers.push_back(e.number);
  return numbers;
}

// Every RDLS_MODE a setting may name and every transform, from the tables,
// in the order messages list them.
const std::vector<int32_t>& rdls_modes() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid; the language guarantees that threads arriving together build it once.
  static const std::vector<int32_t> modes = numbers_of(rdls_mode_table());
  return modes;
}

const std::vector<int32_t>& transform_numbers() {
  static const std::vector<int32_t> numbers = numbers_of(transform_table());
  return numbers;
}

bool listed(const std::vector<int32_t>& list, int32_t value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

std::string setting_text(int32_t mode, int32_t iterations) {
  return std::to_string(mode) + " " + std::to_string(iterations);
}

std::string transforms_text() {
  std::string text;
  for (const int32_t t : transform_numbers()) {
    if (!text.empty()) text += ", ";
    text += std::to_string(t) + " (" + transform_name(t) + ")";
  }
  return text;
}

std::string modes_text() {
  std::string text;
  for (const int32_t m : rdls_modes()) {
    if (!text.empty()) text += ", ";
    text += std::to_string(m);
  }
  return text;
}

// Candidates to run at once on an image of `pixels` pixels on `threads` threads.
int32_t parallel_candidates(const ChooseSettings& settings, size_t candidates, int64_t pixels, int32_t threads) {
  // Resolved before the minimum below, which needs a real thread count.
  if (threads == kAutomaticThreads) threads = available_threads();
  int64_t n = std::min<int64_t>(threads, kMostParallel);
  // Larger images run fewer candidates at once. With a budget of 100 pixels, an image of 30 would
  // allow 3 and one of 200 would allow 1. The inner maximum keeps an empty image from dividing by
  // zero.
  n = std::min<int64_t>(n, std::max<int64_t>(1, kParallelPixels / std::max<int64_t>(pixels, 1)));
  n = std::min<int64_t>(n, static_cast<int64_t>(candidates));
  // max_parallel can only lower the number; 0 leaves it to the limits above.
  if (settings.max_parallel > 0) n = std::min<int64_t>(n, settings.max_parallel);
  // Never below 1, even for an empty table: choose_memory_need() divides by this number.
  return static_cast<int32_t>(std::max<int64_t>(n, 1));
}

}  // namespace

void check_transforms(const std::vector<int32_t>& transforms) {
  if (transforms.empty()) throw Error(ErrorCode::bad_arguments, "no transform is listed");
  for (size_t k = 0; k < transforms.size(); ++k) {
    const int32_t t = transforms[k];
    if (t != kFitTransform && !listed(transform_numbers(), t)) {
      throw Error(ErrorCode::bad_arguments, "transform " + std::to_string(t) + " is not one of " + transforms_text());
    }
    // Searches only the entries before k, so in a list A, B, A the first A passes and the error
    // comes at k = 2.
    if (std::find(transforms.begin(), transforms.begin() + static_cast<std::ptrdiff_t>(k), t) !=
        transforms.begin() + static_cast<std::ptrdiff_t>(k)) {
      throw Error(ErrorCode::bad_arguments,
                  "transform " + (t == kFitTransform ? std::string("fit") : std::to_string(t)) + " is listed twice");
    }
  }
}

// Only the mode is compared with the table here; iterations goes on to each candidate's plan
// through set_iterations().
void check_settings(const std::vector<ChooseSetting>& settings) {
  if (settings.empty()) throw Error(ErrorCode::bad_arguments, "no setting is listed");
  for (size_t k = 0; k < settings.size(); ++k) {
    const ChooseSetting& s = settings[k];
    if (!listed(rdls_modes(), s.rdls_mode)) {
      throw Error(ErrorCode::bad_arguments,
                  "RDLS_MODE " + std::to_string(s.rdls_mode) + " is not one of " + modes_text());
    }
    if (std::find(settings.begin(), settings.begin() + static_cast<std::ptrdiff_t>(k), s) !=
        settings.begin() + static_cast<std::ptrdiff_t>(k)) {
      throw Error(ErrorCode::bad_arguments, "setting " + setting_text(s.rdls_mode, s.iterations) + " is listed twice");
    }
  }
}

// Throws at the first setting that does not hold. choose() calls this before it copies, packs or
// fits, so a bad setting costs no work on the image.
void check_choose_settings(const ChooseSettings& settings) {
  check_transforms(settings.transforms);
  check_settings(settings.settings);
  check_measure(settings.measure);
  // The compressor settings, as every candidate's plan takes them.
  RunPlan(0).set_compressor(settings.compressor);
  if (settings.fit_members < 1 || settings.fit_members > kMaxFitMembers)
    throw Error(ErrorCode::bad_arguments, "fit_members must be 1 to " + std::to_string(kMaxFitMembers));
  // Looks for a mode that runs the compressor over all pixels. Mode 0 has no estimate, and an
  // empty optional never equals a value, so it does not count.
  const bool priced_externally = std::any_of(settings.settings.begin(), settings.settings.end(), [](const auto& s) {
    return estimate_of_rdls_mode(s.rdls_mode) == Estimate{Measure::compressor, Subset::all};
  });
  // Either a codec or an external compressor is enough to serve such a mode.
  if (priced_externally && !settings.compressor.codec && !settings.compressor.external)
    throw Error(ErrorCode::bad_arguments, kNoCompressorMessage);
  if (settings.max_parallel < 0)
    throw Error(ErrorCode::bad_arguments, "max_parallel must be 0 (as the machine allows) or more");
}

// The presence of steps, not the transform number, marks a fitted candidate. Ranks 0 and 1 both
// read "fit", rank 2 reads "fit2".
std::string candidate_transform(const Candidate& candidate) {
  if (!candidate.steps) return std::to_string(candidate.transform);
  return candidate.fit_rank <= 1 ? "fit" : "fit" + std::to_string(candidate.fit_rank);
}

std::string candidate_line(const Candidate& candidate, const ChooseMeasure& measure, int64_t pixels) {
  std::string line = "candidate " + candidate_transform(candidate) + " " +
                     setting_text(candidate.rdls_mode, candidate.iterations) + (candidate.packed ? " packed" : "");
  // A skipped candidate has no price, so its line ends with the reason instead of numbers.
  if (candidate.skipped) return line + " skipped: " + candidate.reason;
  char numbers[96];
  // A codec's price starts from whole bytes and is printed without decimals, an entropy with
  // three. Under a codec, 1200 bits over 400 pixels give " bits 1200 bpp 3.000000". A text longer
  // than the buffer would be cut short, not written past its end.
  std::snprintf(numbers, sizeof numbers, measure.codec.empty() ? " bits %.3f bpp %.6f" : " bits %.0f bpp %.6f",
                candidate.bits, candidate.bits / static_cast<double>(pixels));
  return line + numbers;
}

std::string chosen_line(const Candidate& candidate) {
  return "chosen " + candidate_transform(candidate) + " " +
         setting_text(candidate.rdls_mode, candidate.iterations) + (candidate.packed ? " packed" : "");
}

// Takes the most demanding candidate, removes the fixed part, multiplies by the number at once,
// then adds the images' own bytes and the fixed part once. With a fixed part of 10, a largest need
// of 50, two at once and 30 own bytes, the result is 2 * 40 + 30 + 10 = 120.
uint64_t choose_memory_need(const ChooseSettings& settings, int32_t width, int32_t height, int32_t threads) {
  // The candidates' runs beyond what a run of an empty image needs, which
  // the process holds once.
  const uint64_t fixed = forward_memory_need(RunPlan(0), 0, 0);
  uint64_t candidate = 0;
  for (const int32_t t : settings.transforms) {
    for (const ChooseSetting& s : settings.settings) {
      // A fitted transform's run needs what a table transform's does (LDgEb
      // stands for it); the fit's own work is far less.
      RunPlan plan(t == kFitTransform ? 5 : t);
      plan.set_rdls_mode(s.rdls_mode);
      plan.set_iterations(s.iterations);
      plan.set_engine(settings.engine);
      plan.set_compressor(settings.compressor);
      // The largest need stands for every candidate, since any of them may be among those running
      // together.
      candidate = std::max(candidate, forward_memory_need(plan, width, height, threads));
    }
  }
  if (const std::optional<codecs::Codec> codec = compressor_codec(settings.measure.codec)) {
    const uint64_t encoding = codec_memory_need(*codec, width, height);
    // Saturates at UINT64_MAX. The test subtracts instead of adding, so it cannot wrap itself.
    candidate = candidate > UINT64_MAX - encoding ? UINT64_MAX : candidate + encoding;
  }
  const int64_t pixels = int64_t{width} * height;
  const size_t candidates = settings.transforms.size() * settings.settings.size();
  const auto at_once = static_cast<uint64_t>(parallel_candidates(settings, candidates, pixels, threads));
  // The packed image beside the image, where packing may be tried.
  const uint64_t own =
      static_cast<uint64_t>(pixels) * (kChooseOwnBytesPerPixel + (settings.packing != Packing::off ? 3 * 4 : 0));
  // The subtraction is unsigned and needs candidate to be at least fixed, so settings must list at
  // least one transform and one setting.
  candidate -= fixed;
  // Dividing the room left by at_once shows whether the product fits before it is formed; a need
  // too large to represent comes back as UINT64_MAX.
  return candidate > (UINT64_MAX - own - fixed) / at_once ? UINT64_MAX : at_once * candidate + own + fixed;
}

ChooseResult choose(const RgbImage& image, const ChooseSettings& settings, RunContext& context) {
  const ContextBlocks blocks(context);
  check_choose_settings(settings);
  try {
    // One pass over the image decides whether packing is tried.
    std::optional<choosing::PackedInput> packed;
    if (settings.packing != Packing::off) {
      // Packing::on skips the test of the image; any other value but off leaves the decision to
      // packing_worth_trying().
      if (settings.packing == Packing::on || packing_worth_trying(image)) {
        // Packing works on a copy, because unpacked candidates still read the caller's image. The
        // tables are kept beside it for the runner, which attaches them to the results of packed
        // candidates.
        packed.emplace(choosing::PackedInput{image_copy(image, context), level_tables(image)});
        pack_levels(packed->image, packed->tables);
      }
    }
    std::vector<bool> ways = {false};
    // False stands for the image as given and true for the packed one. When both are tried the
    // plain way comes first, so at equal prices a table transform's plain candidate beats its
    // packed one under the same setting.
    if (packed) ways = settings.packing == Packing::on ? std::vector<bool>{true} : std::vector<bool>{false, true};
    // The fit, once for each way the candidates run.
    std::vector<std::vector<Candidate>> fitted(ways.size());
    if (listed(settings.transforms, kFitTransform)) {
      // fitted[w] belongs to ways[w], so a transform fitted to packed levels is only run on packed
      // levels.
      for (size_t w = 0; w < ways.size(); ++w) fitted[w] = choosing::fit_candidates(ways[w] ? packed->image : image, settings, context);
    }
    std::vector<Candidate> table;
    // Transform is the outermost order, then setting, then way, then the fit's own ranking. Two
    // table transforms, three settings and two ways give 12 rows.
    for (const int32_t t : settings.transforms) {
      for (const ChooseSetting& s : settings.settings) {
        for (size_t w = 0; w < ways.size(); ++w) {
          Candidate one;
          one.transform = t;
          // The fit may give several candidates here, or none if its members are transforms
          // already listed. Each is copied, so the next setting starts from the unchanged fit.
          for (Candidate c : t == kFitTransform ? fitted[w] : std::vector<Candidate>{one}) {
            c.rdls_mode = s.rdls_mode;
            c.iterations = s.iterations;
            c.packed = ways[w];
            table.push_back(c);
          }
        }
      }
    }
    const int64_t pixels = int64_t{image.r.rows()} * image.r.cols();
    // The table is moved into the runner, so its length is read from runner.size() afterwards.
    // packed is declared outside this step because the runner keeps a pointer to it.
    choosing::CandidateRunner runner(image, packed ? &*packed : nullptr, settings, std::move(table), context);
    return runner.run(parallel_candidates(settings, runner.size(), pixels, context.threads()));
  } catch (const std::bad_alloc&) {
    // Only a failed allocation is translated; an Error or a Cancelled from the runner passes
    // through unchanged.
    throw Error(ErrorCode::out_of_memory, "Out of memory");
  }
}

ChooseResult choose(const RgbImage& image, const ChooseSettings& settings, Observer* observer) {
  RunContext context(kAutomaticThreads, observer);
  return choose(image, settings, context);
}

}  // namespace lumasift
