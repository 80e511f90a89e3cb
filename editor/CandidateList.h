#pragma once

namespace quillmere::candidatelist
{
/** Where the editor page paints its candidate rows, on the design canvas, and
    which rows it shows: painting and the click that picks a row agree on both. */
constexpr int left = 493;
constexpr int width = 264;
constexpr int top = 634;
constexpr int rowHeight = 48;
constexpr int rows = 5;
constexpr int bottom = top + rows * rowHeight; // 874

/** The first row shown: the selected candidate stays on the last row once it
    is past the first five. */
constexpr int firstVisible (int selected) noexcept
{
    return selected >= rows ? selected - (rows - 1) : 0;
}
} // namespace quillmere::candidatelist
