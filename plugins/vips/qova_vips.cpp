// The qova operations as a libvips module: qova_saturation, qova_hue and
// qova_bandpass, with the tool's parameter names, ranges and defaults (from
// qova::operators()). libvips calls `generate` on its own threads, with any
// rectangle of the image; each thread keeps a qova::Context from its start
// to its stop, and the operation, prepared once in `build`, is shared.
#include "colour/icc.h"
#include "pipeline/apply.h"
#include "shipped_table.h"

#include <vips/vips.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using qova::OperatorKind;
using qova::ParameterInfo;

constexpr int kMostParameters = 4;

// The object libvips builds: the images, the parameters as libvips set them
// (each parameter's slot by its place in the operation's description), and
// what build prepared.
struct VipsQova {
    VipsOperation parent_instance;
    VipsImage *in;
    VipsImage *out;
    int whole[kMostParameters];
    char *text[kMostParameters];    // poles as typed: degrees separated by commas or spaces
    gboolean off[kMostParameters];  // a flag that is on by default, turned off (libvips' flags start off)
    std::shared_ptr<const qova::PreparedOperation> *prepared;  // from build to finalize
};

struct VipsQovaClass {
    VipsOperationClass parent_class;
    OperatorKind kind;
};

// Where the value of the operation's parameter `i` lives in the object.
guint slot_of(const ParameterInfo &p, std::size_t i) {
    switch (p.type) {
    case ParameterInfo::Type::Whole: return static_cast<guint>(G_STRUCT_OFFSET(VipsQova, whole) + i * sizeof(int));
    case ParameterInfo::Type::Poles: return static_cast<guint>(G_STRUCT_OFFSET(VipsQova, text) + i * sizeof(char *));
    case ParameterInfo::Type::Flag: break;
    }
    return static_cast<guint>(G_STRUCT_OFFSET(VipsQova, off) + i * sizeof(gboolean));
}

const char *interpretation_name(VipsInterpretation i) {
    return vips_enum_nick(VIPS_TYPE_INTERPRETATION, static_cast<int>(i));
}

// Why the image cannot go through the operators as it is, and how to make
// it go; empty if it can.
std::string refusal(const VipsImage *in) {
    if (in->Coding != VIPS_CODING_NONE)
        return std::string("the image is coded (") + vips_enum_nick(VIPS_TYPE_CODING, in->Coding) +
               "): decode it first with vips decode IN OUT";
    if (in->BandFmt != VIPS_FORMAT_UCHAR && in->BandFmt != VIPS_FORMAT_USHORT)
        return std::string("takes 8-bit (uchar) or 16-bit (ushort) images, not ") +
               vips_enum_nick(VIPS_TYPE_BAND_FORMAT, in->BandFmt) +
               ": convert with vips colourspace IN OUT srgb (or rgb16), or vips cast IN OUT uchar";
    if (in->Bands < 1 || in->Bands > 4)
        return "takes grey, grey + alpha, RGB or RGBA images (1 to 4 bands), not " + std::to_string(in->Bands) +
               " bands: pick bands with vips extract_band";
    switch (in->Type) {
    case VIPS_INTERPRETATION_sRGB:
    case VIPS_INTERPRETATION_RGB:
    case VIPS_INTERPRETATION_RGB16:
    case VIPS_INTERPRETATION_B_W:
    case VIPS_INTERPRETATION_GREY16:
    case VIPS_INTERPRETATION_MULTIBAND: return "";
    default:
        return std::string("takes RGB or grey images, not ") + interpretation_name(in->Type) +
               ": convert with vips colourspace IN OUT srgb";
    }
}

// The operation the parameters set. Poles are text that the core reads as
// the tool does ("30,210.5" or "30 210.5"): libvips' own arrays of doubles
// split at spaces only and read "30,210.5" as 30 without a word.
qova::Result<qova::Operation> operation_of(const VipsQova *self, OperatorKind kind) {
    qova::Operation op = qova::Operation::of(kind);
    const std::vector<ParameterInfo> &parameters = op.info().parameters;
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        const ParameterInfo &p = parameters[i];
        if (p.whole) op.*p.whole = self->whole[i];
        if (p.flag && self->off[i]) op.*p.flag = false;
        if (p.poles && self->text[i])
            if (qova::Status set = qova::set_from_text(op, p, self->text[i], p.name); !set.ok()) return set;
    }
    if (qova::Status checked = op.validate(); !checked.ok()) return checked;
    return op;
}

