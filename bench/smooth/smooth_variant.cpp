// Resizes one JPEG picture with SmoothDraw in a chosen variant, written as
// varnelo-cli resize --smooth writes it (quality 90), to compare the
// variants' quality and speed: the filter in linear light or on the stored
// values, after a reduced-scale decode or after decoding at full size.
// A DEST ending in .bmp receives the filtered picture before JPEG encoding.
// Usage: bench_smooth_variant SOURCE DEST WIDTH HEIGHT linear|gamma reduced|full|EIGHTHS
#include "picture/Bitmap.h"
#include "formats/bmp/BmpFile.h"
#include "platform/Streams.h"
#include "platform/Errors.h"
#include "formats/jpeg/JpegImage.h"
#include "resize/SmoothResize.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s SOURCE DEST WIDTH HEIGHT linear|gamma reduced|full|EIGHTHS\n", argv[0]);
        return 2;
    }
    try {
        platform::TJPEGImage jpeg;
        jpeg.LoadFromFile(argv[1]);
        int width = std::atoi(argv[3]), height = std::atoi(argv[4]);
        if (jpeg.Height() > jpeg.Width()) std::swap(width, height);
        resize::SmoothSettings settings;
        settings.light = std::string(argv[5]) == "gamma" ? resize::FilterLight::Gamma
                                                         : resize::FilterLight::Linear;
        const std::string scale = argv[6];
        settings.decodeEighths = scale == "full" ? 8 : scale == "reduced" ? 0 : std::atoi(argv[6]);
        platform::TBitmap bitmap;
        bitmap.SetSize(width, height);
        resize::SmoothDraw(jpeg, bitmap, settings);
        const std::string dest = argv[2];
        if (dest.ends_with(".bmp")) {
            // The filtered picture itself, before JPEG encoding.
            platform::TMemoryStream stream;
            platform::WriteBmp(bitmap, stream);
            platform::WriteWholeFile(dest, stream.Bytes());
            return 0;
        }
        jpeg.Assign(std::move(bitmap));
        jpeg.SaveToFile(dest);
    } catch (const platform::Exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
