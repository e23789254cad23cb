// A JPEG file resized through ResizeJpegFile, by nearest neighbour or
// smooth, as a batch run does; the picture written must decode completely.
#include "FuzzTarget.h"

#include "formats/jpeg/JpegImage.h"
#include "picture/Bitmap.h"
#include "resize/uFunctions.h"

#include <fstream>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string source = fuzz::ScratchFolder() + "/source.jpg";
    const std::string destination = fuzz::ScratchFolder() + "/resized.jpg";
    {
        std::ofstream out(source, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::remove(destination.c_str());
    // The last byte's lowest bit turns the quality option on, to take both
    // encoding roads; the next one picks the smooth resize (varnelo-cli
    // --smooth), the one after it a target that enlarges small pictures; the
    // next two keep the dates of the file's EXIF block (--keep-date) and
    // search for a quality within a limit in bytes (--max-bytes).
    const std::uint8_t last = size > 0 ? data[size - 1] : 0;
    const resize::FixedQuality quality((last & 1) != 0, 40);
    const auto resampling = (last & 2) ? resize::Resampling::Smooth : resize::Resampling::Nearest;
    const bool large = (last & 4) != 0;
    const resize::ResizeExtras extras{
        .shrinkOnly = false, .maxBytes = (last & 16) ? 700u : 0u, .keepDate = (last & 8) != 0};
    fuzz::RefusalsAreFine([&] {
        resize::ResizeJpegFile(source, destination, large ? 70 : 24, large ? 45 : 16, quality,
                               resize::Proportions::Stretch, resampling, extras);
        fuzz::MustSucceed("JPEG wie geschrieben", [&] {
            platform::TJPEGImage written;
            written.LoadFromFile(destination);
            platform::TBitmap bitmap;
            written.AssignTo(bitmap);
        });
    });
    return 0;
}
