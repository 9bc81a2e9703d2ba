/*
 * Builds one Little CMS transform from CMYK to sRGB and then converts runs of pixels through it.
 * make uses the file's own profile when it describes CMYK, and otherwise opens the standard
 * profile from disk. It also keeps the saved bytes of the sRGB profile so the output can carry
 * them. The profiles are closed when make returns, and only the transform is kept.
 */
#include "cmyk.h"

#include "icc.h"

#include <lcms2.h>

namespace qova::colour {

const char kStandardCmykProfile[] = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

namespace {

// Closes its profile when it leaves scope, so each early return in make releases whatever was
// opened.
struct Profile {
    cmsHPROFILE handle = nullptr;
    ~Profile() {
        if (handle) cmsCloseProfile(handle);
    }
};

}  // namespace

Result<std::unique_ptr<CmykToRgb>> CmykToRgb::make(const std::vector<uint8_t> &profile, bool inverted) {
    std::unique_ptr<CmykToRgb> result(new CmykToRgb);
    Profile cmyk, srgb;
    if (!profile.empty()) {
        cmyk.handle = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
        // A readable profile for another colour space is dropped so the standard one is tried
        // instead, and used_file_profile_ then stays false.
        if (cmyk.handle && cmsGetColorSpace(cmyk.handle) != cmsSigCmykData) {
            cmsCloseProfile(cmyk.handle);
            cmyk.handle = nullptr;
        }
        result->used_file_profile_ = cmyk.handle != nullptr;
    }
    if (!cmyk.handle) cmyk.handle = cmsOpenProfileFromFile(kStandardCmykProfile, "r");
    if (!cmyk.handle) {
        return Status::input(std::string("CMYK without its own profile needs the standard one, ") +
                             kStandardCmykProfile + " (Debian package libgs-common)");
    }
    srgb.handle = cmsCreate_sRGBProfile();
    if (!srgb.handle) {
        return Status::input("out of memory");
    }
    // Relative colorimetric with black point compensation, as print
    // workflows convert for screens.
    result->transform_ = cmsCreateTransform(cmyk.handle, inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8, srgb.handle,
                                            TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_BLACKPOINTCOMPENSATION);
    // An empty rgb_profile_ marks two failures: no transform was made, or the sRGB profile could
    // not be saved. A transform already made is freed by the destructor when result is dropped.
    if (result->transform_) result->rgb_profile_ = icc_bytes(srgb.handle);
    if (result->rgb_profile_.empty()) {
        return Status::input("the CMYK profile cannot be used");
    }
    return result;
}

CmykToRgb::~CmykToRgb() {
    if (transform_) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform_));
}

void CmykToRgb::convert(const uint8_t *cmyk, uint8_t *rgb, std::size_t pixels) const {
    // cmyk must hold 4 × pixels bytes and rgb 3 × pixels bytes, and no sizes are checked here.
    cmsDoTransform(static_cast<cmsHTRANSFORM>(transform_), cmyk, rgb, static_cast<cmsUInt32Number>(pixels));
}

}  // namespace qova::colour
