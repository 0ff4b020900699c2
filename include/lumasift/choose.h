// The transform and filters that code an image best, chosen per image
// without hindsight: every candidate transform x setting is run as
// forward() runs it, its three written components are priced by one
// measure, and the cheapest candidate is kept.
//
//   lumasift::ChooseSettings settings;                 // transforms 0,1,2,3,5 x settings 0 0, 3 1
//   settings.measure = lumasift::parse_measure("j2k");  // or "3", the MED entropy
//   lumasift::ChooseResult r = lumasift::choose(image, settings);
//   // r.chosen is the ForwardResult of r.candidates[r.chosen_index]
//
// Measures. An entropy RDLS_MODE (1-3, 101-103, 201-203) prices each written
// component with estimate_bits() at the component's nominal level count
// (2^(written depth - extra bits)) and the extra bits it took, and adds the
// three as the search adds them, (c1 + c2) + c3. The search prices a
// component at the extra bits it may take, not those it took; the value is
// the same, since the estimate depends on the samples alone and the range
// only bounds them. So for a candidate searched in that same mode the price
// is the search's own total (ForwardResult::bits), which is taken as it is.
// A built-in codec ("jpegls", "j2k", "jxl") prices each component at 8 x the
// bytes it codes the component's PGM samples (written_components()) into,
// exactly as its compressor script codes the tool's file. Work is shared
// where the result is the same: the image is read once; candidates of one
// transform whose runs end with the same filters and extra bits (RGB under
// every setting, a search that keeps every filter off) have the same
// components and are priced once; and a codec codes a component that
// several candidates write alike (R of RGB and of RDgDb, Cv of RCT and Dg
// of RDgDb) once.
//
// Packing. With ChooseSettings::packing on, every candidate runs on the
// image with its levels packed (lumasift/packing.h); automatic (the
// default), where one pass over the image finds packing worth trying, each
// candidate runs both ways, unpacked first; off, or where it is not worth
// trying, as without packing. A packed candidate's price adds the bits of
// the packing tables' code, and the chosen one, where packed, has the
// self-describing record with the tables and the run's checksums.
//
// Order, ties and parallelism. Candidates are listed transform-major: each
// transform in the order given, within it each setting in the order given
// (and within a setting unpacked before packed).
// The chosen candidate is the one with the fewest bits; of equal ones the
// earlier. Candidates run in parallel on the run context's threads, as
// many at once as its budget allows (at most 8), but never holding more
// than kParallelPixels pixels of candidate images at once (one at a time
// beyond that), each giving what it gives when run alone, their searches
// on the threads that are left: the table and the choice are the same on
// every machine and with any budget.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lumasift/context.h"
#include "lumasift/forward.h"
#include "lumasift/image.h"
#include "lumasift/observer.h"
#include "lumasift/plan.h"

namespace lumasift {

// What candidates are priced by: an entropy RDLS_MODE, or a built-in codec.
struct ChooseMeasure {
  int32_t rdls_mode = 3;  // 1-3, 101-103, 201-203; 0 where `codec` names the measure
  std::string codec;      // "", or "jpegls", "j2k", "jxl"

  friend bool operator==(const ChooseMeasure&, const ChooseMeasure&) = default;
};

// "1", "2", "3", "101"... "203", "jpegls", "j2k" or "jxl"; fails with
// "\"NAME\" is not a measure: one of 1, 2, 3, 101, 102, 103, 201, 202,
// 203, jpegls, j2k or jxl". A codec this build lacks is refused by check_measure().
[[nodiscard]] ChooseMeasure parse_measure(std::string_view text);
// The measure as parse_measure() reads it ("3", "jpegls").
[[nodiscard]] std::string measure_name(const ChooseMeasure& measure);

// One setting of the candidates: RDLS_MODE and ITERATIONS.
struct ChooseSetting {
  int32_t rdls_mode = 0;
  int32_t iterations = 0;

