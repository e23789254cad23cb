// Header checks and storage layout, palette and transparency, gamma tables,
// text, time and canvas resizing.
#include "PngBuilder.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#if defined(__SANITIZE_ADDRESS__)
// Set under GCC's address-sanitizer macro, or under Clang's __has_feature check below;
// RunWithMemoryLimit reads it.
#define PNGTEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PNGTEST_ADDRESS_SANITIZER 1
#endif
#endif

namespace {

using namespace pngimage;
using namespace pngtest;
using namespace std::string_literals;

// A file with the given header payload and one row of zero bytes of image data.
Bytes WithHeaderPayload(const Bytes& payload) {
    // 1 + 65535 * 6 zero bytes cover one filtered row of 65535 pixels at up to 6 bytes a pixel, so
    // every accepted one-row header has complete data.
    return Concat({Signature(), Chunk("IHDR", payload),
                   Chunk("IDAT", Zlib(Bytes(1 + 65535 * 6, 0))), Iend()});
}
// The 13-byte IHDR payload: big-endian width and height, then depth, colour type, compression, a
// filter method fixed at 0, and interlace.
Bytes Header(std::uint32_t w, std::uint32_t h, std::uint8_t depth, std::uint8_t type,
             std::uint8_t compression = 0, std::uint8_t interlace = 0) {
    return Concat({Be32(w), Be32(h), {depth, type, compression, 0, interlace}});
}

// The expected class of each payload with several faults shows the order of the checks. The length
// is checked first (14 bytes pass, 12 fail). Then come the size and compression, and the interlace
// method is checked before depth and colour type: depth 3 with interlace 2 gives the interlace
// error. Zero width or height, and depths not allowed for their colour type, give EPngInvalidIHDR.
TEST(HeaderChunk, ChecksInOrder) {
    struct Case {
        const char* name;
        Bytes payload;
        std::string expected; // exception class, or "" for accepted
    };
    const Case cases[] = {
        {"65535 x 1", Header(65535, 1, 8, 2), ""},
        {"14 bytes", Concat({Header(3, 1, 8, 0), {0}}), ""},
        {"12 bytes", Bytes{0, 0, 0, 3, 0, 0, 0, 1, 8, 0, 0, 0}, "IHDR"},
        {"width 65536", Header(65536, 1, 8, 2), "size"},
        {"top bit", Header(0x80000001u, 1, 8, 2), "size"},
        {"compression 1", Header(1, 1, 8, 2, 1), "compression"},
        {"interlace 2 before bad depth", Header(1, 1, 3, 2, 0, 2), "interlace"},
        {"width 0", Header(0, 1, 8, 2), "IHDR"},
        {"height 0", Header(1, 0, 8, 2), "IHDR"},
        {"truecolour 4 bits", Header(1, 1, 4, 2), "IHDR"},
        {"grey alpha 2 bits", Header(1, 1, 2, 4), "IHDR"},
        {"colour type 1", Header(1, 1, 8, 1), "IHDR"},
        {"palette 16 bits", Header(1, 1, 16, 3), "IHDR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TPNGObject png;
        // Stays empty when the load succeeds; otherwise it holds a short tag for each expected
        // class, or the message of any other exception.
        std::string got;
        try {
            Load(png, WithHeaderPayload(c.payload));
        } catch (const EPngInvalidIHDR&) {
            got = "IHDR";
        } catch (const EPNGSizeExceeds&) {
            got = "size";
        } catch (const EPNGUnknownCompression&) {
            got = "compression";
        } catch (const EPNGUnknownInterlace&) {
            got = "interlace";
        } catch (const std::exception& e) {
            got = e.what();
        }
        EXPECT_EQ(got, c.expected);
        // A refused header sets no interlacing and lays out no storage.
        if (!got.empty()) {
            EXPECT_EQ(png.Interlacing(), TInterlaceMethod::None);
            // The && keeps HeaderChunk from being called when there is no header, since it throws
            // in that case.
            EXPECT_FALSE(png.HasHeaderChunk() && png.HeaderChunk().HasStorage());
        }
    }
}

// 65535 x 65535 pixels of 16-bit RGBA take, at the layout StorageLayout shows (3 pixel bytes, 3
// low bytes and 1 alpha byte a pixel), about 30 GB. The read must throw EPNGOutMemory and leave
// the header without storage.
TEST(HeaderChunk, StorageTooLargeIsRefusedBeforeAllocating) {
    TPNGObject png;
    EXPECT_THROW(Load(png, WithHeaderPayload(Header(65535, 65535, 16, 6))), EPNGOutMemory);
    EXPECT_FALSE(png.HeaderChunk().HasStorage());
}

// bits is the stored bits a pixel, stride the padded row size and colours biClrUsed. For example,
// 9 pixels of 4-bit palette give 36 bits, 4.5 bytes, which round up to a stride of 8. 2-bit data
// is stored at 4 bits, and 16-bit samples are stored as a high byte plus a separate low-byte
// plane.
TEST(HeaderChunk, StorageLayout) {
    struct Case {
        std::uint32_t w;
        std::uint8_t depth, type;
        unsigned bits, stride, colours;
        bool alpha, low;
    };
    const Case cases[] = {
        {1, 1, 0, 1, 4, 2, false, false},   {9, 4, 3, 4, 8, 16, false, false},
        {3, 8, 2, 24, 12, 0, false, false}, {1, 8, 2, 24, 4, 0, false, false},
        {5, 2, 0, 4, 4, 16, false, false},  {5, 2, 3, 4, 4, 4, false, false},
        {5, 16, 0, 8, 8, 256, false, true}, {5, 16, 4, 8, 8, 256, true, true},
        {5, 16, 6, 24, 16, 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " px, depth " + std::to_string(c.depth) + ", type " +
                     std::to_string(c.type));
        TPNGObject png;
        // For palette cases, a PLTE of 2^depth entries (at most 256), three bytes each, all set to
        // 9.
        Bytes plte =
            c.type == 3
                ? Chunk("PLTE", Bytes(std::size_t(3) << std::min(c.depth, std::uint8_t(8)), 9))
                : Bytes{};
        Load(png, Concat({Signature(), Chunk("IHDR", Header(c.w, 2, c.depth, c.type)), plte,
                          Chunk("IDAT", Zlib(Bytes(2 * (1 + 8 * c.w), 0))), Iend()}));
        const TChunkIHDR& h = png.HeaderChunk();
        EXPECT_EQ(h.StoredBitsPerPixel(), c.bits);
        EXPECT_EQ(h.RowStride(), static_cast<std::int32_t>(c.stride));
        EXPECT_EQ(h.BitmapInfo.bmiHeader.biClrUsed, c.colours);
        EXPECT_EQ(h.AlphaPlane() != nullptr, c.alpha);
        EXPECT_EQ(h.LowBytePlane() != nullptr, c.low);
        EXPECT_EQ(h.AlphaRow(0) != nullptr, c.alpha);
        // Rows are stored bottom-up: with height 2, row 0 starts one stride past the lowest
        // address.
        EXPECT_EQ(h.PixelRow(0), h.PixelRows() + h.RowStride()); // top row last in memory
    }
}

TEST(HeaderChunk, ResizeCanvasKeepsTopLeftInEveryPlane) {
    TPNGObject png;
    // 16-bit RGBA 2 x 2: red high bytes 0x10.., low bytes 0x20.., alpha 0x30..
    Bytes raw;
    for (std::uint8_t y = 0; y < 2; ++y) {
        raw.push_back(0);
        for (std::uint8_t x = 0; x < 2; ++x) {
            const std::uint8_t k = static_cast<std::uint8_t>(2 * y + x);
            // Each pixel takes 8 bytes (R, G, B, A, each high then low). Only the red high, red
            // low and alpha high bytes carry the marker 0x10 + k, 0x20 + k and 0x30 + k, where k
            // is the pixel's index.
            raw.insert(raw.end(), {std::uint8_t(0x10 + k), std::uint8_t(0x20 + k), 0, 0, 0, 0,
                                   std::uint8_t(0x30 + k), 0});
        }
    }
    Load(png, Png(Ihdr(2, 2, 16, 6), raw));
    png.ResizeCanvas(3, 4);
    const TChunkIHDR& h = png.HeaderChunk();
    EXPECT_EQ(png.Width(), 3);
    EXPECT_EQ(png.Height(), 4);
    // 3 pixels * 3 bytes = 9, padded to 12.
    EXPECT_EQ(h.RowStride(), 12);
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < 3; ++x) {
            const bool old = x < 2 && y < 2;
            const std::uint8_t k = static_cast<std::uint8_t>(2 * y + x);
            SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
            // Index 2 of each 3-byte stored pixel holds red. In every plane the old pixels keep
            // their top-left places; new pixels are 0 in the pixel and low planes and 255 (opaque)
            // in alpha.
            EXPECT_EQ(h.PixelRow(y)[3 * x + 2], old ? 0x10 + k : 0);
            EXPECT_EQ(h.LowByteRow(y)[3 * x + 2], old ? 0x20 + k : 0);
            EXPECT_EQ(h.AlphaRow(y)[x], old ? 0x30 + k : 255);
        }
    // A zero width and a negative height are both refused with EPNGInvalidNewSize.
    EXPECT_THROW(png.ResizeCanvas(0, 3), EPNGInvalidNewSize);
    EXPECT_THROW(png.SetHeight(-1), EPNGInvalidNewSize);
}

// A header left without storage by a failed read has nothing to resize.
TEST(HeaderChunk, ResizeCanvasWithoutStorageIsRefused) {
    // Two ways to keep a header without storage: width 0 fails validation, and 65535 x 65535 at
    // 16-bit RGBA fails allocation.
    for (const Bytes& payload : {Header(0, 1, 8, 2), Header(65535, 65535, 16, 6)}) {
        TPNGObject png;
        EXPECT_ANY_THROW(Load(png, WithHeaderPayload(payload)));
        ASSERT_TRUE(png.HasHeaderChunk());
        ASSERT_FALSE(png.HeaderChunk().HasStorage());
        EXPECT_THROW(png.ResizeCanvas(2, 2), EPNGHeaderNotPresent);
        // SetWidth is refused in the same way as ResizeCanvas, and the header still has no storage
        // afterwards.
        EXPECT_THROW(png.SetWidth(3), EPNGHeaderNotPresent);
        EXPECT_FALSE(png.HeaderChunk().HasStorage());
    }
}

// The value 45455 gives identity tables both ways. 100000 maps forward 64 to 136 and 128 to 186,
// and backward 186 to 128. The forward table reaches 255 already at 254, so it is not one-to-one
// at the top.
TEST(Gamma, TablesFromTheGammaChunk) {
    auto load = [](const Bytes& gama) {
        auto png = std::make_unique<TPNGObject>();
        Load(*png, Png(Ihdr(1, 1, 8, 0), {0, 0}, Chunk("gAMA", gama)));
        return png;
    };
    auto identity = load(Be32(45455));
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(identity->GammaForward[i], i);
        EXPECT_EQ(identity->GammaBackward[i], i);
    }
    auto g = load(Be32(100000));
    EXPECT_EQ(g->GammaForward[64], 136);
    EXPECT_EQ(g->GammaForward[128], 186);
    EXPECT_EQ(g->GammaBackward[186], 128);
    EXPECT_EQ(g->GammaBackward[20], 20);
    EXPECT_EQ(g->GammaForward[254], 255);
    EXPECT_EQ(g->GammaForward[255], 255);
    EXPECT_EQ(g->GammaBackward[255], 255);
}

