#include "files.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "arrays.h"
#include "lumasift/error.h"
#include "lumasift/forward.h"
#include "lumasift/memory_limit.h"
#include "lumasift/output_files.h"
#include "lumasift/pnm.h"

namespace lumasift::python {

namespace {

// A binary PPM as lumasift reads its input: (array, bit depth).
py::tuple read_ppm(const std::string& path) {
  RgbImage image;
  {
    py::gil_scoped_release released;
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) throw Error(ErrorCode::io, "Cannot open input");
    PnmReader reader(file.get());
    const PnmHeader header = reader.header();
    if (header.magic != '6') throw Error(ErrorCode::bad_input, "Bad input format - not PPM P6");
    image = reader.rgb(header, {memory_limit_bytes(), kForwardBytesPerPixel});
    if (!reader.at_end()) throw Error(ErrorCode::bad_input, "Error infile too long");
  }
  return py::make_tuple(array_from_image(image), image.bit_depth);
}

// The three components of a forward run written as PGM files and its log
// line appended to `log`, as lumasift writes them: outputs that name one
// another are refused first, and the files are replaced, and the line
// appended, together or not at all.
void write_run(const py::sequence& written, const std::vector<int32_t>& maxvals, const std::vector<std::string>& paths,
               const std::string& log, const std::string& log_line) {
  if (py::len(written) != 3 || maxvals.size() != 3 || paths.size() != 3) {
    throw Error(ErrorCode::bad_arguments, "three components and three paths are needed");
  }
  std::array<Plane, 3> planes;
  for (size_t c = 0; c < 3; ++c) planes[c] = plane_from_array(py::array::ensure(written[c]));
  py::gil_scoped_release released;
  RunFiles files;
  std::optional<OutputTarget> out[3];
  for (size_t c = 0; c < 3; ++c) out[c].emplace(paths[c], files);
  LogAppender appender(log, files);
  for (size_t c = 0; c < 3; ++c) {
    write_pgm(out[c]->file(), planes[c], maxvals[c]);
    out[c]->close();
  }
  if (!commit_run({&*out[0], &*out[1], &*out[2]}, &appender, log_line + "\n")) throw Error(ErrorCode::io, "Cannot replace output");
}

}  // namespace

void add_files(py::module_& m) {
  m.def("read_ppm", &read_ppm, py::arg("path"));
  m.def("write_run", &write_run, py::arg("written"), py::arg("maxvals"), py::arg("paths"), py::arg("log"),
        py::arg("log_line"));
}

}  // namespace lumasift::python
