#include "search/compressed_sizes.h"

#include <utility>

#include "core/diagnostics.h"
#include "estimate/compressor.h"

namespace lumasift::engine {

CompressedSizes::CompressedSizes(const CompressorSettings& compressor, Source source,
                                 const std::vector<FilterAssignment>& upcoming)
    : source_(std::move(source)), upcoming_(upcoming), timeout_seconds_(compressor.timeout_seconds) {
  if (compressor.jobs > 1) jobs_ = std::make_unique<CompressorJobs>(compressor.jobs, compressor.timeout_seconds);
}

double CompressedSizes::trial_bits(const FilterAssignment& fa) {
  if (jobs_) {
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
    if (jobs_ && !bits_.contains(keys[c]) && !jobs_->has(keys[c]) && jobs_->has_room()) start(keys[c], c);
  }
  double bits[3] = {0, 0, 0};
  for (int c = 0; c < 3; ++c) bits[c] = bits_of(keys[c], c);
  return (bits[0] + bits[1]) + bits[2];
}

double CompressedSizes::bits_of(Key key, int c) {
  const auto known = bits_.find(key);
  if (known != bits_.end()) return known->second;
  int64_t length_bits = 0;
  if (!jobs_) {
    const Plane component = source_.component(key, c);
    length_bits = get_actual_compressed_file_size_in_bits(source_.levels[c], source_.extra_bits[c], component.rows(),
                                                          component.cols(), component, timeout_seconds_);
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

// The next component of the announced trials that is neither measured nor
// being measured.
bool CompressedSizes::next_ahead(Key& key, int& c) {
  for (; ahead_trial_ < upcoming_.size(); ++ahead_trial_, ahead_c_ = 0) {
    const FilterAssignment& fa = upcoming_[ahead_trial_];
    while (ahead_c_ < 3) {
      const int component = ahead_c_++;
      Key k = 0;
      if (!source_.key(fa, component, k)) break;
      if (bits_.contains(k) || jobs_->has(k)) continue;
      key = k;
      c = component;
      return true;
    }
  }
  return false;
}

}  // namespace lumasift::engine
