// What the module's parts share: how failures reach Python, arrays as the
// core sees them, and the file job's options.
#ifndef QOVA_PYTHON_BINDING_H
#define QOVA_PYTHON_BINDING_H

#include "arrays.h"
#include "files/job.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace qova::python {

// What an image's file said besides its pixels, held beside them (qova.Image).
struct ImageInfo {
    codecs::RasterInfo raster;  // size, channels and depth of the pixels read; the metadata
    int orientation = 1;        // the EXIF orientation the file gave
    bool turned = false;        // whether the pixels were turned upright by it
};

// A file, codec or operator failure, as the tool words it: QovaError.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A failure raised in Python: a bad value as ValueError, the rest as QovaError.
[[noreturn]] void raise(const Status &status, const std::string &about = "");

// An array's samples as the core sees them. `writable` arrays are written into.
ArrayView view_of(const pybind11::array &a, bool writable);

// The band filter's table if a step of `chain` needs it, else null.
std::shared_ptr<const ChromaTable> table_for(const Chain &chain);

files::JobOptions job_options(std::optional<int> quality, bool lossless, bool strip, unsigned threads);

// Images read into arrays and written from them.
void bind_images(pybind11::module_ &m);
// What operations do to images, counted and drawn.
void bind_plots(pybind11::module_ &m);

}  // namespace qova::python

#endif
