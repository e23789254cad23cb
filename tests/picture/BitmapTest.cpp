/*
 * Exercises the in-memory picture: each pixel format's default colour table and row stride, how
 * ReadRowBGR turns each format's pixels into blue-green-red triplets, how GetDIBits hands rows out
 * in another depth and row order, and the canvas copies that stretch, key and mask one picture
 * onto another. The helpers set the pixel format before the size. FromRgb then writes bytes
 * straight into the ScanLine rows, so expectations can be given in plain red-green-blue order.
 */
#include "picture/Bitmap.h"
#include "platform/Errors.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace platform;

namespace {

// Reads row y as blue-green-red triplets, three bytes per pixel whatever the format.
std::vector<std::uint8_t> Row(const TBitmap& b, int y) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(b.Width()) * 3);
    b.ReadRowBGR(y, out.data());
    return out;
}

TBitmap Make(TPixelFormat f, int w, int h) {
    TBitmap b;
    b.SetPixelFormat(f);
    b.SetSize(w, h);
    return b;
}

// A 24-bit picture from top-down RGB triplets.
TBitmap FromRgb(int w, int h, const std::vector<std::uint8_t>& rgb) {
    TBitmap b = Make(TPixelFormat::pf24bit, w, h);
    // Scan lines hold blue, green, red, so channel c takes input byte 2 - c: red (255, 0, 0) is
    // stored as 0, 0, 255.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                b.ScanLine(y)[3 * x + c] = rgb[static_cast<std::size_t>((y * w + x) * 3 + 2 - c)];
    return b;
}

} // namespace

TEST(Bitmap, EachFormatStartsWhiteWithItsDefaultTable) {
    // Strides are the row bytes rounded up to a multiple of four: five 4-bit pixels are 20 bits, 3
    // bytes, stride 4; five 24-bit pixels are 15 bytes, stride 16; five 32-bit pixels fill 20
    // exactly.
    struct Case {
        TPixelFormat format;
        std::size_t tableSize;
        std::size_t stride; // of 5 pixels
    } cases[] = {{TPixelFormat::pf1bit, 2, 4},   {TPixelFormat::pf4bit, 16, 4},
                 {TPixelFormat::pf8bit, 256, 8}, {TPixelFormat::pf15bit, 0, 12},
                 {TPixelFormat::pf16bit, 0, 12}, {TPixelFormat::pf24bit, 0, 16},
                 {TPixelFormat::pf32bit, 0, 20}};
    for (const Case& c : cases) {
        TBitmap b = Make(c.format, 5, 3);
        EXPECT_EQ(b.ColorTable().size(), c.tableSize) << b.BitsPerPixel();
        EXPECT_EQ(b.RowStride(), c.stride) << b.BitsPerPixel();
        // All bits set reads as the fields shifted up: 248 from five bits, 252 from six.
        std::vector<std::uint8_t> white;
        // BitsPerPixel() reports 16 for pf15bit as well, so the format tells apart the 6-bit green
        // of pf16bit: 63 << 2 = 252, against 31 << 3 = 248.
        for (int x = 0; x < 5; ++x)
            if (b.BitsPerPixel() == 16)
                white.insert(
                    white.end(),
                    {248, std::uint8_t(c.format == TPixelFormat::pf16bit ? 252 : 248), 248});
            else
                white.insert(white.end(), {255, 255, 255});
        for (int y = 0; y < 3; ++y)
            EXPECT_EQ(Row(b, y), white) << b.BitsPerPixel();
        // Row padding is zero.
        if (c.stride * 8 > 5u * static_cast<unsigned>(b.BitsPerPixel())) {
            EXPECT_EQ(b.ScanLine(0)[c.stride - 1], 0) << b.BitsPerPixel();
        }
    }
    // The standard colours and the halftone palette.
    TBitmap four = Make(TPixelFormat::pf4bit, 1, 1);
    // Table entries are blue, green, red, reserved, so index 9 is bright red and index 7 is
    // silver.
    EXPECT_EQ(four.ColorTable()[9], (TRGBQuad{0, 0, 255, 0}));
    EXPECT_EQ(four.ColorTable()[7], (TRGBQuad{192, 192, 192, 0}));
    // The single white pixel sits in the high nibble, as index 15.
    EXPECT_EQ(four.ScanLine(0)[0] >> 4, 15);
    TBitmap eight = Make(TPixelFormat::pf8bit, 1, 1);
    EXPECT_EQ(eight.ColorTable()[215], (TRGBQuad{255, 255, 255, 0}));
}

