// One whole conversion through ConvertPicture. The first byte picks the
// source format and the target kind; the rest is the source file. What is
// written must read again with the target format's reader.
#include "FuzzTarget.h"

#include "convert/uConvert.h"
#include "formats/png/pngimage.h"

#include <fstream>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool registered = (pngimage::RegisterPngFormat(), true);
    (void)registered;
    if (size == 0) return 0;
    static constexpr const char* kSourceExt[] = {".bmp", ".png", ".jpg"};
    static constexpr const char* kTargetExt[] = {".bmp", ".png", ".jpg"};
    const unsigned source = data[0] % 3;
    const convert::PictureKind kind = (data[0] / 3) % 3 + 1;

    const std::string sourcePath = fuzz::ScratchFolder() + "/source" + kSourceExt[source];
    const std::string destination = fuzz::ScratchFolder() + "/converted";
    const std::string written = destination + kTargetExt[kind - 1];
    {
        std::ofstream out(sourcePath, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    }
    std::remove(written.c_str());
    fuzz::RefusalsAreFine([&] {
        convert::ConvertPicture(sourcePath, destination, kind);
        fuzz::MustSucceed("Bild wie geschrieben", [&] {
            switch (kind) {
            case convert::pkBmp:
                convert::LoadBmpPicture(written);
                break;
            case convert::pkPng:
                convert::LoadPngPicture(written);
                break;
            default:
                convert::LoadJpgPicture(written);
                break;
            }
        });
    });
    std::remove(sourcePath.c_str());
    return 0;
}
