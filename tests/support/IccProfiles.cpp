/*
 * Builds ICC profiles with Little CMS and serialises each one through Save. Save closes every
 * profile it is given and throws when the profile is null or cannot be written to memory. The CMYK
 * profile is assembled by hand from a sampled CLUT, while the gray and RGB profiles come from
 * Little CMS's constructors with a gamma 1.0 curve.
 */
#include "IccProfiles.h"

#include <lcms2.h>

#include <algorithm>
#include <stdexcept>

namespace {

std::vector<uint8_t> Save(cmsHPROFILE profile)
{
    if (!profile)
        throw std::runtime_error("profile not made");
    cmsUInt32Number size = 0;
    std::vector<uint8_t> bytes;
    // The first call, with a null buffer, only reports the size; the second fills the buffer.
    if (cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
        bytes.resize(size);
        if (!cmsSaveProfileToMem(profile, bytes.data(), &size))
            bytes.clear();
    }
    cmsCloseProfile(profile);
    if (bytes.empty())
        throw std::runtime_error("profile not saved");
    return bytes;
}

// Ink amounts (0..65535) to Lab: each ink removes part of the light, black scales it all.
cmsInt32Number SampleCmykToLab(const cmsUInt16Number in[], cmsUInt16Number out[], void*)
{
    // Example: pure cyan (c=1, the rest 0) gives L = 100 * 1 * 0.7 = 70, a = 70 * -0.6 = -42 and b
    // = 70 * -0.5 = -35; full black (k=1) gives L = 0 whatever the other inks.
    double c = in[0] / 65535.0, m = in[1] / 65535.0, y = in[2] / 65535.0, k = in[3] / 65535.0;
    cmsCIELab lab;
    lab.L = 100.0 * (1 - k) * (1 - 0.3 * c - 0.5 * m - 0.1 * y);
    lab.a = 70.0 * (m - 0.6 * c);
    lab.b = 70.0 * (y - 0.5 * c - 0.2 * m);
    lab.L = std::clamp(lab.L, 0.0, 100.0);
    cmsFloat2LabEncoded(out, &lab);
    return TRUE;
}

} // namespace

std::vector<uint8_t> SyntheticCmykProfile()
{
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(profile, 4.3);
    cmsSetDeviceClass(profile, cmsSigOutputClass);
    cmsSetColorSpace(profile, cmsSigCmykData);
    cmsSetPCS(profile, cmsSigLabData);
    cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, 4, 3);
    // 9 grid points on each of 4 inputs give 9^4 = 6561 nodes, and SampleCmykToLab fills 3 outputs
    // at each node.
    cmsStage* clut = cmsStageAllocCLut16bit(nullptr, 9, 4, 3, nullptr);
    cmsStageSampleCLut16bit(clut, SampleCmykToLab, nullptr, 0);
    // mAB wants A curves, the CLUT and B curves: identity curves around the table.
    cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, nullptr));
    cmsPipelineInsertStage(pipeline, cmsAT_END, clut);
    cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    cmsWriteTag(profile, cmsSigAToB0Tag, pipeline);
    cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsPipelineFree(pipeline);
    return Save(profile);
}

std::vector<uint8_t> SyntheticGrayProfile()
{
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 1.0);
    cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), curve);
    cmsFreeToneCurve(curve);
    return Save(profile);
}

std::vector<uint8_t> SavedSRGBProfile()
{
    return Save(cmsCreate_sRGBProfile());
}

std::vector<uint8_t> SyntheticLinearRGBProfile()
{
    const cmsCIExyY white = {0.3127, 0.3290, 1.0}; // D65
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 1.0);
    // One curve serves all three channels.
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    return Save(profile);
}
