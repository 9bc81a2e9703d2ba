// qova._qova's images: a file or encoded bytes read into a numpy array with
// what the file said (ImageInfo), and an array written with the tool's
// encoders, carrying an ImageInfo's metadata.
#include "binding.h"

#include "codecs/formats.h"
#include "colour/icc.h"
#include "files/image_file.h"
#include "pipeline/held_image.h"

#include <pybind11/stl.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace qova::python {

namespace {

// Empty vectors become None, so a missing block of metadata reads as None in Python rather than as
// empty bytes.
std::optional<py::bytes> bytes_or_none(const std::vector<uint8_t> &v) {
    if (v.empty()) return std::nullopt;
    return py::bytes(reinterpret_cast<const char *>(v.data()), v.size());
}

std::vector<uint8_t> byte_vector(const py::bytes &b) {
    const std::string s = b;
    return {s.begin(), s.end()};
}

// An ImageInfo as plain values, and back: pickling, so that an image crosses
// to Dask's workers and back with its metadata.
py::tuple state_of(const ImageInfo &i) {
    // The tuple is (1, raster fields, orientation, colour data, other metadata); from_state reads
    // the same positions, so both must change together.
    const codecs::RasterInfo &r = i.raster;
    const codecs::Metadata &m = r.metadata;
    py::list text;
    for (const codecs::TextChunk &t : m.text)
        text.append(py::make_tuple(t.keyword, py::bytes(t.text), t.international, t.compressed, t.language,
                                   t.translated_keyword));
    std::vector<py::bytes> xmp_extension;
    for (const std::string &e : m.xmp_extension) xmp_extension.emplace_back(e);
    // No NCLX colour becomes None, which from_state turns back into an empty optional.
    const py::object nclx =
        m.nclx ? py::object(py::make_tuple(m.nclx->primaries, m.nclx->transfer)) : py::object(py::none());
    return py::make_tuple(
        1,
        py::make_tuple(r.width, r.height, r.channels, r.bit_depth, r.coded_bits, static_cast<int>(r.format), r.quality,
                       r.chroma_sampling.h, r.chroma_sampling.v),
        py::make_tuple(i.orientation, i.turned),
        py::make_tuple(bytes_or_none(m.icc_profile), m.png_gamma, m.srgb_intent, m.png_chromaticities, nclx),
        py::make_tuple(bytes_or_none(m.exif), py::bytes(m.xmp), xmp_extension, bytes_or_none(m.iptc),
                       bytes_or_none(m.photoshop), m.comments, text,
                       py::make_tuple(static_cast<int>(m.resolution.unit), m.resolution.x, m.resolution.y)));
}

ImageInfo from_state(const py::tuple &s) {
    // The leading 1 tags the layout; a tuple of another length or tag is refused with ValueError
    // before any field is read.
    if (s.size() != 5 || s[0].cast<int>() != 1) throw py::value_error("not the state of a qova ImageInfo");
    ImageInfo i;
    codecs::RasterInfo &r = i.raster;
    const auto raster = s[1].cast<py::tuple>();
    r.width = raster[0].cast<int32_t>();
    r.height = raster[1].cast<int32_t>();
    r.channels = raster[2].cast<int>();
    r.bit_depth = raster[3].cast<int>();
    r.coded_bits = raster[4].cast<int>();
    const int format = raster[5].cast<int>();
    // The format is stored as its enum number; numbers beyond Avif, the last accepted, are refused
    // rather than cast.
    if (format < 0 || format > static_cast<int>(codecs::FileFormat::Avif)) throw py::value_error("unknown format");
    r.format = static_cast<codecs::FileFormat>(format);
    r.quality = raster[6].cast<int>();
    r.chroma_sampling = {raster[7].cast<uint8_t>(), raster[8].cast<uint8_t>()};
    const auto turn = s[2].cast<py::tuple>();
    i.orientation = turn[0].cast<int>();
    i.turned = turn[1].cast<bool>();
    codecs::Metadata &m = r.metadata;
    const auto colour = s[3].cast<py::tuple>();
    // None leaves the profile empty, the same state that bytes_or_none turned into None.
    if (!colour[0].is_none()) m.icc_profile = byte_vector(colour[0].cast<py::bytes>());
    m.png_gamma = colour[1].cast<uint32_t>();
    m.srgb_intent = colour[2].cast<int>();
    m.png_chromaticities = colour[3].cast<std::vector<uint32_t>>();
    if (!colour[4].is_none()) {
        const auto nclx = colour[4].cast<py::tuple>();
        m.nclx = codecs::Metadata::Nclx{nclx[0].cast<uint16_t>(), nclx[1].cast<uint16_t>()};
    }
    const auto about = s[4].cast<py::tuple>();
    if (!about[0].is_none()) m.exif = byte_vector(about[0].cast<py::bytes>());
    // XMP travels as bytes even when empty, so it is read without a None check.
    m.xmp = about[1].cast<py::bytes>();
    for (const py::handle e : about[2].cast<py::list>()) m.xmp_extension.push_back(e.cast<py::bytes>());
    if (!about[3].is_none()) m.iptc = byte_vector(about[3].cast<py::bytes>());
    if (!about[4].is_none()) m.photoshop = byte_vector(about[4].cast<py::bytes>());
    m.comments = about[5].cast<std::vector<std::string>>();
    for (const py::handle h : about[6].cast<py::list>()) {
        const auto t = h.cast<py::tuple>();
        m.text.push_back({t[0].cast<std::string>(), t[1].cast<py::bytes>(), t[2].cast<bool>(), t[3].cast<bool>(),
                          t[4].cast<std::string>(), t[5].cast<std::string>()});
    }
    const auto resolution = about[7].cast<py::tuple>();
    const int unit = resolution[0].cast<int>();
    // Like the format, the unit is checked against its enum's range, here up to PerMetre.
    if (unit < 0 || unit > static_cast<int>(codecs::Resolution::Unit::PerMetre))
        throw py::value_error("unknown resolution unit");
    m.resolution = {static_cast<codecs::Resolution::Unit>(unit), resolution[1].cast<uint32_t>(),
                    resolution[2].cast<uint32_t>()};
    return i;
}

// An image file, or encoded bytes, read whole: (pixels, info, warnings).
// Grey images come as (H, W), others as (H, W, C).
py::tuple read(const std::optional<std::string> &path, const std::optional<py::bytes> &data, bool orient) {
    // The bytes are copied into a std::string while the GIL is held, since the opening below runs
    // without it and must not touch Python objects; `held` lives to the end of the call, past
    // read_into.
    std::string held;
    if (data) held = *data;
    codecs::ReadLimits limits;
    // Kept in an optional so it can be made inside the block that releases the GIL and used after
    // it.
    std::optional<Result<std::unique_ptr<files::ImageReading>>> opened;
    {
        // Releasing the GIL lets other Python threads run while the file is opened.
        const py::gil_scoped_release unlocked;
        opened.emplace(files::ImageReading::open(path ? std::filesystem::path(*path) : std::filesystem::path(),
                                                 data ? &held : nullptr, limits, orient));
    }
    // Failures name the path, or 'the bytes' when reading from data.
    if (!opened->ok()) raise(opened->status(), path ? *path : "the bytes");
    const std::unique_ptr<files::ImageReading> reading = std::move(*opened).value();
    ImageInfo info{reading->info(), reading->orientation(), reading->turned()};
    const codecs::RasterInfo &r = info.raster;
    // A single channel gives an (H, W) array; two channels, grey with alpha, give (H, W, 2).
    std::vector<py::ssize_t> shape{r.height, r.width};
    if (r.channels > 1) shape.push_back(r.channels);
    // A bit depth of 16 gives uint16 samples; any other depth gives uint8.
    py::array pixels =
        r.bit_depth == 16 ? py::array(py::dtype::of<uint16_t>(), shape) : py::array(py::dtype::of<uint8_t>(), shape);
    // The pointer and row stride are taken while the GIL is held; the new array is C-contiguous,
    // so for a 640-wide RGB uint16 image the row stride is 640 × 3 × 2 = 3840 bytes.
    void *out = pixels.mutable_data();
    const py::ssize_t row_bytes = pixels.strides(0);
    Status status;
    {
        const py::gil_scoped_release unlocked;
        // Decoding fills the numpy array's own memory with the GIL released.
        status = reading->read_into(out, row_bytes);
    }
    if (!status.ok()) raise(status, path ? *path : "the bytes");
    return py::make_tuple(pixels, info, reading->warnings());
}

// `image` written to `path`, or to bytes when there is no path (returned),
// with `info`'s metadata: (bytes or None, warnings).
py::tuple write(const std::optional<std::string> &path, const py::array &image, const std::optional<ImageInfo> &info,
                const std::optional<std::string> &format, std::optional<int> quality, bool lossless, bool strip,
                unsigned threads) {
    // The array is only read, so it is viewed without asking for write access.
    const ArrayView view = view_of(image, false);
    // A 4-D array is refused even when it holds a single image.
    if (view.images != 1 || image.ndim() == 4) throw py::value_error("writes one image, (H, W) or (H, W, C)");
    if (view.empty()) throw py::value_error("an image needs at least one pixel");
    files::JobRequest request;
    // The assignment runs inside the test: an unknown name gives no format and raises ValueError
    // listing the known names.
    if (format && !(request.format = codecs::format_of_name(*format)))
        throw py::value_error("format needs one of " + codecs::format_names() + ", not '" + *format + "'");
    codecs::RasterInfo raster;
    if (info) raster = info->raster;
    // The whole image is passed as one band of all its rows, viewing the array's samples where
    // they lie.
    pipeline::HeldSource source(view.band(0, 0, static_cast<int32_t>(view.height)), raster);
    request.input_source = &source;
    std::string output;
    if (path) {
        // The job writes to the absolute path, while shown_output keeps the path as the caller
        // gave it.
        request.output = std::filesystem::absolute(*path);
        request.shown_output = *path;
    } else {
        request.output_bytes = &output;
        // With no path to go by, PNG is used when no format is given.
        if (!request.format) request.format = codecs::FileFormat::Png;
    }
    files::JobOptions options = job_options(quality, lossless, strip, threads);
    files::JobResult result;
    {
        const py::gil_scoped_release unlocked;
        // The job runs with a default JobOperation and the GIL released; `source` and `output`
        // stay alive on this stack until it returns.
        result = files::run_job(request, files::JobOperation{}, options);
    }
    if (!result.status.ok()) raise(result.status);
    // Writing to a path returns None in place of bytes.
    return py::make_tuple(path ? py::object(py::none()) : py::object(py::bytes(output)), result.warnings);
}

}  // namespace

