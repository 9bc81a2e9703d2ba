// The qova operations as a GEGL module (and so in GIMP's GEGL Operation
// dialog, with its live preview): qova:saturation, qova:hue and
// qova:bandpass, point filters whose properties, titles, ranges and defaults
// come from qova::operators(). GEGL calls `process` on its own threads with
// chunks of any shape; each thread keeps a qova::Context, and the operation,
// prepared when the properties are set, is shared.
#include "colour/icc.h"
#include "pipeline/apply.h"
#include "shipped_table.h"

#include <gegl-plugin.h>
#include <gegl.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using qova::OperatorKind;
using qova::ParameterInfo;

struct QovaOp {
    GeglOperationPointFilter parent_instance;
    qova::Operation *operation;       // the properties as set
    std::vector<std::string> *texts;  // a text property as typed (poles), by the parameter's place
    // What prepare made of them, or why it could not.
    std::shared_ptr<const qova::PreparedOperation> *prepared;
    std::string *problem;
};

struct QovaOpClass {
    GeglOperationPointFilterClass parent_class;
    OperatorKind kind;
};

OperatorKind kind_of(gpointer object) { return reinterpret_cast<QovaOpClass *>(G_OBJECT_GET_CLASS(object))->kind; }

// A property's id is its parameter's place in the operation's description,
// counted from 1 as GObject counts.
const ParameterInfo *parameter_of(gpointer object, guint id) {
    const std::vector<ParameterInfo> &parameters = qova::info_of(kind_of(object)).parameters;
    return id >= 1 && id <= parameters.size() ? &parameters[id - 1] : nullptr;
}

void set_property(GObject *object, guint id, const GValue *value, GParamSpec *) {
    auto *self = reinterpret_cast<QovaOp *>(object);
    const ParameterInfo *p = parameter_of(object, id);
    if (!p) return;
    if (p->whole) self->operation->*p->whole = g_value_get_int(value);
    if (p->flag) self->operation->*p->flag = g_value_get_boolean(value) != FALSE;
    if (p->poles) {
        const char *text = g_value_get_string(value);
        (*self->texts)[id - 1] = text ? text : "";
    }
}

void get_property(GObject *object, guint id, GValue *value, GParamSpec *) {
    const auto *self = reinterpret_cast<const QovaOp *>(object);
    const ParameterInfo *p = parameter_of(object, id);
    if (!p) return;
    if (p->whole) g_value_set_int(value, self->operation->*p->whole);
    if (p->flag) g_value_set_boolean(value, self->operation->*p->flag);
    if (p->poles) g_value_set_string(value, (*self->texts)[id - 1].c_str());
}

// What the pixels are, as the tool reads the file they came from: GEGL's
// loaders give a PNG's gAMA and cHRM as a babl space made of chromaticities
// and a gamma (which babl finds again when asked for the same), and an ICC
// profile as a space that keeps the profile. The first is described as the
// PNG's chunks, the other by its profile; sRGB needs no description.
std::optional<qova::colour::ColourDescription> description_of(const Babl *space) {
    if (!space || space == babl_space("sRGB")) return std::nullopt;
    double c[8] = {};
    const Babl *curves[3] = {};
    babl_space_get(space, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7], &curves[0], &curves[1], &curves[2]);
    // babl names a power of 1 "linear" and gives no gamma for it.
    const Babl *linear = babl_trc_gamma(1.0);
    const bool straight = curves[0] == linear && curves[1] == linear && curves[2] == linear;
    const double gamma = straight ? 1.0 : babl_space_get_gamma(space);
    qova::colour::ColourDescription description;
    if (gamma > 0 && babl_space_from_chromaticities(nullptr, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], curves[0],
                                                    curves[1], curves[2], BABL_SPACE_FLAG_EQUALIZE) == space) {
        description.png_gamma = static_cast<uint32_t>(std::lround(100000 / gamma));
        for (const double v : c) description.png_chromaticities.push_back(static_cast<uint32_t>(std::lround(v * 1e5)));
        return description;
    }
    int length = 0;
    const char *icc = babl_space_get_icc(space, &length);
    if (!icc || length <= 0) return std::nullopt;
    description.icc_profile.assign(icc, icc + length);
    return description;
}

