// The body of the targets for photos that are read but never written in
// their own format (HEIF, AVIF, WebP): the input resized through
// ResizeJpegFile, by nearest neighbour or smooth, as a batch run does, or
// loaded as its conversion does; the picture written must decode completely.
#pragma once

#include "FuzzTarget.h"

#include "formats/jpeg/JpegImage.h"
#include "picture/Bitmap.h"
#include "resize/uFunctions.h"

#include <cstdio>
#include <fstream>

namespace fuzz {

// `extension` names the source file ("heic"); `load` loads it as the
// conversion does.
template <class Load>
void ResizeOrConvertPhoto(const std::uint8_t* data, std::size_t size, const std::string& extension,
                          Load&& load) {
    const std::string source = ScratchFolder() + "/source." + extension;
    const std::string destination = ScratchFolder() + "/resized." + extension;
    const std::string written = ScratchFolder() + "/resized.jpg";
    {
        std::ofstream out(source, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::remove(written.c_str());
    // The last byte's lowest bit picks the smooth resize, the next one the
    // conversion instead of the resize.
    const std::uint8_t last = size > 0 ? data[size - 1] : 0;
    const auto resampling = (last & 1) ? resize::Resampling::Smooth : resize::Resampling::Nearest;
    RefusalsAreFine([&] {
        if (last & 2) {
            load(source);
            return;
        }
        resize::ResizeJpegFile(source, destination, 24, 16, resize::FixedQuality(false, 0),
                               resize::Proportions::Stretch, resampling);
        MustSucceed("JPEG wie geschrieben", [&] {
            platform::TJPEGImage jpeg;
            jpeg.LoadFromFile(written);
            platform::TBitmap bitmap;
            jpeg.AssignTo(bitmap);
        });
    });
}

} // namespace fuzz
