// A JPEG file resized to a small size through ResizeJpegFile, as a batch
// run does; the picture written must decode completely.
#include "FuzzTarget.h"

#include "platform/Bitmap.h"
#include "platform/JpegImage.h"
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
    // encoding roads.
    const bool qualityOption = size > 0 && (data[size - 1] & 1);
    const resize::FixedQuality quality(qualityOption, 40);
    fuzz::RefusalsAreFine([&] {
        resize::ResizeJpegFile(source, destination, 24, 16, quality);
        fuzz::MustSucceed("JPEG wie geschrieben", [&] {
            platform::TJPEGImage written;
            written.LoadFromFile(destination);
            platform::TBitmap bitmap;
            written.AssignTo(bitmap);
        });
    });
    return 0;
}