// The operation as the properties now say, ready to run for pixels such as
// `pixels`; or the problem. Poles left empty are the fixed ones.
qova::Result<std::shared_ptr<const qova::PreparedOperation>> prepared_of(QovaOp *self,
                                                                         const qova::PixelColours &pixels) {
    qova::Operation op = *self->operation;
    const std::vector<ParameterInfo> &parameters = op.info().parameters;
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        const ParameterInfo &p = parameters[i];
        const std::string &text = (*self->texts)[i];
        if (!p.poles) continue;
        op.*p.poles = {};
        if (text.find_first_not_of(" \t,") != std::string::npos)
            if (qova::Status set = qova::set_from_text(op, p, text, p.name); !set.ok()) return set;
    }
    const auto table = op.info().needs_table ? qova::plugins::shipped_table() : nullptr;
    auto prepared = qova::PreparedOperation::make(op, table, pixels);
    if (prepared.ok() && !prepared.value()->note().empty())
        g_warning("qova:%s: %s", op.info().name, prepared.value()->note().c_str());
    return prepared;
}

// Samples of the source's type (8 bits, else 16) and channels, in its own
// space: they reach the operators unchanged. The band filter converts them
// to sRGB's primaries, whose wavelengths it knows, as the tool would.
void prepare(GeglOperation *operation) {
    auto *self = reinterpret_cast<QovaOp *>(operation);
    const Babl *source = gegl_operation_get_source_format(operation, "input");
    const Babl *space = gegl_operation_get_source_space(operation, "input");
    const bool eight = source && babl_format_get_type(source, 0) == babl_type("u8");
    const int components = source ? babl_format_get_n_components(source) : 4;
    const bool alpha = source ? babl_format_has_alpha(source) != 0 : true;
    const bool grey = components - (alpha ? 1 : 0) == 1;
    const std::string name = std::string(grey ? "Y'" : "R'G'B'") + (alpha ? "A" : "") + (eight ? " u8" : " u16");
    const Babl *format = babl_format_with_space(name.c_str(), space);
    gegl_operation_set_format(operation, "input", format);
    gegl_operation_set_format(operation, "output", format);

    // GEGL prepares again as it builds its graph: a problem is said once.
    qova::PixelColours pixels;
    pixels.description = description_of(space);
    pixels.grey = grey;
    pixels.max = eight ? 255u : 65535u;
    auto ready = prepared_of(self, pixels);
    const std::string problem = ready.ok() ? "" : ready.status().message();
    if (!problem.empty() && problem != *self->problem)
        g_warning("qova:%s: %s", qova::info_of(kind_of(operation)).name, problem.c_str());
    *self->problem = problem;
    *self->prepared = ready.ok() ? ready.value() : nullptr;
}

// A chunk of the image: `n` pixels, rows of the rectangle one after another.
gboolean process(GeglOperation *operation, void *in, void *out, glong n, const GeglRectangle *roi, gint) {
    auto *self = reinterpret_cast<QovaOp *>(operation);
    if (!*self->prepared) return FALSE;
    const Babl *format = gegl_operation_get_format(operation, "input");
    const int channels = babl_format_get_n_components(format);
    const int bytes = babl_format_get_bytes_per_pixel(format) / channels;
    const bool rectangle = roi && static_cast<glong>(roi->width) * roi->height == n;
    const auto width = static_cast<int32_t>(rectangle ? roi->width : n);
    const auto rows = static_cast<int32_t>(rectangle ? roi->height : 1);
    const qova::Pixels from = qova::Pixels::packed(in, width, rows, channels, 8 * bytes, bytes);
    const qova::Pixels to = qova::Pixels::packed(out, width, rows, channels, 8 * bytes, bytes);
    thread_local qova::Context context;
    const qova::Status done = context.apply(**self->prepared, from, to);
    if (!done.ok()) g_warning("qova:%s: %s", qova::info_of(kind_of(operation)).name, done.message().c_str());
    return done.ok();
}

// A refused operation renders nothing: an empty picture rather than a wrong one.
GeglRectangle bounding_box(GeglOperation *operation) {
    auto *self = reinterpret_cast<QovaOp *>(operation);
    if (!*self->prepared) return GeglRectangle{0, 0, 0, 0};
    const GeglRectangle *in = gegl_operation_source_get_bounding_box(operation, "input");
    return in ? *in : GeglRectangle{0, 0, 0, 0};
}

void finalize(GObject *object);

GType g_parent_type = 0;