// A gAMA chunk without a usable value (a payload other than 4 bytes, or the
// value 0) leaves the tables as they are and is written back as it was read.
TEST(Gamma, DamagedChunkChangesNothingAndIsKept) {
    // The PLTE after the damaged gAMA shows the read goes on normally past it.
    const Bytes plte = Chunk("PLTE", {200, 100, 50});
    // An empty payload, two bytes, the value 0, and five bytes, which are refused for their length
    // whatever the first four hold.
    for (const Bytes& damaged : {Bytes{}, Bytes{0, 0}, Be32(0), Bytes{0, 1, 0x86, 0xA0, 0}}) {
        SCOPED_TRACE(damaged.size());
        const Bytes gama = Chunk("gAMA", damaged);
        TPNGObject png;
        Load(png, Png(Ihdr(1, 1, 8, 3), {0, 0}, Concat({gama, plte})));
        for (int i = 0; i < 256; ++i) {
            ASSERT_EQ(png.GammaForward[i], i);
            ASSERT_EQ(png.GammaBackward[i], i);
        }
        // EntryColour puts blue in the low byte and red in the third: {200, 100, 50} gives 50 +
        // 100 * 256 + 200 * 65536.
        EXPECT_EQ(png.ChunkList().FindChunk<TChunkPLTE>()->EntryColour(0),
                  50u + 256 * 100 + 65536 * 200);
        platform::TMemoryStream out;
        png.SaveToStream(out);
        const Bytes& saved = out.Bytes();
        // The saved file contains the damaged gAMA chunk byte for byte, CRC included, as well as
        // the PLTE.
        EXPECT_NE(std::search(saved.begin(), saved.end(), gama.begin(), gama.end()), saved.end());
        EXPECT_NE(std::search(saved.begin(), saved.end(), plte.begin(), plte.end()), saved.end());
    }
}

