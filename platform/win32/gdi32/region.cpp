#include "platform/win32/gdi32/region.h"

#include <algorithm>

namespace win32::gdi {

bool RectEmpty(const RECT &rect) { return rect.left >= rect.right || rect.top >= rect.bottom; }

RECT IntersectRects(const RECT &a, const RECT &b)
{
    RECT out{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
             std::min(a.bottom, b.bottom)};
    if (RectEmpty(out)) {
        return RECT{0, 0, 0, 0};
    }
    return out;
}

RECT Region::Bounds() const
{
    if (rects_.empty()) {
        return RECT{0, 0, 0, 0};
    }
    RECT out = rects_.front();
    for (const RECT &r : rects_) {
        out.left = std::min(out.left, r.left);
        out.top = std::min(out.top, r.top);
        out.right = std::max(out.right, r.right);
        out.bottom = std::max(out.bottom, r.bottom);
    }
    return out;
}

bool Region::Contains(int x, int y) const
{
    return std::any_of(rects_.begin(), rects_.end(), [x, y](const RECT &r) {
        return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
    });
}

void Region::Add(const RECT &rect)
{
    if (RectEmpty(rect)) {
        return;
    }
    Subtract(rect);
    rects_.push_back(rect);
}

void Region::Add(const Region &other)
{
    for (const RECT &r : other.rects_) {
        Add(r);
    }
}

// Each rectangle that overlaps the cut is replaced by up to four pieces: the
// bands above and below the cut, and the parts left and right of it.
void Region::Subtract(const RECT &cut)
{
    if (RectEmpty(cut)) {
        return;
    }
    std::vector<RECT> out;
    out.reserve(rects_.size() + 4);
    for (const RECT &r : rects_) {
        if (RectEmpty(IntersectRects(r, cut))) {
            out.push_back(r);
            continue;
        }
        if (r.top < cut.top) {
            out.push_back(RECT{r.left, r.top, r.right, cut.top});
        }
        if (cut.bottom < r.bottom) {
            out.push_back(RECT{r.left, cut.bottom, r.right, r.bottom});
        }
        const LONG top = std::max(r.top, cut.top);
        const LONG bottom = std::min(r.bottom, cut.bottom);
        if (r.left < cut.left) {
            out.push_back(RECT{r.left, top, cut.left, bottom});
        }
        if (cut.right < r.right) {
            out.push_back(RECT{cut.right, top, r.right, bottom});
        }
    }
    rects_ = std::move(out);
}

void Region::Intersect(const RECT &rect)
{
    std::vector<RECT> out;
    for (const RECT &r : rects_) {
        RECT piece = IntersectRects(r, rect);
        if (!RectEmpty(piece)) {
            out.push_back(piece);
        }
    }
    rects_ = std::move(out);
}

void Region::Intersect(const Region &other)
{
    std::vector<RECT> out;
    for (const RECT &a : rects_) {
        for (const RECT &b : other.rects_) {
            RECT piece = IntersectRects(a, b);
            if (!RectEmpty(piece)) {
                out.push_back(piece);
            }
        }
    }
    rects_ = std::move(out);
}

void Region::Offset(int dx, int dy)
{
    for (RECT &r : rects_) {
        r.left += dx;
        r.right += dx;
        r.top += dy;
        r.bottom += dy;
    }
}

}  // namespace win32::gdi
