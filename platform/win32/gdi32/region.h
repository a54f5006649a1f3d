// A region as a set of non-overlapping rectangles: the update regions of
// windows, the visible part of a window that a device context draws into,
// and the HRGN objects of the program.
#pragma once

#include <vector>

#include "platform/win32/include/windef.h"

namespace win32::gdi {

// Rectangles are [left, right) x [top, bottom); empty ones are never kept.
class Region {
public:
    Region() = default;
    explicit Region(const RECT &rect) { Add(rect); }

    bool Empty() const { return rects_.empty(); }
    const std::vector<RECT> &rects() const { return rects_; }
    // The smallest rectangle holding the region; all zero when empty.
    RECT Bounds() const;
    bool Contains(int x, int y) const;

    void Clear() { rects_.clear(); }
    void Add(const RECT &rect);
    void Add(const Region &other);
    void Subtract(const RECT &rect);
    void Intersect(const RECT &rect);
    void Intersect(const Region &other);
    void Offset(int dx, int dy);

private:
    std::vector<RECT> rects_;
};

bool RectEmpty(const RECT &rect);
RECT IntersectRects(const RECT &a, const RECT &b);

}  // namespace win32::gdi
