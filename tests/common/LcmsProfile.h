// An lcms profile as the bytes of an ICC file, for tests and benchmarks that
// embed profiles of their own making. Header only, as IccSegments.h.
#pragma once

#include <lcms2.h>

#include <cstdint>
#include <vector>

namespace testsupport {

// The profile's bytes; the profile is closed.
inline std::vector<std::uint8_t> SavedProfile(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<std::uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

} // namespace testsupport
