// The measures of choose(): their names, which this build has, and the
// price of a forward run's three written components under one of them.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

#include "lumasift/choose.h"
#include "lumasift/context.h"

namespace lumasift::choosing {

// The measures this build can price with, as parse_measure() reads them,
// in the order messages list them.
[[nodiscard]] std::string available_measures_text();

// The codec's price of every component coded so far, by its content, so
// that a component that several candidates write alike (R of RGB and of
// RDgDb; a component no filter of a search reaches) is coded once. Content
// is known by its size, depth, offset and two 64-bit hashes of its samples.
// Safe to use from several threads.
class CodedComponents {
 public:
  using Key = std::tuple<int32_t, int32_t, int32_t, int32_t, uint64_t, uint64_t>;

  [[nodiscard]] static Key key_of(const Plane& component, int32_t depth, int32_t offset);
  [[nodiscard]] std::optional<double> find(const Key& key);
  void add(const Key& key, double bits);

 private:
  std::mutex mutex_;
  std::map<Key, double> bits_;
};

// The bits of each of the three components of `result` under `measure`
// (checked with check_measure()), in `context`; a codec's prices go
// through `coded`.
[[nodiscard]] std::array<double, 3> price_components(const ForwardResult& result, const ChooseMeasure& measure,
                                                     CodedComponents& coded, RunContext& context);

}  // namespace lumasift::choosing