// What the pixels are: their ICC profile, if libvips holds one, else sRGB.
qova::PixelColours colours_of(VipsImage *in) {
    qova::PixelColours pixels;
    pixels.grey = in->Bands <= 2;
    pixels.max = in->BandFmt == VIPS_FORMAT_USHORT ? 65535 : 255;
    const void *data = nullptr;
    size_t size = 0;
    if (vips_image_get_typeof(in, VIPS_META_ICC_NAME) &&
        vips_image_get_blob(in, VIPS_META_ICC_NAME, &data, &size) == 0) {
        const auto *bytes = static_cast<const uint8_t *>(data);
        pixels.description.emplace().icc_profile.assign(bytes, bytes + size);
    }
    return pixels;
}

// A thread's part of the work: its input region and its context.
struct Sequence {
    VipsRegion *in = nullptr;
    qova::Context context;
};

void *start(VipsImage *out, void *a, void *) {
    auto *sequence = new (std::nothrow) Sequence;
    if (!sequence) return nullptr;
    sequence->in = vips_region_new(static_cast<VipsImage *>(a));
    if (!sequence->in) {
        delete sequence;
        return nullptr;
    }
    static_cast<void>(out);
    return sequence;
}

int stop(void *seq, void *, void *) {
    auto *sequence = static_cast<Sequence *>(seq);
    VIPS_UNREF(sequence->in);
    delete sequence;
    return 0;
}

// A region of the image as the core sees it.
qova::Pixels pixels_of(VipsRegion *region, const VipsRect &r) {
    const VipsImage *image = region->im;
    const int bytes = image->BandFmt == VIPS_FORMAT_USHORT ? 2 : 1;
    qova::Pixels p = qova::Pixels::packed(VIPS_REGION_ADDR(region, r.left, r.top), r.width, r.height, image->Bands,
                                          8 * bytes, bytes, static_cast<std::ptrdiff_t>(VIPS_REGION_LSKIP(region)));
    return p;
}

int generate(VipsRegion *out, void *seq, void *, void *b, gboolean *) {
    auto *sequence = static_cast<Sequence *>(seq);
    const auto *self = static_cast<const VipsQova *>(b);
    const VipsRect &r = out->valid;
    if (vips_region_prepare(sequence->in, &r)) return -1;
    const qova::Status done = sequence->context.apply(**self->prepared, pixels_of(sequence->in, r), pixels_of(out, r));
    if (done.ok()) return 0;
    vips_error(VIPS_OBJECT_GET_CLASS(self)->nickname, "%s", done.message().c_str());
    return -1;
}

}  // namespace

extern "C" {

G_DEFINE_ABSTRACT_TYPE(VipsQova, vips_qova, VIPS_TYPE_OPERATION)

static int vips_qova_build(VipsObject *object) {
    auto *self = reinterpret_cast<VipsQova *>(object);
    const VipsObjectClass *object_class = VIPS_OBJECT_GET_CLASS(object);
    const OperatorKind kind = reinterpret_cast<const VipsQovaClass *>(object_class)->kind;
    if (VIPS_OBJECT_CLASS(vips_qova_parent_class)->build(object)) return -1;
    const auto fail = [&](const std::string &message) {
        vips_error(object_class->nickname, "%s", message.c_str());
        return -1;
    };
    if (const std::string why = refusal(self->in); !why.empty()) return fail(why);
    const qova::Result<qova::Operation> op = operation_of(self, kind);
    if (!op.ok()) return fail(op.status().message());
    const auto table = op.value().info().needs_table ? qova::plugins::shipped_table() : nullptr;
    const auto prepared = qova::PreparedOperation::make(op.value(), table, colours_of(self->in));
    if (prepared.ok() && !prepared.value()->note().empty()) g_warning("%s", prepared.value()->note().c_str());
    if (!prepared.ok()) return fail(prepared.status().message());
    self->prepared = new std::shared_ptr<const qova::PreparedOperation>(prepared.value());

    g_object_set(self, "out", vips_image_new(), nullptr);
    if (vips_image_pipelinev(self->out, VIPS_DEMAND_STYLE_THINSTRIP, self->in, nullptr) ||
        vips_image_generate(self->out, start, generate, stop, self->in, self))
        return -1;
    return 0;
}

static void vips_qova_finalize(GObject *object) {
    auto *self = reinterpret_cast<VipsQova *>(object);
    delete self->prepared;
    self->prepared = nullptr;
    G_OBJECT_CLASS(vips_qova_parent_class)->finalize(object);
}

static void vips_qova_class_init(VipsQovaClass *klass) {
    GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
    gobject_class->set_property = vips_object_set_property;
    gobject_class->get_property = vips_object_get_property;
    gobject_class->finalize = vips_qova_finalize;
    VIPS_OBJECT_CLASS(klass)->build = vips_qova_build;
}

static void vips_qova_init(VipsQova *) {}

}  // extern "C"

