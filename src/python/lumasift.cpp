// The Python front end: lumasift._lumasift, wrapped by the lumasift
// package. Images come in as NumPy arrays of any strides and go out as
// fresh arrays; every call that works runs in a run context of the
// `threads` it is given, without the GIL, taking it back only to hand a
// progress line to Python and to see whether Ctrl-C was pressed
// (observed.h).
#include "lumasift/lumasift.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "arrays.h"
#include "files.h"
#include "lumasift/choose.h"
#include "lumasift/codecs.h"
#include "observed.h"
#include "packing.h"
#include "toolkit/script_compressor.h"

namespace py = pybind11;

namespace {

using lumasift::Plane;
using lumasift::python::array_from_image;
using lumasift::python::array_from_plane;
using lumasift::python::plane_from_array;
using lumasift::python::run_observed;

// RDLS_MODE 1000's compressor: the codec `compressor` names, else the
// user's script; `jobs` and `timeout` as the tool's environment has them.
lumasift::CompressorSettings compressor_settings(const std::string& compressor, int32_t jobs, int32_t timeout) {
  // With codec empty settings.external has to be filled, so exactly one of the two carries the
  // compressor when this function returns.
  lumasift::CompressorSettings settings{jobs, timeout, lumasift::compressor_codec(compressor)};
  if (!settings.codec) settings.external = lumasift::make_script_compressor(timeout);
  return settings;
}

// T must be the array's real element type: unchecked() compares the number of dimensions but not
// the dtype, so image_from_array settles the dtype before it picks T. The view steps by the
// array's own strides, so slices, reversed axes and transposed arrays read correctly. The planes
// must already have the size of the array.
template <typename T>
void copy_channels(const py::array& rgb, lumasift::RgbImage& image) {
  const auto view = rgb.unchecked<T, 3>();
  Plane* planes[3] = {&image.r, &image.g, &image.b};
  for (int c = 0; c < 3; ++c) {
    Plane& p = *planes[c];
    for (py::ssize_t i = 0; i < view.shape(0); ++i) {
      int32_t* row = p.row(static_cast<int32_t>(i));
      for (py::ssize_t j = 0; j < view.shape(1); ++j) row[j] = view(i, j, c);
    }
  }
}

// The checks run from the dimensions to the dtype to the sizes, each making the next step valid,
// and the planes are allocated only after the last of them. The result owns its samples, so the
// library can work on it without the GIL while Python goes on using the array.
lumasift::RgbImage image_from_array(const py::array& rgb, std::optional<int32_t> bit_depth) {
  // The number of dimensions is tested first because shape(2) throws pybind11's own index error on
  // an array with fewer than three.
  if (rgb.ndim() != 3 || rgb.shape(2) != 3)
    throw lumasift::Error(lumasift::ErrorCode::bad_arguments, "rgb must be an array of shape (height, width, 3)");
  // This compares dtype objects by identity, not by equality. NumPy's native uint8 and uint16 are
  // single shared objects and pass; a byte-swapped uint16 is another object and is refused, which
  // lets copy_channels read plain uint16_t values.
  const bool bytes = rgb.dtype().is(py::dtype::of<uint8_t>());
  if (!bytes && !rgb.dtype().is(py::dtype::of<uint16_t>()))
    throw lumasift::Error(lumasift::ErrorCode::bad_arguments, "rgb must be of dtype uint8 or uint16");
  if (rgb.shape(0) < 1 || rgb.shape(1) < 1) throw lumasift::Error(lumasift::ErrorCode::bad_arguments, "Image is empty");
  // Planes count rows and columns in int32_t, so a larger extent must stop here, before the casts
  // below would cut it down.
  if (rgb.shape(0) > INT32_MAX || rgb.shape(1) > INT32_MAX)
    throw lumasift::Error(lumasift::ErrorCode::bad_arguments, "Image too large");
  lumasift::RgbImage image;
  // A depth given by the caller wins over the dtype's. A 12-bit image held in uint16 therefore
  // needs bit_depth=12, as it would otherwise count as 16 bits deep.
  image.bit_depth = bit_depth.value_or(bytes ? 8 : 16);
  const auto rows = static_cast<int32_t>(rgb.shape(0));
  const auto cols = static_cast<int32_t>(rgb.shape(1));
  // The planes start without defined contents, which holds only because copy_channels then writes
  // each sample of all three.
  image.r = Plane::uninitialized(rows, cols);
  image.g = Plane::uninitialized(rows, cols);
  image.b = Plane::uninitialized(rows, cols);
  if (bytes) {
    copy_channels<uint8_t>(rgb, image);
  } else {
    copy_channels<uint16_t>(rgb, image);
  }
  return image;
}

// forward, choose and parse_log_line all build their record through here, so a key added or
// renamed changes what all three return to Python.
py::dict record_dict(const lumasift::LogRecord& r) {
  py::dict d;
  d["transform"] = r.transform;
  d["rdls_mode"] = r.rdls_mode;
  d["iterations"] = r.iterations;
  d["extra_bits"] = py::make_tuple(r.extra_bits[0], r.extra_bits[1], r.extra_bits[2]);
  d["packed_extra_bits"] = r.packed_extra_bits();
  d["filters"] = r.filters;
  d["log_line"] = lumasift::format_log_line(r);
  // Both arms are turned into py::object because the conditional operator needs one common type,
  // and a dict and None have none.
  d["packing"] = r.packing ? py::object(lumasift::python::tables_dict(*r.packing)) : py::object(py::none());
  // The maxval is kept with the checksums, so a record without checksums gives None here.
  d["maxval"] = r.checksums ? py::object(py::int_(r.checksums->input_maxval)) : py::object(py::none());
  return d;
}

// A forward run as the package's ForwardResult takes it.
py::dict result_dict(lumasift::ForwardResult& result, const std::string& input_path) {
  // The path has to be in the record before record_dict formats the log line from it. This is also
  // why `result` is taken by non-const reference.
  result.record.input_path = input_path;
  const std::array<lumasift::WrittenComponent, 3> written = lumasift::written_components(result);

  py::dict d = record_dict(result.record);
  py::list components;
  py::list written_arrays;
  py::list maxvals;
  for (int c = 0; c < 3; ++c) {
    // The transform's components go out as int32, while the written form goes out as uint16 with a
    // maxval for each component. inverse() takes that second form back, together with the log
    // line.
    components.append(array_from_plane<int32_t>(result.components[c]));
    written_arrays.append(array_from_plane<uint16_t>(written[c].samples));
    maxvals.append(written[c].maxval);
  }
  d["components"] = py::tuple(components);
  d["written"] = py::tuple(written_arrays);
  d["maxvals"] = py::tuple(maxvals);
  // NaN means that the run has no figure. It becomes None, which Python can test for directly,
  // whereas a NaN does not even compare equal to itself.
  d["bits"] = std::isnan(result.bits) ? py::object(py::none()) : py::object(py::float_(result.bits));
  d["packing_bits"] = result.packing_bits;
  return d;
}

// All work on Python objects happens before and after run_observed, with the GIL held; the lambda
// in between touches C++ values only. Keep it so when adding arguments: convert them above the
// call and build results below it.
py::dict forward(const py::array& rgb, int32_t transform, int32_t rdls_mode, int32_t iterations,
                 std::optional<int32_t> bit_depth, const std::string& engine, const std::string& input_path,
                 py::object progress, int32_t compressor_jobs, int32_t compressor_timeout,
                 const std::string& compressor, int32_t threads, const std::string& packing,
                 std::optional<int32_t> maxval) {
  // The name is checked before the image is copied, so that the conditional further down can take
  // anything other than "fast" to be "reference".
  if (engine != "fast" && engine != "reference")
    throw lumasift::Error(lumasift::ErrorCode::bad_arguments, "engine must be \"fast\" or \"reference\"");
  lumasift::RgbImage image = image_from_array(rgb, bit_depth);
  // An omitted maxval is handed to the library as 0.
  image.maxval = maxval.value_or(0);
  lumasift::RunPlan plan(transform, rdls_mode, iterations);
  plan.set_packing(lumasift::parse_packing(packing));
  plan.set_engine(engine == "fast" ? lumasift::Engine::fast : lumasift::Engine::reference);
  plan.set_compressor(compressor_settings(compressor, compressor_jobs, compressor_timeout));
  // The lambda captures by reference, which holds because run_observed returns only after the
  // library call has ended. The image is moved into the library, so nothing below may read it;
  // result_dict works from the result alone.
  lumasift::ForwardResult result = run_observed(threads, std::move(progress), [&](lumasift::RunContext& context) {
    return lumasift::forward(std::move(image), plan, context);
  });
  return result_dict(result, input_path);
}

// report: the text of the run report whose checksums prove the result, or None.
py::array inverse(const py::sequence& written, const std::string& log_line, const std::vector<int32_t>& maxvals,
                  const std::optional<py::bytes>& report, int32_t threads) {
  // Both counts are checked up front, as the loop below indexes the sequence and the vector from 0
  // to 2 without looking again.
  if (py::len(written) != 3 || maxvals.size() != 3)
    throw lumasift::Error(lumasift::ErrorCode::bad_arguments, "three components are needed");
  // The transform and filters to undo come from the log line alone, so it must be the line of the
  // run that produced these components.
  const lumasift::LogRecord record = lumasift::parse_log_line(log_line);
  std::optional<lumasift::RunChecksums> sums;
  // The string_view looks straight into the bytes object, which the argument keeps alive for the
  // length of the call.
  if (report) sums = lumasift::report_checksums(std::string_view(*report));
  std::array<lumasift::WrittenComponent, 3> components;
  for (int c = 0; c < 3; ++c) {
    // ensure() lets an item be anything NumPy can turn into an array, such as nested lists, and
    // not just an array.
    components[c].samples = plane_from_array(py::array::ensure(written[c]));
    components[c].maxval = maxvals[c];
  }
  // With None for progress no lines are delivered, but the observer is still there to notice
  // Ctrl-C.
  const lumasift::RgbImage image = run_observed(threads, py::none(), [&](lumasift::RunContext& context) {
    // Only one arm of the conditional runs, so the components are moved once. The arm with sums
    // hands the report's checksums to the library along with the record.
    return sums ? lumasift::inverse(std::move(components), record, *sums, context)
                : lumasift::inverse(std::move(components), record, context);
  });
  return array_from_image(image);
}

// Prices a single component without a forward run. The array is copied into a Plane first, so the
// estimate itself needs no Python object and can run without the GIL.
double estimate_bits(const py::array& component, int32_t rdls_mode, int32_t levels, int32_t extra_bits,
                     const std::string& compressor, int32_t threads) {
  const Plane plane = plane_from_array(component);
  // The Python signature has no arguments for jobs or timeout, so the automatic job count and a
  // timeout of 0 are fixed here.
  const lumasift::CompressorSettings settings = compressor_settings(compressor, lumasift::kAutomaticCompressorJobs, 0);
  return run_observed(threads, py::none(), [&](lumasift::RunContext& context) {
    return lumasift::estimate_bits(plane, rdls_mode, levels, extra_bits, settings, context);
  });
}

// The built-in codecs: samples of shape (height, width) or (height, width,
// 3), any integer dtype and strides, each from 0 to maxval.
py::bytes compress(const py::array& samples, const std::string& codec, int64_t maxval, const std::string& color,
                   const std::string& interleave, int32_t threads) {
  const lumasift::codecs::Codec c = lumasift::codecs::parse_codec(codec);
  const lumasift::codecs::EncodeOptions options{lumasift::codecs::parse_jpegls_color(color),
                                                lumasift::codecs::parse_jpegls_interleave(interleave)};
  // The order matters again: shape(2) may be asked only once the array is known to have three
  // dimensions.
  const bool rgb = samples.ndim() == 3 && samples.shape(2) == 3;
  if (samples.ndim() != 2 && !rgb) {
    std::string shape;
    // The shape is written the way Python prints a tuple. Shape (4, 5, 2) gives "4, 5, 2" and a
    // closing bracket, shape (12,) gives "12" and ",)", and an array without dimensions gives
    // "()".
    for (py::ssize_t d = 0; d < samples.ndim(); ++d) shape += (d == 0 ? "" : ", ") + std::to_string(samples.shape(d));
    throw lumasift::Error(lumasift::ErrorCode::bad_arguments,
                          "samples must be an array of shape (height, width) or (height, width, 3), not (" + shape +
                              (samples.ndim() == 1 ? ",)" : ")"));
  }
  // This has to come before the conversion to int64 below, which casts by force and would silently
  // cut 0.7 down to 0. Booleans have kind 'b' and are refused too.
  const char kind = samples.dtype().kind();
  if (kind != 'i' && kind != 'u') {
    throw lumasift::Error(lumasift::ErrorCode::bad_arguments,
                          "samples must hold integers, not " + py::str(samples.dtype()).cast<std::string>());
  }
  // maxval arrives as int64_t so that an outsized number reaches this message intact; past this
  // test it fits the int32_t it is cast to.
  if (maxval < 1 || maxval > 65535)
    throw lumasift::Error(lumasift::ErrorCode::bad_arguments,
                          "maxval must be from 1 to 65535, not " + std::to_string(maxval));
  if (samples.shape(0) > INT32_MAX || samples.shape(1) > INT32_MAX)
    throw lumasift::Error(lumasift::ErrorCode::bad_arguments, "Image too large");
  // The conversion gives a contiguous block in row order, so one pointer can walk it whatever the
  // strides of the input. Any integer dtype fits except uint64 values from 2^63 up, which wrap to
  // negative numbers and are refused by the loop: 2^64 - 1 arrives as -1.
  const auto values = py::array_t<int64_t, py::array::c_style | py::array::forcecast>::ensure(samples);
  // The codec image takes its width first, so shape(1) comes before shape(0), the reverse of
  // NumPy's order.
  lumasift::codecs::Image image{static_cast<int32_t>(samples.shape(1)),
                                static_cast<int32_t>(samples.shape(0)),
                                rgb ? 3 : 1,
                                static_cast<int32_t>(maxval),
                                {}};
  image.samples.reserve(static_cast<size_t>(values.size()));
  const int64_t* v = values.data();
  for (py::ssize_t k = 0; k < values.size(); ++k) {
    // Above maxval is the codec layer's to report; here only what uint16 cannot hold.
    if (v[k] < 0 || v[k] > 65535) {
      throw lumasift::Error(
          lumasift::ErrorCode::bad_arguments,
          "samples must be from 0 to maxval (" + std::to_string(maxval) + "), not " + std::to_string(v[k]));
    }
    // The range test above makes this cast exact. For three channels the samples stay interleaved,
    // r, g, b of one pixel after another.
    image.samples.push_back(static_cast<uint16_t>(v[k]));
  }
  const std::vector<uint8_t> data = run_observed(threads, py::none(), [&](lumasift::RunContext& context) {
    return lumasift::codecs::encode(c, image, options, context);
  });
  // The length is passed explicitly because coded data may contain zero bytes, which would
  // otherwise end the string early.
  return py::bytes(reinterpret_cast<const char*>(data.data()), data.size());
}

// The counterpart of compress(): the samples come back as uint16 whatever integer dtype went in,
// with the maxval beside them.
py::tuple decompress(const py::bytes& data, const std::string& codec, int32_t threads) {
  const lumasift::codecs::Codec c = lumasift::codecs::parse_codec(codec);
  // A view, not a copy. It stays valid while the GIL is released because `data` holds a reference
  // to the bytes object and Python never changes one in place.
  const std::string_view bytes = data;
  const lumasift::codecs::Image image = run_observed(threads, py::none(), [&](lumasift::RunContext& context) {
    return lumasift::codecs::decode(c, {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, context);
  });
  // Three components give shape (height, width, 3) and a single one (height, width), the two
  // shapes compress() accepts.
  std::vector<py::ssize_t> shape = {image.height, image.width};
  if (image.components == 3) shape.push_back(3);
  py::array_t<uint16_t> out(shape);
  // A fresh array_t is contiguous and in row order, so the samples can be copied across in one
  // run.
  std::copy(image.samples.begin(), image.samples.end(), out.mutable_data());
  return py::make_tuple(out, image.maxval);
}

// Choosing the candidate a measure prices lowest (lumasift/choose.h):
// the chosen run as forward() gives it, the table, and the chosen row.
py::tuple choose(const py::array& rgb, std::optional<int32_t> bit_depth, const std::vector<int32_t>& transforms,
                 const std::vector<std::pair<int32_t, int32_t>>& settings, const std::string& measure,
                 const std::string& engine, const std::string& input_path, py::object progress, int32_t compressor_jobs,
                 int32_t compressor_timeout, int32_t max_parallel, int32_t threads, const std::string& packing,
                 std::optional<int32_t> maxval) {
  lumasift::ChooseSettings cs;
  cs.transforms = transforms;
  // Whatever settings the default object holds must go, or they would be tried beside the caller's
  // pairs.
  cs.settings.clear();
  for (const auto& [mode, iterations] : settings) cs.settings.push_back({mode, iterations});
  cs.measure = lumasift::parse_measure(measure);
  cs.engine = engine == "reference" ? lumasift::Engine::reference : lumasift::Engine::fast;
  cs.compressor = compressor_settings("", compressor_jobs, compressor_timeout);
  cs.max_parallel = max_parallel;
  cs.packing = lumasift::parse_packing(packing);
  // Checked before the image is copied, so that bad settings are reported without that cost.
  lumasift::check_choose_settings(cs);
  lumasift::RgbImage image = image_from_array(rgb, bit_depth);
  image.maxval = maxval.value_or(0);
  lumasift::ChooseResult chosen = run_observed(threads, std::move(progress), [&](lumasift::RunContext& context) {
    // The image is passed without a move, unlike in forward(), because its size is still needed
    // for the table below.
    return lumasift::choose(image, cs, context);
  });
  // The first factor is widened before the multiplication: 50000 by 50000 is 2500000000, more than
  // an int32_t can hold.
  const int64_t pixels = int64_t{image.r.rows()} * image.r.cols();
  py::list table;
  for (const lumasift::Candidate& c : chosen.candidates) {
    py::dict row;
    row["transform"] = c.transform;
    row["rdls_mode"] = c.rdls_mode;
    row["iterations"] = c.iterations;
    row["packed"] = c.packed;
    // A skipped candidate keeps its row, with the reason here and None for both figures; a priced
    // one has None here. Keeping skipped rows leaves the table in step with the library's
    // candidate list, which chosen_index refers to.
    row["skipped"] = c.skipped ? py::object(py::str(c.reason)) : py::object(py::none());
    row["bits"] = c.skipped ? py::object(py::none()) : py::object(py::float_(c.bits));
    row["bpp"] = c.skipped ? py::object(py::none()) : py::object(py::float_(c.bpp));
    row["line"] = lumasift::candidate_line(c, cs.measure, pixels);
    table.append(row);
  }
  return py::make_tuple(result_dict(chosen.chosen, input_path), table, chosen.chosen_index);
}

// The transform table and the RDLS_MODEs as tuples of dicts.
py::tuple transform_table() {
  py::list rows;
  // The qualified name matters: without it the call would find this function, not the library's
  // table.
  for (const lumasift::TransformEntry& t : lumasift::transform_table()) {
    py::dict row;
    row["number"] = t.number;
    row["name"] = std::string(t.name);
    row["components"] =
        py::make_tuple(std::string(t.components[0]), std::string(t.components[1]), std::string(t.components[2]));
    row["expansion"] = py::make_tuple(t.expansion[0], t.expansion[1], t.expansion[2]);
    row["rdls_expansion"] = py::make_tuple(t.rdls_expansion[0], t.rdls_expansion[1], t.rdls_expansion[2]);
    rows.append(row);
  }
  // The list becomes a tuple because the result is published as a module constant; the rows
  // themselves remain ordinary dicts.
  return py::tuple(rows);
}

// Modes with an estimate are described by their measure and subset. A mode without one gets None
// for both, so Python code can tell the plain transform apart without knowing its number.
py::tuple rdls_mode_table() {
  py::list rows;
  for (const lumasift::RdlsModeEntry& mode : lumasift::rdls_mode_table()) {
    py::dict row;
    row["number"] = mode.number;
    if (mode.estimate) {
      row["measure"] = std::string(lumasift::measure_name(mode.estimate->measure));
      row["subset"] = std::string(lumasift::subset_name(mode.estimate->subset));
      // The two texts are joined with nothing between them, so any space or punctuation has to
      // come from the texts.
      row["description"] = std::string(lumasift::measure_text(mode.estimate->measure)) +
                           std::string(lumasift::subset_text(mode.estimate->subset));
    } else {
      row["measure"] = py::none();
      row["subset"] = py::none();
      row["description"] = "no RDLS: the plain lifting transform";
    }
    rows.append(row);
  }
  return py::tuple(rows);
}

// The log line of a run from its fields (the record dict's names).
std::string format_log_line(const std::string& input_path, int32_t transform, int32_t rdls_mode, int32_t iterations,
                            const std::array<int32_t, 3>& extra_bits,
                            const std::array<std::array<int32_t, 3>, 3>& filters) {
  // Only the six fields below are set; everything else in the line comes from LogRecord's
  // defaults.
  lumasift::LogRecord r;
  r.input_path = input_path;
  r.transform = transform;
  r.rdls_mode = rdls_mode;
  r.iterations = iterations;
  r.extra_bits = extra_bits;
  r.filters = filters;
  return lumasift::format_log_line(r);
}

// lumasift.Error, a ValueError whose `code` names its lumasift::ErrorCode
// ("bad_input", "too_wide", ...; ERROR_CODES lists them). The class's own
// code, "bad_arguments", is that of the package's checks of its arguments.
void add_error(py::module_& m) {
  // The exception object is static because the translator below is registered as a plain function
  // pointer: its lambda cannot capture anything, but can still name a static.
  static py::exception<lumasift::Error> error(m, "Error", PyExc_ValueError);
  error.attr("code") = std::string(lumasift::error_code_name(lumasift::ErrorCode::bad_arguments));
  py::tuple names(lumasift::kErrorCodeNames.size());
  for (size_t k = 0; k < lumasift::kErrorCodeNames.size(); ++k) names[k] = std::string(lumasift::kErrorCodeNames[k]);
  m.attr("ERROR_CODES") = names;
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      // An exception of another type is not caught here and leaves the lambda, which is how
      // pybind11 passes it on to the next translator.
      if (p) std::rethrow_exception(p);
    } catch (const lumasift::Error& e) {
      // The instance is made by hand rather than by setting the error from a message, since `code`
      // has to be put on this one object. It then hides the class's own `code` for this error
      // only.
      py::object raised = py::reinterpret_borrow<py::object>(error.ptr())(py::str(e.what()));
      raised.attr("code") = std::string(lumasift::error_code_name(e.code()));
      PyErr_SetObject(error.ptr(), raised.ptr());
    }
  });
}

}  // namespace

