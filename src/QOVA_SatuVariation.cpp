// Saturation variation: saturation moved by a percentage of itself.
#include "qova.h"

#include "part_loop.h"
#include "prepared.h"
#include "row_copy.h"
#include "sample.h"
#include "sample_table.h"

namespace {

// Passed as both labels to run_parts.
constexpr const char *kLabel = "Saturation Variation";

// s + (a s) / 100 in single precision, truncated, then clamped to 0..999.
inline int32_t vary_saturation(int32_t s, float a) {
    // Example: s = 500, a = 50 gives 750; a = -100 gives 0; s = 600, a = 100 gives 1200, clamped
    // to 999.
    const float sf = static_cast<float>(s);
    const float v = sf + (a * sf) / 100.0f;
    return qova::clamp_sample(qova::to_sample(v), 0, QOVA_SATURATION_MAX);
}

struct Vary {
    float a;
    int32_t operator()(int32_t s) const { return vary_saturation(s, a); }
};

// Saturations lie in 0..999: tabulated once, a row is a run of lookups.
using VariedLevels = qova::SampleTable<1000, Vary>;

// The attribute is copied before the rows. Planes 0 and 1 pass through unchanged, and only plane 2
// is mapped.
int vary_parts(ImageDescriptor *in, ImageDescriptor *out, const VariedLevels &varied) {
    out->attribute = in->attribute;
    return qova::run_parts(in, out, kLabel, kLabel, [&varied](qova::InRow i, qova::OutRow o, int width) {
        qova::copy_row(o.p0, i.p0, width);
        qova::copy_row(o.p1, i.p1, width);
        varied.map_row(i.p2, o.p2, width);
    });
}

class PreparedSaturation {
public:
    // The table is built once here and reused by every run.
    explicit PreparedSaturation(int strength) : varied_(Vary{static_cast<float>(strength)}) {}
    int run(ImageDescriptor *in, ImageDescriptor *out) { return vary_parts(in, out, varied_); }

private:
    VariedLevels varied_;
};

}  // namespace

// The unprepared call builds a fresh table on each call.
extern "C" int QOVA_SatuVariation(ImageDescriptor *in, ImageDescriptor *out, int strength) {
    if (!in || !out || !qova::valid_strength(strength)) return qova::reject();
    const VariedLevels varied(Vary{static_cast<float>(strength)});
    return vary_parts(in, out, varied);
}

extern "C" QOVA_Operator *QOVA_PrepareSatuVariation(int strength) {
    // reject() is called for its effect, and nullptr tells the caller preparation failed.
    if (!qova::valid_strength(strength)) {
        qova::reject();
        return nullptr;
    }
    return qova::make_prepared<PreparedSaturation>(strength);
}
