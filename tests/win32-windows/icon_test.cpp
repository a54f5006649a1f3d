// Icons from a module's resources: a group icon naming a 32 x 32 image, the
// image a device-independent bitmap with its AND mask, as resource
// compilers store them; and the icon control of a dialog that shows it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/win32/gdi32/wingdi.h"
#include "platform/win32/user32/desktop.h"
#include "platform/win32/user32/dialog_template.h"
#include "platform/win32/user32/resources.h"
#include "platform/win32/user32/winuser.h"

namespace {

HINSTANCE const kModule = reinterpret_cast<HINSTANCE>(0x420000);

void Put16(std::vector<std::uint8_t> &b, unsigned v)
{
    b.push_back(static_cast<std::uint8_t>(v & 0xFF));
    b.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

void Put32(std::vector<std::uint8_t> &b, std::uint32_t v)
{
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

// 4 bits per pixel: palette 0 black, 1 red, 2 green. Rows are stored bottom
// up: the top 16 rows red, the bottom 16 green; the mask makes the 8 left
// columns transparent.
std::vector<std::uint8_t> IconImage()
{
    std::vector<std::uint8_t> b;
    Put32(b, 40);        // biSize
    Put32(b, 32);        // biWidth
    Put32(b, 64);        // biHeight: image and mask
    Put16(b, 1);         // biPlanes
    Put16(b, 4);         // biBitCount
    Put32(b, 0);         // biCompression
    Put32(b, 0);         // biSizeImage
    Put32(b, 0);
    Put32(b, 0);
    Put32(b, 16);        // biClrUsed
    Put32(b, 0);
    const std::uint8_t palette[16][4] = {{0, 0, 0, 0}, {0, 0, 255, 0}, {0, 255, 0, 0}};  // blue, green, red, 0
    for (const auto &entry : palette) {
        b.insert(b.end(), entry, entry + 4);
    }
    for (int row = 0; row < 32; ++row) {  // bottom row first
        const std::uint8_t both = row < 16 ? 0x22 : 0x11;
        for (int i = 0; i < 16; ++i) {
            b.push_back(both);
        }
    }
    for (int row = 0; row < 32; ++row) {
        const std::uint8_t mask[4] = {0xFF, 0x00, 0x00, 0x00};
        b.insert(b.end(), mask, mask + 4);
    }
    return b;
}

std::vector<std::uint8_t> GroupIcon(unsigned imageId)
{
    std::vector<std::uint8_t> g;
    Put16(g, 0);   // reserved
    Put16(g, 1);   // type: icon
    Put16(g, 1);   // count
    g.push_back(32);
    g.push_back(32);
    g.push_back(16);
    g.push_back(0);
    Put16(g, 1);   // planes
    Put16(g, 4);   // bit count
    Put32(g, static_cast<std::uint32_t>(IconImage().size()));
    Put16(g, imageId);
    return g;
}

TEST(Icon, GroupIconResourceIsDrawnByTheIconControl)
{
    win32::Desktop desktop({320, 200, win32::WindowsKind::Windows95, false});
    win32::AddResource(kModule, RT_GROUP_ICON, MAKEINTRESOURCE(120), GroupIcon(1));
    win32::AddResource(kModule, RT_ICON, MAKEINTRESOURCE(1), IconImage());
    ASSERT_NE(LoadIconA(kModule, MAKEINTRESOURCE(120)), nullptr);
    EXPECT_EQ(LoadIconA(kModule, MAKEINTRESOURCE(121)), nullptr);

    win32::DialogTemplateBuilder d(0, 0, 100, 60);
    d.Style(WS_POPUP | WS_VISIBLE | DS_ABSALIGN).Font(8, "MS Sans Serif").Icon(120, -1, 10, 8, 18, 20);
    const std::vector<std::uint8_t> bytes = d.Bytes();
    HWND page = CreateDialogIndirectParamA(kModule, bytes.data(), nullptr, nullptr, 0);
    ASSERT_NE(page, nullptr);
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        DispatchMessageA(&msg);
    }
    // The icon control takes the icon's size, 32 x 32, at 15, 13 pixels.
    RECT r;
    GetWindowRect(GetDlgItem(page, -1), &r);
    EXPECT_EQ(r.right - r.left, 32);
    EXPECT_EQ(r.bottom - r.top, 32);
    const auto &s = desktop.screen();
    EXPECT_EQ(s.Pixel(r.left + 20, r.top + 2), RGB(255, 0, 0)) << "top half";
    EXPECT_EQ(s.Pixel(r.left + 20, r.top + 30), RGB(0, 255, 0)) << "bottom half";
    EXPECT_EQ(s.Pixel(r.left + 3, r.top + 3), RGB(192, 192, 192)) << "masked columns show the dialog";
    DestroyWindow(page);
    win32::RemoveResources(kModule);
}

TEST(Icon, DamagedImagesAreRefused)
{
    win32::Desktop desktop;
    std::vector<std::uint8_t> image = IconImage();
    struct Damage {
        const char *name;
        std::size_t keep;  // bytes kept
        std::size_t at;    // byte to change, or 0
        std::uint8_t value;
    };
    for (const Damage &c : {Damage{"cut before the mask", image.size() - 10, 0, 0},
                            Damage{"16 pixels wide", image.size(), 4, 16},
                            Damage{"compressed", image.size(), 16, 1},
                            Damage{"empty", 0, 0, 0}}) {
        std::vector<std::uint8_t> bad(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(c.keep));
        if (c.at != 0) {
            bad[c.at] = c.value;
        }
        win32::AddResource(kModule, RT_ICON, MAKEINTRESOURCE(7), bad);
        EXPECT_EQ(LoadIconA(kModule, MAKEINTRESOURCE(7)), nullptr) << c.name;
    }
    // Stock icons are there without a module.
    EXPECT_NE(LoadIconA(nullptr, IDI_QUESTION), nullptr);
    EXPECT_EQ(LoadIconA(nullptr, IDI_QUESTION), LoadIconA(nullptr, IDI_QUESTION));
    win32::RemoveResources(kModule);
}

}  // namespace
