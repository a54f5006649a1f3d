#include "platform/win32/automation/session.h"

#include <cctype>

#include "platform/win32/user32/desktop_state.h"
#include "platform/win32/user32/input.h"
#include "platform/win32/user32/internal.h"

namespace win32::automation {

namespace {

std::string Quote(const std::string &text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c != '\r') {
            out.push_back(c);
        }
    }
    return out + "\"";
}

LPARAM Pack(LONG x, LONG y) { return static_cast<LPARAM>(MAKELONG(static_cast<WORD>(x), static_cast<WORD>(y))); }

}  // namespace

std::string NormalizeBlanks(const std::string &text)
{
    std::string out;
    bool blank = false;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c)) != 0) {
            blank = !out.empty();
            continue;
        }
        if (blank) {
            out.push_back(' ');
            blank = false;
        }
        out.push_back(c);
    }
    return out;
}

std::string Shown::Describe() const
{
    switch (kind) {
    case Kind::Nothing: return "nothing";
    case Kind::Dialog:
        return (templateId != 0 ? "dialog " + std::to_string(templateId) : std::string("a dialog")) + " " +
               Quote(title);
    case Kind::MessageBox: return "message box " + Quote(title) + ": " + Quote(text);
    case Kind::Window: return "window " + Quote(title);
    }
    return "nothing";
}

Session::Session(Desktop &desktop, std::chrono::milliseconds timeout) : desktop_(desktop), timeout_(timeout)
{
    desktop_.SetIdleHandler([this] { return Park(); });
}

Session::~Session()
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        detached_ = true;
        parked_ = false;
    }
    changed_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
    desktop_.SetIdleHandler(nullptr);
}

void Session::Start(std::function<int()> program)
{
    thread_ = std::thread([this, program = std::move(program)] {
        int code = 0;
        std::string failure;
        try {
            code = program();
        } catch (const std::exception &e) {
            failure = e.what();
        }
        std::lock_guard<std::mutex> hold(lock_);
        finished_ = true;
        exitCode_ = code;
        failure_ = failure;
        changed_.notify_all();
    });
}

bool Session::finished() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return finished_;
}

// UI thread, from GetMessageA with nothing to do.
bool Session::Park()
{
    std::unique_lock<std::mutex> hold(lock_);
    if (detached_) {
        return false;
    }
    parked_ = true;
    changed_.notify_all();
    changed_.wait(hold, [this] { return !parked_ || detached_; });
    return !detached_;
}

void Session::Resume()
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        parked_ = false;
    }
    changed_.notify_all();
}

bool Session::Acquire(std::string &error)
{
    std::unique_lock<std::mutex> hold(lock_);
    const bool ready = changed_.wait_for(hold, timeout_, [this] { return parked_ || finished_; });
    if (!ready) {
        error = "the program is still busy after " + std::to_string(timeout_.count()) + " ms";
        return false;
    }
    if (!parked_) {
        error = failure_.empty() ? "the program has ended (exit code " + std::to_string(exitCode_) + ")"
                                 : "the program failed: " + failure_;
        return false;
    }
    return true;
}

bool Session::WaitForInput(std::string &error) { return Acquire(error); }

// The front-most visible top-level window.
Shown Session::Front() const
{
    detail::DesktopState &state = detail::State();
    Shown shown;
    // What waits for the user is the front-most modal dialog or box that is
    // still enabled (a nested modal loop disables its owner); a modeless
    // window in front of it, such as a please-wait window, does not take the
    // answer. Without a modal one, the front-most visible window counts.
    HWND waiting = nullptr;
    for (HWND hwnd : state.topLevel) {
        detail::Window *w = state.Find(hwnd);
        if (w != nullptr && (w->style & WS_VISIBLE) != 0 && (w->style & WS_DISABLED) == 0 && w->dialog &&
            w->dialog->modal && !w->dialog->ended) {
            waiting = hwnd;
            break;
        }
    }
    for (HWND hwnd : state.topLevel) {
        detail::Window *w = state.Find(hwnd);
        if (w == nullptr || (w->style & WS_VISIBLE) == 0 || (waiting != nullptr && hwnd != waiting)) {
            continue;
        }
        shown.window = hwnd;
        shown.title = w->text;
        if (w->dialog && w->dialog->messageBox) {
            shown.kind = Shown::Kind::MessageBox;
            shown.text = w->dialog->boxText;
            shown.boxType = w->dialog->boxType;
        } else if (w->dialog) {
            shown.kind = Shown::Kind::Dialog;
            shown.templateId = w->dialog->templateId;
        } else {
            shown.kind = Shown::Kind::Window;
        }
        return shown;
    }
    return shown;
}

