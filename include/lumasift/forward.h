// The forward run of the library: the filters searched for, the image
// transformed, the inverse checked, and the components as written; and the
// bit estimate of one component.
#pragma once

#include <array>
#include <cstdint>

#include "lumasift/context.h"
#include "lumasift/image.h"
#include "lumasift/log_line.h"
#include "lumasift/observer.h"
#include "lumasift/packing.h"
#include "lumasift/plan.h"
#include "lumasift/plane.h"

namespace lumasift {

struct ForwardResult {
  std::array<Plane, 3> components;  // signed values, components 1 to 3 in the transform's output order
  std::array<int32_t, 3> depth{};   // bits per written sample: input depth + expansion + extra bits
  std::array<int32_t, 3> offset{};  // added to a value to give the written sample
  LogRecord record;                 // input_path left empty; with packing, its tables and checksums
  double bits = 0;                  // estimated bits of the chosen filters (and the packing tables); NaN where no search ran
  uint64_t packing_bits = 0;        // the bits of the packing tables' code (part of `bits`); 0 without packing
};

// The forward run: the filters searched for (unless RDLS_MODE is 0), the
// image transformed, the inverse checked to restore it, on the context's
// threads, its progress lines to the context's observer. Pass the image
// with std::move to transform its planes in place. Calls may run in any
// number of threads at once, each with a context of its own, each giving
// the result of a call alone. In RDLS_MODE 1000 the plan's compressor
// prices the components (a built-in codec, or the caller's
// ExternalCompressor, which the run holds for its whole search: the
// tools' script takes turns with the runs that share the current folder,
// saying so through Observer::notice where it must wait); a plan with
// neither fails with kNoCompressorMessage.
// With packing (RunPlan::set_packing) the image's levels are packed before
// the transform, its components are those of the packed image and its
// record holds the tables and the checksums of the components and of the
// input (with image.maxval); automatic packing runs the image both ways
// where packing_worth_trying() and keeps the packed run only where its price
// with the tables' bits is strictly lower: the plan's estimate where it
// measures every pixel (RDLS_MODE 1-3, 1000), else the MED entropy (3) of
// the components.
[[nodiscard]] ForwardResult forward(RgbImage image, const RunPlan& plan, RunContext& context);
// The same in a context of its own: as many threads as the machine
// allows, progress to `observer`.
[[nodiscard]] ForwardResult forward(RgbImage image, const RunPlan& plan, Observer* observer = nullptr);

// For a caller that packs an image once (pack_levels) and runs several
// plans on the packed image, as choose() does: mark_packed() makes such a
// run the packed run of the image (its record gets the tables, its bits
// and packing_bits the bits of their code), and seal_packed_record() gives
// the run kept the checksums its record needs, of its components and of
// `input`, the image as given (with input.maxval), before it is written.
void mark_packed(ForwardResult& result, const LevelTables& tables);
void seal_packed_record(ForwardResult& result, const RgbImage& input, RunContext& context);

// Fails with "Output component would exceed 16 bits per sample" where the
// plan's transform would write a component of more than 16 bits for an
// input of bit_depth bits (before any extra bits): a check forward() makes
// too, for a caller that wants it before reading the samples.
void check_input_depth(const RunPlan& plan, int32_t bit_depth);

// The memory, in bytes, a forward run of `plan` needs at its peak on an
// image of width x height pixels: the peak its settings were measured to
// reach per pixel (whether and how it searches, the engine, the compressor
// measurements under way at once in RDLS_MODE 1000 on `threads` threads,
// kAutomaticThreads: as many as the machine allows), with a margin, and a
// fixed part. A caller that reads the image checks it against the memory
// the process may use before it reads the raster.
[[nodiscard]] uint64_t forward_memory_need(const RunPlan& plan, int32_t width, int32_t height,
                                           int32_t threads = kAutomaticThreads);
// The memory one encoding of a width x height component by a built-in codec
// needs at its peak, measured as above, with the margin.
[[nodiscard]] uint64_t codec_memory_need(codecs::Codec codec, int32_t width, int32_t height);

// The components of a forward run as the tool writes them.
[[nodiscard]] std::array<WrittenComponent, 3> written_components(const ForwardResult& result);

// The estimated bits of one component in an entropy RDLS_MODE (1-3,
// 101-103, 201-203) or 1000: by the built-in codec `compressor` names, or
// by its external compressor (held for the call as forward() holds it),
// its jobs aside.
// levels: the component's nominal number of levels (a power of two, at
// least 2) such that every sample lies in [-levels, levels); extra_bits: the
// extra bits the component may take (0 to 2).
[[nodiscard]] double estimate_bits(const Plane& component, int32_t rdls_mode, int32_t levels, int32_t extra_bits,
                                   const CompressorSettings& compressor, RunContext& context);
[[nodiscard]] double estimate_bits(const Plane& component, int32_t rdls_mode, int32_t levels, int32_t extra_bits = 0,
                                   const CompressorSettings& compressor = {});

}  // namespace lumasift
