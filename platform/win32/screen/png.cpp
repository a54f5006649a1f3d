// PNG screenshots through libpng's simplified API, which reports errors in
// its image record instead of jumping out of the call.
#include <png.h>

#include <cstdio>
#include <cstring>

#include "platform/win32/screen/framebuffer.h"

namespace win32::screen {

bool WritePng(const Framebuffer &screen, const std::string &path, std::string &error)
{
    std::vector<png_byte> rgb(static_cast<std::size_t>(screen.width()) * screen.height() * 3);
    std::size_t at = 0;
    for (COLORREF pixel : screen.pixels()) {
        rgb[at++] = GetRValue(pixel);
        rgb[at++] = GetGValue(pixel);
        rgb[at++] = GetBValue(pixel);
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(screen.width());
    image.height = static_cast<png_uint_32>(screen.height());
    image.format = PNG_FORMAT_RGB;
    if (!png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr)) {
        error = "cannot write the screenshot " + path + ": " + image.message;
        std::remove(path.c_str());
        return false;
    }
    return true;
}

bool ReadPng(const std::string &path, std::vector<COLORREF> &out, int &width, int &height, std::string &error)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        error = "cannot read " + path + ": " + image.message;
        return false;
    }
    image.format = PNG_FORMAT_RGB;
    std::vector<png_byte> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
        error = "cannot decode " + path + ": " + image.message;
        png_image_free(&image);
        return false;
    }
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    out.resize(static_cast<std::size_t>(width) * height);
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = RGB(rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2]);
    }
    return true;
}

}  // namespace win32::screen
