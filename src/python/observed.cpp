// The Python observer of a library call (observed.h).
#include "observed.h"

namespace lumasift::python {

void PythonObserver::progress(std::string_view line) {
  // Tested before the GIL is taken, so a run without a callable pays no lock for its lines.
  if (progress_.is_none()) return;
  py::gil_scoped_acquire gil;
  try {
    progress_(py::str(line.data(), line.size()));
  } catch (py::error_already_set& e) {
    e.restore();
    keep_error();
  }
}

bool PythonObserver::cancelled() {
  // Once an error is kept, no further signal check can overwrite it.
  if (failed_) return true;
  py::gil_scoped_acquire gil;
  if (PyErr_CheckSignals() != 0) keep_error();
  return failed_;
}

void PythonObserver::raise_kept() {
  if (!failed_) return;
  PyErr_Restore(type_, value_, traceback_);
  // PyErr_Restore has taken over the three references, so they must not be used again.
  type_ = value_ = traceback_ = nullptr;
  failed_ = false;
  throw py::error_already_set();
}

void PythonObserver::keep_error() {
  PyErr_Fetch(&type_, &value_, &traceback_);
  failed_ = type_ != nullptr;
}

}  // namespace lumasift::python