void bind_images(py::module_ &m) {
    // Every property is read-only, so the fields are set only by read or by unpickling; coded_bits
    // falls back to bit_depth when it is zero or less, so 0 with depth 8 reads as 8.
    py::class_<ImageInfo>(m, "ImageInfo")
        .def_property_readonly("width", [](const ImageInfo &i) { return i.raster.width; })
        .def_property_readonly("height", [](const ImageInfo &i) { return i.raster.height; })
        .def_property_readonly("channels", [](const ImageInfo &i) { return i.raster.channels; })
        .def_property_readonly("bit_depth", [](const ImageInfo &i) { return i.raster.bit_depth; })
        .def_property_readonly(
            "coded_bits",
            [](const ImageInfo &i) { return i.raster.coded_bits > 0 ? i.raster.coded_bits : i.raster.bit_depth; })
        .def_property_readonly("format",
                               [](const ImageInfo &i) { return std::string(codecs::format_name(i.raster.format)); })
        .def_property_readonly("quality", [](const ImageInfo &i) { return i.raster.quality; })
        .def_readonly("orientation", &ImageInfo::orientation)
        .def_readonly("turned", &ImageInfo::turned)
        .def_property_readonly(
            "colour", [](const ImageInfo &i) { return colour::describe(i.raster.metadata.colour_description()); })
        .def_property_readonly("icc_profile",
                               [](const ImageInfo &i) { return bytes_or_none(i.raster.metadata.icc_profile); })
        .def_property_readonly("exif", [](const ImageInfo &i) { return bytes_or_none(i.raster.metadata.exif); })
        .def_property_readonly("xmp",
                               [](const ImageInfo &i) {
                                   // An empty XMP string reads as None, like the byte blocks.
                                   const std::string &x = i.raster.metadata.xmp;
                                   return x.empty() ? std::nullopt : std::optional<std::string>(x);
                               })
        .def_property_readonly("iptc", [](const ImageInfo &i) { return bytes_or_none(i.raster.metadata.iptc); })
        .def_property_readonly("comments", [](const ImageInfo &i) { return i.raster.metadata.comments; })
        .def(py::pickle(&state_of, &from_state));
    // No argument has a default here, so each call must pass them all.
    m.def("read", &read, py::arg("path"), py::arg("data"), py::arg("orient"));
    m.def("write", &write, py::arg("path"), py::arg("image"), py::arg("info"), py::arg("format"), py::arg("quality"),
          py::arg("lossless"), py::arg("strip"), py::arg("threads"));
}

}  // namespace qova::python