bool Session::Current(Shown &shown, std::string &error)
{
    if (!Acquire(error)) {
        return false;
    }
    shown = Front();
    return true;
}

bool Session::WaitForDialog(int templateId, std::string &error)
{
    Shown shown;
    if (!Current(shown, error)) {
        error = "expected dialog " + std::to_string(templateId) + ", but " + error;
        return false;
    }
    if (shown.kind != Shown::Kind::Dialog || shown.templateId != templateId) {
        error = "expected dialog " + std::to_string(templateId) + ", but " + shown.Describe() + " is shown";
        return false;
    }
    return true;
}

bool Session::WaitForMessageBox(const std::string &textPart, std::string &error)
{
    const std::string want = "message box with " + Quote(textPart);
    Shown shown;
    if (!Current(shown, error)) {
        error = "expected " + want + ", but " + error;
        return false;
    }
    if (shown.kind != Shown::Kind::MessageBox ||
        NormalizeBlanks(shown.text).find(NormalizeBlanks(textPart)) == std::string::npos) {
        error = "expected " + want + ", but " + shown.Describe() + " is shown";
        return false;
    }
    return true;
}

bool Session::WaitForEnd(int &exitCode, std::string &error)
{
    std::unique_lock<std::mutex> hold(lock_);
    const bool ready = changed_.wait_for(hold, timeout_, [this] { return parked_ || finished_; });
    if (finished_) {
        exitCode = exitCode_;
        if (!failure_.empty()) {
            error = "the program failed: " + failure_;
            return false;
        }
        return true;
    }
    hold.unlock();
    if (!ready) {
        error = "expected the program to end, but it is still busy after " + std::to_string(timeout_.count()) + " ms";
    } else {
        error = "expected the program to end, but it waits for input with " + Front().Describe() + " shown";
    }
    return false;
}

HWND Session::FindControl(const Shown &front, int id, std::string &error) const
{
    const HWND control = GetDlgItem(front.window, id);
    if (control == nullptr) {
        error = "no control " + std::to_string(id) + " in " + front.Describe();
        return nullptr;
    }
    return control;
}

bool Session::ReadControl(int id, ControlState &out, std::string &error)
{
    if (!Acquire(error)) {
        return false;
    }
    const Shown front = Front();
    const HWND control = FindControl(front, id, error);
    detail::Window *w = detail::FindWindow(control);
    if (w == nullptr) {
        return false;
    }
    out = ControlState{};
    out.className = w->className;
    out.text = w->text;
    out.enabled = (w->style & WS_DISABLED) == 0;
    out.visible = detail::ReallyVisible(*w);
    out.focused = GetFocus() == control;
    out.rect = detail::WindowScreenRect(*w);
    // Reading messages only: they change nothing in the control.
    out.check = static_cast<UINT>(SendMessageA(control, BM_GETCHECK, 0, 0));
    if (w->className == "LISTBOX") {
        const int count = static_cast<int>(SendMessageA(control, LB_GETCOUNT, 0, 0));
        for (int i = 0; i < count; ++i) {
            std::string line(static_cast<std::size_t>(SendMessageA(control, LB_GETTEXTLEN, i, 0)) + 1, '\0');
            SendMessageA(control, LB_GETTEXT, i, reinterpret_cast<LPARAM>(line.data()));
            line.resize(line.size() - 1);
            out.lines.push_back(line);
        }
        out.selected = static_cast<int>(SendMessageA(control, LB_GETCURSEL, 0, 0));
    }
    return true;
}

// A click on the control's centre, posted as the mouse would post it.
bool Session::Press(int id, std::string &error)
{
    if (!Acquire(error)) {
        return false;
    }
    const Shown front = Front();
    const HWND control = FindControl(front, id, error);
    detail::Window *w = detail::FindWindow(control);
    if (w == nullptr) {
        return false;
    }
    if (!detail::ReallyVisible(*w) || (w->style & WS_DISABLED) != 0) {
        error = "control " + std::to_string(id) + " " + Quote(w->text) + " in " + front.Describe() + " is " +
                ((w->style & WS_DISABLED) != 0 ? "disabled" : "hidden");
        return false;
    }
    RECT client;
    GetClientRect(control, &client);
    PostMessageA(control, WM_LBUTTONDOWN, 0, Pack(client.right / 2, client.bottom / 2));
    PostMessageA(control, WM_LBUTTONUP, 0, Pack(client.right / 2, client.bottom / 2));
    Resume();
    return true;
}

