// The read loop, the chunk list it leaves, the object's settings and copying.
#include "LibpngReference.h"
#include "PngBuilder.h"

#include "common/TestData.h"
#include "picture/Graphics.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace pngimage;
using namespace pngtest;
using namespace std::string_literals;

// A 2 x 2 greyscale header at 8 bits, so each row holds a filter byte and two one-byte samples.
const Bytes kIhdr = Ihdr(2, 2, 8, 0);
// Two rows of filter type 0 followed by two samples each: (1 + 2) * 2 = 6 inflated bytes, exactly
// what kIhdr needs.
const Bytes kIdat = Chunk("IDAT", Zlib({0, 1, 2, 0, 3, 4}));

// Collects the four-character type codes of the object's chunks in list order, so a test can
// compare what a read kept with a plain vector of strings.
std::vector<std::string> Types(const TPNGObject& png) {
    std::vector<std::string> types;
    for (std::int32_t i = 0; i < png.ChunkList().Count(); ++i) {
        const auto& t = png.ChunkList().Item(i)->TypeCode;
        types.emplace_back(t.begin(), t.end());
    }
    return types;
}

// Each malformed file must throw a codec error with the exact message. The chunk list then shows
// how far the read got: a bad signature or a first chunk other than IHDR leaves an empty list. A
// later failure keeps the chunks read so far, including the failing one, as with IHDR, ABCD.
TEST(ChunkLayer, StructuralFailuresAndWhatTheyLeave) {
    struct Case {
        const char* name;
        Bytes file;
        std::string message;
        std::vector<std::string> left;
    };
    Bytes badSignature = Concat({Signature(), kIhdr, kIdat, Iend()});
    // XOR with 0x20 flips one bit of the fourth signature byte, so only the signature is wrong and
    // every chunk after it stays valid.
    badSignature[3] ^= 0x20;
    const std::string kPng = "\"Portable Network Graphics\"";
    const Case cases[] = {
        {"signature",
         badSignature,
         "The file being readed is not a valid " + kPng +
             " image because it contains an invalid header. This file may be corruped, try "
             "obtaining it again.",
         {}},
        {"signature only",
         Signature(),
         "This " + kPng +
             " image is invalid because the decoder found an unexpected end of the file.",
         {}},
        {"gAMA first",
         Concat({Signature(), Chunk("gAMA", Be32(45455)), kIhdr, kIdat, Iend()}),
         "This " + kPng +
             " image is not supported or it might be invalid.\r\n(IHDR chunk is not the first)",
         {}},
        {"no IEND",
         Concat({Signature(), kIhdr, kIdat}),
         "This " + kPng +
             " image is invalid because the decoder found an unexpected end of the file.",
         {"IHDR", "IDAT"}},
        {"no IDAT",
         Concat({Signature(), kIhdr, Iend()}),
         "This " + kPng + " image contains no data.",
         {"IHDR", "IEND"}},
        {"critical ABCD",
         Concat({Signature(), kIhdr, Chunk("ABCD", {1}), kIdat, Iend()}),
         "This " + kPng + " image contains an unknown critical part which could not be decoded.",
         {"IHDR", "ABCD"}},
        {"critical Idat",
         Concat({Signature(), kIhdr, kIdat, Chunk("Idat", {}), Iend()}),
         "This " + kPng + " image contains an unknown critical part which could not be decoded.",
         {"IHDR", "IDAT", "Idat"}},
    };
    // A fresh object per case, so the list reflects this file alone; ADD_FAILURE marks a file that
    // loads without throwing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TPNGObject png;
        try {
            Load(png, c.file);
            ADD_FAILURE() << "loaded";
        } catch (const platform::Exception& e) {
            EXPECT_TRUE(IsCodecError(e));
            EXPECT_EQ(e.Message(), c.message);
        }
        // Placed outside the try, so the kept chunks are checked in every case, whether or not the
        // expected exception came.
        EXPECT_EQ(Types(png), c.left);
    }
    // A wrong CRC in any kept chunk, ancillary too, fails the read.
    TPNGObject png;
    EXPECT_THROW(Load(png, Concat({Signature(), kIhdr, Chunk("sRGB", {0}, true), kIdat, Iend()})),
                 EPngInvalidCRC);
    // The header payload is spelled out field by field (2 x 2, depth 8, the remaining bytes 0), so
    // that only its CRC differs from a valid IHDR.
    EXPECT_THROW(Load(png, Concat({Signature(),
                                   Chunk("IHDR", Concat({Be32(2), Be32(2), {8, 0, 0, 0, 0}}), true),
                                   kIdat, Iend()})),
                 EPngInvalidCRC);
}

