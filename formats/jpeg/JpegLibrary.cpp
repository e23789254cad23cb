#include "JpegLibrary.h"

#include "platform/Errors.h"

#include <jerror.h>

namespace platform {

namespace {

[[noreturn]] void ErrorExit(j_common_ptr cinfo) {
    throw EJPEG(cinfo->err->msg_code);
}
// Warnings (corrupt or short data) are not shown; only the end of the input
// before the picture's end is kept, for the caller to say that the rest of
// the picture is made up.
void NoteMessage(j_common_ptr cinfo, int level) {
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF && cinfo->is_decompressor &&
        cinfo->client_data)
        static_cast<Decompressor*>(cinfo->client_data)->inputEnded = true;
}
void IgnoreOutput(j_common_ptr) {}

} // namespace

void InstallErrorHandler(jpeg_error_mgr& jerr) {
    jpeg_std_error(&jerr);
    jerr.error_exit = ErrorExit;
    jerr.emit_message = NoteMessage;
    jerr.output_message = IgnoreOutput;
}

} // namespace platform
