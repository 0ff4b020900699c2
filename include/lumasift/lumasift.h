// lumasift as a library: the reversible colour transforms with RDLS filter
// search, their inverse, the bit estimate of one component and the filters
// log's line, over images in memory. Nothing here prints or ends the
// process: errors are thrown as lumasift::Error with the tool's message,
// progress goes to an Observer, and running out of memory is an Error
// ("Out of memory").
//
//   lumasift::RgbImage image{r, g, b, 8};
//   lumasift::ForwardResult fwd = lumasift::forward(image, {3, 3, 1});
//   lumasift::RgbImage back = lumasift::inverse(lumasift::written_components(fwd), fwd.record);
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "lumasift/error.h"
#include "lumasift/observer.h"
#include "lumasift/plane.h"

namespace lumasift {

// An RGB image: three planes of one size, samples 0 to 2^bit_depth - 1.
struct RgbImage {
  Plane r, g, b;
  int32_t bit_depth = 8;  // 1 to 16
};

enum class Engine {
  fast,       // shares work between trials; the tool's default
  reference,  // transforms and prices every trial in full; the same results
};

// The most compressor runs a search may have going at once.
inline constexpr int32_t kMaxCompressorJobs = 64;

struct ForwardSettings {
  int32_t transform = 0;   // TRANSF_NR: 0 RGB, 1 RCT, 2 YCoCg-R, 3 RDgDb, 5 LDgEb
  int32_t rdls_mode = 0;   // RDLS_MODE: 0, 1-3, 101-103, 201-203, 1000
  int32_t iterations = 0;  // ITERATIONS: heuristic sweeps, -1000 exhaustive
  Engine engine = Engine::fast;
  // RDLS_MODE 1000 with the fast engine: compressor runs at once, 1 to
  // kMaxCompressorJobs. With 1 each runs in the current folder; with more,
  // each in a private folder made inside it (the tool's
  // LUMASIFT_COMPRESSOR_JOBS).
  int32_t compressor_jobs = 1;
  // RDLS_MODE 1000: a compressor script still running after this many
  // seconds (up to 86400) is ended with its process group and the run
  // fails with "compressor script timed out"; 0, no limit (the tool's
  // LUMASIFT_COMPRESSOR_TIMEOUT).
  int32_t compressor_timeout_seconds = 0;
};

// What the filters log holds for one run.
struct LogRecord {
  std::string input_path;
  int32_t transform = 0;
  int32_t rdls_mode = 0;
  int32_t iterations = 0;
  std::array<int32_t, 3> extra_bits{};                 // per component, 0 to 2
  std::array<std::array<int32_t, 3>, 3> filters{};     // [lifting step - 1][component - 1], 0 to 6

  // Component 1 x 16 | component 2 x 4 | component 3, as logged.
  [[nodiscard]] int32_t packed_extra_bits() const noexcept {
    return extra_bits[0] * 16 | extra_bits[1] * 4 | extra_bits[2];
  }
};

// The line the tool appends to its log for `record`, without the line feed.
[[nodiscard]] std::string format_log_line(const LogRecord& record);

// A log line (without its line feed) checked as the restore tool checks it:
// fails on anything the forward tool could not have logged.
[[nodiscard]] LogRecord parse_log_line(std::string_view line);

// The depth each component of the run is written at for an input of
// bit_depth bits: bit_depth + expansion + extra bits.
[[nodiscard]] std::array<int32_t, 3> written_depths(const LogRecord& record, int32_t bit_depth);

// The name of a transform ("RGB", "RCT", "YCoCg-R", "RDgDb", "LDgEb");
// fails with "In main() bad TRANSF_TYPE" for another number.
[[nodiscard]] std::string transform_name(int32_t transform);

struct ForwardResult {
  std::array<Plane, 3> components;  // signed values, components 1 to 3 in the transform's output order
  std::array<int32_t, 3> depth{};   // bits per written sample: input depth + expansion + extra bits
  std::array<int32_t, 3> offset{};  // added to a value to give the written sample
  LogRecord record;                 // input_path left empty
  double bits = 0;                  // estimated bits of the chosen filters; NaN where no search ran
};

// The forward run: the filters searched for (unless RDLS_MODE is 0), the
// image transformed, the inverse checked to restore it. Pass the image
// with std::move to transform its planes in place. Calls may run in any
// number of threads at once, each giving the result of a call alone; in
// RDLS_MODE 1000 the calls that share the current folder, in this process
// or in others, take turns (a call that must wait says so through
// Observer::notice).
[[nodiscard]] ForwardResult forward(RgbImage image, const ForwardSettings& settings, Observer* observer = nullptr);

// A component as written to its PGM file.
struct WrittenComponent {
  Plane samples;       // 0 to maxval
  int32_t maxval = 0;  // 2^depth - 1
};

// The components of a forward run as the tool writes them.
[[nodiscard]] std::array<WrittenComponent, 3> written_components(const ForwardResult& result);

// The image back from written components and the record of their run;
// fails where they do not fit it, as the restore tool does.
[[nodiscard]] RgbImage inverse(std::array<WrittenComponent, 3> components, const LogRecord& record,
                               Observer* observer = nullptr);

// The estimated bits of one component in an entropy RDLS_MODE (1-3,
// 101-103, 201-203) or 1000 (the compressor script in the current folder,
// taking turns with other runs there as forward() does).
// levels: the component's nominal number of levels (a power of two, at
// least 2) such that every sample lies in [-levels, levels); extra_bits: the
// extra bits the component may take (0 to 2).
[[nodiscard]] double estimate_bits(const Plane& component, int32_t rdls_mode, int32_t levels,
                                   int32_t extra_bits = 0);

}  // namespace lumasift
