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
#include <string>

namespace {

using qova::OperatorKind;
using qova::ParameterInfo;

// Property ids: GObject counts from 1.
enum Property : guint { kStrength = 1, kPoles, kCentre, kBandwidth, kOrder, kLinear };

Property property_of(const std::string &name) {
    if (name == "strength") return kStrength;
    if (name == "poles") return kPoles;
    if (name == "centre") return kCentre;
    if (name == "bandwidth") return kBandwidth;
    if (name == "order") return kOrder;
    return kLinear;
}

struct QovaOp {
    GeglOperationPointFilter parent_instance;
    qova::Operation *operation;  // the properties as set
    gchar *poles;                // as typed: degrees separated by spaces or commas
    // What prepare made of them, or why it could not.
    std::shared_ptr<const qova::PreparedOperation> *prepared;
    std::string *problem;
};

struct QovaOpClass {
    GeglOperationPointFilterClass parent_class;
    OperatorKind kind;
};

OperatorKind kind_of(gpointer object) { return reinterpret_cast<QovaOpClass *>(G_OBJECT_GET_CLASS(object))->kind; }

void set_property(GObject *object, guint id, const GValue *value, GParamSpec *) {
    auto *self = reinterpret_cast<QovaOp *>(object);
    qova::Operation &op = *self->operation;
    switch (static_cast<Property>(id)) {
    case kStrength: op.strength = g_value_get_int(value); break;
    case kCentre: op.centre = g_value_get_int(value); break;
    case kBandwidth: op.bandwidth = g_value_get_int(value); break;
    case kOrder: op.order = g_value_get_int(value); break;
    case kLinear: op.linear = g_value_get_boolean(value) != FALSE; break;
    case kPoles:
        g_free(self->poles);
        self->poles = g_value_dup_string(value);
        break;
    }
}

void get_property(GObject *object, guint id, GValue *value, GParamSpec *) {
    const auto *self = reinterpret_cast<const QovaOp *>(object);
    const qova::Operation &op = *self->operation;
    switch (static_cast<Property>(id)) {
    case kStrength: g_value_set_int(value, op.strength); break;
    case kCentre: g_value_set_int(value, op.centre); break;
    case kBandwidth: g_value_set_int(value, op.bandwidth); break;
    case kOrder: g_value_set_int(value, op.order); break;
    case kLinear: g_value_set_boolean(value, op.linear); break;
    case kPoles: g_value_set_string(value, self->poles); break;
    }
}

// The band filter reads the pixels by their true colours, as the tool reads
// the file they came from: GEGL's loaders give a PNG's gAMA and cHRM as a
// babl space made of chromaticities and a gamma (which babl finds again when
// asked for the same), and an ICC profile as a space that keeps the profile.
// The first is described as the PNG's chunks, the other by its profile, and
// the core decides the conversion from that, as for a file.
std::shared_ptr<const qova::colour::Conversion> colours_of(const Babl *space, const qova::Operation &op, bool grey,
                                                           uint32_t max) {
    if (op.kind != OperatorKind::Bandpass || !space || space == babl_space("sRGB")) return nullptr;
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
    } else {
        int length = 0;
        const char *icc = babl_space_get_icc(space, &length);
        if (!icc || length <= 0) return nullptr;
        description.icc_profile.assign(icc, icc + length);
    }
    std::string note;
    auto conversion = qova::colour::ColourConversion::make(description, grey, op.linear, max, &note);
    if (!note.empty()) g_warning("qova:%s: %s", qova::info_of(op.kind).name, note.c_str());
    return conversion;
}

// What the pixels are: their babl space, whether grey, their largest sample.
struct PixelColours {
    const Babl *space = nullptr;
    bool grey = false;
    uint32_t max = 255;
};

