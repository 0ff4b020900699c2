// The plain forward run (RDLS_MODE 0) of a PPM file straight into its three
// component files, and its restore from them, in bands of rows: memory does
// not grow with the image, and the rasters are parsed, transformed, checked
// and written on the context's threads, each byte touched about once.
//
//   lumasift::PnmReader reader(in);             // in: a regular file
//   const lumasift::PnmHeader header = reader.header();
//   const lumasift::StreamedRun run = lumasift::forward_stream(in, header, plan, {r, g, b}, context);
//   // r, g, b now hold the components; run.record is the run's log line
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

#include "lumasift/context.h"
#include "lumasift/log_line.h"
#include "lumasift/plan.h"
#include "lumasift/pnm.h"

namespace lumasift {

// Whether forward_stream() runs `plan`: RDLS_MODE 0 without packing.
[[nodiscard]] bool plan_streams(const RunPlan& plan) noexcept;

// What a streamed run gives besides its files: as ForwardResult without
// the components' samples.
struct StreamedRun {
  std::array<int32_t, 3> depth{};   // bits per written sample
  std::array<int32_t, 3> offset{};  // added to a value to give the written sample (0 in RDLS_MODE 0)
  LogRecord record;                 // input_path left empty
};

// The forward run of `plan` (plan_streams) on the P6 raster of `header`
// that follows in `input`, a regular file at its first raster byte (as
// PnmReader::header() leaves it), written as P5 components to outputs[c]
// (empty files open for writing; they are flushed but left open). The
// whole raster is checked before any work is done or any line goes to the
// observer, with the errors, in the order, of a sample-by-sample read that
// stops at the first: "Output component would exceed 16 bits per sample",
// "Read val out of bpp", "Error reading val" (a short raster), "Error infile
// too long" (bytes after it). Then each band of rows is read again,
// transformed, transformed back and compared with the input, and written at
// its place in the components; the progress lines are forward()'s. Fails
// with "Error writting val" (after the lines forward() prints, as a run
// that writes its components at the end) where an output cannot take its
// bytes, and with "Error reading val" or "Read val out of bpp" where the
// input changed since it was checked: the outputs then hold part of the
// components, for the caller to remove. Outputs are the same bytes at any
// thread count, and the same as write_pgm() writes of forward()'s
// components.
[[nodiscard]] StreamedRun forward_stream(std::FILE* input, const PnmHeader& header, const RunPlan& plan,
                                         const std::array<std::FILE*, 3>& outputs, RunContext& context);

// A component of a streamed restore: its file, header and first raster
// byte, its raster checked whole.
struct ComponentStream {
  std::FILE* file = nullptr;
  PnmHeader header;
  int64_t raster_start = 0;
};

// The component open as `file`, a regular file at its start, read as
// read_pgm() reads it but for its samples, which stay in the file: its
// header ("Bad component format - not PGM P5" for another magic
// character), then its raster checked in file order, on the context's
// threads ("Read val above maxval", "Error reading val"), and nothing after
// it ("Error component file too long").
[[nodiscard]] ComponentStream check_component_stream(std::FILE* file, RunContext& context);

// Whether inverse_stream() restores `record`: a line of RDLS_MODE 0 without
// packing tables, checksums or extra bits.
[[nodiscard]] bool record_streams(const LogRecord& record);

// What a streamed restore gives besides its file.
struct StreamedImage {
  int32_t width = 0;
  int32_t height = 0;
  int32_t bit_depth = 0;
};

// The image of a run restored from its components (checked by
// check_component_stream) and its record (record_streams), band by band on
// the context's threads, into `output` (an empty file open for writing;
// flushed, left open) as write_ppm() writes inverse()'s image. Fails as
// inverse() does, in its order, with its progress lines ("Restored sample
// outside ..." after them, where the components do not match the record),
// then with "Error writting val" where the output does not take its bytes:
// the output then holds part of the image, for the caller to remove.
[[nodiscard]] StreamedImage inverse_stream(const std::array<ComponentStream, 3>& components, const LogRecord& record,
                                           std::FILE* output, RunContext& context);

}  // namespace lumasift
