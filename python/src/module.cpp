// qova._qova: the operation type, the in-memory call on numpy arrays, and
// the file job on files and bytes. The qova package checks the Python types
// of what it is given; the values are checked here, by the operation itself.
// The GIL is released for the pixel work only: the arrays are held, and
// dropped, by the caller's scope, which holds it.
#include "binding.h"

#include "files/job.h"
#include "pipeline/apply.h"
#include "pipeline/hsi_mapping.h"
#include "pipeline/operation.h"

#include <pybind11/numpy.h>
#include <pybind11/operators.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace py = pybind11;

namespace qova::python {

// Builds the message as "about: status message", or the bare status message when `about` is empty.
// BadArgument becomes Python's ValueError and every other code becomes Failure, which module init
// registers as QovaError. It never returns normally.
void raise(const Status &status, const std::string &about) {
    const std::string message = about.empty() ? status.message() : about + ": " + status.message();
    if (status.code() == Status::Code::BadArgument) throw py::value_error(message);
    throw Failure(message);
}

namespace {

// The band filter's table, loaded once per process.
std::mutex g_table_lock;
// Null until load_table succeeds. After that it is set once and only read, always under
// g_table_lock, by table_for.
std::shared_ptr<const ChromaTable> g_table;

// The first successful load wins. Later calls return at once without reading `path`, even a
// different one. A failed load leaves g_table null, so a later call can try again. The lock is
// held across the load, so concurrent callers wait rather than load twice.
void load_table(const std::string &path) {
    const std::lock_guard<std::mutex> guard(g_table_lock);
    if (g_table) return;
    Result<std::shared_ptr<const ChromaTable>> table = qova::load_table(path);
    if (!table.ok()) raise(table.status());
    g_table = table.value();
}

// Each step made ready; at least one.
PreparedSteps prepare(const Chain &chain) {
    // Rejected here, before any step is prepared, so callers can rely on `steps` having a front
    // element.
    if (chain.empty()) throw py::value_error("a chain needs at least one operation");
    PreparedSteps steps;
    for (const Operation &op : chain) {
        // Each step asks table_for with only itself, so only band filter steps get the table. The
        // others get nullptr, and a band filter step throws Failure if no table is loaded yet.
        Result<std::shared_ptr<const PreparedOperation>> prepared = PreparedOperation::make(op, table_for({op}));
        if (!prepared.ok()) raise(prepared.status());
        steps.push_back(std::move(prepared).value());
    }
    return steps;
}

}  // namespace

// Chains without a Bandpass step get nullptr and need no load_table. Otherwise the shared pointer
// is copied under the lock, and that copy keeps the table alive for as long as the caller holds
// it.
std::shared_ptr<const ChromaTable> table_for(const Chain &chain) {
    const bool filters =
        std::any_of(chain.begin(), chain.end(), [](const Operation &op) { return op.kind == OperatorKind::Bandpass; });
    if (!filters) return nullptr;
    const std::lock_guard<std::mutex> guard(g_table_lock);
    if (!g_table) throw Failure("the chromaticity table is not loaded");
    return g_table;
}

// Maps a numpy array onto an ArrayView without copying pixels. Numpy's byte strides are kept as
// they are, so sliced or transposed arrays work. Explicitly big-endian uint16 arrays are refused;
// uint8 has no byte order to check.
ArrayView view_of(const py::array &a, bool writable) {
    const py::dtype dtype = a.dtype();
    if (dtype.kind() != 'u' || (dtype.itemsize() != 1 && dtype.itemsize() != 2) ||
        (dtype.itemsize() == 2 && dtype.byteorder() == '>'))
        throw py::type_error("takes uint8 or uint16 arrays in the machine's byte order");
    if (writable && !a.writeable()) throw py::value_error("out is read-only");
    ArrayView v;
    // One view type serves both input and output; writes are only allowed through it when
    // `writable` was asked for and checked above.
    v.data = static_cast<char *>(const_cast<void *>(a.data()));
    v.depth = dtype.itemsize() == 1 ? 8 : 16;
    const auto ndim = a.ndim();
    if (ndim < 2 || ndim > 4) throw py::value_error("takes (H, W), (H, W, C) or (N, H, W, C) arrays");
    // Example: shape (10, 20, 3) starts at axis 1, giving height 10, width 20, channels 3, with
    // strides[1..3] from numpy; images and strides[0] keep ArrayView's defaults. Shape (2, 10, 20,
    // 3) starts at axis 0 and also sets images to 2.
    const int first = ndim == 4 ? 0 : 1;  // where the shape's first axis goes among n, y, x, c
    for (py::ssize_t i = 0; i < ndim; ++i) {
        const auto axis = static_cast<std::size_t>(first + i);
        v.strides[axis] = a.strides(i);
        const int64_t size = a.shape(i);
        (axis == 0 ? v.images : axis == 1 ? v.height : axis == 2 ? v.width : v.channels) = size;
    }
    // Checked after the loop, so a (H, W) array is judged on the channel count ArrayView starts
    // with.
    if (v.channels < 1 || v.channels > 4) throw py::value_error("takes 1 to 4 channels");
    // Bands are addressed with int32_t first row and row count in the callbacks below, so width
    // and height must fit there.
    if (v.width > INT32_MAX || v.height > INT32_MAX) throw py::value_error("array too large");
    return v;
}

namespace {

// Asked now and then on the calling thread, without the GIL: Ctrl-C, which
// Python's handler has only noted, stops the work between bands.
std::function<bool()> signals_checked() {
    const std::thread::id caller = std::this_thread::get_id();
    // Worker threads answer true without touching Python, so only the calling thread takes the
    // GIL. A false answer, after a signal handler has raised, ends the band loop.
    return [caller] {
        if (std::this_thread::get_id() != caller) return true;
        // Takes back the GIL that apply released around for_each_band, for the length of the check
        // only.
        const py::gil_scoped_acquire locked;
        return PyErr_CheckSignals() == 0;
    };
}

// The steps one after another over each band of the image.
void apply(const Chain &chain, const py::array &image, const py::array &out, unsigned threads) {
    // Preparation and both views are made before the GIL is released, so their exceptions are
    // raised while Python is held.
    const PreparedSteps steps = prepare(chain);
    const ArrayView in = view_of(image, false), to = view_of(out, true);
    // Shape and depth must match; strides may differ, so `out` can have its own layout.
    if (in.images != to.images || in.height != to.height || in.width != to.width || in.channels != to.channels ||
        in.depth != to.depth)
        throw py::value_error("out does not match the input");
    Status status;
    {
        // The lambda captures `steps`, `in` and `to` by reference; they outlive this block, and
        // the arrays behind them stay referenced by the Python caller.
        const py::gil_scoped_release unlocked;
        status = for_each_band(
            in, threads,
            [&](Context &context, int64_t n, int32_t first, int32_t rows) {
                const Pixels from = in.band(n, first, rows), into = to.band(n, first, rows);
                // Each call covers `rows` rows from row `first` of image `n`, read and written at
                // the same place. A one-step chain goes through the single-operation overload;
                // longer chains run every step on the band in order.
                return steps.size() == 1 ? context.apply(*steps.front(), from, into) : context.apply(steps, from, into);
            },
            signals_checked());
    }
    // Checked before `status`, so an interrupt surfaces as the KeyboardInterrupt Python set rather
    // than as whatever status the stopped loop returned.
    if (PyErr_Occurred() != nullptr) throw py::error_already_set();  // KeyboardInterrupt, as Python raised it
    if (!status.ok()) raise(status);
}

// The operators' planes of every pixel, in an int32 array of the image's
// shape with 3 channels: R + G + B, hue in tenths of a degree, saturation 0..999.
py::array_t<int32_t> hsi(const py::array &image) {
    const ArrayView in = view_of(image, false);
    // Output shape: the input's shape with its last axis set to 3, or 3 appended for 2-D input.
    // Example: (480, 640) becomes (480, 640, 3), and (2, 480, 640, 4) becomes (2, 480, 640, 3).
    std::vector<py::ssize_t> shape;
    for (py::ssize_t i = 0; i < image.ndim(); ++i) shape.push_back(image.shape(i));
    if (image.ndim() == 2)
        shape.push_back(3);
    else
        shape.back() = 3;
    // A freshly made array_t is C-contiguous; the flat row offsets below depend on that.
    py::array_t<int32_t> planes(shape);
    int32_t *result = planes.mutable_data();
    // The planes are computed through a prepared hue operation. Only the planes callback runs, and
    // no image is written.
    const std::shared_ptr<const PreparedOperation> prepared = prepare({Operation::hue(0)}).front();
    Status status;
    {
        const py::gil_scoped_release unlocked;
        const auto width = static_cast<std::size_t>(in.width);
        // Runs on one thread with no signal check, so Ctrl-C is only seen after the call returns.
        status = for_each_band(in, 1,
                               [&](Context &context, int64_t n, int32_t first, int32_t rows) {
                                   return context.planes(*prepared, in.band(n, first, rows), false,
                                                         [&](int32_t part, const PlaneRows &p, const PlaneRows *) {
                                                             // Rows of all images counted as one run of N·H rows.
                                                             // Example: height 100, n = 1, first = 40, part = 8
                                                             // gives row 148, written from offset 148·width·3.
                                                             const auto row0 =
                                                                 static_cast<std::size_t>(n * in.height + first + part);
                                                             int32_t *at = result + row0 * width * 3;
                                                             for (int r = 0; r < p.rows; ++r)
                                                                 for (std::size_t x = 0; x < width; ++x)
                                                                     for (int k = 0; k < 3; ++k) *at++ = p.row(k, r)[x];
                                                         });
                               },
                               {});
    }
    if (!status.ok()) raise(status);
    return planes;
}

}  // namespace

// Maps the Python arguments onto JobOptions. An absent quality stays absent and is passed through
// as is.
files::JobOptions job_options(std::optional<int> quality, bool lossless, bool strip, unsigned threads) {
    files::JobOptions options;
    options.quality = quality;
    options.encode.lossless = lossless;
    options.run.strip = strip;
    options.run.stages.threads = threads;
    options.format_option.clear();  // the output's format comes from its name alone
    options.force_option.clear();   // a write-protected output is left alone
    return options;
}

namespace {

// Every step is validated, and the table fetched, while the GIL is still held, so their errors
// reach Python cleanly. The release guard then spans the whole job, including the copy of its
// C++-only result.
files::JobResult run_job(const files::JobRequest &request, const Chain &chain, const files::JobOptions &options) {
    if (chain.empty()) throw py::value_error("a chain needs at least one operation");
    for (const Operation &op : chain)
        if (Status checked = op.validate(); !checked.ok()) raise(checked);
    const files::JobOperation operation{chain, table_for(chain)};
    const py::gil_scoped_release unlocked;
    return files::run_job(request, operation, options);
}

// Both paths are made absolute against the process's working directory at call time.
// `shown_output` keeps `dst` exactly as given.
std::vector<std::string> transform_file(const std::string &src, const std::string &dst, const Chain &chain,
                                        std::optional<int> quality, bool lossless, bool strip, unsigned threads) {
    namespace fs = std::filesystem;
    files::JobRequest request;
    request.input = fs::absolute(src);
    request.output = fs::absolute(dst);
    request.shown_output = dst;
    const files::JobResult result = run_job(request, chain, job_options(quality, lossless, strip, threads));
    // A failed job becomes QovaError prefixed with `src`; warnings from a successful job come back
    // as a list of strings.
    if (!result.status.ok()) throw Failure(src + ": " + result.status.message());
    return result.warnings;
}

// The input and output live in local strings that outlive run_job, so the request's raw pointers
// stay valid throughout.
py::tuple transform_bytes(const py::bytes &data, const Chain &chain, std::optional<std::string> format,
                          std::optional<int> quality, bool lossless, bool strip, unsigned threads) {
    files::JobRequest request;
    // An absent format leaves request.format untouched; a given one must name a known format, or a
    // ValueError lists every format name.
    if (format && !(request.format = codecs::format_of_name(*format)))
        throw py::value_error("format needs one of " + codecs::format_names() + ", not '" + *format + "'");
    // Copied out of the Python bytes object while the GIL is held, because the job reads it after
    // the GIL is released.
    const std::string input = data;  // held for the job, without the GIL
    std::string output;
    request.input_bytes = &input;
    request.output_bytes = &output;
    const files::JobResult result = run_job(request, chain, job_options(quality, lossless, strip, threads));
    if (!result.status.ok()) throw Failure("the input bytes: " + result.status.message());
    return py::make_tuple(py::bytes(output), result.warnings);
}

// A whole-number parameter's value checked against its range; `value` is a
// Python int of any size.
int64_t check_whole(OperatorKind kind, const std::string &name, const py::int_ &value) {
    const ParameterInfo *p = parameter_of(kind, name);
    if (!p || p->type != ParameterInfo::Type::Whole) throw py::value_error(name + " is no parameter of this operation");
    const py::int_ lo(p->min), hi(p->max);
    if (value < lo || value > hi)
        throw py::value_error(out_of_range(p->name, p->min, p->max, py::str(py::object(value)).cast<std::string>()));
    return value.cast<int64_t>();
}

// The conversion's failures become ValueError, not QovaError.
int pole_tenths(double degrees) {
    const Result<int> tenths = qova::pole_tenths(degrees);
    if (!tenths.ok()) throw py::value_error(tenths.status().message());
    return tenths.value();
}

// Poles written as text, as the tool reads --poles: tenths of a degree.
std::vector<int> poles_from_text(const std::string &text) {
    // Any error from the text parser is turned into ValueError with its message.
    Result<std::vector<int>> poles = qova::poles_from_text(text, "poles");
    if (!poles.ok()) throw py::value_error(poles.status().message());
    return std::move(poles).value();
}

// An operation of `kind` with the values given by parameter name (whole
// numbers as int, flags as bool, poles as tenths of a degree), the rest at
// their defaults; checked by the caller or by validate.
Operation operation_of(OperatorKind kind, const py::dict &values) {
    Operation op = Operation::of(kind);
    for (const auto &[key, value] : values) {
        const std::string name = py::str(key);
        const ParameterInfo *p = parameter_of(kind, name);
        if (!p) throw py::value_error(name + " is no parameter of " + op.info().name);
        // Whole numbers are range-checked before being narrowed to int.
        if (p->whole) op.*p->whole = static_cast<int>(check_whole(kind, name, value.cast<py::int_>()));
        if (p->flag) op.*p->flag = value.cast<bool>();
        // Poles are stored exactly as given, with no check here; validate covers them.
        if (p->poles) op.*p->poles = value.cast<std::vector<int>>();
    }
    return op;
}

// A parameter's value: int, bool, or the poles' tenths as a list.
py::object value_of(const Operation &op, const std::string &name) {
    const ParameterInfo *p = parameter_of(op.kind, name);
    if (!p) throw py::value_error(name + " is no parameter of " + op.info().name);
    if (p->whole) return py::int_(op.*p->whole);
    if (p->flag) return py::bool_(op.*p->flag);
    // Converted to a Python list of ints.
    return py::cast(op.*p->poles);
}

void bind_operations(py::module_ &m) {
    py::enum_<OperatorKind>(m, "OperatorKind")
        .value("SATURATION", OperatorKind::Saturation)
        .value("HUE", OperatorKind::Hue)
        .value("BANDPASS", OperatorKind::Bandpass);
    py::enum_<ParameterInfo::Type>(m, "ParameterType")
        .value("WHOLE", ParameterInfo::Type::Whole)
        .value("FLAG", ParameterInfo::Type::Flag)
        .value("POLES", ParameterInfo::Type::Poles);
    py::class_<ParameterInfo>(m, "Parameter")
        .def_readonly("type", &ParameterInfo::type)
        .def_readonly("min", &ParameterInfo::min)
        .def_readonly("max", &ParameterInfo::max)
        .def_readonly("default", &ParameterInfo::fallback)
        .def_readonly("required", &ParameterInfo::required)
        .def_property_readonly("name", [](const ParameterInfo &p) { return std::string(p.name); })
        .def_property_readonly("unit", [](const ParameterInfo &p) { return std::string(p.unit); })
        .def_property_readonly("description", [](const ParameterInfo &p) { return std::string(p.description); })
        .def_property_readonly("help", [](const ParameterInfo &p) { return help_of(p, true, false); });
    py::class_<OperatorInfo>(m, "OperatorInfo")
        .def_readonly("kind", &OperatorInfo::kind)
        .def_readonly("parameters", &OperatorInfo::parameters)
        .def_property_readonly("name", [](const OperatorInfo &o) { return std::string(o.name); })
        .def_property_readonly("title", [](const OperatorInfo &o) { return std::string(o.title); })
        .def_property_readonly("summary", [](const OperatorInfo &o) { return std::string(o.summary); });
    // The reference policy makes Python neither copy nor own the returned metadata.
    m.def("operators", &operators, py::return_value_policy::reference);
    // No init is bound, so Python can build operations only through make.
    py::class_<Operation>(m, "Operation")
        .def_static("make", &operation_of, py::arg("kind"), py::arg("values"))
        .def_readonly("kind", &Operation::kind)
        .def("get", &value_of, py::arg("name"))
        .def("validate",
             [](const Operation &op) {
                 // Raises ValueError or QovaError depending on the status code, and returns None
                 // when the operation is valid.
                 if (Status checked = op.validate(); !checked.ok()) raise(checked);
             })
        .def("warning", &Operation::warning)
        .def(py::self == py::self);  // NOLINT(misc-redundant-expression): binds ==
    m.def("check_whole", &check_whole, py::arg("kind"), py::arg("name"), py::arg("value"));
    m.def("pole_tenths", &pole_tenths, py::arg("degrees"));
    m.def("poles_from_text", &poles_from_text, py::arg("text"));
}

}  // namespace

}  // namespace qova::python