// The cHRM chunk is built with the CRC flag, yet the read succeeds and cHRM is absent from the
// list, so a chunk that is not kept does not fail the read. The second IDAT is not listed either,
// and nothing after IEND is read.
TEST(ChunkLayer, ChunkListAfterLoading) {
    const Bytes file =
        Concat({Signature(), kIhdr, Chunk("gAMA", Be32(45455)), Chunk("cHRM", Bytes(32, 1), true),
                Chunk("sRGB", {0}), kIdat, Chunk("tEXt", Text("Title\0x"s)), kIdat, Iend(),
                Text("bytes after the end are never read")});
    TPNGObject png;
    Load(png, file);
    EXPECT_EQ(Types(png),
              (std::vector<std::string>{"IHDR", "gAMA", "sRGB", "IDAT", "tEXt", "IEND"}));
    // Index 2 is sRGB because cHRM was not kept: IHDR 0, gAMA 1, sRGB 2.
    const TChunk* srgb = png.ChunkList().Item(2);
    EXPECT_TRUE(srgb->TypeNameOf().empty()); // a plain chunk
    // The payload of an unregistered chunk is kept as read, here the single byte 0.
    EXPECT_EQ(srgb->PayloadBytes(), Bytes{0});
    EXPECT_NE(png.ChunkList().FindChunk<TChunkIDAT>(), nullptr);
    // After decoding, the listed IDAT holds no payload of its own.
    EXPECT_EQ(png.ChunkList().FindChunk<TChunkIDAT>()->PayloadSize(), 0u);
    EXPECT_FALSE(png.Empty());
    EXPECT_EQ(png.Width(), 2);
}

// Every registered code yields a chunk whose TypeNameOf equals that code, and zTXt's class derives
// from tEXt's. A lowercase "ihdr" gets a plain chunk that keeps the code it was asked for but has
// no type name, so the lookup is case-sensitive.
TEST(ChunkLayer, RegistryMatchesTypesExactly) {
    TPNGObject png;
    for (const char* type :
         {"IHDR", "IEND", "IDAT", "PLTE", "gAMA", "tRNS", "pHYs", "tIME", "tEXt", "zTXt"}) {
        auto chunk = CreateChunkFor(png, {type[0], type[1], type[2], type[3]});
        EXPECT_EQ(chunk->TypeNameOf(), type);
    }
    auto zTXt = CreateChunkFor(png, ChunkName("zTXt"));
    EXPECT_NE(dynamic_cast<TChunktEXt*>(zTXt.get()), nullptr);
    auto lower = CreateChunkFor(png, ChunkName("ihdr"));
    EXPECT_TRUE(lower->TypeNameOf().empty());
    EXPECT_EQ(lower->TypeCode, ChunkName("ihdr"));

    // Once RegisterPngFormat has run, the upper-case extension ".PNG" yields a TPNGObject.
    RegisterPngFormat();
    auto graphic = platform::CreateGraphicForExtension(".PNG");
    EXPECT_NE(dynamic_cast<TPNGObject*>(graphic.get()), nullptr);
}

// Chunks built in code (as the bitmap exchange builds its IHDR, PLTE, tRNS
// and IEND) carry their type without going through the registry.
TEST(ChunkLayer, ChunksMadeInCodeCarryTheirType) {
    TPNGObject png;
    std::vector<std::unique_ptr<TChunk>> chunks;
    chunks.push_back(std::make_unique<TChunkIHDR>(png));
    chunks.push_back(std::make_unique<TChunkIDAT>(png));
    chunks.push_back(std::make_unique<TChunkIEND>(png));
    chunks.push_back(std::make_unique<TChunkPLTE>(png));
    chunks.push_back(std::make_unique<TChunktRNS>(png));
    chunks.push_back(std::make_unique<TChunkgAMA>(png));
    chunks.push_back(std::make_unique<TChunktEXt>(png));
    chunks.push_back(std::make_unique<TChunkzTXt>(png));
    chunks.push_back(std::make_unique<TChunktIME>(png));
    chunks.push_back(std::make_unique<TChunkpHYs>(png));
    for (const auto& chunk : chunks) {
        const std::string_view name = chunk->TypeNameOf();
        EXPECT_EQ(std::string_view(chunk->TypeCode.data(), 4), name);
        // CreateSame makes a new chunk of the same concrete type, which shows in its type code.
        EXPECT_EQ(chunk->CreateSame(png)->TypeCode, chunk->TypeCode) << name;
    }
    EXPECT_EQ(TChunk(png).TypeCode, (TChunkName{})) << "the plain class stands for no type";

    TChunkIEND iend(png);
    platform::TMemoryStream out;
    // An IEND made in code has no payload; written out, it must equal the builder's complete IEND:
    // length, type and CRC.
    iend.WriteChunk(out);
    EXPECT_EQ(out.Bytes(), Iend());
}

