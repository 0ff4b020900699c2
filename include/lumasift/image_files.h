// PNM files by their paths, read and written as the tools read and write
// them (the formats of lumasift/pnm.h), and a forward run's files: its three
// components and its log line. Reading keeps within the memory the process
// may use; every file is written under a temporary name beside it and put in
// place only once whole, so that an error leaves an existing file as it was.
//
//   lumasift::RgbImage image = lumasift::read_ppm_file("photo.ppm");
//   lumasift::ForwardResult fwd = lumasift::forward(std::move(image), {3, 3, 1});
//   lumasift::write_run_files(fwd, {"R.pgm", "Dg.pgm", "Db.pgm"}, "filters.txt", "photo.ppm");
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "lumasift/forward.h"
#include "lumasift/image.h"
#include "lumasift/plane.h"

namespace lumasift {

// The binary PPM (P6) at `path`, as lumasift reads its input: its header,
// its samples checked against the depth of maxval, nothing after the raster.
// Fails with "Cannot open input 'PATH': REASON" (the system's reason, "No
// such file or directory"), "Bad input format - not PPM P6", the reader's
// messages ("Bad P?M header 1" to "7", "Error reading val", "Read val out of
// bpp"), "Error infile too long" or "Out of memory".
[[nodiscard]] RgbImage read_ppm_file(const std::string& path);

// The binary PGM (P5) at `path`, as lumasift_restore reads a component
// (samples above maxval fail with "Read val above maxval"); fails as
// read_ppm_file(), with "Bad component format - not PGM P5" and "Error
// component file too long" for the kind and the length.
[[nodiscard]] WrittenComponent read_pgm_file(const std::string& path);

// `image` as a PPM file (maxval 2^bit_depth - 1), byte for byte as
// lumasift_restore writes one. Fails with "Cannot open output", "Error
// writting val" or "Cannot replace output", leaving an existing file as it
// was.
void write_ppm_file(const std::string& path, const RgbImage& image);

// `component` as a PGM file of its maxval, failing as write_ppm_file().
void write_pgm_file(const std::string& path, const WrittenComponent& component);

// The files of a forward run as lumasift writes them: the three components
// (written_components()) at `components`, in the transform's output order,
// and the log line, with `input_path` as its first field, appended to `log`;
// the files replaced and the line appended together or not at all. Outputs
// that name one another are refused first ("Two outputs are the same file").
void write_run_files(const ForwardResult& result, const std::array<std::string, 3>& components, const std::string& log,
                     const std::string& input_path = "");

}  // namespace lumasift
