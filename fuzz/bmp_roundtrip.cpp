// A BMP read and written again; what is written must read back as the same
// picture size and depth.
#include "FuzzTarget.h"

#include "formats/bmp/BmpFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::RefusalsAreFine([&] {
        platform::TBytesStream in({data, size});
        const platform::TBitmap bitmap = platform::ReadBmp(in);
        if (bitmap.Empty()) return;
        platform::TMemoryStream out;
        platform::WriteBmp(bitmap, out);
        fuzz::MustSucceed("BMP wie geschrieben", [&] {
            platform::TBytesStream reread(out.Bytes());
            const platform::TBitmap again = platform::ReadBmp(reread);
            if (again.Width() != bitmap.Width() || again.Height() != bitmap.Height() ||
                again.BitsPerPixel() != bitmap.BitsPerPixel())
                throw platform::Exception("andere Größe oder Tiefe nach dem Schreiben");
        });
    });
    return 0;
}