// Failure is registered before any binding, so anything thrown later reaches Python as
// qova._qova.QovaError. load_table must run before any chain with a BANDPASS step is applied,
// transformed or plotted.
PYBIND11_MODULE(_qova, m) {
    using namespace qova::python;
    m.doc() = "The qova core on numpy arrays, files and bytes; use the qova package, which checks arguments.";
    py::register_exception<Failure>(m, "QovaError");
    bind_operations(m);
    bind_images(m);
    bind_plots(m);
    m.def("load_table", &load_table, py::arg("path"));
    m.def("apply", &apply, py::arg("steps"), py::arg("image"), py::arg("out"), py::arg("threads"));
    m.def("hsi", &hsi, py::arg("image"));
    m.def("transform_file", &transform_file, py::arg("src"), py::arg("dst"), py::arg("steps"), py::arg("quality"),
          py::arg("lossless"), py::arg("strip"), py::arg("threads"));
    m.def("transform_bytes", &transform_bytes, py::arg("data"), py::arg("steps"), py::arg("format"), py::arg("quality"),
          py::arg("lossless"), py::arg("strip"), py::arg("threads"));
    // Computed once, at import.
    m.attr("formats") = qova::codecs::format_names();
    m.attr("LOCUS") = py::make_tuple(qova::kLocusFirst, qova::kLocusLast);
    m.attr("kernels") = qova::pipeline::kernel_target();
}
