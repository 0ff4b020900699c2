// The Python module's level packing (lumasift/packing.h): the tables as a
// dict of the package's PackingTables, and pack_levels / unpack_levels over
// arrays.
#pragma once

#include <pybind11/pybind11.h>

#include "lumasift/packing.h"

namespace lumasift::python {

namespace py = pybind11;

// {"bit_depth", "packed_depth", "levels" (three uint16 arrays), "bits"}.
[[nodiscard]] py::dict tables_dict(const LevelTables& tables);

// Adds pack_levels and unpack_levels to the module.
void add_packing(py::module_& m);

}  // namespace lumasift::python
