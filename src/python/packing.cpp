// The Python module's level packing (packing.h).
#include "packing.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "arrays.h"
#include "lumasift/error.h"
#include "observed.h"

namespace lumasift::python {

namespace {

// The image of an H x W x 3 array of integers, each of `bit_depth` bits (the package checks both).
RgbImage image_of(const py::array& rgb, int32_t bit_depth) {
  const auto values = py::array_t<int64_t, py::array::c_style | py::array::forcecast>::ensure(rgb);
  if (!values || values.ndim() != 3 || values.shape(2) != 3)
    throw Error(ErrorCode::bad_arguments, "rgb must be an array of shape (height, width, 3)");
  const auto rows = static_cast<int32_t>(values.shape(0));
  const auto cols = static_cast<int32_t>(values.shape(1));
  RgbImage image;
  image.bit_depth = bit_depth;
  Plane* planes[3] = {&image.r, &image.g, &image.b};
  for (Plane* p : planes) *p = Plane::uninitialized(rows, cols);
  const int64_t* v = values.data();
  for (size_t k = 0; k < static_cast<size_t>(rows) * static_cast<size_t>(cols); ++k) {
    for (int c = 0; c < 3; ++c) planes[c]->data()[k] = static_cast<int32_t>(v[3 * k + static_cast<size_t>(c)]);
  }
  return image;
}

LevelTables tables_from(int32_t bit_depth, const std::vector<std::vector<int64_t>>& levels) {
  if (levels.size() != 3) throw Error(ErrorCode::bad_arguments, "tables must hold the levels of three channels");
  LevelTables t;
  t.bit_depth = bit_depth;
  for (size_t c = 0; c < 3; ++c) {
    for (const int64_t v : levels[c]) {
      if (v < 0 || v > 65535) throw Error(ErrorCode::bad_arguments, "a level outside 0 to 65535");
      t.levels[c].push_back(static_cast<uint16_t>(v));
    }
  }
  (void)level_tables_bits(t);  // checks the tables
  return t;
}

}  // namespace

py::dict tables_dict(const LevelTables& tables) {
  py::dict d;
  d["bit_depth"] = tables.bit_depth;
  d["packed_depth"] = tables.packed_depth();
  py::list levels;
  for (const std::vector<uint16_t>& l : tables.levels) {
    py::array_t<uint16_t> a(static_cast<py::ssize_t>(l.size()));
    std::copy(l.begin(), l.end(), a.mutable_data());
    levels.append(a);
  }
  d["levels"] = py::tuple(levels);
  d["bits"] = level_tables_bits(tables);
  return d;
}

void add_packing(py::module_& m) {
  // (the packed H x W x 3 array, its tables) of an image of bit_depth bits.
  m.def("pack_levels", [](const py::array& rgb, int32_t bit_depth) {
    RgbImage image = image_of(rgb, bit_depth);
    const LevelTables tables = level_tables(image);
    pack_levels(image, tables);
    return py::make_tuple(array_from_image(image), tables_dict(tables));
  });
  // The image back from a packed array and the tables' depth and levels.
  m.def("unpack_levels", [](const py::array& packed, int32_t bit_depth,
                            const std::vector<std::vector<int64_t>>& levels) {
    const LevelTables tables = tables_from(bit_depth, levels);
    RgbImage image = image_of(packed, tables.packed_depth());
    unpack_levels(image, tables);
    return array_from_image(image);
  });
}

}  // namespace lumasift::python
