// NumPy arrays to and from the library's planes and images, for the Python
// module's functions.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>

#include "lumasift/image.h"
#include "lumasift/plane.h"

namespace lumasift::python {

namespace py = pybind11;

// A 2-D array of integers as a plane; fails on another shape, on no
// integers and on samples beyond 32 bits.
[[nodiscard]] Plane plane_from_array(const py::array& a);

template <typename T>
[[nodiscard]] py::array_t<T> array_from_plane(const Plane& p) {
  py::array_t<T> a({static_cast<py::ssize_t>(p.rows()), static_cast<py::ssize_t>(p.cols())});
  T* out = a.mutable_data();
  const int32_t* in = p.data();
  for (size_t k = 0; k < p.size(); ++k) out[k] = static_cast<T>(in[k]);
  return a;
}

// An H x W x 3 array of the image: uint8 up to 8 bits per sample, else uint16.
[[nodiscard]] py::array array_from_image(const RgbImage& image);

}  // namespace lumasift::python