TEST(Bitmap, SixteenAndThirtyTwoBitPixelsTurnIntoBlueGreenRed) {
    // With masks left at zero, pf15bit uses 5-5-5 fields: 0x0200 >> 5 is 16, shifted up three to
    // 128, and blue 1 becomes 8. Fields wider than eight bits keep their top eight: the 10-bit
    // green 0x200 gives 0x80 and blue 3 gives 0.
    struct Case {
        TPixelFormat format;
        std::uint32_t r, g, b, pixel;
        std::vector<std::uint8_t> bgr;
    } cases[] = {
        {TPixelFormat::pf15bit, 0, 0, 0, 0x7C00 | 0x0200 | 0x0001, {8, 128, 248}},
        {TPixelFormat::pf16bit, 0, 0, 0, 0xF800 | 0x0400 | 0x001F, {248, 128, 248}},
        {TPixelFormat::pf16bit, 0x0F00, 0x00F0, 0x000F, 0x0F3C, {0xC0, 0x30, 0xF0}},
        {TPixelFormat::pf32bit, 0, 0, 0, 0xAA112233, {0x33, 0x22, 0x11}},
        {TPixelFormat::pf32bit,
         0x3FF00000,
         0x000FFC00,
         0x000003FF,
         0x3FF00000 | (0x200u << 10) | 0x3,
         {0, 0x80, 0xFF}},
    };
    for (const Case& c : cases) {
        TBitmap b = Make(c.format, 1, 1);
        // Zero masks stand for the format's default layout, as the first, second and fourth cases
        // show.
        b.RedMask = c.r, b.GreenMask = c.g, b.BlueMask = c.b;
        // Only the low BitsPerPixel()/8 bytes of the 32-bit value go into the pixel.
        std::memcpy(b.ScanLine(0), &c.pixel, b.BitsPerPixel() / 8);
        EXPECT_EQ(Row(b, 0), c.bgr) << std::hex << c.pixel;
        std::vector<std::uint8_t> rows(4);
        // Asks for 24-bit rows of stride 4; with a single row, the order flag makes no difference.
        b.GetDIBits(rows.data(), 4, 24, false);
        EXPECT_EQ(std::vector<std::uint8_t>(rows.begin(), rows.begin() + 3), c.bgr);
    }
}

TEST(Bitmap, RowsHandedOutInTheRequestedLayout) {
    TBitmap b = Make(TPixelFormat::pf4bit, 3, 2);
    // Five table entries, so GetDIBits has to pad the table it returns.
    b.ColorTable().resize(5);
    // Row 0 holds indices 1, 2, 3; the low nibble of the second byte is row padding.
    b.ScanLine(0)[0] = 0x12;
    b.ScanLine(0)[1] = 0x30;
    b.ScanLine(1)[0] = 0x44;
    b.ScanLine(1)[1] = 0x40;
    std::vector<std::uint8_t> out(8, 0xEE);
    std::vector<TRGBQuad> table;
    // Same depth, stride 4, top row first: bytes are copied as they are, and the padding bytes,
    // prefilled with 0xEE, come out zero.
    b.GetDIBits(out.data(), 4, 4, true, &table);
    EXPECT_EQ(out, (std::vector<std::uint8_t>{0x12, 0x30, 0, 0, 0x44, 0x40, 0, 0}));
    ASSERT_EQ(table.size(), 16u); // filled up with black
    EXPECT_EQ(table[4], b.ColorTable()[4]);
    EXPECT_EQ(table[5], TRGBQuad{});
    b.GetDIBits(out.data(), 4, 4, false);
    EXPECT_EQ(out[0], 0x44); // bottom row first
    std::vector<std::uint8_t> wide(2 * 12);
    // At 32 bits each index becomes its table colour: the third pixel of row 0 is index 3, at byte
    // 8, with a zero fourth byte.
    b.GetDIBits(wide.data(), 12, 32, true);
    EXPECT_EQ(wide[4 * 2 + 0], b.ColorTable()[3].rgbBlue);
    EXPECT_EQ(wide[4 * 2 + 3], 0);
    // An 8-bit request on this picture raises EInvalidGraphic.
    EXPECT_THROW(b.GetDIBits(out.data(), 4, 8, true), EInvalidGraphic);
}

