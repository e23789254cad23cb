/*
 * Loads and saves any picture from a file through its stream methods. It also keeps one
 * process-wide list of picture formats, keyed by extension in lower case without a leading dot. A
 * single mutex guards registration, listing and lookup, and lookup builds the new picture with the
 * matching format's factory.
 */
#include "Graphics.h"

#include <algorithm>
#include <cctype>
#include <mutex>

namespace platform {

void TGraphic::LoadFromFile(const std::string& path) {
    std::vector<std::uint8_t> bytes = ReadWholeFile(path);
    TBytesStream stream(bytes);
    LoadFromStream(stream);
}

void TGraphic::SaveToFile(const std::string& path) {
    TFileCreateStream out(path);
    SaveToStream(out);
    // Reached only when SaveToStream returns, so a thrown error never commits the file.
    out.Commit();
}

namespace {

struct Registry {
    std::mutex lock;
    std::vector<TFileFormat> formats;
};

Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

std::string NormalisedExtension(std::string ext) {
    // Example: ".PNG" becomes "png".
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

} // namespace

void RegisterFileFormat(TFileFormat format) {
    format.extension = NormalisedExtension(format.extension);
    Registry& r = TheRegistry();
    std::lock_guard guard(r.lock);
    auto same = [&](const TFileFormat& f) { return f.extension == format.extension; };
    auto it = std::find_if(r.formats.begin(), r.formats.end(), same);
    if (it != r.formats.end())
        *it = std::move(format);
    else
        r.formats.push_back(std::move(format));
}

std::vector<TFileFormat> RegisteredFileFormats() {
    Registry& r = TheRegistry();
    std::lock_guard guard(r.lock);
    return r.formats;
}

std::unique_ptr<TGraphic> CreateGraphicForExtension(const std::string& extension) {
    std::string ext = NormalisedExtension(extension);
    Registry& r = TheRegistry();
    std::lock_guard guard(r.lock);
    for (const auto& f : r.formats)
        if (f.extension == ext) return f.create();
    return nullptr;
}

} // namespace platform