PYBIND11_MODULE(_lumasift, m) {
  m.doc() = "lumasift's library: reversible colour transforms with RDLS filter search";
  add_error(m);
  m.attr("__version__") = std::string(lumasift::kVersion);
  // Arguments without a default here must be supplied by the package on each call, None included
  // where an optional is meant.
  m.def("forward", &forward, py::arg("rgb"), py::arg("transform"), py::arg("rdls_mode"), py::arg("iterations"),
        py::arg("bit_depth"), py::arg("engine"), py::arg("input_path"), py::arg("progress"), py::arg("compressor_jobs"),
        py::arg("compressor_timeout"), py::arg("compressor"), py::arg("threads") = 0, py::arg("packing") = "off",
        py::arg("maxval") = py::none());
  m.def("inverse", &inverse, py::arg("written"), py::arg("log_line"), py::arg("maxvals"), py::arg("report"),
        py::arg("threads") = 0);
  m.def("estimate_bits", &estimate_bits, py::arg("component"), py::arg("rdls_mode"), py::arg("levels"),
        py::arg("extra_bits"), py::arg("compressor"), py::arg("threads") = 0);
  // The dict has the same keys as the record part of forward()'s result, as both go through
  // record_dict.
  m.def("parse_log_line", [](const std::string& line) { return record_dict(lumasift::parse_log_line(line)); });
  m.def("transform_name", &lumasift::transform_name);
  m.def("format_log_line", &format_log_line, py::arg("input_path"), py::arg("transform"), py::arg("rdls_mode"),
        py::arg("iterations"), py::arg("extra_bits"), py::arg("filters"));
  // Both tables are built once, at import, and then shared by all users of the module.
  m.attr("TRANSFORM_TABLE") = transform_table();
  m.attr("RDLS_MODES") = rdls_mode_table();
  m.def("compress", &compress, py::arg("samples"), py::arg("codec"), py::arg("maxval"), py::arg("color"),
        py::arg("interleave"), py::arg("threads") = 0);
  m.def("decompress", &decompress, py::arg("data"), py::arg("codec"), py::arg("threads") = 0);
  // The built-in codecs' names, in the library's order.
  py::list codec_names;
  for (const lumasift::codecs::Codec c : lumasift::codecs::kCodecs) {
    codec_names.append(std::string(lumasift::codecs::codec_name(c)));
  }
  m.attr("CODECS") = py::tuple(codec_names);
  m.def("codec_available", [](const std::string& codec) {
    return lumasift::codecs::codec_available(lumasift::codecs::parse_codec(codec));
  });
  // The limits are published so that Python code can check against the library's own values and
  // not repeat the numbers.
  m.attr("MAX_COMPRESSOR_JOBS") = lumasift::kMaxCompressorJobs;
  m.attr("MAX_COMPRESSOR_TIMEOUT") = lumasift::kMaxCompressorTimeout;
  m.attr("MAX_THREADS") = lumasift::kMaxThreads;
  m.def("available_threads", &lumasift::available_threads);
  // The packing default differs from forward()'s on purpose of the signature: "auto" here, "off"
  // there.
  m.def("choose", &choose, py::arg("rgb"), py::arg("bit_depth"), py::arg("transforms"), py::arg("settings"),
        py::arg("measure"), py::arg("engine"), py::arg("input_path"), py::arg("progress"), py::arg("compressor_jobs"),
        py::arg("compressor_timeout"), py::arg("max_parallel"), py::arg("threads") = 0, py::arg("packing") = "auto",
        py::arg("maxval") = py::none());
  // Returns None; the result is whether it raises, either while parsing the name or in the check
  // that follows.
  m.def("check_measure", [](const std::string& measure) { lumasift::check_measure(lumasift::parse_measure(measure)); });
  m.def("written_depths", [](const std::string& log_line, int32_t bit_depth) {
    return lumasift::written_depths(lumasift::parse_log_line(log_line), bit_depth);
  });
  lumasift::python::add_files(m);
  lumasift::python::add_packing(m);
}