// The operation as the properties now say, ready to run; or the problem.
qova::Result<std::shared_ptr<const qova::PreparedOperation>> prepared_of(QovaOp *self, const PixelColours &pixels) {
    qova::Operation op = *self->operation;
    op.poles.clear();
    if (op.kind == OperatorKind::Hue && self->poles &&
        std::string(self->poles).find_first_not_of(" \t,") != std::string::npos) {
        qova::Result<std::vector<int>> poles = qova::poles_from_text(self->poles, "poles");
        if (!poles.ok()) return poles.status();
        op.poles = poles.value();
    }
    const auto table = op.kind == OperatorKind::Bandpass ? qova::plugins::shipped_table() : nullptr;
    return qova::PreparedOperation::make(op, table, colours_of(pixels.space, op, pixels.grey, pixels.max));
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
    auto ready = prepared_of(self, PixelColours{space, grey, eight ? 255u : 65535u});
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
    self->operation = new qova::Operation();
    self->operation->kind = reinterpret_cast<QovaOpClass *>(klass)->kind;
    self->poles = nullptr;
    self->prepared = new std::shared_ptr<const qova::PreparedOperation>();
    self->problem = new std::string();
}

void finalize(GObject *object) {
    auto *self = reinterpret_cast<QovaOp *>(object);
    delete self->operation;
    delete self->prepared;
    delete self->problem;
    g_free(self->poles);
    G_OBJECT_CLASS(g_type_class_peek(g_parent_type))->finalize(object);
}

// A property for each of the operation's parameters, as GIMP shows them:
// sliders from their ranges, the poles as text.
GParamSpec *property_spec(const ParameterInfo &p) {
    const auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_CONSTRUCT | GEGL_PARAM_PAD_INPUT);
    std::string title = p.name;
    title[0] = static_cast<char>(g_ascii_toupper(title[0]));
    switch (p.type) {
    case ParameterInfo::Type::Whole: {
        // Unbounded numbers get a slider over what is worth trying.
        const bool wide = p.max - p.min > 200000;
        const auto ui_min =
            static_cast<gint>(wide ? (p.name == std::string("centre") ? qova::kLocusFirst : -8) : p.min);
        const auto ui_max = static_cast<gint>(wide ? (p.name == std::string("centre") ? qova::kLocusLast : 8) : p.max);
        return gegl_param_spec_int(p.name, title.c_str(), p.description, static_cast<gint>(p.min),
                                   static_cast<gint>(p.max), static_cast<gint>(p.fallback), ui_min,
                                   std::min<gint>(ui_max, p.name == std::string("bandwidth") ? 400 : ui_max), 1.0,
                                   flags);
    }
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
    static const std::string names[] = {"qova:saturation", "qova:hue", "qova:bandpass"};
    gegl_operation_class_set_keys(operation_class, "name", names[static_cast<int>(kind)].c_str(), "title", info.title,
                                  "categories", "color", "description", info.summary, nullptr);
    for (const ParameterInfo &p : info.parameters)
        g_object_class_install_property(object_class, property_of(p.name), property_spec(p));
}

GType register_kind(GTypeModule *module, OperatorKind kind) {
    static const char *const type_names[] = {"QovaSaturation", "QovaHue", "QovaBandpass"};
    const GTypeInfo info = {
        sizeof(QovaOpClass), nullptr, nullptr,       class_init, nullptr, GINT_TO_POINTER(static_cast<int>(kind)),
        sizeof(QovaOp),      0,       instance_init, nullptr};
    return gegl_module_register_type(module, g_parent_type, type_names[static_cast<int>(kind)], &info,
                                     static_cast<GTypeFlags>(0));
}

const GeglModuleInfo kModuleInfo = {GEGL_MODULE_ABI_VERSION};

}  // namespace

extern "C" {

G_MODULE_EXPORT const GeglModuleInfo *gegl_module_query(GTypeModule *) { return &kModuleInfo; }

G_MODULE_EXPORT gboolean gegl_module_register(GTypeModule *module) {
    g_parent_type = GEGL_TYPE_OPERATION_POINT_FILTER;
    for (const OperatorKind kind : {OperatorKind::Saturation, OperatorKind::Hue, OperatorKind::Bandpass})
        register_kind(module, kind);
    return TRUE;
}

}  // extern "C"
