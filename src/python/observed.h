// A call of the library from Python: its run context, whose observer hands
// progress lines to a Python callable and turns a pending Python error (an
// exception in the callable, or Ctrl-C) into a cancelled run, and the call
// itself run without the GIL, the error raised again once it has stopped.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string_view>

#include "lumasift/context.h"
#include "lumasift/error.h"
#include "lumasift/observer.h"

namespace lumasift::python {

namespace py = pybind11;

class PythonObserver final : public Observer {
 public:
  explicit PythonObserver(py::object progress) : progress_(std::move(progress)) {}

  void progress(std::string_view line) override;
  bool wants_progress() override { return !progress_.is_none(); }
  bool cancelled() override;
  // Raises the kept Python error, if any (with the GIL held).
  void raise_kept();

 private:
  void keep_error();

  py::object progress_;
  bool failed_ = false;
  PyObject* type_ = nullptr;
  PyObject* value_ = nullptr;
  PyObject* traceback_ = nullptr;
};

// Runs fn(context) without the GIL, in a context of `threads` threads (0:
// as many as the machine allows) whose observer forwards to `progress` (a
// callable or None); a cancelled run raises what cancelled it.
template <typename Fn>
auto run_observed(int32_t threads, py::object progress, Fn&& fn) {
  PythonObserver observer(std::move(progress));
  RunContext context(threads, &observer);
  try {
    py::gil_scoped_release released;
    return fn(context);
  } catch (const Cancelled&) {
    observer.raise_kept();
    throw;
  }
}

}  // namespace lumasift::python
