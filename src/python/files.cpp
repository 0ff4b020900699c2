// The Python module's files (files.h): read_pnm, write_pnm, sample_bits and
// write_run, as the tools read and write PNM files and a run's files.
#include "files.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "arrays.h"
#include "files/output_files.h"
#include "guard/memory_limit.h"
#include "lumasift/error.h"
#include "lumasift/forward.h"
#include "lumasift/pnm.h"

namespace lumasift::python {

namespace {

using SampleArray = py::array_t<uint16_t, py::array::c_style>;

// What reading an image holds per pixel at once: its planes, and the array
// made of them.
constexpr uint64_t kReadRgbBytesPerPixel = 3 * 4 + 3 * 2;
constexpr uint64_t kReadGreyBytesPerPixel = 4 + 2;

// An input that could not be opened: raised in Python as MissingFileError
// (a FileNotFoundError and a lumasift.Error) where it does not exist, else as
// lumasift.Error("Cannot open input 'PATH': REASON").
struct OpenFailure {
  std::string path;
  int error;
};

// The file's first two bytes, for a message ("P3"; "P\x01" for a byte that
// does not print).
std::string shown_magic(char magic) {
  const auto byte = static_cast<unsigned char>(magic);
  if (byte > ' ' && byte < 0x7f) return std::string("P") + magic;
  static const char kHex[] = "0123456789abcdef";
  return std::string("P\\x") + kHex[byte >> 4] + kHex[byte & 15];
}

// A binary PNM file read as lumasift reads its input, whole, with nothing
// after the raster: (array, maxval), H x W x 3 for P6 and H x W for P5,
// uint8 up to maxval 255, else uint16. P6 samples are checked against the
// depth of maxval as the tool checks them, P5 samples against maxval as
// lumasift_restore checks them. With `p6_only`, P5 is refused too.
py::tuple read_pnm(const std::string& path, bool p6_only) {
  PnmHeader header;
  RgbImage image;
  WrittenComponent grey;
  {
    py::gil_scoped_release released;
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) throw OpenFailure{path, errno};
    struct stat st {};
    if (fstat(fileno(file.get()), &st) == 0 && S_ISDIR(st.st_mode)) throw OpenFailure{path, EISDIR};
    PnmReader reader(file.get());
    header = reader.header();
    if (header.magic == '6') {
      image = reader.rgb(header, {memory_limit_bytes(), kReadRgbBytesPerPixel});
    } else if (header.magic == '5' && !p6_only) {
      grey = reader.grey(header, {memory_limit_bytes(), kReadGreyBytesPerPixel});
    } else if (p6_only) {
      throw Error(ErrorCode::bad_input, "Bad input format - not PPM P6");
    } else {
      throw Error(ErrorCode::bad_input, "Bad input format - " + shown_magic(header.magic) + ", not PGM P5 or PPM P6");
    }
    if (!reader.at_end()) throw Error(ErrorCode::bad_input, "Error infile too long");
  }
  if (header.magic == '6') return py::make_tuple(array_from_image(image), header.maxval);
  const py::array samples = header.maxval <= 255 ? py::array(array_from_plane<uint8_t>(grey.samples))
                                                 : py::array(array_from_plane<uint16_t>(grey.samples));
  return py::make_tuple(samples, header.maxval);
}

// `given`, uint16 samples H x W (P5) or H x W x 3 (P6), each from 0 to
// maxval (else "In write_val_bpp() val out of bpp"), written to `path` as
// lumasift writes its files: under a temporary name beside the file, which
// replaces it only once it is whole; on any error the file is left as it
// was.
void write_pnm_file(const std::string& path, const py::array& given, int32_t maxval) {
  if (!py::isinstance<SampleArray>(given))
    throw Error(ErrorCode::bad_arguments, "samples must be a C-contiguous uint16 array");
  const auto samples = given.cast<SampleArray>();
  const bool rgb = samples.ndim() == 3 && samples.shape(2) == 3;
  if (samples.ndim() != 2 && !rgb)
    throw Error(ErrorCode::bad_arguments, "samples must be an array of shape (height, width) or (height, width, 3)");
  if (samples.shape(0) < 1 || samples.shape(1) < 1) throw Error(ErrorCode::bad_arguments, "Image is empty");
  if (samples.shape(0) > INT32_MAX || samples.shape(1) > INT32_MAX)
    throw Error(ErrorCode::bad_arguments, "Image too large");
  const PnmHeader header{rgb ? '6' : '5', static_cast<int32_t>(samples.shape(1)),
                         static_cast<int32_t>(samples.shape(0)), maxval};
  const std::span<const uint16_t> values(samples.data(), static_cast<size_t>(samples.size()));
  py::gil_scoped_release released;
  RunFiles files;
  OutputTarget out(path, files);
  write_pnm(out.file(), header, values);
  out.close();
  if (!commit_run({&out}, nullptr, "")) throw Error(ErrorCode::io, "Cannot replace output");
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
  if (!commit_run({&*out[0], &*out[1], &*out[2]}, &appender, log_line + "\n"))
    throw Error(ErrorCode::io, "Cannot replace output");
}

}  // namespace

void add_files(py::module_& m) {
  // MissingFileError(errno, strerror, path): FileNotFoundError first, for its
  // errno, strerror and filename; a lumasift.Error with the code "io".
  const py::tuple bases = py::make_tuple(py::handle(PyExc_FileNotFoundError), m.attr("Error"));
  const py::dict body(
      py::arg("__module__") = "lumasift", py::arg("code") = "io",
      py::arg("__doc__") = "An input file that does not exist: a FileNotFoundError and a lumasift.Error.");
  py::object made = py::module_::import("builtins").attr("type")("MissingFileError", bases, body);
  m.attr("MissingFileError") = made;
  static const py::handle missing = made.release();  // kept for the life of the process
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const OpenFailure& e) {
      const std::string reason = std::strerror(e.error);
      if (e.error == ENOENT) {
        PyErr_SetObject(missing.ptr(), missing(e.error, reason, e.path).ptr());
        return;
      }
      throw Error(ErrorCode::io, "Cannot open input '" + e.path + "': " + reason);
    }
  });
  m.def("read_pnm", &read_pnm, py::arg("path"), py::arg("p6_only"));
  m.def("write_pnm", &write_pnm_file, py::arg("path"), py::arg("samples"), py::arg("maxval"));
  m.def("sample_bits", &sample_bits, py::arg("maxval"));
  m.def("write_run", &write_run, py::arg("written"), py::arg("maxvals"), py::arg("paths"), py::arg("log"),
        py::arg("log_line"));
}

}  // namespace lumasift::python
