#include "JpegLibrary.h"

#include "platform/Errors.h"

namespace platform {

namespace {

[[noreturn]] void ErrorExit(j_common_ptr cinfo) {
    throw EJPEG(cinfo->err->msg_code);
}
void IgnoreMessage(j_common_ptr, int) {}
void IgnoreOutput(j_common_ptr) {}

} // namespace

void InstallErrorHandler(jpeg_error_mgr& jerr) {
    jpeg_std_error(&jerr);
    jerr.error_exit = ErrorExit;
    jerr.emit_message = IgnoreMessage; // warnings (corrupt or short data) are ignored
    jerr.output_message = IgnoreOutput;
}

} // namespace platform
