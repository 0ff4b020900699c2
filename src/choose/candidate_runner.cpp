// Running the candidates of a choice (candidate_runner.h) and keeping the
// best of them.
#include "choose/candidate_runner.h"

#include <cmath>
#include <string>
#include <string_view>
#include <utility>

#include "choose/pricing.h"
#include "core/context_state.h"
#include "lumasift/error.h"
#include "lumasift/forward.h"
#include "lumasift/plan.h"
#include "lumasift/pnm.h"

namespace lumasift::choosing {

namespace {

// The forward run's refusal of a component wider than a PGM can hold.
constexpr std::string_view kTooWide = kTooWideMessage;

}  // namespace

// Forward runs on several threads ask here, so mutex_ lets one call at a time through to the
// observer. It is not recursive: a thread must not hold it while in forward().
bool CandidateRunner::Relay::cancelled() {
  const std::lock_guard<std::mutex> lock(runner_.mutex_);
  return runner_.cancelled_locked();
}

void CandidateRunner::Relay::notice(std::string_view line) {
  const std::lock_guard<std::mutex> lock(runner_.mutex_);
  if (runner_.observer_ != nullptr) runner_.observer_->notice(line);
}

CandidateRunner::CandidateRunner(const RgbImage& image, const PackedInput* packed, const ChooseSettings& settings,
                                 std::vector<Candidate> table, RunContext& context)
    : image_(image),
      packed_(packed),
      settings_(settings),
      observer_(context.observer()),
      candidates_(RunContext::State::sub_context(context, &relay_)),
      pixels_(int64_t{image.r.rows()} * image.r.cols()),
      table_(std::move(table)),
      done_(table_.size(), false),
      errors_(table_.size()) {}

bool CandidateRunner::cancelled_locked() {
  if (cancelled_) return true;
  if (candidates_.cancel_requested() || (observer_ != nullptr && observer_->cancelled())) {
    cancelled_ = halted_ = true;
    candidates_.cancel();
  }
  return cancelled_;
}

ChooseResult CandidateRunner::run(int32_t parallel) {
  // The caller's observer is asked from this thread too while the other
  // parts finish (an interpreter sees Ctrl-C only in the thread that
  // called).
  run_parts(
      candidates_, parallel, [this](int) { work(); },
      [this] {
        const std::lock_guard<std::mutex> lock(mutex_);
        (void)cancelled_locked();
      });

  for (const std::exception_ptr& error : errors_) {
    if (error) std::rethrow_exception(error);
  }
  if (!best_) throw Error(ErrorCode::too_wide, "Every candidate was skipped: " + table_.front().reason);
  if (table_[best_index_].packed) {
    // The chosen run's record proves its restore: the checksums of its
    // components and of the image as given.
    seal_packed_record(*best_, image_, candidates_);
  }
  return {std::move(*best_), best_index_, std::move(table_)};
}

void CandidateRunner::work() {
  for (;;) {
    const size_t k = next_++;
    if (k >= table_.size()) return;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (halted_ || cancelled_locked()) {
        // A cancel needs an error in some slot for run() to throw; after a failure, failed() has
        // already stored one.
        if (cancelled_) errors_[k] = std::make_exception_ptr(Cancelled());
        return;
      }
    }
    run_one(k);
  }
}

void CandidateRunner::run_one(size_t k) {
  const Candidate& c = table_[k];
  try {
    RunPlan plan = c.steps ? RunPlan(*c.steps) : RunPlan(c.transform);
    plan.set_rdls_mode(c.rdls_mode);
    plan.set_iterations(c.iterations);
    plan.set_engine(settings_.engine);
    plan.set_compressor(settings_.compressor);
    const RgbImage& input = c.packed ? packed_->image : image_;
    // A transform that widens the image past 16 bits, before its copy is made.
    check_input_depth(plan, input.bit_depth);
    if (!c.packed && image_.bit_depth >= 1 && image_.bit_depth <= kMaxSampleBits &&
        plan_sample_bits(plan, image_.bit_depth) == 16) {
      // The one copy of the image in 16-bit samples serves every candidate
      // whose run holds them, checked as forward() checks its image.
      finished(k, out_of_memory_as_error([&] {
        std::call_once(narrow_made_, [&] { narrow_ = narrow_image(image_, candidates_); });
        ForwardResult result =
            forward_result(forward_samples(planes_of(narrow_), narrow_.bit_depth, plan, candidates_), candidates_);
        seal_described(result, plan, image_, candidates_);
        return result;
      }));
    } else {
      // The run's own copy of the image, in the context's blocks.
      ForwardResult result = forward(image_copy(input, candidates_), plan, candidates_);
      if (c.packed) mark_packed(result, packed_->tables);
      finished(k, std::move(result));
    }
  } catch (const Cancelled&) {
    failed(k, std::current_exception());
  } catch (const Error& e) {
    // That, or a component that its extra bits would widen past 16 bits.
    if (e.code() == ErrorCode::too_wide) {
      finished(k, std::nullopt);
    } else {
      failed(k, std::current_exception());
    }
  } catch (...) {
    failed(k, std::current_exception());
  }
}

std::optional<double> CandidateRunner::known_price(const ForwardResult& result) {
  const ChooseMeasure& m = settings_.measure;
  if (m.codec.empty() && result.record.rdls_mode == m.rdls_mode && !std::isnan(result.bits)) return result.bits;
  const std::lock_guard<std::mutex> lock(mutex_);
  const bool packed = result.record.packing.has_value();
  for (const Priced& p : priced_) {
    if (p.packed == packed && p.transform == result.record.transform && p.steps == result.record.steps &&
        p.filters == result.record.filters &&
        p.extra_bits == result.record.extra_bits) {
      return p.bits;
    }
  }
  return std::nullopt;
}

void CandidateRunner::finished(size_t k, std::optional<ForwardResult> result) {
  double bits = 0;
  if (result) {
    const std::optional<double> known = known_price(*result);
    if (known) {
      bits = *known;
    } else {
      const std::array<double, 3> priced = price_components(*result, settings_.measure, coded_, candidates_);
      bits = (priced[0] + priced[1]) + priced[2] + static_cast<double>(result->packing_bits);
    }
  }
  // A fitted transform pays for its parameters (known prices are the components' alone).
  const double priced_bits = bits;
  bits += static_cast<double>(table_[k].parameter_bits);
  const std::lock_guard<std::mutex> lock(mutex_);
  Candidate& c = table_[k];
  if (result) {
    c.bits = bits;
    c.bpp = bits / static_cast<double>(pixels_);
    priced_.push_back({result->record.packing.has_value(), result->record.transform, result->record.steps,
                       result->record.filters, result->record.extra_bits, priced_bits});
    if (!best_ || c.bits < table_[best_index_].bits || (c.bits == table_[best_index_].bits && k < best_index_)) {
      best_ = std::move(result);
      best_index_ = k;
    }
  } else {
    c.skipped = true;
    c.reason = kTooWide;
  }
  done_[k] = true;
  while (next_report_ < table_.size() && done_[next_report_]) {
    if (observer_ != nullptr) {
      observer_->progress(candidate_line(table_[next_report_], settings_.measure, pixels_) + "\n");
    }
    ++next_report_;
  }
}

void CandidateRunner::failed(size_t k, std::exception_ptr error) {
  const std::lock_guard<std::mutex> lock(mutex_);
  errors_[k] = std::move(error);
  // Candidates already running still go to their end; only new ones are held back.
  halted_ = true;
}

}  // namespace lumasift::choosing
