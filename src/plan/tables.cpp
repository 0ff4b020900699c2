// The tables of lumasift/tables.h, derived from the transform table and
// from the decoding of RDLS_MODE; only the component names are written here.
#include "lumasift/tables.h"

#include "plan/rdls_mode.h"
#include "transform/color_transform.h"

namespace lumasift {

namespace {

// The names of the components each transform writes, by transform number;
// a transform the table lacks has none.
constexpr std::array<std::array<std::string_view, 3>, 6> kComponentNames = {{
    {"R", "G", "B"},
    {"Cv", "Y", "Cu"},
    {"Co", "Y", "Cg"},
    {"R", "Dg", "Db"},
    {},
    {"L", "Dg", "Eb"},
}};

// By Measure and by Subset, in the order of the enumerators.
constexpr std::array<std::string_view, 4> kMeasureNames = {"samples", "avg_errors", "med_errors", "compressor"};
constexpr std::array<std::string_view, 4> kMeasureTexts = {
    "the entropy of the samples", "the entropy of the AVG prediction errors",
    "the entropy of the MED prediction errors", "the size the compressor script gives the component"};
constexpr std::array<std::string_view, 3> kSubsetNames = {"all", "random", "fields"};
constexpr std::array<std::string_view, 3> kSubsetTexts = {"", ", over 10,000 pseudo-random pixels",
                                                          ", over 100 fields of 10 × 10"};
static_assert(kMeasureNames.size() == static_cast<size_t>(Measure::compressor) + 1);
static_assert(kSubsetNames.size() == static_cast<size_t>(Subset::fields) + 1);

// Past the largest number the transform table and the RDLS_MODEs use.
constexpr int32_t kTransformNumbers = static_cast<int32_t>(kComponentNames.size());
constexpr int32_t kRdlsModeNumbers = 1001;

std::vector<TransformEntry> make_transform_table() {
  std::vector<TransformEntry> table;
  for (int32_t number = 0; number < kTransformNumbers; ++number) {
    const std::optional<ColorTransform> t = get_color_transform(number);
    if (!t) continue;
    TransformEntry e;
    e.number = number;
    e.name = t->name;
    e.components = kComponentNames[static_cast<size_t>(number)];
    for (int c = 0; c < 3; ++c) {
      e.expansion[c] = t->expansion[c];
      e.rdls_expansion[c] = t->rdls_expansion[c];
    }
    table.push_back(e);
  }
  return table;
}

std::vector<RdlsModeEntry> make_rdls_mode_table() {
  std::vector<RdlsModeEntry> table;
  for (int32_t number = 0; number < kRdlsModeNumbers; ++number) {
    std::optional<Estimate> estimate;
    if (decode_rdls_mode(number, estimate)) table.push_back({number, estimate});
  }
  return table;
}

}  // namespace

const std::vector<TransformEntry>& transform_table() {
  static const std::vector<TransformEntry> table = make_transform_table();
  return table;
}

const std::vector<RdlsModeEntry>& rdls_mode_table() {
  static const std::vector<RdlsModeEntry> table = make_rdls_mode_table();
  return table;
}

std::string_view measure_name(Measure measure) noexcept { return kMeasureNames[static_cast<size_t>(measure)]; }

std::string_view subset_name(Subset subset) noexcept { return kSubsetNames[static_cast<size_t>(subset)]; }

std::string_view measure_text(Measure measure) noexcept { return kMeasureTexts[static_cast<size_t>(measure)]; }

std::string_view subset_text(Subset subset) noexcept { return kSubsetTexts[static_cast<size_t>(subset)]; }

}  // namespace lumasift