// 768 bytes make 256 entries, and entry 1 is bytes 3, 4, 5. Index 256 is out of range. An empty
// PLTE is accepted with 0 entries. 771 bytes (257 entries) and 10 bytes (not a multiple of 3)
// throw EPNGInvalidPalette.
TEST(Palette, LengthsAndEntries) {
    auto load = [](std::size_t bytes) {
        auto png = std::make_unique<TPNGObject>();
        Bytes entries(bytes);
        for (std::size_t i = 0; i < bytes; ++i)
            entries[i] = static_cast<std::uint8_t>(i);
        Load(*png, Png(Ihdr(1, 1, 8, 3), {0, 0}, Chunk("PLTE", entries)));
        return png;
    };
    auto full = load(768);
    const auto* plte = full->ChunkList().FindChunk<TChunkPLTE>();
    EXPECT_EQ(plte->EntryCount, 256);
    EXPECT_EQ(plte->EntryColour(1), 5u + 256 * 4 + 65536 * 3);
    try {
        plte->EntryColour(256);
        ADD_FAILURE();
    } catch (const EPngError& e) {
        EXPECT_STREQ(e.what(), "There is no such palette entry.");
    }
    EXPECT_EQ(load(0)->ChunkList().FindChunk<TChunkPLTE>()->EntryCount, 0);
    EXPECT_THROW(load(771), EPNGInvalidPalette);
    EXPECT_THROW(load(10), EPNGInvalidPalette);
}

