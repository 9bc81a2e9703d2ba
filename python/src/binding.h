// What the module's parts share: how failures reach Python, arrays as the
// core sees them, and the file job's options.
#ifndef QOVA_PYTHON_BINDING_H
#define QOVA_PYTHON_BINDING_H

#include "arrays.h"
#include "files/job.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace qova::python {

// A file, codec or operator failure, as the tool words it: QovaError.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A failure raised in Python: a bad value as ValueError, the rest as QovaError.
[[noreturn]] void raise(const Status &status, const std::string &about = "");

// An array's samples as the core sees them. `writable` arrays are written into.
ArrayView view_of(const pybind11::array &a, bool writable);

files::JobOptions job_options(std::optional<int> quality, bool lossless, bool strip, unsigned threads);

// Images read into arrays and written from them.
void bind_images(pybind11::module_ &m);

}  // namespace qova::python

#endif
