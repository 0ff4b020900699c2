// NumPy arrays to and from planes and images (arrays.h).
#include "arrays.h"

#include "lumasift/error.h"

namespace lumasift::python {

// Copies between NumPy arrays and the library's 32-bit planes. Incoming arrays are checked for
// shape, converted to 64-bit integers and narrowed sample by sample; outgoing images are
// interleaved into a new array whose sample type follows the bit depth.
Plane plane_from_array(const py::array& a) {
  if (a.ndim() != 2) throw Error(ErrorCode::bad_arguments, "a component must be a 2-D array");
  if (a.shape(0) < 1 || a.shape(1) < 1) throw Error(ErrorCode::bad_arguments, "Image is empty");
  const auto values = py::array_t<int64_t, py::array::forcecast>::ensure(a);
  if (!values) throw Error(ErrorCode::bad_arguments, "a component must hold integers");
  const auto view = values.unchecked<2>();
  // Starting uninitialised is fine because the loops fill every sample or throw before the plane
  // is returned.
  Plane p = Plane::uninitialized(static_cast<int32_t>(a.shape(0)), static_cast<int32_t>(a.shape(1)));
  for (py::ssize_t i = 0; i < view.shape(0); ++i) {
    int32_t* row = p.row(static_cast<int32_t>(i));
    for (py::ssize_t j = 0; j < view.shape(1); ++j) {
      const int64_t v = view(i, j);
      // Tested while still 64 bits wide, since the cast below would hide an overflow.
      if (v < INT32_MIN || v > INT32_MAX) throw Error(ErrorCode::bad_arguments, "a sample does not fit 32 bits");
      row[j] = static_cast<int32_t>(v);
    }
  }
  return p;
}

namespace {

template <typename T>
py::array interleaved(const RgbImage& image) {
  const auto rows = static_cast<py::ssize_t>(image.r.rows());
  const auto cols = static_cast<py::ssize_t>(image.r.cols());
  py::array_t<T> out({rows, cols, py::ssize_t{3}});
  T* dst = out.mutable_data();
  const int32_t* r = image.r.data();
  const int32_t* g = image.g.data();
  const int32_t* b = image.b.data();
  // One index runs through all three planes, so g and b must match r in size and layout.
  for (py::ssize_t k = 0; k < rows * cols; ++k, dst += 3) {
    dst[0] = static_cast<T>(r[k]);
    dst[1] = static_cast<T>(g[k]);
    dst[2] = static_cast<T>(b[k]);
  }
  return std::move(out);
}

}  // namespace

py::array array_from_image(const RgbImage& image) {
  return image.bit_depth <= 8 ? interleaved<uint8_t>(image) : interleaved<uint16_t>(image);
}

}  // namespace lumasift::python
