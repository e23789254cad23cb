/*
 * Turns the colour primaries and transfer of a HEIF nclx box into ICC profile bytes with lcms, or
 * an empty vector when the box already describes sRGB or anything fails. The transfer picks one
 * tone curve, which all three channels share; the white point and primaries are given as xyY. The
 * profile is serialised in two passes, a size query and then a fill. Smart-pointer deleters
 * release the curve and the profile on every return.
 */
#include "NclxProfile.h"

#include <lcms2.h>

#include <libheif/heif.h>
#include <memory>

namespace platform {

namespace {

struct ProfileCloser {
    void operator()(void* p) const noexcept { cmsCloseProfile(p); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

struct CurveFree {
    void operator()(cmsToneCurve* c) const noexcept { cmsFreeToneCurve(c); }
};
using Curve = std::unique_ptr<cmsToneCurve, CurveFree>;

// The sRGB curve in lcms's parametric form 4: Y = ((X + a') / (1 + a'))^2.4
// above 0.04045, X / 12.92 below.
Curve SrgbCurve() {
    // Type 4 reads Y = (aX + b)^g for X >= d and cX below, with g = 2.4, a = 1/1.055, b =
    // 0.055/1.055, c = 1/12.92 and d = 0.04045.
    const cmsFloat64Number p[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    return Curve(cmsBuildParametricToneCurve(nullptr, 4, p));
}

Curve TransferCurve(heif_transfer_characteristics transfer) {
    switch (transfer) {
    case heif_transfer_characteristic_ITU_R_BT_470_6_System_M:
        return Curve(cmsBuildGamma(nullptr, 2.2));
    case heif_transfer_characteristic_ITU_R_BT_470_6_System_B_G:
        return Curve(cmsBuildGamma(nullptr, 2.8));
    case heif_transfer_characteristic_linear:
        return Curve(cmsBuildGamma(nullptr, 1.0));
    default:
        return SrgbCurve();
    }
}

// True exactly where TransferCurve falls to the sRGB curve, so the two switches must list the same
// cases.
bool SrgbTransfer(heif_transfer_characteristics transfer) {
    switch (transfer) {
    case heif_transfer_characteristic_ITU_R_BT_470_6_System_M:
    case heif_transfer_characteristic_ITU_R_BT_470_6_System_B_G:
    case heif_transfer_characteristic_linear:
        return false;
    default:
        return true;
    }
}

// Unspecified primaries count as BT.709, so such a box with an sRGB-like transfer gives no
// profile.
bool SrgbPrimaries(heif_color_primaries primaries) {
    return primaries == heif_color_primaries_ITU_R_BT_709_5 ||
           primaries == heif_color_primaries_unspecified;
}

} // namespace

std::vector<std::uint8_t> NclxAsIcc(const heif_color_profile_nclx& nclx) {
    if (SrgbPrimaries(nclx.color_primaries) && SrgbTransfer(nclx.transfer_characteristics))
        return {};
    const cmsCIExyY white{nclx.color_primary_white_x, nclx.color_primary_white_y, 1.0};
    const cmsCIExyYTRIPLE primaries{{nclx.color_primary_red_x, nclx.color_primary_red_y, 1.0},
                                    {nclx.color_primary_green_x, nclx.color_primary_green_y, 1.0},
                                    {nclx.color_primary_blue_x, nclx.color_primary_blue_y, 1.0}};
    Curve curve = TransferCurve(nclx.transfer_characteristics);
    // A white y of zero would divide by zero when xyY is turned into XYZ.
    if (!curve || white.y <= 0) return {};
    cmsToneCurve* curves[3] = {curve.get(), curve.get(), curve.get()};
    Profile profile(cmsCreateRGBProfile(&white, &primaries, curves));
    cmsUInt32Number size = 0;
    // A null buffer makes lcms report only the size needed.
    if (!profile || !cmsSaveProfileToMem(profile.get(), nullptr, &size) || size == 0) return {};
    std::vector<std::uint8_t> icc(size);
    if (!cmsSaveProfileToMem(profile.get(), icc.data(), &size)) return {};
    return icc;
}

} // namespace platform
