#include "JpegDecoder.h"

#include "JpegCmyk.h"
#include "JpegLibrary.h"
#include "colour/ColourProfile.h"
#include "platform/Errors.h"
#include "platform/Memory.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace platform {

namespace {

// Counts the scans as libjpeg reads them: it calls the monitor before every
// piece of input it takes in while it collects a multi-scan file.
void LimitScans(j_common_ptr common) {
    auto* ci = reinterpret_cast<j_decompress_ptr>(common);
    if (ci->input_scan_number > kMaxJpegScans)
        throw EJPEG("JPEG-Datei mit mehr als " + std::to_string(kMaxJpegScans) +
                    " Scans wird nicht gelesen");
}

// A Huffman-coded sequential file spends at least 2 bits on every 8 x 8
// block of every component (the shortest DC code and the shortest end of
// block). Entropy-coded data shorter than that never held the declared
// frame; decoding it would only make up the picture from nothing, at the
// cost of the whole frame. A photo cut short keeps far more than this floor.
// Called right after jpeg_read_header, with the source at the end of the
// first scan's header.
void RefuseDataTooShortForFrame(const jpeg_decompress_struct& ci) {
    if (ci.progressive_mode || ci.arith_code) return;
    std::uint64_t blocks = 0;
    for (int i = 0; i < ci.num_components; ++i)
        blocks += static_cast<std::uint64_t>(ci.comp_info[i].width_in_blocks) *
                  ci.comp_info[i].height_in_blocks;
    // The SOS marker and its segment of 6 + 2 bytes a component lie before.
    const std::uint64_t fromFirstScan =
        ci.src->bytes_in_buffer + 2 + 6 + 2 * static_cast<std::uint64_t>(ci.comps_in_scan);
    if (fromFirstScan < (2 * blocks + 7) / 8)
        throw EJPEG("JPEG-Datei enthält zu wenig Bilddaten für " + std::to_string(ci.image_width) +
                    " x " + std::to_string(ci.image_height) + " Pixel");
}

// Whether the library upsamples some component with context rows (its
// smooth 2 x 2 or 1 x 2 upsampling, chosen at full scale).
bool UsesContextRows(const jpeg_decompress_struct& ci) {
    for (int i = 0; i < ci.num_components; ++i) {
        const jpeg_component_info& c = ci.comp_info[i];
        const bool h =
            ci.max_h_samp_factor == c.h_samp_factor || ci.max_h_samp_factor == 2 * c.h_samp_factor;
        if (h && ci.max_v_samp_factor == 2 * c.v_samp_factor) return true;
    }
    return false;
}

// jpeg_skip_scanlines keeps the library's place exactly only for row groups
// of one row, and for row groups of two rows upsampled with context rows
// (4:2:0 and 4:4:0, the layouts cameras write). Elsewhere it loses its
// place: without context rows a skip that starts inside a row group shifts
// the following rows by one; with row groups three or four rows tall it can
// drop an iMCU row already decoded and count one too many, and in a
// multi-scan file the next read then waits forever for input past the end.
// Such files are decoded row by row.
bool SkippingIsSafe(const jpeg_decompress_struct& ci) {
    return ci.max_v_samp_factor == 1 || (ci.max_v_samp_factor == 2 && UsesContextRows(ci));
}

// Through the file's CMYK profile, or else the plain formula.
void CmykRowToBgr(const std::uint8_t* cmyk, std::uint8_t* bgr, std::size_t width,
                  bool adobeInverted, const ColourTransform* colour) {
    if (colour)
        colour->Convert(cmyk, bgr, width);
    else
        CmykToBgr(cmyk, bgr, static_cast<int>(width), adobeInverted);
}

[[noreturn]] void NoProgress() {
    throw EJPEG("JPEG-Datei ist beschädigt: die Dekodierung kommt nicht voran");
}

void RequireDecodingFits(const jpeg_decompress_struct& ci) {
    // A multi-scan file keeps every coefficient until the last scan.
    std::uint64_t coefficients = 0;
    if (jpeg_has_multiple_scans(const_cast<j_decompress_ptr>(&ci))) {
        for (int i = 0; i < ci.num_components; ++i) {
            const jpeg_component_info& c = ci.comp_info[i];
            auto blocks = CheckedMul(c.width_in_blocks + c.h_samp_factor,
                                     c.height_in_blocks + c.v_samp_factor);
            auto bytes = blocks ? CheckedMul(*blocks, DCTSIZE2 * sizeof(JCOEF)) : std::nullopt;
            if (!bytes) throw EOutOfResources();
            coefficients += *bytes;
        }
    }
    const std::uint64_t width = ci.image_width;
    RequireBuffersFit({coefficients, CheckedMul(width, 4), CheckedMul(width, 3)});
}

// Reads the headers of `data`, refusing the decoding bombs before any work.
void ReadHeader(jpeg_decompress_struct& ci, const std::vector<std::uint8_t>& data) {
    jpeg_mem_src(&ci, data.data(), static_cast<unsigned long>(data.size())); // empty: error 42
    jpeg_read_header(&ci, TRUE);
    RefuseDataTooShortForFrame(ci);
}

enum class GreyOutput { Dithered236, Levels };

// Grey files as grey (dithered to the 236 levels of the picture classes, or
// the decoder's own levels), colour as blue, green, red, CMYK as it is;
// any other number of components is refused.
void SetOutputColourSpace(jpeg_decompress_struct& ci, GreyOutput grey) {
    switch (ci.num_components) {
    case 1:
        ci.out_color_space = JCS_GRAYSCALE;
        ci.quantize_colors = grey == GreyOutput::Dithered236 ? TRUE : FALSE;
        if (grey == GreyOutput::Dithered236) ci.desired_number_of_colors = 236;
        break;
    case 3:
        ci.out_color_space = JCS_EXT_BGR;
        break;
    case 4:
        ci.out_color_space = JCS_CMYK;
        break;
    default:
        throw EJPEG("Nicht unterstütztes JPEG-Farbformat");
    }
}

// Starts decompressing with the file's own colour space checked, within the
// memory limits and with the scans counted.
void StartDecoding(jpeg_decompress_struct& ci, jpeg_progress_mgr& progress) {
    RequireDecodingFits(ci);
    progress = jpeg_progress_mgr{};
    progress.progress_monitor = LimitScans;
    ci.progress = &progress;
    jpeg_start_decompress(&ci);
}

} // namespace

