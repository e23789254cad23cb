/*
 * Works out, once and before decoding, where each stored row of a picture lands in the target.
 * SampleMap picks the displayed source index for each target pixel, and the orientation then
 * mirrors and possibly transposes it. The lines are grouped by the stored row that feeds them, so
 * PlaceRow can copy each decoded row straight to its lines.
 */
#include "Placement.h"

namespace platform {

namespace {

// Whether the stored column / row runs against the displayed one.
bool MirrorsColumns(int o) {
    return o == 2 || o == 3 || o == 7 || o == 8;
}
bool MirrorsRows(int o) {
    return o == 3 || o == 4 || o == 6 || o == 7;
}

// Nearest neighbour: the source index whose cell holds the target cell's centre.
std::vector<int> SampleMap(int targetLength, int sourceLength) {
    // Samples at the centre of each target cell. Example: target 3 over source 4 gives (1*4)/6 =
    // 0, (3*4)/6 = 2 and (5*4)/6 = 3. The 64-bit products avoid overflow.
    std::vector<int> map(static_cast<std::size_t>(targetLength));
    for (int t = 0; t < targetLength; ++t)
        map[static_cast<std::size_t>(t)] =
            static_cast<int>(((2 * static_cast<std::int64_t>(t) + 1) * sourceLength) /
                             (2 * static_cast<std::int64_t>(targetLength)));
    return map;
}

} // namespace

Placement PlaceInto(TBitmap& target, const TRect& rect, int storedWidth, int storedHeight,
                    int orientation, int bytesPerPixel) {
    const bool transposed = Transposes(orientation);
    const int seenWidth = transposed ? storedHeight : storedWidth;
    const int seenHeight = transposed ? storedWidth : storedHeight;
    std::vector<int> seenX = SampleMap(rect.Width(), seenWidth);
    std::vector<int> seenY = SampleMap(rect.Height(), seenHeight);
    auto storedColumn = [&](int c) {
        return MirrorsColumns(orientation) ? storedWidth - 1 - c : c;
    };
    auto storedRow = [&](int r) { return MirrorsRows(orientation) ? storedHeight - 1 - r : r; };

    Placement p;
    std::uint8_t* corner =
        target.ScanLine(rect.Top) + static_cast<std::ptrdiff_t>(rect.Left) * bytesPerPixel;
    if (!transposed) {
        for (int y : seenY)
            p.lineRow.push_back(storedRow(y));
        for (int x : seenX)
            p.pixelColumn.push_back(storedColumn(x));
        p.lineStep = target.RowStep();
        p.pixelStep = bytesPerPixel;
    } else {
        // A stored row becomes a displayed column.
        for (int x : seenX)
            p.lineRow.push_back(storedRow(x));
        for (int y : seenY)
            p.pixelColumn.push_back(storedColumn(y));
        // When transposed, consecutive lines are adjacent target columns, and each line runs down
        // the target rows.
        p.lineStep = bytesPerPixel;
        p.pixelStep = target.RowStep();
    }
    p.origin = corner;

    // Sorts the lines by stored row with a counting sort: a count per row, then prefix sums.
    // Example: lineRow {0, 0, 2} with storedHeight 3 gives counts {0, 2, 0, 1} and offsets {0, 2,
    // 2, 3}, so row 1 feeds no line.
    p.firstLineOfRow.assign(static_cast<std::size_t>(storedHeight) + 1, 0);
    for (int r : p.lineRow)
        ++p.firstLineOfRow[static_cast<std::size_t>(r) + 1];
    for (std::size_t r = 1; r < p.firstLineOfRow.size(); ++r)
        p.firstLineOfRow[r] += p.firstLineOfRow[r - 1];
    p.linesByRow.resize(p.lineRow.size());
    // Each row's lines are stored in increasing order, so PlaceRow meets them in target order.
    std::vector<int> fill(p.firstLineOfRow.begin(), p.firstLineOfRow.end() - 1);
    for (std::size_t line = 0; line < p.lineRow.size(); ++line)
        p.linesByRow[static_cast<std::size_t>(fill[static_cast<std::size_t>(p.lineRow[line])]++)] =
            static_cast<int>(line);
    return p;
}

} // namespace platform
