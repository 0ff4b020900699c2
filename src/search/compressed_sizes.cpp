// The compressor's sizes of the fast engine's components (compressed_sizes.h):
// measured when asked for, ahead apart, or encoded a batch at a time.
#include "search/compressed_sizes.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "core/context_state.h"
#include "core/diagnostics.h"
#include "estimate/codec_size.h"
#include "estimate/estimator.h"

namespace lumasift::engine {

namespace {

// The components a built-in codec's batch holds at once: enough per thread
// that a thread done early takes another, within this many bytes of
// samples (though at least one per thread).
constexpr size_t kBatchPerThread = 2;
constexpr size_t kBatchBytes = size_t{1} << 20;

}  // namespace

CompressedSizes::CompressedSizes(const CompressorSettings& compressor, Source source,
                                 const std::vector<FilterAssignment>& upcoming, RunContext& context)
    : compressor_(compressor), source_(std::move(source)), upcoming_(upcoming), context_(context) {
  if (!compressor.codec) {
    if (!compressor.external) fail(ErrorCode::bad_arguments, kNoCompressorMessage);
    if (compressor.jobs > 1)
      jobs_ = std::make_unique<MeasurementsApart>(*compressor.external, compressor.jobs, context);
    return;
  }
  const int engine_threads = source_.parts;
  codec_threads_ = compressor.jobs == kAutomaticCompressorJobs ? engine_threads
                                                               : std::min(compressor.jobs, engine_threads);
  const auto threads = static_cast<size_t>(codec_threads_);
  const size_t component_bytes = std::max<size_t>(source_.pixels * sizeof(uint16_t), 1);
  batch_ = threads > 1 ? std::clamp(kBatchBytes / component_bytes, threads, threads * kBatchPerThread) : 1;
}

double CompressedSizes::trial_bits(const FilterAssignment& fa) {
  if (looks_ahead()) {
    // Once the trials reach an announced one, the look-ahead starts there.
    for (size_t i = trial_cursor_; i < upcoming_.size(); ++i) {
      if (upcoming_[i] == fa) {
        trial_cursor_ = i + 1;
        if (ahead_trial_ < i) {
          ahead_trial_ = i;
          ahead_c_ = 0;
        }
        break;
      }
    }
  }
  Key keys[3] = {0, 0, 0};
  for (int c = 0; c < 3; ++c) {
    const bool modelled = source_.key(fa, c, keys[c]);
    LS_ASSERT(modelled);
    // The trial's own components go first, whether announced or not.
    if (jobs_ && !measured(keys[c]) && jobs_->has_room()) start(keys[c], c);
  }
  if (batch_ > 1 && !(measured(keys[0]) && measured(keys[1]) && measured(keys[2]))) encode_batch(keys);
  double bits[3] = {0, 0, 0};
  for (int c = 0; c < 3; ++c) bits[c] = bits_of(keys[c], c);
  return (bits[0] + bits[1]) + bits[2];
}

double CompressedSizes::bits_of(Key key, int c) {
  const auto known = bits_.find(key);
  if (known != bits_.end()) return known->second;
  const auto failed = failed_.find(key);
  if (failed != failed_.end()) std::rethrow_exception(failed->second);
  int64_t length_bits = 0;
  if (!jobs_) {
    const Plane component = source_.component(key, c);
    length_bits = compressed_bits(compressor_, source_.levels[c], source_.extra_bits[c], component.rows(),
                                  component.cols(), component, context_);
  } else {
    if (!jobs_->has(key)) start(key, c);
    length_bits = 8 * jobs_->take(key, [this] { top_up(); });
  }
  const auto bits = static_cast<double>(length_bits);
  bits_.emplace(key, bits);
  return bits;
}

void CompressedSizes::start(Key key, int c) {
  jobs_->start(key, source_.component(key, c), source_.levels[c], source_.extra_bits[c]);
}

void CompressedSizes::top_up() {
  Key key = 0;
  int c = 0;
  while (jobs_->has_room() && next_ahead(key, c)) start(key, c);
}

// The missing components of the trial (`keys`), then those of the trials
// announced ahead, up to a batch, encoded on the codec's threads; an
// encoding that fails is kept for the trial that needs it.
void CompressedSizes::encode_batch(const Key (&keys)[3]) {
  std::vector<Encoding> batch;
  const auto listed = [&](Key key) {
    return std::any_of(batch.begin(), batch.end(), [key](const Encoding& e) { return e.key == key; });
  };
  for (int c = 0; c < 3; ++c) {
    if (!measured(keys[c]) && !listed(keys[c])) batch.push_back({keys[c], c, {}, 0, nullptr});
  }
  Key key = 0;
  int c = 0;
  while (batch.size() < batch_ && next_ahead(key, c)) {
    if (!listed(key)) batch.push_back({key, c, {}, 0, nullptr});
  }
  // The samples are laid out here, one component at a time, so that the
  // batch holds them at the codec's 16 bits a sample.
  for (Encoding& e : batch) {
    try {
      const Plane component = source_.component(e.key, e.c);
      e.image = compressor_image(source_.levels[e.c], source_.extra_bits[e.c], component.rows(), component.cols(),
                                 component);
    } catch (...) {
      e.error = std::current_exception();
    }
  }
  std::atomic<size_t> next{0};
  run_parts(context_, codec_threads_, [&](int) {
    for (size_t k = next++; k < batch.size(); k = next++) {
      Encoding& e = batch[k];
      if (e.error) continue;
      try {
        e.bits = 8 * static_cast<int64_t>(codecs::encode(*compressor_.codec, e.image).size());
      } catch (...) {
        e.error = std::current_exception();
      }
      e.image = codecs::Image();
    }
  });
  for (Encoding& e : batch) {
    if (e.error) {
      failed_.emplace(e.key, e.error);
    } else {
      bits_.emplace(e.key, static_cast<double>(e.bits));
    }
  }
}

// The next component of the announced trials that is neither measured nor
// being measured.
bool CompressedSizes::next_ahead(Key& key, int& c) {
  for (; ahead_trial_ < upcoming_.size(); ++ahead_trial_, ahead_c_ = 0) {
    const FilterAssignment& fa = upcoming_[ahead_trial_];
    while (ahead_c_ < 3) {
      const int component = ahead_c_++;
      Key k = 0;
      if (!source_.key(fa, component, k)) break;
      if (measured(k)) continue;
      key = k;
      c = component;
      return true;
    }
  }
  return false;
}

}  // namespace lumasift::engine