bool DecodeRows(const std::vector<std::uint8_t>& data, RowFormat format, bool allowSkip,
                const RowConsumer& consumer, const ColourTransform* colour) {
    Decompressor d;
    jpeg_decompress_struct& ci = d.cinfo;
    ReadHeader(ci, data);

    ci.scale_num = 1;
    ci.scale_denom = 1;
    ci.buffered_image = FALSE;
    ci.dct_method = JDCT_FLOAT;
    ci.do_fancy_upsampling = TRUE;
    ci.do_block_smoothing = TRUE;
    const int components = ci.num_components;
    SetOutputColourSpace(ci, GreyOutput::Dithered236);
    // The dithering carries its error from row to row.
    const bool skip = allowSkip && components != 1 && SkippingIsSafe(ci);
    jpeg_progress_mgr progress;
    StartDecoding(ci, progress);
    // A grey file's levels are its map's: turning the map turns every pixel.
    std::vector<JSAMPLE> greyMap;
    if (components == 1) {
        greyMap.assign(ci.colormap[0], ci.colormap[0] + ci.actual_number_of_colors);
        if (colour) colour->Convert(greyMap.data(), greyMap.data(), greyMap.size());
        consumer.onGreyMap(greyMap.data(), ci.actual_number_of_colors);
    }

    const std::size_t width = ci.output_width;
    std::vector<std::uint8_t> raw(width * static_cast<std::size_t>(ci.output_components));
    std::vector<std::uint8_t> bgr;
    if ((components == 1 && format == RowFormat::Bgr) || components == 4) bgr.resize(width * 3);
    const bool adobeInverted = ci.saw_Adobe_marker;
    std::vector<std::uint8_t> usedCmyk;
    if (components == 4 && colour && consumer.columns) {
        for (int c : *consumer.columns)
            if (c < 0 || static_cast<std::size_t>(c) >= width) throw EInvalidGraphic();
        usedCmyk.resize(consumer.columns->size() * 4);
    }
    std::vector<JSAMPLE> greyToBgr;
    if (!bgr.empty() && components == 1) {
        for (int i = 0; i < 256; ++i) {
            JSAMPLE v = i < ci.actual_number_of_colors ? greyMap[static_cast<std::size_t>(i)] : 0;
            greyToBgr.insert(greyToBgr.end(), {v, v, v});
        }
    }

    const int height = static_cast<int>(ci.output_height);
    while (static_cast<int>(ci.output_scanline) < height) {
        const int row = static_cast<int>(ci.output_scanline);
        if (skip && !consumer.needs(row)) {
            int next = row + 1;
            while (next < height && !consumer.needs(next))
                ++next;
            // The last row is always read: skipping to the bottom would make
            // the library take the input as ended, and finishing would then
            // not read the rest of the file.
            next = std::min(next, height - 1);
            if (next > row) {
                jpeg_skip_scanlines(&ci, static_cast<JDIMENSION>(next - row));
                if (static_cast<int>(ci.output_scanline) != next) NoProgress();
                continue;
            }
        }
        JSAMPROW rowPointer = raw.data();
        if (jpeg_read_scanlines(&ci, &rowPointer, 1) != 1) NoProgress();
        if (!consumer.needs(row)) continue;
        if (components == 4 && colour && consumer.columns) {
            // Only the pixels used go through the profile, gathered and put back.
            const std::vector<int>& used = *consumer.columns;
            for (std::size_t i = 0; i < used.size(); ++i)
                std::memcpy(&usedCmyk[4 * i], &raw[4 * static_cast<std::size_t>(used[i])], 4);
            colour->Convert(usedCmyk.data(), usedCmyk.data(), used.size());
            for (std::size_t i = 0; i < used.size(); ++i)
                std::memcpy(&bgr[3 * static_cast<std::size_t>(used[i])], &usedCmyk[3 * i], 3);
            consumer.sink(row, bgr.data());
        } else if (components == 4) {
            CmykRowToBgr(raw.data(), bgr.data(), width, adobeInverted, colour);
            consumer.sink(row, bgr.data());
        } else if (components == 1 && format == RowFormat::Bgr) {
            for (std::size_t x = 0; x < width; ++x)
                std::memcpy(&bgr[3 * x], &greyToBgr[3 * static_cast<std::size_t>(raw[x])], 3);
            consumer.sink(row, bgr.data());
        } else {
            if (colour && components == 3) colour->Convert(raw.data(), raw.data(), width);
            consumer.sink(row, raw.data());
        }
    }
    // Reads the file to its end: a fatal error after the rows (a second frame
    // header, a scan the file cannot have) raises here.
    jpeg_finish_decompress(&ci);
    return d.inputEnded;
}

