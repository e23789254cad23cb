// A PNG loaded from memory, saved again, and taken through a bitmap and back.
// What the codec writes must load again.
#include "FuzzTarget.h"

#include "formats/png/pngimage.h"
#include "picture/Bitmap.h"
#include "platform/Streams.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::RefusalsAreFine([&] {
        pngimage::TPNGObject png;
        platform::TBytesStream in({data, size});
        // A load that fails raises a platform::Exception, which RefusalsAreFine treats as the
        // answer to bad input.
        png.LoadFromStream(in);

        platform::TMemoryStream saved;
        png.SaveToStream(saved);
        // Whatever SaveToStream wrote for this input must load again; any failure here aborts, so
        // the fuzzer keeps the input.
        fuzz::MustSucceed("PNG wie gespeichert", [&] {
            pngimage::TPNGObject again;
            platform::TBytesStream reread(saved.Bytes());
            again.LoadFromStream(reread);
        });

        platform::TBitmap bitmap;
        // The second check starts from the decoded pixels. Assign builds a new PNG object from
        // them, and that object is written and read back.
        png.AssignTo(bitmap);
        fuzz::MustSucceed("PNG aus der Bitmap", [&] {
            pngimage::TPNGObject fromBitmap;
            fromBitmap.Assign(bitmap);
            platform::TMemoryStream out;
            fromBitmap.SaveToStream(out);
            pngimage::TPNGObject again;
            platform::TBytesStream reread(out.Bytes());
            again.LoadFromStream(reread);
        });
    });
    return 0;
}
