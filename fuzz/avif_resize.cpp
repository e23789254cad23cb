// An AVIF file (AV1 in the HEIF container, read through the HEIF class) resized as a batch run
// does, or converted to a bitmap as avif2bmp does; the picture written must decode completely.
#include "PhotoTarget.h"

#include "convert/uConvert.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ResizeOrConvertPhoto(data, size, "avif",
                               [](const std::string& source) { convert::LoadHeifPicture(source); });
    return 0;
}
