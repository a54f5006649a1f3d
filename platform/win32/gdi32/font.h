// Text for the simulated screen: a free sans-serif TrueType font from the
// host (Liberation Sans, else DejaVu Sans), rendered with FreeType in
// monochrome as the classic Windows bitmap fonts were, and sized so that each
// Windows font we stand in for keeps its cell height.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace win32::gdi {

// The metrics a font reports through GetTextMetricsA, in pixels. They are the
// metrics of what is drawn: every glyph lies within ascent above and descent
// below its baseline, and height = ascent + descent.
struct FontMetrics {
    int height = 0;
    int ascent = 0;
    int descent = 0;
    int internalLeading = 0;
    int externalLeading = 0;
    int aveCharWidth = 0;
    int maxCharWidth = 0;
    int weight = 400;
};

// The Windows fonts that the stand-in draws: the system font of device
// contexts and "MS Sans Serif" of dialogs at a point size.
struct FontRequest {
    int cellHeight = 16;  // tmHeight in pixels
    bool bold = false;
    // When not 0: the horizontal dialog base unit Windows derived from the
    // font it stands for; the glyphs are made small enough that ours gives
    // the same, so text takes the widths it took on Windows.
    int baseUnit = 0;
    bool operator<(const FontRequest &other) const
    {
        if (cellHeight != other.cellHeight) {
            return cellHeight < other.cellHeight;
        }
        return bold != other.bold ? bold < other.bold : baseUnit < other.baseUnit;
    }
};

// Cell heights of MS Sans Serif at 96 dpi for the point sizes it came in, and
// a proportional height for others.
int SansSerifCellHeight(int pointSize);
// The request for MS Sans Serif at a point size (8 and 10 point carry the
// base units 6 and 7 that Windows measured for them).
FontRequest SansSerif(int pointSize, bool bold);
// The request for the system font of device contexts: 16 pixels, bold, base unit 8.
FontRequest SystemFont();


class FontSet {
public:
    FontSet();
    ~FontSet();
    FontSet(const FontSet &) = delete;
    FontSet &operator=(const FontSet &) = delete;

    // Finds the font files. $JEX_FONT may name a TrueType file to use instead.
    // Returns false with `error` naming the places looked at.
    bool Open(std::string &error);

    // A font id for the request; fonts are made on first use and kept. Cell
    // heights are held to 4 to 128 pixels.
    int Get(const FontRequest &asked);
    const FontMetrics &Metrics(int font);
    // Width in pixels of `text` drawn in the font (sum of the advances).
    int TextWidth(int font, std::string_view text);
    // Draws `text` with the top of its cell at y and its first glyph at x;
    // `plot` is called once for every pixel of ink. Returns the width drawn.
    int Draw(int font, int x, int y, std::string_view text, const std::function<void(int, int)> &plot);

private:
    struct Library;
    struct Face;
    std::unique_ptr<Library> library_;
    std::string regularPath_;
    std::string boldPath_;
    std::map<FontRequest, int> byRequest_;
    std::vector<std::unique_ptr<Face>> faces_;
    FontMetrics none_;
};

// The horizontal dialog base unit of a font: the width of the 52 letters
// A-Z and a-z, divided by 26, plus 1, halved, as Windows computes it.
int HorizontalBaseUnit(FontSet &fonts, int font);

}  // namespace win32::gdi