  friend bool operator==(const ChooseSetting&, const ChooseSetting&) = default;
};

// Pixels of candidate images that may be in work at once: candidates of an
// image of P pixels run at most max(1, kParallelPixels / P) at a time (2 of
// a 3.4-megapixel image, one of a larger one than 8 megapixels).
inline constexpr int64_t kParallelPixels = int64_t{8} << 20;

// The memory choose() needs per pixel beside its candidates' runs: the
// image, the best candidate's components kept and the written samples
// priced.
inline constexpr uint64_t kChooseOwnBytesPerPixel = 3 * 4 + 3 * 4 + 3 * 4;

struct ChooseSettings {
  std::vector<int32_t> transforms = {0, 1, 2, 3, 5};  // TRANSF_NR, each once
  std::vector<ChooseSetting> settings = {{0, 0}, {3, 1}};  // each once
  ChooseMeasure measure;
  Engine engine = Engine::fast;
  // For candidates in RDLS_MODE 1000, as a RunPlan has it (the tools plug in
  // the script as its external compressor).
  CompressorSettings compressor;
  // Candidates run at once: 0, as the thread budget and kParallelPixels
  // allow; else at most this many.
  int32_t max_parallel = 0;
  // Whether candidates run with the image's levels packed.
  Packing packing = Packing::automatic;
};

// Each fails with a message that says what was given and what is allowed:
// "transform 4 is not one of 0 (RGB), 1 (RCT), 2 (YCoCg-R), 3 (RDgDb), 5
// (LDgEb)", "transform 3 is listed twice", "no transform is listed",
// "RDLS_MODE 7 is not one of 0, 1, 2, 3, 101, 102, 103, 201, 202, 203, 1000",
// "setting 3 1 is listed twice", "no setting is listed", and for a codec
// this build lacks its unavailable message, then "; measures of this build:
// 1, 2, 3, 101, ..., jpegls, j2k".
void check_transforms(const std::vector<int32_t>& transforms);
void check_settings(const std::vector<ChooseSetting>& settings);
void check_measure(const ChooseMeasure& measure);
// All of the above, the compressor settings as RunPlan::set_compressor()
// checks them (and, for a setting in RDLS_MODE 1000, kNoCompressorMessage
// where they name no compressor), and max_parallel.
void check_choose_settings(const ChooseSettings& settings);

// The memory, in bytes, choose() with `settings` on `threads` threads
// (kAutomaticThreads: as many as the machine allows) needs at its peak on
// an image of width x height pixels: its own, and as many candidates at
// once as it runs, each as the most a candidate's forward run needs per
// pixel (forward_memory_need(), its fixed part counted once) and, with a
// codec measure, one encoding.
[[nodiscard]] uint64_t choose_memory_need(const ChooseSettings& settings, int32_t width, int32_t height,
                                          int32_t threads = kAutomaticThreads);

// One row of the table.
struct Candidate {
  int32_t transform = 0;
  int32_t rdls_mode = 0;
  int32_t iterations = 0;
  bool packed = false;                  // run with the image's levels packed
  bool skipped = false;
  std::string reason;                   // why it was skipped: the forward run's message
  double bits = 0;                      // the three written components by the measure: (c1 + c2) + c3, and
                                        // a packed candidate's packing tables
  double bpp = 0;                       // bits per pixel, bits / (width x height), as candidate_line() prints it
};

struct ChooseResult {
  ForwardResult chosen;  // the forward run of candidates[chosen_index]
  size_t chosen_index = 0;
  std::vector<Candidate> candidates;  // every candidate, transform-major
};

// "candidate T MODE ITER bits B bpp P" (B with three decimals for an entropy
// measure, a whole number for a codec; P = B / pixels with six decimals), or
// "candidate T MODE ITER skipped: REASON"; without a line feed. A packed
// candidate has "packed" after ITER: "candidate T MODE ITER packed bits B ...".
[[nodiscard]] std::string candidate_line(const Candidate& candidate, const ChooseMeasure& measure, int64_t pixels);
// "chosen T MODE ITER" ("chosen T MODE ITER packed"), without a line feed.
[[nodiscard]] std::string chosen_line(const Candidate& candidate);

// Runs every candidate of `settings` on `image` and returns the cheapest.
// A candidate the image cannot take (a transform that widens a 16-bit image
// past 16 bits: "Output component would exceed 16 bits per sample") is
// skipped; the call fails with "Every candidate was skipped: REASON" when
// none is left. The context's observer receives each candidate's line
// (with its line feed) in table order as soon as it and those before it are
// priced; it is called from the threads that run the candidates, one call
// at a time. Cancelling the context, or through the observer, stops every
// candidate. The first error of a candidate, in table order, is the call's.
[[nodiscard]] ChooseResult choose(const RgbImage& image, const ChooseSettings& settings, RunContext& context);
// The same in a context of its own: as many threads as the machine
// allows, lines to `observer`.
[[nodiscard]] ChooseResult choose(const RgbImage& image, const ChooseSettings& settings,
                                  Observer* observer = nullptr);

}  // namespace lumasift
