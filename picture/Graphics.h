// TGraphic, the base of the picture classes, and the registry of picture
// formats by file extension.
#pragma once

#include "Bitmap.h"
#include "platform/Streams.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class TGraphic {
public:
    virtual ~TGraphic() = default;

    virtual int Width() const = 0;
    virtual int Height() const = 0;
    virtual bool Empty() const { return Width() == 0 || Height() == 0; }

    virtual void LoadFromStream(TStream& stream) = 0;
    virtual void SaveToStream(TStream& stream) = 0;

    // Reads the whole file first and closes it, so the same path can be
    // written afterwards.
    virtual void LoadFromFile(const std::string& path);
    // Writes through a temporary file: a failure leaves any existing file.
    virtual void SaveToFile(const std::string& path);
};

struct TFileFormat {
    std::string extension;   // without the dot, lower case: "png"
    std::string description; // "PNG"
    std::function<std::unique_ptr<TGraphic>()> create;
};

// Registers a picture format. Formats are registered once, at their module's
// start; registering an extension again replaces the earlier entry.
void RegisterFileFormat(TFileFormat format);
// The formats registered so far, in registration order.
std::vector<TFileFormat> RegisteredFileFormats();
// A new picture object for a file extension ("png" or ".PNG"), or null.
std::unique_ptr<TGraphic> CreateGraphicForExtension(const std::string& extension);

} // namespace platform
