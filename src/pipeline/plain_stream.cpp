// The plain run in bands of rows (lumasift/stream.h): the raster checked
// whole first (its size, and its samples where their bytes can hold one
// beyond the depth), then each band read again, transformed, checked and
// written at its place, on the context's threads.
#include "lumasift/stream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/bands.h"
#include "core/diagnostics.h"
#include "core/progress.h"
#include "lumasift/forward.h"
#include "pipeline/sample_forward.h"
#include "pnm/pnm.h"
#include "pnm/raster_rows.h"
#include "record/log_line.h"
#include "transform/band_transform.h"
#include "transform/color_transform.h"

namespace lumasift {

namespace {

// Samples of a band: about 65,536, so that what a thread holds for its
// bands (the raw rows, the input's, the components' and the restored
// samples, the bytes written: some 1.5 MB in 16-bit samples) stays small
// beside the image whatever the threads.
constexpr int64_t kStreamBandSamples = int64_t{1} << 16;

[[nodiscard]] int32_t stream_band_rows(int32_t width) noexcept {
  return static_cast<int32_t>(std::clamp<int64_t>(kStreamBandSamples / std::max<int32_t>(width, 1), 1, INT32_MAX));
}

struct Raster {
  int fd = -1;
  int64_t start = 0;  // the first raster byte
  int64_t bytes = 0;  // the raster's bytes as the header says
  int bytes_per_sample = 1;
  int32_t depth = 8;
};

struct Output {
  int fd = -1;
  int64_t start = 0;  // the first raster byte
  int32_t max_sample = 0;
  int32_t offset = 0;
};

// What one thread holds for its bands.
template <typename T>
struct BandWork {
  std::vector<unsigned char> raw;
  std::vector<T> input[3];
  std::vector<T> made[3];
  std::vector<T> back[3];
  std::vector<unsigned char> bytes;
  typename BandTransform<T>::Work transform;
};

template <typename T>
void stream_bands(const Raster& raster, const PnmHeader& header, const ColorTransform& t, int32_t sample_range,
                  const std::array<Output, 3>& out, RunContext& context, Progress& progress) {
  const int32_t height = header.height;
  const int32_t width = header.width;
  const FilterAssignment fa;
  const BandTransform<T> forward(sample_range, t, fa, height, width);
  const ColorTransform inverse = inverse_transform(t);
  const BandTransform<T> restore(sample_range, inverse, reorder_for_inverse(fa), height, width);
  if (forward.halo() != 0 || restore.halo() != 0) fail(ErrorCode::internal, "In forward_stream() filters in a plain run");
  for (int s = 0; s < 3; ++s) print_step_line(t.step[s].replaced, progress);
  for (int s = 0; s < 3; ++s) print_step_line(inverse.step[s].replaced, progress);

  const int32_t rows = stream_band_rows(width);
  const int64_t bands = (int64_t{height} + rows - 1) / rows;
  const size_t row_bytes = static_cast<size_t>(width) * 3 * static_cast<size_t>(raster.bytes_per_sample);
  const auto outside = static_cast<uint32_t>(~((int32_t{1} << raster.depth) - 1));
  FirstError input_error;
  FirstError output_error;
  std::atomic<bool> differs{false};
  std::vector<BandWork<T>> work(static_cast<size_t>(context.threads()));
  each_band(context, bands, [&](int part, int64_t band) {
    if (input_error.met()) return;
    BandWork<T>& w = work[static_cast<size_t>(part)];
    const auto y0 = static_cast<int32_t>(band * rows);
    const int32_t y1 = static_cast<int32_t>(std::min<int64_t>(height, int64_t{y0} + rows));
    const size_t pixels = static_cast<size_t>(y1 - y0) * static_cast<size_t>(width);
    w.raw.resize(static_cast<size_t>(rows) * row_bytes);
    const size_t want = static_cast<size_t>(y1 - y0) * row_bytes;
    if (read_at(raster.fd, w.raw.data(), want, raster.start + static_cast<int64_t>(y0) * static_cast<int64_t>(row_bytes)) != want) {
      input_error.note(band, ErrorCode::bad_input, "Error reading val");
      return;
    }
    RowWindow<const T> in[3];
    RowWindow<T> made[3];
    RowWindow<T> back[3];
    for (int c = 0; c < 3; ++c) {
      for (std::vector<T>* v : {&w.input[c], &w.made[c], &w.back[c]}) v->resize(static_cast<size_t>(rows) * static_cast<size_t>(width));
      in[c] = {w.input[c].data(), static_cast<size_t>(width), y0};
      made[c] = {w.made[c].data(), static_cast<size_t>(width), y0};
      back[c] = {w.back[c].data(), static_cast<size_t>(width), y0};
    }
    const uint32_t bits = split_rgb_samples<T>(w.raw.data(), pixels, raster.bytes_per_sample, w.input[0].data(),
                                               w.input[1].data(), w.input[2].data());
    if ((bits & outside) != 0) {
      input_error.note(band, ErrorCode::bad_input, "Read val out of bpp");
      return;
    }
    forward.run(y0, y1, in, made, w.transform);
    const RowWindow<const T> made_in[3] = {{made[0].data, made[0].stride, y0},
                                           {made[1].data, made[1].stride, y0},
                                           {made[2].data, made[2].stride, y0}};
    restore.run(y0, y1, made_in, back, w.transform);
    for (int c = 0; c < 3; ++c) {
      if (std::memcmp(w.back[c].data(), w.input[c].data(), pixels * sizeof(T)) != 0) {
        differs.store(true, std::memory_order_relaxed);
      }
    }
    // A band's bytes go out even after another band failed to be written:
    // the check still runs on every band, and the failure is reported
    // after its line, as a run that writes its components at the end.
    for (int c = 0; c < 3; ++c) {
      const Output& o = out[static_cast<size_t>(c)];
      const size_t sample_bytes = o.max_sample > 255 ? 2 : 1;
      w.bytes.resize(static_cast<size_t>(rows) * static_cast<size_t>(width) * sample_bytes);
      const size_t n = join_grey_samples<T>(w.made[c].data(), pixels, o.offset, o.max_sample, w.bytes.data());
      const int64_t order = int64_t{c} * bands + band;
      if (output_error.met()) continue;
      if (!write_at(o.fd, w.bytes.data(), n * sample_bytes,
                    o.start + static_cast<int64_t>(y0) * width * static_cast<int64_t>(sample_bytes))) {
        output_error.note(order, ErrorCode::io, "Error writting val");
      } else if (n < pixels) {
        output_error.note(order, ErrorCode::internal, "In write_val_bpp() val out of bpp");
      }
    }
  });
  input_error.throw_if_met();
  if (differs.load()) fail(ErrorCode::internal, "In transform_rdls() reveribility check fails!");
  progress.line("Transform reversibility check ok.\n");
  output_error.throw_if_met();
}

}  // namespace

bool plan_streams(const RunPlan& plan) noexcept { return !plan.rdls() && plan.packing() == Packing::off; }

StreamedRun forward_stream(std::FILE* input, const PnmHeader& header, const RunPlan& plan,
                           const std::array<std::FILE*, 3>& outputs, RunContext& context) {
  return out_of_memory_as_error([&] {
    if (!plan_streams(plan)) fail(ErrorCode::bad_arguments, "forward_stream() runs RDLS_MODE 0 without packing");
    if (header.magic != '6') fail(ErrorCode::bad_input, "Bad input format - not PPM P6");
    if (header.width <= 0 || header.height <= 0 || header.maxval < 1 || header.maxval > 65535) {
      fail(ErrorCode::bad_input, "Bad P?M header 6");
    }
    Raster raster;
    raster.fd = fileno(input);
    raster.depth = sample_bits(header.maxval);
    raster.bytes_per_sample = raster.depth > 8 ? 2 : 1;
    // Beyond what any file holds, the count saturates rather than wraps.
    const int64_t pixels = int64_t{header.width} * header.height;
    const int64_t bytes_per_pixel = 3 * raster.bytes_per_sample;
    raster.bytes = pixels > INT64_MAX / bytes_per_pixel ? INT64_MAX : pixels * bytes_per_pixel;
    const long at = std::ftell(input);
    struct stat st {};
    if (at < 0 || fstat(raster.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      fail(ErrorCode::bad_arguments, "forward_stream() reads a regular file");
    }
    raster.start = at;
    check_input_depth(plan, raster.depth);
    check_raster(raster.fd, raster.start, raster.bytes, static_cast<int64_t>(st.st_size), raster.bytes_per_sample,
                 (int32_t{1} << raster.depth) - 1, {"Read val out of bpp", "Error infile too long"}, context);

    const ColorTransform t = run_transform(plan.transform(), false);
    StreamedRun run;
    std::array<Output, 3> out;
    for (int c = 0; c < 3; ++c) {
      const ComponentLayout layout = layout_with(raster.depth + t.expansion[c], 0);
      run.depth[c] = layout.depth;
      run.offset[c] = layout.offset;
      Output& o = out[static_cast<size_t>(c)];
      o.max_sample = (int32_t{1} << layout.depth) - 1;
      o.offset = layout.offset;
      std::FILE* f = outputs[static_cast<size_t>(c)];
      // The raster follows the header in a file that held nothing before.
      o.start = write_pnm_header(f, {'5', header.width, header.height, o.max_sample});
      if (std::fflush(f) != 0) fail(ErrorCode::io, "Error outputting P?M image header");
      o.fd = fileno(f);
    }
    Progress progress(context);
    if (plan_sample_bits(plan, raster.depth) == 16) {
      stream_bands<int16_t>(raster, header, t, int32_t{1} << raster.depth, out, context, progress);
    } else {
      stream_bands<int32_t>(raster, header, t, int32_t{1} << raster.depth, out, context, progress);
    }
    run.record = make_log_record(plan, {0, 0, 0}, FilterAssignment{});
    return run;
  });
}

}  // namespace lumasift
