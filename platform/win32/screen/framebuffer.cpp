#include "platform/win32/screen/framebuffer.h"

#include <algorithm>

namespace win32::screen {

Framebuffer::Framebuffer(int width, int height, COLORREF fill)
    : width_(std::max(width, 1)), height_(std::max(height, 1)),
      pixels_(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_), fill)
{
}

COLORREF Framebuffer::Pixel(int x, int y) const
{
    if (x < 0 || y < 0 || x >= width_ || y >= height_) {
        return 0xFFFFFFFF;
    }
    return pixels_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)];
}

void Framebuffer::SetPixel(int x, int y, COLORREF color)
{
    if (x < 0 || y < 0 || x >= width_ || y >= height_) {
        return;
    }
    pixels_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)] =
        color & 0x00FFFFFF;
    ++generation_;
}

void Framebuffer::Fill(const RECT &rect, COLORREF color)
{
    const int left = std::max<int>(rect.left, 0);
    const int top = std::max<int>(rect.top, 0);
    const int right = std::min<int>(rect.right, width_);
    const int bottom = std::min<int>(rect.bottom, height_);
    if (left >= right || top >= bottom) {
        return;
    }
    for (int y = top; y < bottom; ++y) {
        auto row = pixels_.begin() + static_cast<std::ptrdiff_t>(y) * width_;
        std::fill(row + left, row + right, color & 0x00FFFFFF);
    }
    ++generation_;
}

}  // namespace win32::screen
