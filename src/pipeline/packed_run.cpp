// Forward runs with level packing (packed_run.h).
#include "pipeline/packed_run.h"

#include <cmath>
#include <exception>
#include <optional>
#include <utility>

#include "core/context_state.h"
#include "lumasift/error.h"
#include "pipeline/sample_forward.h"

namespace lumasift {

namespace {

// Estimator number that packing_price() hands to estimate_bits() when a run's own estimate cannot
// be used.
constexpr int32_t kMedEntropy = 3;

// The plan as run on an image already packed, or not packed at all.
RunPlan plain_plan(const RunPlan& plan) {
  // The copy keeps every other setting, so both ways of automatic packing run under the same plan
  // and their prices can be compared.
  RunPlan plain = plan;
  plain.set_packing(Packing::off);
  return plain;
}

// A run that may be skipped: a component wider than 16 bits is a limit of
// the combination, so the other way of the automatic packing may still run.
std::optional<ForwardResult> unless_too_wide(const PlainRun& run, RgbImage&& image, const RunPlan& plan,
                                             std::exception_ptr& skipped) {
  // Only too_wide becomes an empty result, with the exception kept in `skipped` for the caller to
  // rethrow; any other error passes through and ends the whole run.
  try {
    return run(std::move(image), plan);
  } catch (const Error& e) {
    if (e.code() != ErrorCode::too_wide) throw;
    skipped = std::current_exception();
    return std::nullopt;
  }
}

}  // namespace

int32_t record_maxval(const RgbImage& image) noexcept {
  // An image with maxval 0 and a bit depth of 10 gives 1023.
  return image.maxval > 0 ? image.maxval : (int32_t{1} << image.bit_depth) - 1;
}

void mark_packed(ForwardResult& result, const LevelTables& tables) {
  result.packing_bits = level_tables_bits(tables);
  result.bits += static_cast<double>(result.packing_bits);  // NaN stays NaN
  result.record.packing = tables;
}

void seal_record(ForwardResult& result, const Sha256Digest& input, int32_t input_maxval, RunContext& context) {
  std::array<int32_t, 3> maxvals{};
  // The depth here already includes the extra bits, so a component written at 9 bits is summed
  // with maxval 511.
  for (int c = 0; c < 3; ++c) maxvals[c] = (int32_t{1} << result.depth[c]) - 1;
  RunChecksums sums;
  sums.components = component_checksums({&result.components[0], &result.components[1], &result.components[2]},
                                         maxvals, result.offset, context);
  sums.input = input;
  sums.input_maxval = input_maxval;
  result.record.checksums = sums;
}

// Takes the checksum itself, so `input` must still hold the unpacked samples.
void seal_packed_record(ForwardResult& result, const RgbImage& input, RunContext& context) {
  const ContextBlocks blocks(context);
  const int32_t maxval = record_maxval(input);
  seal_record(result, image_checksum(input, maxval), maxval, context);
}

double packing_price(const ForwardResult& result, const RunPlan& plan, RunContext& context) {
  // These bits already include the tables' cost, added by mark_packed(), which must therefore run
  // before pricing; the sum below starts from zero and adds that cost itself.
  if (!std::isnan(result.bits) && plan.estimate() && plan.estimate()->subset == Subset::all) return result.bits;
  double bits = 0;
  for (int c = 0; c < 3; ++c) {
    const int32_t extra = result.record.extra_bits[c];
    // Levels before the extra bits: a depth of 10 with 1 extra bit gives 1 << 9 = 512.
    const int32_t levels = int32_t{1} << (result.depth[c] - extra);
    bits += estimate_bits(result.components[c], kMedEntropy, levels, extra, {}, context);
  }
  return bits + static_cast<double>(result.packing_bits);
}

ForwardResult forward_with_packing(RgbImage&& image, const RunPlan& plan, RunContext& context, const PlainRun& run) {
  const RunPlan plain = plain_plan(plan);
  if (plan.packing() == Packing::automatic && !packing_worth_trying(image)) return run(std::move(image), plain);
  // Tables, maxval and checksum all describe the unpacked input, so they are taken before
  // pack_levels() changes the samples and before the image is moved into a run.
  const LevelTables tables = level_tables(image);
  const int32_t maxval = record_maxval(image);
  const Sha256Digest input = image_checksum(image, maxval);

  if (plan.packing() == Packing::on) {
    pack_levels(image, tables);
    ForwardResult packed = run(std::move(image), plain);
    mark_packed(packed, tables);
    seal_record(packed, input, maxval, context);
    return packed;
  }

  // Both ways; the packed one kept only where strictly cheaper.
  RgbImage copy = image_copy(image, context);
  // Packing changes the samples in place, so it works on the copy and leaves `image` intact for
  // the plain run below.
  pack_levels(copy, tables);
  std::exception_ptr skipped;
  std::optional<ForwardResult> packed = unless_too_wide(run, std::move(copy), plain, skipped);
  if (packed) mark_packed(*packed, tables);
  std::exception_ptr plain_skipped;
  std::optional<ForwardResult> unpacked = unless_too_wide(run, std::move(image), plain, plain_skipped);
  // When both ways are too wide, the plain run's error is the one reported.
  if (!packed && !unpacked) std::rethrow_exception(plain_skipped);
  // Prices are computed only if both runs succeeded; on a tie the unpacked run is returned,
  // without checksums added here.
  if (packed && (!unpacked || packing_price(*packed, plain, context) < packing_price(*unpacked, plain, context))) {
    seal_record(*packed, input, maxval, context);
    return std::move(*packed);
  }
  return std::move(*unpacked);
}

}  // namespace lumasift
