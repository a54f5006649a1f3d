// Dialog templates from a module's resources: any bytes are read without
// reading past their end, and a template that reads is also made into a
// dialog with its controls.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/win32/user32/desktop.h"
#include "platform/win32/user32/dialog_template.h"
#include "platform/win32/user32/resources.h"
#include "platform/win32/user32/winuser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    win32::DialogTemplate t;
    std::string error;
    if (!win32::ParseDialogTemplate(data, size, t, error) || t.items.size() > 64 || t.cx > 2000 || t.cy > 2000 ||
        t.pointSize > 72) {
        return 0;
    }
    // One desktop for the whole run: opening the fonts costs more than a dialog.
    static win32::Desktop desktop({320, 200, win32::WindowsKind::Windows95, false});
    HINSTANCE const module = reinterpret_cast<HINSTANCE>(0x400000);
    win32::AddResource(module, RT_DIALOG, MAKEINTRESOURCE(1), std::vector<std::uint8_t>(data, data + size));
    if (HWND dialog = CreateDialogParamA(module, MAKEINTRESOURCE(1), nullptr, nullptr, 0)) {
        ShowWindow(dialog, SW_SHOW);
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageA(&msg);
        }
        DestroyWindow(dialog);
    }
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE);  // lets the destroyed windows' records go
    win32::RemoveResources(module);
    return 0;
}
