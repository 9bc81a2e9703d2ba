/*
 * Turns colour descriptions into Little CMS profiles and into conversions to sRGB primaries and
 * back. A description can be an embedded ICC profile or PNG's sRGB, gAMA and cHRM chunks.
 * ColourConversion::make picks the source profile, probes a grid of colours to find descriptions
 * that only restate sRGB, and then builds float transforms in both directions. For RGB
 * matrix-and-curve profiles converted into linear light, make_tables derives the matrix, its
 * inverse and per-sample curve tables. to_srgb and from_srgb then use those tables instead of
 * calling Little CMS. icc_bytes serialises profiles with a fixed header date so the output is
 * reproducible.
 */
#include "icc.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <tuple>
#include <utility>

namespace qova::colour {

const Primaries kSrgbPrimaries = {0.3127, 0.3290, 0.64, 0.33, 0.30, 0.60, 0.15, 0.06};

namespace {

cmsToneCurve *tone_curve(const TransferCurve &curve) {
    // Little CMS type 4: Y = (aX + b)^g for X >= d, else cX.
    static const double kSrgb[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    static const double kBt709[5] = {1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081};
    switch (curve.kind) {
    case TransferCurve::Kind::Srgb: return cmsBuildParametricToneCurve(nullptr, 4, kSrgb);
    case TransferCurve::Kind::Bt709: return cmsBuildParametricToneCurve(nullptr, 4, kBt709);
    case TransferCurve::Kind::Power: return cmsBuildGamma(nullptr, curve.exponent);
    }
    // Reached only for a kind outside the enum; each caller treats null as failure.
    return nullptr;
}

cmsHPROFILE rgb_profile(const Primaries &p, const TransferCurve &curve) {
    cmsToneCurve *tone = tone_curve(curve);
    if (!tone) return nullptr;
    const cmsCIExyY white = {p.white_x, p.white_y, 1.0};
    const cmsCIExyYTRIPLE primaries = {{p.red_x, p.red_y, 1.0}, {p.green_x, p.green_y, 1.0}, {p.blue_x, p.blue_y, 1.0}};
    // The same curve serves all three channels. The profile ends up with its own copy, which is
    // why tone is freed right after.
    cmsToneCurve *curves[3] = {tone, tone, tone};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(tone);
    return profile;
}

cmsHPROFILE grey_profile(const Primaries &p, const TransferCurve &curve) {
    cmsToneCurve *tone = tone_curve(curve);
    if (!tone) return nullptr;
    const cmsCIExyY white = {p.white_x, p.white_y, 1.0};
    cmsHPROFILE profile = cmsCreateGrayProfile(&white, tone);
    cmsFreeToneCurve(tone);
    return profile;
}

struct Profile {
    cmsHPROFILE handle = nullptr;
    ~Profile() {
        if (handle) cmsCloseProfile(handle);
    }
};

// The standard sRGB decoding curve, used as the reference that probed outputs are compared
// against; for example, 0.5 gives about 0.214.
double srgb_to_linear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

// What the profile calls itself, if anything.
std::string profile_name(cmsHPROFILE profile) {
    char name[256] = {};
    // Leaves name all zeros if the profile has no description, so an empty string is returned.
    cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", name, sizeof name);
    return name;
}

}  // namespace

std::string describe(const ColourDescription &d) {
    if (!d.icc_profile.empty()) {
        const Profile profile{
            cmsOpenProfileFromMem(d.icc_profile.data(), static_cast<cmsUInt32Number>(d.icc_profile.size()))};
        if (!profile.handle) return "unreadable ICC profile";
        std::string name = profile_name(profile.handle);
        // If the name is empty or all whitespace, find_last_not_of returns npos, and npos + 1
        // wraps to 0. The whole string is then erased, and the fallback "ICC profile" is used.
        name.erase(name.find_last_not_of(" \t\r\n") + 1);  // names are often padded
        return name.empty() ? "ICC profile" : name;
    }
    // Checked before gAMA and cHRM, so a file with an sRGB chunk is named "sRGB" even if it
    // carries the others too.
    if (d.srgb_intent >= 0) return "sRGB";
    if (d.png_gamma != 0 || !d.png_chromaticities.empty()) return "PNG gamma and primaries";
    return "untagged (sRGB assumed)";
}

namespace {

// The PNG description's profile: cHRM's primaries (else sRGB's) and gAMA's
// power (else the sRGB curve). Null when it is sRGB's own within what
// writers round to: gAMA within 1% of 1/2.2 and cHRM within 0.001.
// Also says where the description came from.
std::pair<cmsHPROFILE, std::string> png_profile(const ColourDescription &meta, bool grey) {
    std::string source;
    Primaries primaries = kSrgbPrimaries;
    const std::vector<uint32_t> &c = meta.png_chromaticities;
    bool srgb = true;
    // Exactly eight values are needed. For grey, cHRM is not read at all, so the white point stays
    // sRGB's.
    if (c.size() == 8 && !grey) {  // grey has no primaries, only white
        double *at[8] = {&primaries.white_x, &primaries.white_y, &primaries.red_x,  &primaries.red_y,
                         &primaries.green_x, &primaries.green_y, &primaries.blue_x, &primaries.blue_y};
        for (int i = 0; i < 8; ++i) {
            // For example, a stored 31270 becomes 0.3127. Each value is copied even when it is
            // close to sRGB's, but srgb stays true only if all eight are within 0.001.
            const double v = c[static_cast<std::size_t>(i)] / 100000.0;
            srgb = srgb && std::fabs(v - *at[i]) <= 0.001;
            *at[i] = v;
        }
        if (!srgb) source = "PNG cHRM";
    }
    TransferCurve curve;
    if (meta.png_gamma > 0) {
        const double gamma = meta.png_gamma / 100000.0;
        // gAMA stores the encoding exponent. 45455 gives 0.45455, and 0.45455 × 2.2 ≈ 1.00001,
        // which is within 1%, so it counts as sRGB and the curve stays the sRGB one. 50000 gives
        // 0.5 and turns into a pure power.
        if (std::fabs(gamma * 2.2 - 1) > 0.01) {
            srgb = false;
            // Decoding uses the reciprocal of the encoding exponent. A gAMA of 0.5 gives exponent
            // 2, and 1.0 gives a linear curve.
            curve = {TransferCurve::Kind::Power, 1 / gamma};
            char text[32];
            std::snprintf(text, sizeof text, "PNG gAMA %.5g", gamma);
            // With both chunks differing, the source reads like "PNG cHRM and PNG gAMA 0.5".
            source = source.empty() ? text : source + " and " + text;
        }
    }
    // With neither chunk present, srgb stays true and no profile is made. If only cHRM differs,
    // the curve keeps its default, the sRGB curve rather than a 2.2 power.
    if (srgb) return {nullptr, source};
    return {grey ? grey_profile(primaries, curve) : rgb_profile(primaries, curve), source};
}

}  // namespace

std::vector<uint8_t> icc_bytes(void *profile) {
    std::vector<uint8_t> bytes;
    cmsUInt32Number size = 0;
    // The first call only asks for the size. Anything shorter than the 128-byte ICC header is
    // rejected because the date overwrite below writes inside it.
    if (!cmsSaveProfileToMem(profile, nullptr, &size) || size < 128) return bytes;
    bytes.resize(size);
    if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) return {};
    // Creation date (bytes 24-35, six big-endian words): 2000-01-01 00:00:00.
    // Little CMS leaves the profile ID zero, so nothing else depends on it.
    static const uint8_t kDate[12] = {0x07, 0xd0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};
    std::copy(kDate, kDate + 12, bytes.begin() + 24);
    return bytes;
}

std::vector<uint8_t> rgb_icc_profile(const Primaries &p, const TransferCurve &curve, const std::string &name) {
    Profile profile{rgb_profile(p, curve)};
    if (!profile.handle) return {};
    // If the name tag cannot be allocated or set, the profile is still returned, just without a
    // description.
    cmsMLU *description = cmsMLUalloc(nullptr, 1);
    if (description && cmsMLUsetASCII(description, "en", "US", name.c_str()))
        cmsWriteTag(profile.handle, cmsSigProfileDescriptionTag, description);
    if (description) cmsMLUfree(description);
    return icc_bytes(profile.handle);
}

Result<std::shared_ptr<const ColourConversion>> ColourConversion::make(const ColourDescription &meta, bool grey,
                                                                       bool linear, uint32_t max) {
    // A null result means success with no conversion needed; an sRGB chunk wins even over an
    // embedded ICC profile.
    if (meta.srgb_intent >= 0) return std::shared_ptr<const ColourConversion>();  // PNG's sRGB chunk outranks the rest
    Profile file;
    std::string source;
    if (!meta.icc_profile.empty()) {
        file.handle =
            cmsOpenProfileFromMem(meta.icc_profile.data(), static_cast<cmsUInt32Number>(meta.icc_profile.size()));
        const cmsColorSpaceSignature wanted = grey ? cmsSigGrayData : cmsSigRgbData;
        // A profile for the wrong colour space, or one that cannot be read, fails with a message
        // instead of being ignored. The message tells the caller that colours will be read as
        // sRGB.
        if (!file.handle || cmsGetColorSpace(file.handle) != wanted) {
            return Status::input(std::string("its ICC profile ") +
                                 (file.handle ? "is not for " : "is unreadable, so not used for ") +
                                 (grey ? "grey" : "RGB") + " pixels: colours read as sRGB");
        }
        const std::string name = profile_name(file.handle);
        // For example: ICC profile "Display P3", or just ICC profile when the profile gives no
        // name.
        source = "ICC profile" + (name.empty() ? "" : " \"" + name + "\"");
    } else {
        // png_profile gives null when the chunks amount to sRGB, or when no profile could be
        // built; either way no conversion is returned.
        std::tie(file.handle, source) = png_profile(meta, grey);
        if (!file.handle) return std::shared_ptr<const ColourConversion>();
    }
    // sRGB primaries with a linear curve: the linear-light target, and also the reference for the
    // sRGB probe below.
    Profile srgb{rgb_profile(kSrgbPrimaries, TransferCurve{TransferCurve::Kind::Power, 1.0})};
    Profile target{linear ? nullptr : cmsCreate_sRGBProfile()};
    // If Little CMS cannot build these, the result is no conversion rather than a failure.
    if (!srgb.handle || (!linear && !target.handle)) return std::shared_ptr<const ColourConversion>();
    const cmsUInt32Number file_format = grey ? TYPE_GRAY_FLT : TYPE_RGB_FLT;
    // Unoptimised float transforms keep values outside 0..1 instead of clamping them through
    // precomputed tables.
    const cmsUInt32Number flags = cmsFLAGS_NOCACHE | cmsFLAGS_NOOPTIMIZE;  // float all the way: no clipping tables
    cmsHTRANSFORM to_linear =
        cmsCreateTransform(file.handle, file_format, srgb.handle, TYPE_RGB_FLT, INTENT_RELATIVE_COLORIMETRIC, flags);
    if (!to_linear) {
        return Status::input(source + " cannot be used: colours read as sRGB");
    }
    // A profile that only restates sRGB leaves the pixels as they are.
    double worst = 0;
    // 6 × 6 × 6 = 216 colours, each sent through to linear sRGB whatever `linear` asks. For grey,
    // the transform reads only the first float, so every output channel is compared with
    // srgb_to_linear(r).
    const float steps[] = {0.0f, 0.02f, 0.2f, 0.5f, 0.8f, 1.0f};
    for (const float r : steps)
        for (const float g : steps)
            for (const float b : steps) {
                const float in[3] = {r, g, b};
                float out[3];
                cmsDoTransform(to_linear, in, out, 1);
                for (int k = 0; k < 3; ++k)
                    worst = std::max(worst, std::fabs(out[k] - srgb_to_linear(grey ? r : in[k])));
            }
    cmsDeleteTransform(to_linear);
    // Worst error under 5e-4 in linear light counts as sRGB itself, so the pixels are left as they
    // are.
    if (worst < 5e-4) return std::shared_ptr<const ColourConversion>();

    std::shared_ptr<ColourConversion> conversion(new ColourConversion);
    // The forward and backward transforms share this target, so from_srgb accepts the same
    // encoding that to_srgb produces.
    cmsHPROFILE rgb = linear ? srgb.handle : target.handle;
    conversion->to_ =
        cmsCreateTransform(file.handle, file_format, rgb, TYPE_RGB_FLT, INTENT_RELATIVE_COLORIMETRIC, flags);
    conversion->from_ =
        cmsCreateTransform(rgb, TYPE_RGB_FLT, file.handle, file_format, INTENT_RELATIVE_COLORIMETRIC, flags);
    if (!conversion->to_ || !conversion->from_) {
        return Status::input(source + " cannot be used both ways: colours read as sRGB");
    }
    conversion->source_ = source;
    conversion->grey_ = grey;
    conversion->max_ = max;
    // Tables are built only for RGB matrix-and-curve profiles going into linear light. If
    // make_tables returns false, tables_ stays false and both directions use Little CMS.
    if (!grey && linear && cmsIsMatrixShaper(file.handle)) conversion->tables_ = conversion->make_tables(file.handle);
    return std::shared_ptr<const ColourConversion>(std::move(conversion));
}

bool ColourConversion::make_tables(void *handle) {
    cmsHPROFILE profile = static_cast<cmsHPROFILE>(handle);
    const cmsTagSignature tags[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    const cmsToneCurve *curves[3];
    for (int c = 0; c < 3; ++c) {
        // These curves belong to the profile, which make keeps open until after this call returns;
        // they are used only here.
        curves[c] = static_cast<const cmsToneCurve *>(cmsReadTag(profile, tags[c]));
        if (!curves[c]) return false;
    }
    // The matrix from each primary at full scale.
    for (int c = 0; c < 3; ++c) {
        float unit[3] = {0, 0, 0}, out[3];
        unit[c] = 1;
        // A unit primary c comes out as the matrix column c scaled by curve c at 1. Dividing by
        // that value leaves the column, stored row-major as to_rgb_[row * 3 + column].
        cmsDoTransform(static_cast<cmsHTRANSFORM>(to_), unit, out, 1);
        const double full = cmsEvalToneCurveFloat(curves[c], 1.0f);
        // Also rejects NaN, and avoids dividing by zero.
        if (!(full > 0)) return false;
        for (int k = 0; k < 3; ++k) to_rgb_[k * 3 + c] = out[k] / full;
    }
    // Curves then matrix must be what Little CMS does (no offsets, no tables
    // that outrank the curves).
    const float probes[] = {0.0f, 0.03f, 0.3f, 0.6f, 1.0f};
    // 5 × 5 × 5 = 125 probes: curves then matrix must match Little CMS's own output to within 1e-5
    // on each channel, or the tables are not used.
    for (const float r : probes)
        for (const float g : probes)
            for (const float b : probes) {
                const float in[3] = {r, g, b};
                float want[3];
                cmsDoTransform(static_cast<cmsHTRANSFORM>(to_), in, want, 1);
                for (int k = 0; k < 3; ++k) {
                    double got = 0;
                    for (int c = 0; c < 3; ++c) got += to_rgb_[k * 3 + c] * cmsEvalToneCurveFloat(curves[c], in[c]);
                    if (!(std::fabs(got - want[k]) < 1e-5)) return false;
                }
            }
    const double *m = to_rgb_;
    // Determinant by cofactor expansion along the first row; near zero means the matrix cannot be
    // inverted.
    const double det =
        m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
    if (!(std::fabs(det) > 1e-9)) return false;
    // The adjugate divided by the determinant, giving the inverse in the same row-major layout.
    const double inverse[9] = {
        (m[4] * m[8] - m[5] * m[7]) / det, (m[2] * m[7] - m[1] * m[8]) / det, (m[1] * m[5] - m[2] * m[4]) / det,
        (m[5] * m[6] - m[3] * m[8]) / det, (m[0] * m[8] - m[2] * m[6]) / det, (m[2] * m[3] - m[0] * m[5]) / det,
        (m[3] * m[7] - m[4] * m[6]) / det, (m[1] * m[6] - m[0] * m[7]) / det, (m[0] * m[4] - m[1] * m[3]) / det};
    std::copy(inverse, inverse + 9, from_rgb_);
    const float max = static_cast<float>(max_);
    for (int c = 0; c < 3; ++c) {
        // linear_ holds max + 1 values, one per sample 0..max. steps_ holds max values: the linear
        // light halfway between samples v and v + 1. For example, with max 255, steps_[c][0] is
        // the curve at 0.5/255.
        linear_[c].resize(max_ + 1);
        steps_[c].resize(max_);
        for (uint32_t v = 0; v <= max_; ++v)
            linear_[c][v] = cmsEvalToneCurveFloat(curves[c], static_cast<float>(v) / max);
        for (uint32_t v = 0; v < max_; ++v)
            steps_[c][v] = cmsEvalToneCurveFloat(curves[c], (static_cast<float>(v) + 0.5f) / max);
        // The binary searches in from_srgb need boundaries that never decrease; a curve that dips
        // anywhere disables the tables.
        if (!std::is_sorted(steps_[c].begin(), steps_[c].end())) return false;
        bucket_start_[c].resize(kBuckets + 1);
        for (int k = 0; k <= kBuckets; ++k)
            bucket_start_[c][static_cast<std::size_t>(k)] = static_cast<uint16_t>(
                std::upper_bound(steps_[c].begin(), steps_[c].end(), static_cast<float>(k) / kBuckets) -
                steps_[c].begin());
    }
    return true;
}

ColourConversion::~ColourConversion() {
    if (to_) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(to_));
    if (from_) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(from_));
}

