// The Python module's files, read and written as the tools read and write
// them (lumasift/pnm.h, files/output_files.h).
#pragma once

#include <pybind11/pybind11.h>

namespace lumasift::python {

// Adds read_pnm, write_pnm, sample_bits and write_run to the module.
void add_files(pybind11::module_& m);

}  // namespace lumasift::python