namespace {

// An object's whole numbers at their defaults (libvips sets only what is given).
void init_defaults(VipsQova *self, OperatorKind kind) {
    const std::vector<ParameterInfo> &parameters = qova::info_of(kind).parameters;
    for (std::size_t i = 0; i < parameters.size(); ++i)
        if (parameters[i].whole) self->whole[i] = static_cast<int>(parameters[i].fallback);
}

// Names that libvips keeps for the life of the process.
const char *kept(const std::string &name) {
    static std::mutex lock;
    static std::vector<std::unique_ptr<std::string>> names;
    const std::lock_guard<std::mutex> guard(lock);
    names.push_back(std::make_unique<std::string>(name));
    return names.back()->c_str();
}

// A class for one kind: its name, description and arguments from the
// operation's own description.
void init_kind_class(VipsQovaClass *klass, OperatorKind kind) {
    klass->kind = kind;
    G_OBJECT_CLASS(klass)->set_property = vips_object_set_property;
    G_OBJECT_CLASS(klass)->get_property = vips_object_get_property;
    const qova::OperatorInfo &info = qova::info_of(kind);
    VipsObjectClass *object_class = VIPS_OBJECT_CLASS(klass);
    object_class->nickname = kept(std::string("qova_") + info.name);
    object_class->description = info.summary;
    // A point operation: each output row needs only its input row, so the
    // command line may read files top to bottom as they are written.
    VIPS_OPERATION_CLASS(klass)->flags = VIPS_OPERATION_SEQUENTIAL;
    VIPS_ARG_IMAGE(klass, "in", 1, "Input", "Input image", VIPS_ARGUMENT_REQUIRED_INPUT, G_STRUCT_OFFSET(VipsQova, in));
    VIPS_ARG_IMAGE(klass, "out", 2, "Output", "Output image", VIPS_ARGUMENT_REQUIRED_OUTPUT,
                   G_STRUCT_OFFSET(VipsQova, out));
    g_assert(info.parameters.size() <= kMostParameters);
    int priority = 3;
    for (std::size_t i = 0; i < info.parameters.size(); ++i) {
        const ParameterInfo &p = info.parameters[i];
        const auto flags = p.required ? VIPS_ARGUMENT_REQUIRED_INPUT : VIPS_ARGUMENT_OPTIONAL_INPUT;
        switch (p.type) {
        case ParameterInfo::Type::Whole:
            VIPS_ARG_INT(klass, p.name, priority++, p.name, p.description, flags, slot_of(p, i),
                         static_cast<int>(p.min), static_cast<int>(p.max), static_cast<int>(p.fallback));
            break;
        case ParameterInfo::Type::Poles:
            VIPS_ARG_STRING(klass, p.name, priority++, p.name, p.description, flags, slot_of(p, i), nullptr);
            break;
        case ParameterInfo::Type::Flag: {  // libvips' flags are off unless given: the tool's --no-NAME
            const char *name = kept(std::string("no_") + p.name);
            VIPS_ARG_BOOL(klass, name, priority++, name, p.when_off, flags, slot_of(p, i), FALSE);
            break;
        }
        }
    }
}

}  // namespace

extern "C" {

// `Name` and `name` make type and function names, which take no parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define QOVA_KIND_TYPE(Name, name, kind)                                                              \
    typedef VipsQova Name;                                                                            \
    typedef VipsQovaClass Name##Class;                                                                \
    G_DEFINE_TYPE(Name, name, vips_qova_get_type())                                                   \
    static void name##_class_init(Name##Class *klass) { init_kind_class(klass, OperatorKind::kind); } \
    static void name##_init(Name *self) { init_defaults(self, OperatorKind::kind); }

QOVA_KIND_TYPE(VipsQovaSaturation, vips_qova_saturation, Saturation)
QOVA_KIND_TYPE(VipsQovaHue, vips_qova_hue, Hue)
QOVA_KIND_TYPE(VipsQovaBandpass, vips_qova_bandpass, Bandpass)
// NOLINTEND(bugprone-macro-parentheses)

// Called as libvips loads the module: the three operations become known.
G_MODULE_EXPORT const gchar *g_module_check_init(GModule *module) {
    vips_qova_saturation_get_type();
    vips_qova_hue_get_type();
    vips_qova_bandpass_get_type();
    g_module_make_resident(module);  // types cannot be unregistered
    return nullptr;
}

}  // extern "C"
