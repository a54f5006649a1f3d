// The pixels of one simulated screen, and its PNG form.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/include/windef.h"

namespace win32::screen {

// A screen of width x height pixels, each held as a COLORREF (0x00BBGGRR).
// Every write is clipped to the screen, so callers may pass any rectangle.
class Framebuffer {
public:
    Framebuffer(int width, int height, COLORREF fill);

    int width() const { return width_; }
    int height() const { return height_; }

    // The colour at (x, y), or CLR_INVALID (0xFFFFFFFF) outside the screen.
    COLORREF Pixel(int x, int y) const;
    void SetPixel(int x, int y, COLORREF color);
    // Fills [left, right) x [top, bottom), clipped to the screen.
    void Fill(const RECT &rect, COLORREF color);

    const std::vector<COLORREF> &pixels() const { return pixels_; }
    // Counts how many writes have reached the screen; a live window uses it to
    // know when to present a new frame.
    std::uint64_t generation() const { return generation_; }

private:
    int width_;
    int height_;
    std::vector<COLORREF> pixels_;
    std::uint64_t generation_ = 0;
};

// Writes the screen as an 8-bit RGB PNG. Returns false with `error` set when
// the file cannot be written; a partly written file is removed.
bool WritePng(const Framebuffer &screen, const std::string &path, std::string &error);

// Reads a PNG (any colour type libpng can turn into 8-bit RGB) into `out`.
bool ReadPng(const std::string &path, std::vector<COLORREF> &out, int &width, int &height, std::string &error);

}  // namespace win32::screen
