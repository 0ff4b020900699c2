// The measures of a choice (pricing.h): their names and checks, and the
// price of a run's components by an entropy or a built-in codec.
#include "choose/pricing.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumasift/codecs.h"
#include "lumasift/error.h"
#include "lumasift/forward.h"
#include "lumasift/tables.h"

namespace lumasift {

namespace {

// The entropy RDLS_MODEs of the table, in the order messages list them.
const std::vector<int32_t>& entropy_modes() {
  static const std::vector<int32_t> modes = [] {
    std::vector<int32_t> m;
    for (const RdlsModeEntry& e : rdls_mode_table()) {
      // Modes without an estimate or with a compressor behind them have no entropy to price by, so
      // they are left out.
      if (e.estimate && e.estimate->measure != Measure::compressor) m.push_back(e.number);
    }
    return m;
  }();
  return modes;
}

bool is_entropy_measure(int32_t mode) {
  const std::vector<int32_t>& modes = entropy_modes();
  return std::find(modes.begin(), modes.end(), mode) != modes.end();
}

// "1, 2, 3, ..., 203" and then the codecs given, the last joined by "or"
// where `last_or` (a message's list of choices), else by a comma.
std::string measures_text(const std::vector<std::string_view>& codecs, bool last_or) {
  std::vector<std::string> names;
  for (const int32_t m : entropy_modes()) names.push_back(std::to_string(m));
  for (const std::string_view c : codecs) names.emplace_back(c);
  std::string text;
  for (size_t k = 0; k < names.size(); ++k) {
    // Three names give "A, B or C" with last_or and "A, B, C" without; a single name gets no
    // joiner.
    if (k > 0) text += last_or && k + 1 == names.size() ? " or " : ", ";
    text += names[k];
  }
  return text;
}

std::vector<std::string_view> codec_names(bool available_only) {
  std::vector<std::string_view> names;
  for (const codecs::Codec c : codecs::kCodecs) {
    if (!available_only || codecs::codec_available(c)) names.push_back(codecs::codec_name(c));
  }
  return names;
}

}  // namespace

ChooseMeasure parse_measure(std::string_view text) {
  // Only the name is looked up here; whether this build has the codec is left to check_measure().
  // The mode is set to 0, which that check requires beside a codec.
  if (codecs::find_codec(text)) return {0, std::string(text)};
  for (const int32_t m : entropy_modes()) {
    // Compares the text itself instead of parsing a number, so "01" or "+1" is refused where "1"
    // is taken.
    if (text == std::to_string(m)) return {m, ""};
  }
  throw Error(ErrorCode::bad_arguments,
              "\"" + std::string(text) + "\" is not a measure: one of " + measures_text(codec_names(false), true));
}

std::string measure_name(const ChooseMeasure& measure) {
  return measure.codec.empty() ? std::to_string(measure.rdls_mode) : measure.codec;
}

void check_measure(const ChooseMeasure& measure) {
  // An empty codec name is what selects an entropy measure, here and in price_components().
  if (measure.codec.empty()) {
    if (!is_entropy_measure(measure.rdls_mode)) {
      throw Error(ErrorCode::bad_arguments, "measure RDLS_MODE " + std::to_string(measure.rdls_mode) +
                                                " is not one of " + measures_text({}, false));
    }
    return;
  }
  const std::optional<codecs::Codec> codec = codecs::find_codec(measure.codec);
  if (!codec)
    throw Error(ErrorCode::bad_arguments,
                "\"" + measure.codec + "\" is not a measure: one of " + measures_text(codec_names(false), true));
  if (measure.rdls_mode != 0) throw Error(ErrorCode::bad_arguments, "a measure is an RDLS_MODE or a codec, not both");
  // A known codec that this build lacks gets its own error code, apart from a misspelt name, and
  // the message lists what can be used instead.
  if (!codecs::codec_available(*codec)) {
    throw Error(ErrorCode::codec, codecs::unavailable_message(*codec) +
                                      "; measures of this build: " + choosing::available_measures_text());
  }
}

namespace choosing {

std::string available_measures_text() { return measures_text(codec_names(true), false); }

CodedComponents::Key CodedComponents::key_of(const Plane& component, int32_t depth, int32_t offset) {
  // Two multiply-xor hashes with different odd multipliers over the samples.
  uint64_t a = 0x9E3779B97F4A7C15u;
  uint64_t b = 0xC2B2AE3D27D4EB4Fu;
  const int32_t* v = component.data();
  for (size_t k = 0; k < component.size(); ++k) {
    // Going through uint32_t keeps a negative sample's 32-bit pattern without extending its sign:
    // -1 goes in as 4294967295.
    const uint64_t x = static_cast<uint32_t>(v[k]);
    a = (a ^ x) * 0x100000001B3u;
    // The shift takes the value of b from before this step and carries its high bits down, which a
    // multiplication alone cannot do.
    b = ((b ^ x) * 0xFF51AFD7ED558CCDu) ^ (b >> 29);
  }
  // The hashes see only a run of samples, so the shape must be in the key to tell 2 by 6 from 3 by
  // 4. Depth and offset belong there too, as they change the samples and the maximum value given
  // to the codec.
  return {component.rows(), component.cols(), depth, offset, a, b};
}

std::optional<double> CodedComponents::find(const Key& key) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto found = bits_.find(key);
  if (found == bits_.end()) return std::nullopt;
  return found->second;
}

void CodedComponents::add(const Key& key, double bits) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // find() and add() lock separately, so two threads may both miss a key and both encode the
  // component. emplace() then keeps the first price and drops the second.
  bits_.emplace(key, bits);
}

std::array<double, 3> price_components(const ForwardResult& result, const ChooseMeasure& measure,
                                       CodedComponents& coded, RunContext& context) {
  std::array<double, 3> bits{};
  if (measure.codec.empty()) {
    for (int c = 0; c < 3; ++c) {
      const int32_t extra = result.record.extra_bits[c];
      // The depth includes the extra bits, and the estimate takes the two apart: a depth of 10
      // with 2 extra bits gives 1 << 8 = 256 levels.
      const int32_t levels = int32_t{1} << (result.depth[c] - extra);
      bits[c] = estimate_bits(result.components[c], measure.rdls_mode, levels, extra, {}, context);
    }
    return bits;
  }
  const codecs::Codec codec = codecs::parse_codec(measure.codec);
  for (int c = 0; c < 3; ++c) {
    const Plane& p = result.components[c];
    const CodedComponents::Key key = CodedComponents::key_of(p, result.depth[c], result.offset[c]);
    // A hit saves the copy of the samples as well as the encoding.
    if (const std::optional<double> known = coded.find(key)) {
      bits[c] = *known;
      continue;
    }
    // The samples of the component's PGM file.
    codecs::Image image{p.cols(), p.rows(), 1, (int32_t{1} << result.depth[c]) - 1, {}};
    image.samples.resize(p.size());
    const int32_t offset = result.offset[c];
    // The offset lifts signed samples to zero or above before they are narrowed: with an offset of
    // 255, -255 becomes 0 and 255 becomes 510.
    for (size_t k = 0; k < p.size(); ++k) image.samples[k] = static_cast<uint16_t>(p.data()[k] + offset);
    // The whole encoded stream counts, at 8 bits a byte, so 1000 bytes cost 8000 bits. Packing and
    // parameter bits are not included; CandidateRunner::finished() adds them.
    bits[c] = 8.0 * static_cast<double>(codecs::encode(codec, image, {}, context).size());
    coded.add(key, bits[c]);
  }
  return bits;
}

}  // namespace choosing

}  // namespace lumasift
