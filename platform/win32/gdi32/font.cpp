#include "platform/win32/gdi32/font.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>

namespace win32::gdi {

namespace {

struct Candidate {
    const char *regular;
    const char *bold;
};

// The usual Debian places of the two packages.
constexpr std::array<Candidate, 4> kCandidates{{
    {"/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
     "/usr/share/fonts/truetype/liberation/LiberationSans-Bold.ttf"},
    {"/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf",
     "/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf"},
    {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"},
    {"/usr/share/fonts/TTF/DejaVuSans.ttf", "/usr/share/fonts/TTF/DejaVuSans-Bold.ttf"},
}};

struct Glyph {
    int left = 0;     // from the pen position to the first column
    int top = 0;      // from the baseline up to the first row
    int advance = 0;  // pen advance in whole pixels
    int width = 0;
    int rows = 0;
    std::vector<std::uint8_t> ink;  // rows x width, 1 for ink
};

}  // namespace

struct FontSet::Library {
    FT_Library handle = nullptr;
    ~Library()
    {
        if (handle != nullptr) {
            FT_Done_FreeType(handle);
        }
    }
};

struct FontSet::Face {
    FT_Face face = nullptr;
    FontMetrics metrics;
    std::map<unsigned char, Glyph> glyphs;
    ~Face()
    {
        if (face != nullptr) {
            FT_Done_Face(face);
        }
    }
    const Glyph &Load(unsigned char c);
};

const Glyph &FontSet::Face::Load(unsigned char c)
{
    auto found = glyphs.find(c);
    if (found != glyphs.end()) {
        return found->second;
    }
    Glyph glyph;
    // The text is ANSI (code page 1252); its upper half matches Latin-1 closely
    // enough for the installer's texts, which are plain ASCII. Control
    // characters draw nothing and take no room.
    const FT_UInt index = FT_Get_Char_Index(face, c);
    if (c >= 0x20 && FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) == 0) {
        const FT_GlyphSlot slot = face->glyph;
        glyph.left = slot->bitmap_left;
        glyph.top = slot->bitmap_top;
        glyph.advance = static_cast<int>((slot->advance.x + 32) >> 6);
        glyph.width = static_cast<int>(slot->bitmap.width);
        glyph.rows = static_cast<int>(slot->bitmap.rows);
        glyph.ink.resize(static_cast<std::size_t>(glyph.width) * glyph.rows);
        for (int row = 0; row < glyph.rows; ++row) {
            const unsigned char *line = slot->bitmap.buffer + row * slot->bitmap.pitch;
            for (int col = 0; col < glyph.width; ++col) {
                glyph.ink[static_cast<std::size_t>(row) * glyph.width + col] = (line[col / 8] >> (7 - col % 8)) & 1;
            }
        }
    }
    return glyphs.emplace(c, std::move(glyph)).first->second;
}

int SansSerifCellHeight(int pointSize)
{
    switch (pointSize) {
    case 8: return 13;
    case 10: return 16;
    case 12: return 20;
    case 14: return 24;
    case 18: return 29;
    case 24: return 37;
    default: return pointSize <= 0 ? 13 : (std::min(pointSize, 1000) * 96 / 72) * 6 / 5;
    }
}

FontRequest SansSerif(int pointSize, bool bold)
{
    int base = 0;
    if (!bold && pointSize == 8) {
        base = 6;
    } else if (!bold && pointSize == 10) {
        base = 7;
    }
    return FontRequest{SansSerifCellHeight(pointSize), bold, base};
}

FontRequest SystemFont() { return FontRequest{16, true, 8}; }

int HorizontalBaseUnit(FontSet &fonts, int font)
{
    return (fonts.TextWidth(font, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 26 + 1) / 2;
}

FontSet::FontSet() = default;
FontSet::~FontSet() = default;

bool FontSet::Open(std::string &error)
{
    library_ = std::make_unique<Library>();
    if (FT_Init_FreeType(&library_->handle) != 0) {
        error = "FreeType could not start";
        return false;
    }
    if (const char *chosen = std::getenv("JEX_FONT"); chosen != nullptr && *chosen != '\0') {
        if (!std::filesystem::exists(chosen)) {
            error = std::string("the font named by JEX_FONT does not exist: ") + chosen;
            return false;
        }
        regularPath_ = boldPath_ = chosen;
        return true;
    }
    std::string looked;
    for (const Candidate &c : kCandidates) {
        if (std::filesystem::exists(c.regular)) {
            regularPath_ = c.regular;
            boldPath_ = std::filesystem::exists(c.bold) ? c.bold : c.regular;
            return true;
        }
        looked += std::string(looked.empty() ? "" : ", ") + c.regular;
    }
    error = "no sans-serif font found (install fonts-liberation or fonts-dejavu-core); looked for " + looked;
    return false;
}

// The largest size whose ascent and descent fit the cell (and, with a base
// unit asked for, whose letters are narrow enough), in steps of a quarter
// pixel; the rest of the cell above the glyphs is the internal leading, as
// in a bitmap font.
int FontSet::Get(const FontRequest &asked)
{
    // Sizes come from dialog templates, which any program may write: the
    // cell is held to what a screen can show, so a huge size costs no memory.
    constexpr int kLargestCell = 128;
    FontRequest request = asked;
    request.cellHeight = std::clamp(request.cellHeight, 4, kLargestCell);
    auto found = byRequest_.find(request);
    if (found != byRequest_.end()) {
        return found->second;
    }
    auto face = std::make_unique<Face>();
    const std::string &path = request.bold ? boldPath_ : regularPath_;
    if (library_ == nullptr || FT_New_Face(library_->handle, path.c_str(), 0, &face->face) != 0) {
        return -1;
    }
    const int cell = request.cellHeight;
    constexpr FT_F26Dot6 kStep = 16;  // a quarter pixel in 26.6 units
    FT_F26Dot6 size = static_cast<FT_F26Dot6>(cell) * 64;
    int descent = 0;
    for (; size > 3 * 64; size -= kStep) {
        FT_Set_Char_Size(face->face, 0, size, 72, 72);
        const int ascent = static_cast<int>((face->face->size->metrics.ascender + 63) >> 6);
        descent = static_cast<int>((-face->face->size->metrics.descender + 63) >> 6);
        if (ascent + descent > cell) {
            continue;
        }
        if (request.baseUnit <= 0) {
            break;
        }
        // Narrow the glyphs until the font gives Windows' base unit.
        int extent = 0;
        for (const char *c = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"; *c != '\0'; ++c) {
            if (FT_Load_Char(face->face, static_cast<unsigned char>(*c), FT_LOAD_TARGET_MONO) == 0) {
                extent += static_cast<int>((face->face->glyph->advance.x + 32) >> 6);
            }
        }
        if ((extent / 26 + 1) / 2 <= request.baseUnit) {
            break;
        }
    }
    FontMetrics &m = face->metrics;
    m.height = cell;
    m.descent = descent;
    m.ascent = cell - descent;
    m.internalLeading = cell - static_cast<int>((size + 32) / 64);
    m.externalLeading = 0;
    m.weight = request.bold ? 700 : 400;
    const int id = static_cast<int>(faces_.size());
    faces_.push_back(std::move(face));
    byRequest_.emplace(request, id);
    Face &made = *faces_.back();
    made.metrics.aveCharWidth = made.Load('x').advance;
    int widest = 0;
    for (int c = 32; c < 127; ++c) {
        widest = std::max(widest, made.Load(static_cast<unsigned char>(c)).advance);
    }
    made.metrics.maxCharWidth = widest;
    return id;
}

const FontMetrics &FontSet::Metrics(int font)
{
    if (font < 0 || font >= static_cast<int>(faces_.size())) {
        return none_;
    }
    return faces_[static_cast<std::size_t>(font)]->metrics;
}

int FontSet::TextWidth(int font, std::string_view text)
{
    if (font < 0 || font >= static_cast<int>(faces_.size())) {
        return 0;
    }
    Face &face = *faces_[static_cast<std::size_t>(font)];
    int width = 0;
    for (char c : text) {
        width += face.Load(static_cast<unsigned char>(c)).advance;
    }
    return width;
}

int FontSet::Draw(int font, int x, int y, std::string_view text, const std::function<void(int, int)> &plot)
{
    if (font < 0 || font >= static_cast<int>(faces_.size())) {
        return 0;
    }
    Face &face = *faces_[static_cast<std::size_t>(font)];
    const int baseline = y + face.metrics.ascent;
    int pen = x;
    for (char c : text) {
        const Glyph &g = face.Load(static_cast<unsigned char>(c));
        for (int row = 0; row < g.rows; ++row) {
            for (int col = 0; col < g.width; ++col) {
                if (g.ink[static_cast<std::size_t>(row) * g.width + col] != 0) {
                    plot(pen + g.left + col, baseline - g.top + row);
                }
            }
        }
        pen += g.advance;
    }
    return pen - x;
}

}  // namespace win32::gdi