TEST(Bitmap, StretchCopyRepeatsPixelsAndMapsIntoTables) {
    // Red, green / blue, (250, 250, 245).
    TBitmap src = FromRgb(2, 2, {255, 0, 0, 0, 255, 0, 0, 0, 255, 250, 250, 245});
    TBitmap big = Make(TPixelFormat::pf24bit, 4, 4);
    // Doubling each way repeats every source pixel twice across and down, so row 1 is still source
    // row 0: red, red, green, green.
    big.Canvas().StretchDraw(TRect{0, 0, 4, 4}, src.Dib());
    EXPECT_EQ(Row(big, 1), (std::vector<std::uint8_t>{0, 0, 255, 0, 0, 255, 0, 255, 0, 0, 255, 0}));
    EXPECT_EQ(Row(big, 2), Row(big, 3));

    TBitmap four = Make(TPixelFormat::pf4bit, 2, 2);
    four.Canvas().StretchDraw(TRect{0, 0, 2, 2}, src.Dib());
    // Colours are matched into the 16-colour table, with the first pixel in the high nibble: red
    // goes to 9 and green to 10; blue goes to 12 and the near-white to 15.
    EXPECT_EQ(four.ScanLine(0)[0], 0x9A); // bright red, bright green
    EXPECT_EQ(four.ScanLine(1)[0], 0xCF); // bright blue, white

    // Palette to palette: each index through its colour.
    TBitmap eight = Make(TPixelFormat::pf8bit, 2, 2);
    // The 8-bit indices need not equal the 4-bit ones, so the checks go through the colour each
    // index stands for.
    eight.Canvas().StretchDraw(TRect{0, 0, 2, 2}, four.Dib());
    EXPECT_EQ(eight.ColorTable()[eight.ScanLine(0)[0]], (TRGBQuad{0, 0, 255, 0}));
    EXPECT_EQ(eight.ColorTable()[eight.ScanLine(1)[1]], (TRGBQuad{255, 255, 255, 0}));

    // Clipped at the edges, the rest untouched.
    TBitmap part = Make(TPixelFormat::pf32bit, 2, 2);
    // The rectangle from (1, 1) to (3, 3) runs past the 2x2 target. Only source pixel (0, 0), red,
    // lands, at (1, 1); the other three target pixels stay white.
    part.Canvas().StretchDraw(TRect{1, 1, 3, 3}, src.Dib());
    EXPECT_EQ(Row(part, 1), (std::vector<std::uint8_t>{255, 255, 255, 0, 0, 255}));
    EXPECT_EQ(part.Canvas().Pixel(1, 1), RGB(255, 0, 0));

    TBitmap one = Make(TPixelFormat::pf1bit, 2, 2);
    one.Canvas().StretchDraw(TRect{0, 0, 2, 2}, src.Dib());
    // In 1-bit rows the first pixel is the top bit, so bits 7 and 6 read 0 then 1.
    EXPECT_EQ(one.ScanLine(1)[0] >> 6, 1); // blue black, near-white white
}

TEST(Bitmap, KeyedCopyKeepsTheTargetWhereTheKeyColourIs) {
    TBitmap src = FromRgb(2, 1, {10, 20, 30, 40, 50, 60});
    TBitmap target = Make(TPixelFormat::pf24bit, 4, 1);
    // The key matches source pixel 0, which covers target x 0 and 1 after doubling, so those two
    // keep their white.
    target.Canvas().StretchDrawKeyed(TRect{0, 0, 4, 1}, src.Dib(), RGB(10, 20, 30));
    EXPECT_EQ(Row(target, 0),
              (std::vector<std::uint8_t>{255, 255, 255, 255, 255, 255, 60, 50, 40, 60, 50, 40}));

    TBitmap mask = KeyColourMask(src.Dib(), TRect{0, 0, 2, 1}, 2, 1, RGB(40, 50, 60));
    // A 1-bit mask with a bit set where the key colour is, high bit first: pixel 0 clear, pixel 1
    // set.
    EXPECT_EQ(mask.ScanLine(0)[0] & 0xC0, 0x40);
    TBitmap other = Make(TPixelFormat::pf24bit, 2, 1);
    other.Canvas().FillRect(TRect{0, 0, 2, 1}, RGB(1, 2, 3));
    // Where the mask is set, the target keeps its fill colour 1, 2, 3; pixel 0 takes the source.
    other.Canvas().MaskedStretchDraw(TRect{0, 0, 2, 1}, src.Dib(), TRect{0, 0, 2, 1}, mask);
    EXPECT_EQ(Row(other, 0), (std::vector<std::uint8_t>{30, 20, 10, 3, 2, 1}));
}

TEST(Bitmap, TransparentColourDefaultsToTheBottomLeftPixel) {
    TBitmap b = FromRgb(2, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    // FromRgb rows are top-down, so (7, 8, 9), row 1 column 0, is the bottom-left pixel.
    EXPECT_EQ(b.TransparentColor(), RGB(7, 8, 9));
    b.SetTransparentColor(RGB(10, 20, 30));
    EXPECT_EQ(b.TransparentColor(), RGB(10, 20, 30));
    // An empty picture has no pixel to take and reports 0.
    EXPECT_EQ(TBitmap().TransparentColor(), 0u);
}

TEST(Bitmap, PicturesTooLargeAreRefusedBeforeAllocating) {
    TBitmap b;
    // 2^20 by 2^20 is 2^40 pixels and raises EOutOfResources; a negative width raises
    // EInvalidGraphic instead.
    EXPECT_THROW(b.SetSize(1 << 20, 1 << 20), EOutOfResources);
    EXPECT_THROW(b.SetSize(-1, 5), EInvalidGraphic);
}
