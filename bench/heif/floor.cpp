// The floor of the HEIF resize benchmark: libheif's own decoding of the
// primary image (to interleaved RGB, as its tools do), nearest-neighbour
// sampling into the target, and Varnelo's JPEG encoding of the result at
// quality 90: what any resize of a HEIF photo to JPEG must at least do.
#include "formats/jpeg/JpegEncoder.h"
#include "picture/Bitmap.h"
#include "platform/Streams.h"

#include <libheif/heif.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s SOURCE DEST WIDTH HEIGHT\n", argv[0]);
        return 2;
    }
    int tw = std::atoi(argv[3]), th = std::atoi(argv[4]);
    heif_init(nullptr);
    heif_context* ctx = heif_context_alloc();
    heif_image_handle* handle = nullptr;
    heif_image* image = nullptr;
    if (heif_context_read_from_file(ctx, argv[1], nullptr).code != heif_error_Ok ||
        heif_context_get_primary_image_handle(ctx, &handle).code != heif_error_Ok ||
        heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr)
                .code != heif_error_Ok) {
        std::fprintf(stderr, "libheif cannot decode %s\n", argv[1]);
        return 1;
    }
    int stride = 0;
    const std::uint8_t* rgb =
        heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
    const int sw = heif_image_get_width(image, heif_channel_interleaved);
    const int sh = heif_image_get_height(image, heif_channel_interleaved);
    if (sh > sw) std::swap(tw, th);

    platform::TBitmap target;
    target.SetSize(tw, th);
    for (int y = 0; y < th; ++y) {
        const std::uint8_t* row = rgb + static_cast<std::ptrdiff_t>(y) * sh / th * stride;
        std::uint8_t* out = target.ScanLine(y);
        for (int x = 0; x < tw; ++x, out += 3) {
            const std::uint8_t* p = row + static_cast<std::ptrdiff_t>(x) * sw / tw * 3;
            out[0] = p[2], out[1] = p[1], out[2] = p[0];
        }
    }
    platform::WriteWholeFile(argv[2], platform::EncodeBitmapAsJpeg(target, 90, false));
    heif_image_release(image);
    heif_image_handle_release(handle);
    heif_context_free(ctx);
    return 0;
}