TEST(Transparency, KindAndKeyColour) {
    const Bytes plte = Chunk("PLTE", {1, 2, 3, 40, 50, 60, 7, 8, 9});
    struct Case {
        const char* name;
        Bytes ihdr, raw, extra;
        TTransparencyKind kind;
        TColor key;
    };
    // KeyColour puts red in the low byte, the reverse of EntryColour. A palette with exactly one
    // entry of alpha 0 gives ColourKey with that entry's colour. Two entries of alpha 0 give Alpha
    // with entry 0's colour as key, and an all-opaque tRNS still gives Alpha, with key 0. For
    // 16-bit truecolour only the high byte of each key sample is used: 0x1234, 0, 0xFF00 give red
    // 0x12, blue 0xFF.
    const Case cases[] = {
        {"palette one key",
         Ihdr(1, 1, 8, 3),
         {0, 0},
         Concat({plte, Chunk("tRNS", {255, 0, 255})}),
         TTransparencyKind::ColourKey,
         40u + 50 * 256 + 60 * 65536},
        {"palette graded",
         Ihdr(1, 1, 8, 3),
         {0, 0},
         Concat({plte, Chunk("tRNS", {0, 0})}),
         TTransparencyKind::Alpha,
         1u + 2 * 256 + 3 * 65536},
        {"palette all opaque",
         Ihdr(1, 1, 8, 3),
         {0, 0},
         Concat({plte, Chunk("tRNS", {255, 255})}),
         TTransparencyKind::Alpha,
         0},
        // One entry partly transparent and none fully: still a single key,
        // with no entry of alpha 0 to give its colour (it is drawn blended).
        {"palette one partial",
         Ihdr(1, 1, 8, 3),
         {0, 0},
         Concat({plte, Chunk("tRNS", {255, 128})}),
         TTransparencyKind::ColourKey,
         0},
        {"palette no tRNS", Ihdr(1, 1, 8, 3), {0, 0}, plte, TTransparencyKind::None, 0},
        {"grey key",
         Ihdr(1, 1, 8, 0),
         {0, 0},
         Chunk("tRNS", {0, 77}),
         TTransparencyKind::ColourKey,
         77u * 0x010101},
        // The key of a 2-bit grey picture is the widened index 3 * 5.
        {"grey 2-bit key",
         Ihdr(1, 1, 2, 0),
         {0, 0},
         Chunk("tRNS", {0, 3}),
         TTransparencyKind::ColourKey,
         255u * 0x010101},
        {"grey none", Ihdr(1, 1, 8, 0), {0, 0}, {}, TTransparencyKind::None, 0},
        {"truecolour 16 key", Ihdr(1, 1, 16, 2), Bytes(7, 0),
         Chunk("tRNS", {0x12, 0x34, 0, 0, 0xFF, 0}), TTransparencyKind::ColourKey,
         0x12u + 0xFF * 65536},
        {"truecolour 8 key", Ihdr(1, 1, 8, 2), Bytes(4, 0), Chunk("tRNS", {0, 1, 0, 2, 0, 3}),
         TTransparencyKind::ColourKey, 1u + 2 * 256 + 3 * 65536},
        {"grey alpha", Ihdr(1, 1, 8, 4), Bytes(3, 0), {}, TTransparencyKind::Alpha, 0},
        {"rgba", Ihdr(1, 1, 8, 6), Bytes(5, 0), {}, TTransparencyKind::Alpha, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TPNGObject png;
        Load(png, Png(c.ihdr, c.raw, c.extra));
        EXPECT_EQ(png.TransparencyKind(), c.kind);
        // Transparent is true for every kind except None.
        EXPECT_EQ(png.Transparent(), c.kind != TTransparencyKind::None);
        EXPECT_EQ(png.KeyColour(), c.key);
    }
    TPNGObject png;
    // A tRNS of 257 alpha values, more than any palette can hold, is refused as an invalid
    // palette.
    EXPECT_THROW(
        Load(png, Png(Ihdr(1, 1, 8, 3), {0, 0}, Concat({plte, Chunk("tRNS", Bytes(257, 0))}))),
        EPNGInvalidPalette);
}

// A 1000-byte text is first run through DeflateBuffer and InflateBuffer to check that the round
// trip returns it unchanged.
TEST(TextChunks, ReadAsWritten) {
    const std::string thousand(1000, 'x');
    const auto deflated =
        DeflateBuffer(reinterpret_cast<const std::uint8_t*>(thousand.data()), thousand.size(), 9);
    ASSERT_TRUE(deflated.ok);
    const auto inflated = InflateBuffer(deflated.bytes.data(), deflated.bytes.size());
    ASSERT_TRUE(inflated.ok);
    EXPECT_EQ(std::string(inflated.bytes.begin(), inflated.bytes.end()), thousand);

    // The cases are: a tEXt with a separator, and one without, whose whole payload becomes the
    // keyword. Then zTXt with method 0, zTXt with method 1, and zTXt whose data does not inflate.
    // Then a seven-byte tIME, a six-byte tIME that leaves Year at 0, and a pHYs.
    const Bytes extra =
        Concat({Chunk("tEXt", Text("Title\0Hello"s)), Chunk("tEXt", Text("NoZero")),
                Chunk("zTXt", Concat({Text("Long\0\0"s), Zlib(Text(thousand))})),
                Chunk("zTXt", Concat({Text("Other\0\1"s), Zlib(Text("abc"))})),
                Chunk("zTXt", Concat({Text("Broken\0\0"s), Bytes{1, 2, 3}})),
                Chunk("tIME", {0x07, 0xE8, 2, 29, 23, 59, 58}), Chunk("tIME", {1, 2, 3, 4, 5, 6}),
                Chunk("pHYs", Concat({Be32(2835), Be32(3780), {1}}))});
    TPNGObject png;
    Load(png, Png(Ihdr(1, 1, 8, 0), {0, 0}, extra));
    // Item 0 is IHDR, so the extra chunks start at index 1 in the order written.
    auto item = [&](int i) { return png.ChunkList().Item(i); };
    auto* title = dynamic_cast<TChunktEXt*>(item(1));
    EXPECT_EQ(title->Keyword, "Title");
    EXPECT_EQ(title->Text, "Hello");
    EXPECT_EQ(dynamic_cast<TChunktEXt*>(item(2))->Keyword, "NoZero");
    EXPECT_EQ(dynamic_cast<TChunktEXt*>(item(2))->Text, "");
    EXPECT_EQ(dynamic_cast<TChunkzTXt*>(item(3))->Keyword, "Long");
    EXPECT_EQ(dynamic_cast<TChunkzTXt*>(item(3))->Text, thousand);
    EXPECT_EQ(dynamic_cast<TChunkzTXt*>(item(4))->Text, ""); // method 1
    EXPECT_EQ(dynamic_cast<TChunkzTXt*>(item(5))->Text, ""); // does not inflate: no error
    auto* time = dynamic_cast<TChunktIME*>(item(6));
    EXPECT_EQ(time->Year, 2024);
    EXPECT_EQ(time->Month, 2);
    EXPECT_EQ(time->Second, 58);
    EXPECT_EQ(dynamic_cast<TChunktIME*>(item(7))->Year, 0);
    auto* phys = dynamic_cast<TChunkpHYs*>(item(8));
    EXPECT_EQ(phys->PPUnitX, 2835u);
    EXPECT_EQ(phys->PPUnitY, 3780u);
    EXPECT_EQ(phys->UnitType, 1);
}

// A zlib stream of `mebibytes` MiB of zero bytes, about 1 KiB a MiB: one
// independently coded block of 1 MiB repeated, so no test compresses a gigabyte.
Bytes ZerosStream(std::uint32_t mebibytes) {
    const Bytes zeros(std::size_t{1} << 20, 0);
    z_stream z{};
    EXPECT_EQ(deflateInit(&z, 9), Z_OK);
    // 64 KiB of output easily holds one flushed block of 1 MiB of zeros, which codes to about 1
    // KiB.
    Bytes out(std::size_t{1} << 16);
    // Feeds the whole MiB with the given flush and returns only the bytes produced in this call.
    auto run = [&](int flush) {
        z.next_in = const_cast<Bytef*>(zeros.data());
        z.avail_in = static_cast<uInt>(zeros.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, flush);
        return Bytes(out.begin(), out.end() - z.avail_out);
    };
    const Bytes first = run(Z_FULL_FLUSH); // zlib header, then the block
    const Bytes block = run(Z_FULL_FLUSH); // the block again, coded without history
    deflateEnd(&z);
    // Splicing is only valid if the first output is exactly the 2-byte zlib header followed by the
    // same bytes as the second block.
    EXPECT_TRUE(first.size() == block.size() + 2 &&
                std::equal(block.begin(), block.end(), first.begin() + 2));
    Bytes stream(first.begin(), first.begin() + 2);
    for (std::uint32_t i = 0; i < mebibytes; ++i)
        stream.insert(stream.end(), block.begin(), block.end());
    stream.insert(stream.end(), {0x03, 0x00}); // an empty last block
    // Adler-32 of n zero bytes: sum 1, running total n.
    const std::uint64_t n = std::uint64_t{mebibytes} << 20;
    // The Adler-32 is stored big-endian: the total n mod 65521 in the high half, the sum 1 in the
    // low half. n is 64-bit, so the shift cannot overflow for large sizes.
    return Concat({stream, Be32(static_cast<std::uint32_t>((n % 65521) << 16 | 1))});
}

// The zTXt payload: the keyword, then a NUL separator and compression method 0, then the stream.
Bytes ZtxtChunk(const std::string& keyword, const Bytes& compressed) {
    return Chunk("zTXt", Concat({Text(keyword), {0, 0}, compressed}));
}

// Runs `body` in a child process whose address space may grow by at most
// `headroom` bytes; gives its exit code (98: an exception), or 200 + signal.
// Under the address sanitizer, which reserves terabytes of address space, the
// child runs without the limit and so checks the results only.
int RunWithMemoryLimit(std::uint64_t headroom, const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) {
#ifndef PNGTEST_ADDRESS_SANITIZER
        long pages = 0;
        // The first field of /proc/self/statm is the total size of the address space in pages.
        if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
            std::fclose(statm);
        }
        const rlim_t now = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
        // The soft limit is the current size plus headroom; the hard limit stays unlimited.
        const rlimit limit{now + headroom, RLIM_INFINITY};
        // Exit code 97 marks a child that could not read its size or set the limit, so the test
        // never runs unlimited by accident.
        if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0) _exit(97);
