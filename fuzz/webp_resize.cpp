// A WebP file (lossy, lossless, alpha, animated; with ICCP and EXIF chunks) resized through ResizeJpegFile, by nearest neighbour or smooth, as a
// batch run does, and converted to a bitmap as webp2bmp does; the picture
// written must decode completely.
#include "FuzzTarget.h"

#include "convert/uConvert.h"
#include "formats/jpeg/JpegImage.h"
#include "picture/Bitmap.h"
#include "resize/uFunctions.h"

#include <cstdio>
#include <fstream>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string source = fuzz::ScratchFolder() + "/source.webp";
    const std::string destination = fuzz::ScratchFolder() + "/resized.webp";
    const std::string written = fuzz::ScratchFolder() + "/resized.jpg";
    {
        std::ofstream out(source, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::remove(written.c_str());
    // The last byte's lowest bit picks the smooth resize, the next one the
    // conversion instead of the resize.
    const std::uint8_t last = size > 0 ? data[size - 1] : 0;
    const auto resampling = (last & 1) ? resize::Resampling::Smooth : resize::Resampling::Nearest;
    fuzz::RefusalsAreFine([&] {
        if (last & 2) {
            convert::LoadWebpPicture(source);
            return;
        }
        resize::ResizeJpegFile(source, destination, 24, 16, resize::FixedQuality(false, 0),
                               resize::Proportions::Stretch, resampling);
        fuzz::MustSucceed("JPEG wie geschrieben", [&] {
            platform::TJPEGImage jpeg;
            jpeg.LoadFromFile(written);
            platform::TBitmap bitmap;
            jpeg.AssignTo(bitmap);
        });
    });
    return 0;
}
