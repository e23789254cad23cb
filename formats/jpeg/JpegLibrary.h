// The libjpeg objects of the JPEG picture class, owned by RAII wrappers, with
// the library's fatal errors raised as EJPEG and its warnings not shown (an
// input that ends early is noted).
#pragma once

#include <cstdio>

#include <jpeglib.h>

namespace platform {

// libjpeg reports fatal errors through error_exit, which must not return.
// It is turned into an exception; x86-64 C code carries unwind tables, and
// every libjpeg object here is owned by a wrapper that destroys it.
void InstallErrorHandler(jpeg_error_mgr& jerr);

struct Decompressor {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr jerr{};
    // Set when the input ended before the picture did: the library then
    // fills the missing rows with grey.
    bool inputEnded = false;
    Decompressor() {
        InstallErrorHandler(jerr);
        cinfo.err = &jerr;
        cinfo.client_data = this; // kept by jpeg_create_decompress
        jpeg_create_decompress(&cinfo);
    }
    ~Decompressor() { jpeg_destroy_decompress(&cinfo); }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;
};

struct Compressor {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    Compressor() {
        InstallErrorHandler(jerr);
        cinfo.err = &jerr;
        jpeg_create_compress(&cinfo);
    }
    ~Compressor() { jpeg_destroy_compress(&cinfo); }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;
};

} // namespace platform