bool Session::Type(int id, const std::string &text, std::string &error)
{
    if (!Acquire(error)) {
        return false;
    }
    const Shown front = Front();
    const HWND control = FindControl(front, id, error);
    detail::Window *w = detail::FindWindow(control);
    if (w == nullptr) {
        return false;
    }
    if ((w->style & WS_DISABLED) != 0 || !detail::ReallyVisible(*w)) {
        error = "edit field " + std::to_string(id) + " in " + front.Describe() + " takes no input";
        return false;
    }
    PostMessageA(front.window, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
    PostMessageA(control, EM_SETSEL, 0, -1);
    for (char c : text) {
        PostMessageA(control, WM_CHAR, static_cast<unsigned char>(c), 1);
    }
    Resume();
    return true;
}

bool Session::SetCheck(int id, bool checked, std::string &error)
{
    ControlState state;
    if (!ReadControl(id, state, error)) {
        return false;
    }
    if ((state.check == BST_CHECKED) == checked) {
        return true;
    }
    return Press(id, error);
}

bool Session::Select(int id, int line, std::string &error)
{
    ControlState state;
    if (!ReadControl(id, state, error)) {
        return false;
    }
    if (line < 0 || line >= static_cast<int>(state.lines.size())) {
        error = "list box " + std::to_string(id) + " has no line " + std::to_string(line) + " (it has " +
                std::to_string(state.lines.size()) + ")";
        return false;
    }
    if (!state.enabled) {
        error = "list box " + std::to_string(id) + " is disabled";
        return false;
    }
    const HWND control = GetDlgItem(Front().window, id);
    const LRESULT top = SendMessageA(control, LB_GETTOPINDEX, 0, 0);
    detail::Window *w = detail::FindWindow(control);
    const int height = detail::State().fonts.Metrics(detail::FontOf(w->font)).height;
    const LONG y = static_cast<LONG>((line - top) * height + height / 2);
    RECT client;
    GetClientRect(control, &client);
    if (line < top || y >= client.bottom) {
        PostMessageA(control, LB_SETTOPINDEX, static_cast<WPARAM>(line), 0);
        PostMessageA(control, WM_LBUTTONDOWN, 0, Pack(2, height / 2));
    } else {
        PostMessageA(control, WM_LBUTTONDOWN, 0, Pack(2, y));
    }
    PostMessageA(control, WM_LBUTTONUP, 0, Pack(2, y));
    Resume();
    return true;
}

bool Session::MoveMouse(int x, int y, std::string &error)
{
    if (!Acquire(error)) {
        return false;
    }
    QueueMouseMove(x, y);
    Resume();
    return true;
}

bool Session::Click(int x, int y, bool doubleClick, std::string &error)
{
    if (!Acquire(error)) {
        return false;
    }
    QueueMouseButton(x, y, true, false);
    QueueMouseButton(x, y, false, false);
    if (doubleClick) {
        QueueMouseButton(x, y, true, true);
        QueueMouseButton(x, y, false, false);
    }
    Resume();
    return true;
}

HCURSOR Session::Cursor()
{
    std::string error;
    return Acquire(error) ? GetCursor() : nullptr;
}

bool Session::Key(WPARAM virtualKey, std::string &error)
{
    if (!Acquire(error)) {
        return false;
    }
    detail::DesktopState &state = detail::State();
    HWND target = state.focus != nullptr ? state.focus : Front().window;
    if (target == nullptr) {
        error = "no window takes the key";
        return false;
    }
    PostMessageA(target, WM_KEYDOWN, virtualKey, 1);
    PostMessageA(target, WM_KEYUP, virtualKey, static_cast<LPARAM>(0xC0000001u));
    Resume();
    return true;
}

bool Session::Mnemonic(char letter, std::string &error)
{
    if (!Acquire(error)) {
        return false;
    }
    if (!InputSysChar(letter)) {
        error = "no window takes the key";
        return false;
    }
    Resume();
    return true;
}

bool Session::Answer(int button, std::string &error)
{
    Shown shown;
    if (!Current(shown, error)) {
        return false;
    }
    if (shown.kind != Shown::Kind::MessageBox) {
        error = "expected a message box to answer, but " + shown.Describe() + " is shown";
        return false;
    }
    if (GetDlgItem(shown.window, button) == nullptr) {
        error = shown.Describe() + " has no button " + std::to_string(button);
        return false;
    }
    return Press(button, error);
}

bool Session::InsertDisk(int disk, std::string &error)
{
    if (!Acquire(error)) {
        return false;
    }
    if (!insertDisk_) {
        error = "cannot insert disk " + std::to_string(disk) + ": no medium is attached to this run";
        return false;
    }
    return insertDisk_(disk, error);
}

bool Session::Screenshot(const std::string &path, std::string &error)
{
    if (!Acquire(error)) {
        return false;
    }
    return desktop_.Screenshot(path, error);
}

}  // namespace win32::automation