TEST(ChunkLayer, CrcIsThePngChunkCrc) {
    // The CRC covers the type code and an empty payload; 0xAE426082 is the CRC found at the end of
    // every PNG IEND chunk.
    EXPECT_EQ(ChunkCrc(ChunkName("IEND"), nullptr, 0), 0xAE426082u);
    const std::uint8_t data[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // Crc32Update neither presets nor inverts the register, so the caller starts at all ones and
    // inverts the result. This gives the standard CRC-32 check value of the nine digits.
    EXPECT_EQ(~Crc32Update(0xFFFFFFFFu, data, 9), 0xCBF43926u);
}

// Until a header is read, Empty is true, both sizes are 0 and HeaderChunk throws instead of
// returning.
TEST(ChunkLayer, EmptyObjectAndSettings) {
    TPNGObject png;
    EXPECT_TRUE(png.Empty());
    EXPECT_EQ(png.Width(), 0);
    EXPECT_EQ(png.Height(), 0);
    EXPECT_FALSE(png.HasHeaderChunk());
    EXPECT_THROW(png.HeaderChunk(), EPNGHeaderNotPresent);
    EXPECT_EQ(png.FilterSet(), 2);
    EXPECT_EQ(png.DeflateLevel(), 7);
    EXPECT_EQ(png.Interlacing(), TInterlaceMethod::None);
    EXPECT_EQ(png.IdatSizeLimit(), 65535);
    // A limit below 65535 is ignored and the previous value stays; a larger one is taken as given.
    png.SetIdatSizeLimit(1000);
    EXPECT_EQ(png.IdatSizeLimit(), 65535);
    png.SetIdatSizeLimit(100000);
    EXPECT_EQ(png.IdatSizeLimit(), 100000);
    // Levels on both sides of the 0 to 9 range throw an EPngError with the same message.
    for (int level : {-1, 10}) {
        try {
            png.SetDeflateLevel(level);
            ADD_FAILURE() << level;
        } catch (const EPngError& e) {
            EXPECT_STREQ(e.what(), "The deflate level must be between 0 and 9.");
        }
    }
    // 0 is the inclusive lower bound and is accepted.
    png.SetDeflateLevel(0);
    EXPECT_EQ(png.DeflateLevel(), 0);
}

TEST(ChunkLayer, AssignCopiesChunksStorageAndSettings) {
    REQUIRE_TESTDATA("pngsuite");
    for (const char* name :
         {"basn6a16.png", "basi0g16.png", "tbrn2c08.png", "ct1n0g04.png", "basn3p02.png"}) {
        SCOPED_TRACE(name);
        const auto bytes =
            testsupport::ReadFileBytes(testsupport::TestDataDir() / "pngsuite" / name);
        TPNGObject source;
        Load(source, bytes);
        // A non-default level on the source shows that Assign copies settings, instead of leaving
        // the copy at the default 7.
        source.SetDeflateLevel(3);
        TPNGObject copy;
        copy.Assign(&source);
        EXPECT_EQ(Types(copy), Types(source));
        EXPECT_EQ(copy.DeflateLevel(), 3);
        EXPECT_EQ(copy.Interlacing(), source.Interlacing());
        EXPECT_EQ(copy.TransparencyKind(), source.TransparencyKind());
        // Pixels, alpha, low bytes and colour table come along; the gamma
        // tables of the copy are identity, so compare with the source's
        // decoding, which carries its mapping in the stored values.
        const auto& a = source.HeaderChunk();
        const auto& b = copy.HeaderChunk();
        // The pixel and low-byte planes are both RowStride * Height bytes; the alpha plane takes
        // one byte a pixel, Width * Height.
        const std::size_t plane = std::size_t(a.RowStride()) * a.Height;
        EXPECT_EQ(0, std::memcmp(a.PixelRows(), b.PixelRows(), plane));
        if (a.LowBytePlane()) {
            EXPECT_EQ(0, std::memcmp(a.LowBytePlane(), b.LowBytePlane(), plane));
        }
        if (a.AlphaPlane()) {
            EXPECT_EQ(0,
                      std::memcmp(a.AlphaPlane(), b.AlphaPlane(), std::size_t(a.Width) * a.Height));
        }
        EXPECT_EQ(a.BitmapInfo.bmiColors, b.BitmapInfo.bmiColors);
        EXPECT_EQ(a.Palette(), b.Palette());
        // The copy's forward table maps 100 to 100, even for sources whose tables were not
        // identity.
        EXPECT_EQ(copy.GammaForward[100], 100);
    }
    TPNGObject png;
    // Assign with nullptr leaves an empty object and does not throw.
    png.Assign(nullptr);
    EXPECT_TRUE(png.Empty());
}

} // namespace