#else
        (void)headroom;
#endif
        // Stays 98 when body throws, because the catch-all leaves code untouched.
        int code = 98;
        try {
            code = body();
        } catch (...) {
        }
        // _exit ends the child without running exit handlers or the test framework's teardown,
        // which belong to the parent.
        _exit(code);
    }
    int status = 0;
    // -1 stands for a failed fork or wait; signals map to 200 + their number.
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200 + WTERMSIG(status);
}

// Compressed text shares one budget of 64 MiB per file. A text that would
// pass it is dropped and uses the budget up, so the texts after it stay
// empty: a file can never make its reader inflate more than 64 MiB of text.
TEST(TextChunks, InflatedTextHasOneBudgetPerFile) {
    // One 60 MiB text fits the 64 MiB budget; a second would bring the total to 120 MiB.
    const Bytes sixty = ZtxtChunk("Sixty", ZerosStream(60)); // fits the budget
    Bytes manyTexts; // 16 texts of 60 MiB, under 1 MB of file
    for (int i = 0; i < 16; ++i)
        manyTexts = Concat({manyTexts, sixty});
    const Bytes many = Png(Ihdr(1, 1, 8, 0), {0, 0}, manyTexts);
    const Bytes huge =
        Png(Ihdr(1, 1, 8, 0), {0, 0},
            Concat({ZtxtChunk("Huge", ZerosStream(1024)), ZtxtChunk("Small", Zlib(Text("abc")))}));
    ASSERT_LT(many.size(), 1000000u);
    ASSERT_LT(huge.size(), 1100000u);

    auto texts = [](const TPNGObject& png) {
        std::vector<std::size_t> sizes;
        for (std::int32_t i = 0; i < png.ChunkList().Count(); ++i)
            if (const auto* z = dynamic_cast<const TChunkzTXt*>(png.ChunkList().Item(i)))
                sizes.push_back(z->Text.size());
        return sizes;
    };
    // Only the first text is inflated. The second passes the budget, is dropped and uses the
    // budget up, so all fifteen after it stay empty.
    std::vector<std::size_t> expectMany(16, 0);
    expectMany[0] = std::size_t{60} << 20;
    // With 100 MiB of headroom the child has room for the one kept 60 MiB text, but not for
    // inflating all sixteen.
    const int code = RunWithMemoryLimit(std::uint64_t{100} << 20, [&] {
        TPNGObject png;
        Load(png, many);
        if (texts(png) != expectMany) return 1;
        Load(png, many); // every file starts with the whole budget
        if (texts(png) != expectMany) return 2;
        Load(png, huge);
        // The 1024 MiB text passes the budget at once, so both it and the small text after it are
        // empty.
        if (texts(png) != std::vector<std::size_t>{0, 0}) return 3;
        return 0;
    });
    EXPECT_EQ(code, 0);

    // Below the budget nothing changes: a small text after a large one stays.
    TPNGObject png;
    Load(png,
         Png(Ihdr(1, 1, 8, 0), {0, 0},
             Concat({ZtxtChunk("Big", ZerosStream(8)), ZtxtChunk("Small", Zlib(Text("abc")))})));
    // 8 MiB plus 3 bytes stays under the budget, so both texts are kept in full.
    EXPECT_EQ(texts(png), (std::vector<std::size_t>{std::size_t{8} << 20, 3}));
    EXPECT_EQ(png.ChunkList().FindChunk<TChunkzTXt>()->Text,
              std::string(std::size_t{8} << 20, '\0'));
}

// CopyFrom throws when source and target are of different chunk classes, in both directions.
TEST(ChunkCopy, RefusesOtherClasses) {
    TPNGObject png;
    TChunkPLTE plte(png);
    TChunkgAMA gama(png);
    TChunkIHDR ihdr(png);
    for (TChunk* target : std::initializer_list<TChunk*>{&plte, &ihdr}) {
        try {
            target->CopyFrom(gama);
            ADD_FAILURE();
        } catch (const EPngError& e) {
            EXPECT_STREQ(e.what(), "The chunks must be compatible to be assigned.");
        }
    }
    EXPECT_THROW(gama.CopyFrom(plte), EPngError);
}

} // namespace
