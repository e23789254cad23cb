// A HEIF file resized as a batch run does, or converted to a bitmap as heic2bmp does; the picture
// written must decode completely.
#include "PhotoTarget.h"

#include "convert/uConvert.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ResizeOrConvertPhoto(data, size, "heic",
                               [](const std::string& source) { convert::LoadHeifPicture(source); });
    return 0;
}