void ColourConversion::to_srgb(const uint16_t *samples, std::size_t stride, float *rgb, std::size_t n) const {
    if (tables_) {
        for (std::size_t i = 0; i < n; ++i, samples += stride, rgb += 3) {
            double l[3];
            // Samples above max are clamped before indexing. Only the first three words at each
            // stride are read, since grey never gets tables.
            for (int c = 0; c < 3; ++c) l[c] = linear_[c][std::min<uint32_t>(samples[c], max_)];
            for (std::size_t k = 0; k < 3; ++k)
                rgb[k] =
                    static_cast<float>(to_rgb_[k * 3] * l[0] + to_rgb_[k * 3 + 1] * l[1] + to_rgb_[k * 3 + 2] * l[2]);
        }
        return;
    }
    const std::size_t colours = grey_ ? 1 : 3;
    // A buffer per call, so concurrent calls on one conversion share no scratch memory.
    std::vector<float> encoded(n * colours);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t c = 0; c < colours; ++c)
            encoded[i * colours + c] = static_cast<float>(samples[i * stride + c]) / static_cast<float>(max_);
    cmsDoTransform(static_cast<cmsHTRANSFORM>(to_), encoded.data(), rgb, static_cast<cmsUInt32Number>(n));
}

void ColourConversion::from_srgb(const float *rgb, uint16_t *samples, std::size_t n) const {
    if (tables_) {
        for (std::size_t i = 0; i < n; ++i, rgb += 3, samples += 3)
            for (std::size_t c = 0; c < 3; ++c) {
                const float l = static_cast<float>(from_rgb_[c * 3] * rgb[0] + from_rgb_[c * 3 + 1] * rgb[1] +
                                                   from_rgb_[c * 3 + 2] * rgb[2]);
                // The sample whose span holds l: rounding by the file's own
                // curve, searched within l's bucket.
                const std::vector<float> &steps = steps_[c];
                // Below the first boundary, NaN included, the sample is 0. At or above the last
                // boundary, it is max.
                if (!(l >= steps.front())) {  // also NaN
                    samples[c] = 0;
                } else if (l >= steps.back()) {
                    samples[c] = static_cast<uint16_t>(max_);
                } else {
                    const float *all = steps.data(), *end = all + steps.size(), *lo = all, *hi = end;
                    // Sample v covers boundaries v − 1 to v, so upper_bound's count of boundaries
                    // at or below l is the sample. For example, l between steps[9] and steps[10]
                    // gives 10. When l < 1, k is at most 16383, so k + 1 stays within the 16385
                    // entries.
                    if (l < 1.0f) {
                        const std::size_t k = static_cast<std::size_t>(l * kBuckets);
                        lo = all + bucket_start_[c][k];
                        hi = all + bucket_start_[c][k + 1];
                        // A bucket edge rounded past l: search everything.
                        if ((lo > all && lo[-1] > l) || (hi < end && *hi <= l)) lo = all, hi = end;
                    }
                    samples[c] = static_cast<uint16_t>(std::upper_bound(lo, hi, l) - all);
                }
            }
        return;
    }
    const std::size_t colours = grey_ ? 1 : 3;
    std::vector<float> encoded(n * colours);
    cmsDoTransform(static_cast<cmsHTRANSFORM>(from_), rgb, encoded.data(), static_cast<cmsUInt32Number>(n));
    for (std::size_t i = 0; i < n * colours; ++i) {
        const double v = encoded[i] * static_cast<double>(max_);
        // Rounds half up after clamping to 0..max; NaN fails v > 0 and becomes 0.
        samples[i] = !(v > 0) ? 0 : v >= max_ ? static_cast<uint16_t>(max_) : static_cast<uint16_t>(v + 0.5);
    }
}

}  // namespace qova::colour
