// qova._qova's plots: what a chain does to images, counted (the numbers
// behind the picture) and drawn, the images given as files or as arrays.
#include "binding.h"

#include "codecs/formats.h"
#include "files/input_file.h"
#include "pipeline/held_image.h"
#include "plot/figure.h"
#include "plot/statistics.h"
#include "qova_wavelength.hpp"

#include <pybind11/stl.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace py = pybind11;

namespace qova::python {

namespace {

// One image to count: a file, or an array with what its file said.
struct Counted {
    // count reads `path` when it is set and `pixels` otherwise.
    std::optional<std::string> path;
    std::optional<py::array> pixels;
    // For arrays, only its raster part is used; without it a default RasterInfo describes the
    // pixels.
    std::optional<ImageInfo> info;
    std::string name;  // in titles and messages
};

// Adds what `chain` does to `image` to `stats`, one per step. Needs the GIL
// for the array, releases it for the counting.
Status count(const Counted &image, const Chain &chain, const std::shared_ptr<const ChromaTable> &table,
             unsigned threads, std::vector<plot::Statistics> &stats, std::vector<std::string> &warnings) {
    // A file is opened, read and counted entirely without the GIL, under default ReadLimits.
    if (image.path) {
        const py::gil_scoped_release unlocked;
        Result<files::FilePointer> file = files::open_input(*image.path);
        if (!file.ok()) return file.status();
        codecs::ReadLimits limits;
        Result<std::unique_ptr<codecs::RasterReader>> reader = codecs::open_reader(file.value().get(), limits);
        if (!reader.ok()) return reader.status();
        // gather adds into `stats`, so counts build up across all the images in one call.
        return plot::gather(*reader.value(), chain, table, false, threads, &stats, &warnings);
    }
    // The view is taken under the GIL; the numpy array stays alive through the py::array held in
    // Counted.
    const ArrayView view = view_of(*image.pixels, false);
    // A 4-D array is refused even when N is 1.
    if (view.images != 1 || image.pixels->ndim() == 4) throw py::value_error("counts one image, (H, W) or (H, W, C)");
    if (view.empty()) throw py::value_error("an image needs at least one pixel");
    // The whole image is wrapped as a single band of all its rows, read in place from numpy's
    // memory.
    pipeline::HeldSource source(view.band(0, 0, static_cast<int32_t>(view.height)),
                                image.info ? image.info->raster : codecs::RasterInfo());
    const py::gil_scoped_release unlocked;
    Result<std::unique_ptr<codecs::RasterReader>> reader = source.open();
    if (!reader.ok()) return reader.status();
    return plot::gather(*reader.value(), chain, table, false, threads, &stats, &warnings);
}

template <class Counts>
py::array_t<uint64_t> array_of(const Counts &counts) {
    // Built from a size and a pointer with no base object, so pybind11 copies the counts into a
    // new numpy array.
    return py::array_t<uint64_t>(static_cast<py::ssize_t>(counts.size()), counts.data());
}

// The counts of one step, under the names the package documents.
py::dict counts_of(const Operation &op, const plot::Statistics &s) {
    py::dict d;
    d["pixels"] = s.pixels;
    if (op.kind == OperatorKind::Saturation) {
        d["saturation_before"] = array_of(s.saturation_before);
        d["saturation_after"] = array_of(s.saturation_after);
        d["clamped"] = s.clamped;
    } else if (op.kind == OperatorKind::Hue) {
        d["hue_before"] = array_of(s.hue_before);
        d["hue_after"] = array_of(s.hue_after);
        d["grey"] = s.grey;
    } else {
        py::array_t<int32_t> nm(plot::kWavelengths);
        py::array_t<double> weight(plot::kWavelengths);
        for (int k = 0; k < plot::kWavelengths; ++k) {
            // Index k stands for wavelength kFirstDominantWavelength + k, and its weight is the
            // operation's weight at that wavelength.
            nm.mutable_at(k) = kFirstDominantWavelength + k;
            weight.mutable_at(k) = op.weight(kFirstDominantWavelength + k);
        }
        d["wavelength"] = nm;
        d["weight"] = weight;
        d["wavelength_pixels"] = array_of(s.wavelengths);
        // The flat cell counts are reshaped to kCellsY rows of kCellsX cells.
        d["density"] = array_of(s.density).reshape({plot::kCellsY, plot::kCellsX});
        d["black"] = s.black;
        d["off_map"] = s.off_map;
    }
    return d;
}

// One Statistics per step, shared by every image, so the results are totals. The first failing
// image raises with its name as prefix, discarding the counts so far. Warnings and names are kept
// in image order.
std::vector<plot::Statistics> gathered(const Chain &chain, const std::vector<Counted> &images, unsigned threads,
                                       std::vector<std::string> &warnings, std::vector<std::string> &names) {
    // draw reads stats.front(), so the chain must not be empty.
    if (chain.empty()) throw py::value_error("a chain needs at least one operation");
    const std::shared_ptr<const ChromaTable> table = table_for(chain);
    std::vector<plot::Statistics> stats(chain.size());
    for (const Counted &image : images) {
        const std::string &name = image.name;
        std::vector<std::string> found;
        const Status status = count(image, chain, table, threads, stats, found);
        if (!status.ok()) raise(status, name);
        for (const std::string &w : found) warnings.push_back(std::string(name).append(": ").append(w));
        names.push_back(name);
    }
    return stats;
}

// Each step's counts over `images`: (list of dicts, warnings).
py::tuple statistics(const Chain &chain, const std::vector<Counted> &images, unsigned threads) {
    std::vector<std::string> warnings, names;
    const std::vector<plot::Statistics> stats = gathered(chain, images, threads, warnings, names);
    py::list steps;
    for (std::size_t k = 0; k < chain.size(); ++k) steps.append(counts_of(chain[k], stats[k]));
    return py::make_tuple(steps, warnings);
}

// The picture of `chain` over `images` (none: over every colour), in
// `format`: (bytes, warnings).
py::tuple draw(const Chain &chain, const std::vector<Counted> &images, const std::string &format, unsigned threads) {
    // The format is chosen by the extension of a made-up file name, "plot." + format.
    const std::optional<plot::PlotFormat> kind = plot::plot_format_for("plot." + format);
    if (!kind) throw py::value_error("format needs svg, pdf or png, not '" + format + "'");
    std::vector<std::string> warnings, names;
    const std::vector<plot::Statistics> stats = gathered(chain, images, threads, warnings, names);
    // With no images, names is empty, so the first name is passed as "".
    const std::string subject = plot::subject(names.size(), names.empty() ? "" : names.front(), stats.front());
    std::string picture;
    Status drawn;
    {
        const py::gil_scoped_release unlocked;
        char *data = nullptr;
        std::size_t size = 0;
        // open_memstream grows a heap buffer. fclose flushes it and sets the final data and size,
        // so the picture is copied only after fclose.
        std::FILE *out = open_memstream(&data, &size);
        if (!out) {
            drawn = Status::output("out of memory");
        } else {
            // With no images, null statistics are passed, and the figure is drawn without counts.
            drawn = plot::draw_figure(chain, table_for(chain), images.empty() ? nullptr : &stats, subject, *kind, out);
            if (std::fclose(out) != 0 && drawn.ok()) drawn = Status::output("out of memory");
            if (drawn.ok()) picture.assign(data, size);
        }
        // Freed on every path; free(nullptr) is a no-op when the stream never opened.
        std::free(data);  // NOLINT(cppcoreguidelines-no-malloc): open_memstream's buffer
    }
    if (!drawn.ok()) raise(drawn, "the plot");
    return py::make_tuple(py::bytes(picture), warnings);
}

}  // namespace

void bind_plots(py::module_ &m) {
    // Every argument must be passed, even when None, since the pybind signature gives no defaults.
    py::class_<Counted>(m, "Counted")
        .def(py::init([](std::optional<std::string> path, std::optional<py::array> pixels,
                         std::optional<ImageInfo> info, std::string name) {
                 return Counted{std::move(path), std::move(pixels), std::move(info), std::move(name)};
             }),
             py::arg("path"), py::arg("pixels"), py::arg("info"), py::arg("name"));
    m.def("statistics", &statistics, py::arg("steps"), py::arg("images"), py::arg("threads"));
    m.def("plot", &draw, py::arg("steps"), py::arg("images"), py::arg("format"), py::arg("threads"));
}

}  // namespace qova::python
