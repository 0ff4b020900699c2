// The restore in bands of rows (lumasift/stream.h): each component's raster
// checked whole as it is opened, the record checked against the headers,
// then each band of the three read, transformed back, checked and written
// at its place in the image, on the context's threads.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "core/bands.h"
#include "core/diagnostics.h"
#include "core/progress.h"
#include "lumasift/stream.h"
#include "pnm/pnm.h"
#include "pnm/raster_rows.h"
#include "record/log_line.h"
#include "restore/inverse.h"
#include "transform/band_transform.h"
#include "transform/color_transform.h"

namespace lumasift {

namespace {

// Samples of a band, as the forward run's bands.
constexpr int64_t kBandSamples = int64_t{1} << 16;

// PNM stores a sample in one byte up to maxval 255 and in two from 256 on.
int bytes_per_sample(int32_t maxval) noexcept { return maxval > 255 ? 2 : 1; }

// Buffers of one thread, reused from band to band: file bytes, the three components, the three
// restored planes, then the interleaved output bytes.
struct BandWork {
  std::vector<unsigned char> raw;
  std::vector<int32_t> in[3];
  std::vector<int32_t> out[3];
  std::vector<unsigned char> bytes;
  BandTransform<int32_t>::Work transform;
};

}  // namespace

// Reads the header, then checks the whole raster, so bad samples are reported before any output
// exists. The stream keeps the caller's file pointer, which must stay open until inverse_stream()
// has read its bands.
ComponentStream check_component_stream(std::FILE* file, RunContext& context) {
  ComponentStream c;
  c.file = file;
  PnmReader reader(file);
  c.header = reader.header();
  if (c.header.magic != '5') fail(ErrorCode::bad_input, "Bad component format - not PGM P5");
  const long at = std::ftell(file);
  struct stat st {};
  // A regular file is needed because its size is checked here and its bands are later read at
  // offsets, out of order.
  if (at < 0 || fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) {
    fail(ErrorCode::bad_arguments, "check_component_stream() reads a regular file");
  }
  c.raster_start = at;
  // Widened before multiplying: 65536 x 65536 pixels would overflow 32 bits.
  const int64_t pixels = int64_t{c.header.width} * c.header.height;
  const int bps = bytes_per_sample(c.header.maxval);
  const int64_t bytes = pixels > INT64_MAX / bps ? INT64_MAX : pixels * bps;
  check_raster(fileno(file), c.raster_start, bytes, static_cast<int64_t>(st.st_size), bps, c.header.maxval,
               {"Read val above maxval", "Error component file too long"}, context);
  return c;
}

bool record_streams(const LogRecord& record) {
  return record.rdls_mode == 0 && !record.packing && !record.checksums &&
         std::all_of(record.extra_bits.begin(), record.extra_bits.end(), [](int32_t k) { return k == 0; });
}

// Validates everything and writes the header first, then restores the bands in parallel. A failure
// in a band is noted and thrown only after the loop, so part of the image may already be written.
StreamedImage inverse_stream(const std::array<ComponentStream, 3>& components, const LogRecord& record,
                             std::FILE* output, RunContext& context) {
  try {
    check_cancelled(context);
    // Passing the record through its text form holds it to the rules of a line read from a log;
    // only the parsed copy is used below.
    const LogRecord checked = parse_log_line(format_log_line(record));
    if (!record_streams(checked)) fail(ErrorCode::bad_arguments, "inverse_stream() restores RDLS_MODE 0 without extra bits");
    std::array<ComponentShape, 3> shapes;
    for (int c = 0; c < 3; ++c) {
      const PnmHeader& h = components[c].header;
      shapes[c] = {h.width, h.height, h.maxval};
    }
    StreamedImage image;
    image.bit_depth = restored_depth(checked, shapes);
    // restored_depth() has failed by now if the sizes differ, so the first shape stands for all
    // three.
    image.width = shapes[0].width;
    image.height = shapes[0].height;
    const int32_t width = image.width;
    const int32_t height = image.height;
    const int32_t sample_range = int32_t{1} << image.bit_depth;

    const ColorTransform inverse = inverse_transform(logged_transform(checked));
    const BandTransform<int32_t> restore(sample_range, inverse, reorder_for_inverse(logged_filters(checked)), height,
                                         width);
    // A band's windows hold just its own rows, so a transform that reads neighbouring rows cannot
    // run here.
    if (restore.halo() != 0) fail(ErrorCode::internal, "In inverse_stream() filters in a plain run");

    const int32_t maxval = sample_range - 1;
    const int out_bps = bytes_per_sample(maxval);
    const int64_t start = write_pnm_header(output, {'6', width, height, maxval});
    // The header must leave the stdio buffer before bands are written straight to the descriptor.
    if (std::fflush(output) != 0) fail(ErrorCode::io, "Error outputting P?M image header");
    const int out_fd = fileno(output);

    Progress progress(context);
    for (int s = 0; s < 3; ++s) print_step_line(inverse.step[s].replaced, progress);

    // Width 4000 gives 65536 / 4000 = 16 rows a band; a width above 65536 gives 0, raised to one
    // row.
    const auto rows = static_cast<int32_t>(std::clamp<int64_t>(kBandSamples / width, 1, height));
    // Rounded up: 100 rows in bands of 16 make 7 bands, the last with 4 rows.
    const int64_t bands = (int64_t{height} + rows - 1) / rows;
    FirstError read_error;
    FirstError range_error;
    FirstError write_error;
    const std::string outside = restored_sample_message(sample_range);
    // Indexed by part, so threads share no buffer and need no lock.
    std::vector<BandWork> work(static_cast<size_t>(context.threads()));
    each_band(context, bands, [&](int part, int64_t band) {
      if (read_error.met()) return;
      BandWork& w = work[static_cast<size_t>(part)];
      const auto y0 = static_cast<int32_t>(band * rows);
      const auto y1 = static_cast<int32_t>(std::min<int64_t>(height, int64_t{y0} + rows));
      const size_t pixels = static_cast<size_t>(y1 - y0) * static_cast<size_t>(width);
      RowWindow<const int32_t> in[3];
      RowWindow<int32_t> out[3];
      for (int c = 0; c < 3; ++c) {
        const ComponentStream& from = components[c];
        // Taken per component, as maxvals may differ: 255 means one byte, 511 two.
        const int bps = bytes_per_sample(from.header.maxval);
        // Sized for a full band at two bytes a sample, so it also fits a short last band.
        w.raw.resize(static_cast<size_t>(rows) * static_cast<size_t>(width) * 2);
        const size_t want = pixels * static_cast<size_t>(bps);
        const int64_t at = from.raster_start + int64_t{y0} * width * bps;
        if (read_at(fileno(from.file), w.raw.data(), want, at) != want) {
          // The file changed since it was checked.
          read_error.note(band, ErrorCode::bad_input, "Error reading val");
          return;
        }
        w.in[c].resize(static_cast<size_t>(rows) * static_cast<size_t>(width));
        w.out[c].resize(w.in[c].size());
        split_grey_samples(w.raw.data(), pixels, bps, w.in[c].data());
        in[c] = {w.in[c].data(), static_cast<size_t>(width), y0};
        out[c] = {w.out[c].data(), static_cast<size_t>(width), y0};
      }
      restore.run(y0, y1, in, out, w.transform);
      bool fits = true;
      for (const std::vector<int32_t>& v : w.out) {
        // Stops at `pixels`, because after a short band the buffer's tail holds no samples of it.
        for (size_t k = 0; k < pixels; ++k) fits &= v[k] >= 0 && v[k] < sample_range;
      }
      if (!fits) range_error.note(band, ErrorCode::bad_input, outside.c_str());
      // After a range or write error, later bands are still read and checked but no longer
      // written.
      if (!fits || write_error.met() || range_error.met()) return;
      w.bytes.resize(static_cast<size_t>(rows) * static_cast<size_t>(width) * 3 * static_cast<size_t>(out_bps));
      join_rgb_samples(w.out[0].data(), w.out[1].data(), w.out[2].data(), pixels, maxval, w.bytes.data());
      // Each band has its own byte range, so bands may finish in any order.
      if (!write_at(out_fd, w.bytes.data(), pixels * 3 * static_cast<size_t>(out_bps),
                    start + int64_t{y0} * width * 3 * out_bps)) {
        write_error.note(band, ErrorCode::io, "Error writting val");
      }
    });
    // Fixed precedence: a read error hides a range error, which hides a write error, whichever
    // came first.
    read_error.throw_if_met();
    range_error.throw_if_met();
    write_error.throw_if_met();
    return image;
  } catch (const std::bad_alloc&) {
    fail(ErrorCode::out_of_memory, "Out of memory");
  }
}

}  // namespace lumasift