bool DecodeScaledRows(const std::vector<std::uint8_t>& data, int eighths,
                      const ScaledRowConsumer& consumer, const ColourTransform* colour) {
    Decompressor d;
    jpeg_decompress_struct& ci = d.cinfo;
    ReadHeader(ci, data);

    ci.scale_num = static_cast<unsigned>(std::clamp(eighths, 1, 8));
    ci.scale_denom = 8;
    ci.buffered_image = FALSE;
    ci.dct_method = JDCT_ISLOW;
    ci.do_fancy_upsampling = TRUE;
    ci.do_block_smoothing = TRUE;
    const int components = ci.num_components;
    SetOutputColourSpace(ci, GreyOutput::Levels);
    jpeg_progress_mgr progress;
    StartDecoding(ci, progress);

    const int width = static_cast<int>(ci.output_width);
    const int height = static_cast<int>(ci.output_height);
    consumer.onStart(width, height, components == 1 ? 1 : 3);
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(width) *
                                  static_cast<std::size_t>(ci.output_components));
    std::vector<std::uint8_t> bgr;
    if (components == 4) bgr.resize(static_cast<std::size_t>(width) * 3);
    const bool adobeInverted = ci.saw_Adobe_marker;
    while (static_cast<int>(ci.output_scanline) < height) {
        const int row = static_cast<int>(ci.output_scanline);
        JSAMPROW rowPointer = raw.data();
        if (jpeg_read_scanlines(&ci, &rowPointer, 1) != 1) NoProgress();
        if (components == 4) {
            CmykRowToBgr(raw.data(), bgr.data(), static_cast<std::size_t>(width), adobeInverted,
                         colour);
            consumer.sink(row, bgr.data());
        } else {
            if (colour) colour->Convert(raw.data(), raw.data(), static_cast<std::size_t>(width));
            consumer.sink(row, raw.data());
        }
    }
    jpeg_finish_decompress(&ci);
    return d.inputEnded;
}

} // namespace platform