void instance_init(GTypeInstance *instance, gpointer klass) {
    auto *self = reinterpret_cast<QovaOp *>(instance);
    const OperatorKind kind = reinterpret_cast<QovaOpClass *>(klass)->kind;
    self->operation = new qova::Operation(qova::Operation::of(kind));
    self->texts = new std::vector<std::string>(qova::info_of(kind).parameters.size());
    self->prepared = new std::shared_ptr<const qova::PreparedOperation>();
    self->problem = new std::string();
}

void finalize(GObject *object) {
    auto *self = reinterpret_cast<QovaOp *>(object);
    delete self->operation;
    delete self->prepared;
    delete self->problem;
    delete self->texts;
    G_OBJECT_CLASS(g_type_class_peek(g_parent_type))->finalize(object);
}

// The names GEGL and GObject keep for the life of the process.
const char *kept(const std::string &name) {
    static std::vector<std::unique_ptr<std::string>> names;  // class_init runs under GObject's lock
    names.push_back(std::make_unique<std::string>(name));
    return names.back()->c_str();
}

// A property for each of the operation's parameters, as GIMP shows them:
// sliders over what is worth trying, the poles as text.
GParamSpec *property_spec(const ParameterInfo &p) {
    const auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_CONSTRUCT | GEGL_PARAM_PAD_INPUT);
    std::string title = p.name;
    title[0] = static_cast<char>(g_ascii_toupper(title[0]));
    switch (p.type) {
    case ParameterInfo::Type::Whole:
        return gegl_param_spec_int(p.name, title.c_str(), kept(qova::help_of(p, true, false)), static_cast<gint>(p.min),
                                   static_cast<gint>(p.max), static_cast<gint>(p.fallback),
                                   static_cast<gint>(p.try_min), static_cast<gint>(p.try_max), 1.0, flags);
    case ParameterInfo::Type::Poles:
        return gegl_param_spec_string(p.name, title.c_str(),
                                      "degrees with at most one decimal, separated by spaces or commas (30 210.5); "
                                      "empty for 0, 120 and 240 with clamping",
                                      FALSE, TRUE, "", flags);
    case ParameterInfo::Type::Flag: break;
    }
    return g_param_spec_boolean(p.name, title.c_str(), p.description, p.fallback != 0, flags);
}

void class_init(gpointer klass, gpointer data) {
    const auto kind = static_cast<OperatorKind>(GPOINTER_TO_INT(data));
    reinterpret_cast<QovaOpClass *>(klass)->kind = kind;
    GObjectClass *object_class = G_OBJECT_CLASS(klass);
    object_class->set_property = set_property;
    object_class->get_property = get_property;
    object_class->finalize = finalize;
    GeglOperationClass *operation_class = GEGL_OPERATION_CLASS(klass);
    operation_class->prepare = prepare;
    operation_class->get_bounding_box = bounding_box;
    operation_class->opencl_support = FALSE;
    GEGL_OPERATION_POINT_FILTER_CLASS(klass)->process = process;

    const qova::OperatorInfo &info = qova::info_of(kind);
    gegl_operation_class_set_keys(operation_class, "name", kept(std::string("qova:") + info.name), "title", info.title,
                                  "categories", "color", "description", info.summary, nullptr);
    for (std::size_t i = 0; i < info.parameters.size(); ++i)
        g_object_class_install_property(object_class, static_cast<guint>(i + 1), property_spec(info.parameters[i]));
}

GType register_kind(GTypeModule *module, OperatorKind kind) {
    std::string type_name = std::string("Qova") + qova::info_of(kind).name;
    type_name[4] = static_cast<char>(g_ascii_toupper(type_name[4]));
    const GTypeInfo info = {
        sizeof(QovaOpClass), nullptr, nullptr,       class_init, nullptr, GINT_TO_POINTER(static_cast<int>(kind)),
        sizeof(QovaOp),      0,       instance_init, nullptr};
    return gegl_module_register_type(module, g_parent_type, kept(type_name), &info, static_cast<GTypeFlags>(0));
}

const GeglModuleInfo kModuleInfo = {GEGL_MODULE_ABI_VERSION};

}  // namespace

extern "C" {

G_MODULE_EXPORT const GeglModuleInfo *gegl_module_query(GTypeModule *) { return &kModuleInfo; }

G_MODULE_EXPORT gboolean gegl_module_register(GTypeModule *module) {
    g_parent_type = GEGL_TYPE_OPERATION_POINT_FILTER;
    for (const qova::OperatorInfo &info : qova::operators()) register_kind(module, info.kind);
    return TRUE;
}

}  // extern "C"
