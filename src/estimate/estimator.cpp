#include "estimate/estimator.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "core/diagnostics.h"
#include "estimate/entropy.h"
#include "estimate/select_pixels.h"
#include "pnm/pnm.h"

namespace lumasift {

namespace {

// Shared by every estimate of the process: created by the first one.
Plane& work_plane() {
  static Plane plane;
  return plane;
}

bool regular_file_exists(const char* path) {
  struct stat st {};
  return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

double estimate_bits_component_RDLS_MODE(int32_t levels, int32_t extra_bits, int32_t RDLS_MODE, int32_t height,
                                         int32_t width, const Plane& plane) {
  LS_ASSERT(plane.rows() >= height && plane.cols() >= width);
  if (RDLS_MODE == kExternalCompressorMode) {
    return static_cast<double>(get_actual_compressed_file_size_in_bits(levels, extra_bits, height, width, plane));
  }
  Plane& work = work_plane();
  // Created by the first estimate; made anew only when a later plane is
  // larger than any before it, so the predictors and the selection never
  // write outside it.
  if (work.rows() < height || work.cols() < width) work = plane;
  const int32_t VAL_Range = levels << extra_bits;
  switch (RDLS_MODE) {
    case 1:
    case 101:
    case 201:
      work = plane;
      break;
    case 2:
    case 102:
    case 202:
      compute_AVG_pred_errors(VAL_Range, height, width, plane, work);
      break;
    case 3:
    case 103:
    case 203:
      compute_MED_pred_errors(VAL_Range, height, width, plane, work);
      break;
    default:
      error_exit("estimate_bits_component_RDLS_MODE() bad RDLS_MODE");
  }
  if (!uses_subset(RDLS_MODE, height, width)) return compute_H0_bits(2 * VAL_Range, height, width, work);
  select_pixels(2 * VAL_Range, select_mode_for(RDLS_MODE), kSubsetGridCells, kSubsetGridCells, kSubsetFieldSide,
                kSubsetFieldSide, height, width, work);
  return compute_H0_bits(2 * VAL_Range, kSubsetBlockSide, kSubsetBlockSide, work);
}

int64_t get_actual_compressed_file_size_in_bits(int32_t levels, int32_t extra_bits, int32_t height, int32_t width,
                                                const Plane& plane) {
  std::FILE* out = std::fopen(kUncompressedTmp, "wb");
  if (out == nullptr) error_exit("Cannot create ___uncompressed___.tmp");
  PnmHeader ii;
  ii.magic = '5';
  ii.width = width;
  ii.height = height;
  ii.maxval = levels - 1;
  (void)write_component(out, ii, plane, 1, bpp_for_val(levels), extra_bits);
  if (std::fclose(out) != 0) error_exit("Error writting val");

  // A fixed command: nothing from the image, the arguments or the
  // environment goes into it. A script in the working directory runs
  // through the shell whether or not it has its run bit.
  // A file left from an interrupted run must not pass for this run's output.
  std::remove(kCompressedTmp);
  std::fflush(stdout);
  const char* command = regular_file_exists(kCompressorScript) ? "sh ./lumasift_extcompress.bat" : kCompressorScript;
  (void)std::system(command);

  int64_t length = 0;
  if (std::FILE* in = std::fopen(kCompressedTmp, "rb")) {
    struct stat st {};
    if (fstat(fileno(in), &st) == 0 && S_ISREG(st.st_mode)) length = static_cast<int64_t>(st.st_size);
    std::fclose(in);
  }
  if (length <= 0) error_exit("get_actual_compressed_file_size_in_bits() compressed file empty or missing");
  std::remove(kUncompressedTmp);
  std::remove(kCompressedTmp);
  return length * 8;
}

}  // namespace lumasift
