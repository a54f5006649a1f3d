// What a screen of the installer costs: the background gradient, a page
// with its controls shown and painted, text, and a screenshot.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "platform/win32/gdi32/wingdi.h"
#include "platform/win32/user32/desktop.h"
#include "platform/win32/user32/dialog_template.h"
#include "platform/win32/user32/winuser.h"

namespace {

void BM_GradientBackground(benchmark::State &state)
{
    win32::Desktop desktop({1024, 768, win32::WindowsKind::Windows95, false});
    HWND main = CreateWindowExA(0, "STATIC", "", WS_POPUP | WS_VISIBLE, 0, 0, 1024, 768, nullptr, nullptr, nullptr,
                                nullptr);
    for (auto _ : state) {
        HDC dc = GetDC(main);
        for (int i = 0; i <= 64; ++i) {
            const RECT r{0, i * 13, 1024, i * 13 + 13};
            HBRUSH brush = CreateSolidBrush(RGB(0, 0, static_cast<BYTE>(255 - 3 * i)));
            FillRect(dc, &r, brush);
            DeleteObject(brush);
        }
        ReleaseDC(main, dc);
    }
    state.SetItemsProcessed(state.iterations() * 65);
}
BENCHMARK(BM_GradientBackground);

INT_PTR KeepOpen(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG ? TRUE : FALSE; }

void BM_PageShownAndPainted(benchmark::State &state)
{
    win32::Desktop desktop({1024, 768, win32::WindowsKind::WindowsNT4, false});
    win32::DialogTemplateBuilder d(0, 0, 236, 143);
    d.Style(DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_VISIBLE).Caption("JEX Vandrel Setup").Font(10, "MS Sans Serif");
    d.DefPushButton("&Continue", 1003, 19, 114, 58, 17)
        .PushButton("&Install History", 102, 89, 114, 58, 17)
        .PushButton("&Exit", 105, 159, 114, 58, 17)
        .EditText(1001, 46, 90, 161, 12, ES_AUTOHSCROLL)
        .LText("Please enter the name of the path where you'd like to install JEX Vandrel.  To see a list of other "
               "versions of JEX Vandrel installed on your system, choose 'Install History'.",
               -1, 46, 46, 163, 35);
    const std::vector<std::uint8_t> bytes = d.Bytes();
    for (auto _ : state) {
        HWND page = CreateDialogIndirectParamA(nullptr, bytes.data(), nullptr, KeepOpen, 0);
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageA(&msg);
        }
        DestroyWindow(page);
    }
}
BENCHMARK(BM_PageShownAndPainted);

void BM_TextOut(benchmark::State &state)
{
    win32::Desktop desktop({640, 480, win32::WindowsKind::Windows95, false});
    HDC dc = GetDC(nullptr);
    const std::string line = "Please wait while Setup installs the files for JEX Vandrel.";
    for (auto _ : state) {
        TextOutA(dc, 10, 10, line.c_str(), static_cast<int>(line.size()));
    }
    ReleaseDC(nullptr, dc);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line.size()));
}
BENCHMARK(BM_TextOut);

void BM_ScreenshotPng(benchmark::State &state)
{
    win32::Desktop desktop({1024, 768, win32::WindowsKind::Windows95, false});
    const std::string path =
        (std::filesystem::temp_directory_path() / ("jex_win32_bench_" + std::to_string(::getpid()) + ".png")).string();
    std::string error;
    for (auto _ : state) {
        if (!desktop.Screenshot(path, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
    std::remove(path.c_str());
}
BENCHMARK(BM_ScreenshotPng);

}  // namespace

BENCHMARK_MAIN();
