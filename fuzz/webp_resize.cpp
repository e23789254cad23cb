// A WebP file (lossy, lossless, alpha, animated; with ICCP and EXIF chunks) resized as a batch run
// does, or converted to a bitmap as webp2bmp does; the picture written must decode completely.
#include "PhotoTarget.h"

#include "convert/uConvert.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ResizeOrConvertPhoto(data, size, "webp",
                               [](const std::string& source) { convert::LoadWebpPicture(source); });
    return 0;
}
