#include "platform/win32/user32/dialog_template.h"

#include <cctype>

namespace win32 {

namespace {

// Classes that a template may give as an atom.
struct Atom {
    WORD atom;
    const char *name;
};
constexpr Atom kAtoms[] = {{0x0080, "BUTTON"},  {0x0081, "EDIT"},      {0x0082, "STATIC"},
                           {0x0083, "LISTBOX"}, {0x0084, "SCROLLBAR"}, {0x0085, "COMBOBOX"}};

class Reader {
public:
    Reader(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}

    bool Word(WORD &out, const char *what)
    {
        if (at_ + 2 > size_) {
            return Fail(what);
        }
        out = static_cast<WORD>(data_[at_] | (data_[at_ + 1] << 8));
        at_ += 2;
        return true;
    }
    bool Dword(DWORD &out, const char *what)
    {
        WORD low = 0;
        WORD high = 0;
        if (!Word(low, what) || !Word(high, what)) {
            return false;
        }
        out = static_cast<DWORD>(low) | (static_cast<DWORD>(high) << 16);
        return true;
    }
    bool Short(int &out, const char *what)
    {
        WORD w = 0;
        if (!Word(w, what)) {
            return false;
        }
        out = static_cast<std::int16_t>(w);
        return true;
    }
    // A UTF-16 text up to its NUL, as ANSI (characters above 0xFF become '?').
    bool Text(std::string &out, const char *what)
    {
        out.clear();
        for (;;) {
            WORD c = 0;
            if (!Word(c, what)) {
                return false;
            }
            if (c == 0) {
                return true;
            }
            out.push_back(c <= 0xFF ? static_cast<char>(c) : '?');
        }
    }
    // sz_Or_Ord: nothing (0x0000), an ordinal (0xFFFF, value) or a text.
    bool TextOrOrdinal(std::string &text, int &ordinal, const char *what)
    {
        ordinal = -1;
        text.clear();
        if (at_ + 2 > size_) {
            return Fail(what);
        }
        const WORD first = static_cast<WORD>(data_[at_] | (data_[at_ + 1] << 8));
        if (first == 0x0000) {
            at_ += 2;
            return true;
        }
        if (first == 0xFFFF) {
            WORD value = 0;
            at_ += 2;
            if (!Word(value, what)) {
                return false;
            }
            ordinal = value;
            return true;
        }
        return Text(text, what);
    }
    bool AlignDword(const char *what)
    {
        at_ = (at_ + 3) & ~static_cast<std::size_t>(3);
        return at_ <= size_ || Fail(what);
    }
    bool Skip(std::size_t count, const char *what)
    {
        if (at_ + count > size_) {
            return Fail(what);
        }
        at_ += count;
        return true;
    }
    bool Bytes(std::vector<std::uint8_t> &out, std::size_t count, const char *what)
    {
        if (at_ + count > size_) {
            return Fail(what);
        }
        out.assign(data_ + at_, data_ + at_ + count);
        at_ += count;
        return true;
    }
    std::size_t at() const { return at_; }
    const std::string &error() const { return error_; }

private:
    bool Fail(const char *what)
    {
        error_ = std::string("dialog template ends inside ") + what + " (offset " + std::to_string(at_) + ")";
        return false;
    }
    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t at_ = 0;
    std::string error_;
};

bool ReadItem(Reader &r, bool extended, DialogItem &item)
{
    DWORD helpId = 0;
    if (!r.AlignDword("item")) {
        return false;
    }
    if (extended) {
        if (!r.Dword(helpId, "item help id") || !r.Dword(item.exStyle, "item extended style") ||
            !r.Dword(item.style, "item style")) {
            return false;
        }
    } else if (!r.Dword(item.style, "item style") || !r.Dword(item.exStyle, "item extended style")) {
        return false;
    }
    if (!r.Short(item.x, "item x") || !r.Short(item.y, "item y") || !r.Short(item.cx, "item width") ||
        !r.Short(item.cy, "item height")) {
        return false;
    }
    if (extended) {
        DWORD id = 0;
        if (!r.Dword(id, "item id")) {
            return false;
        }
        item.id = static_cast<int>(id);
    } else {
        int id = 0;
        if (!r.Short(id, "item id")) {
            return false;
        }
        item.id = id;
    }
    int classOrdinal = -1;
    if (!r.TextOrOrdinal(item.className, classOrdinal, "item class")) {
        return false;
    }
    if (classOrdinal >= 0) {
        item.className = "#" + std::to_string(classOrdinal);
        for (const Atom &a : kAtoms) {
            if (a.atom == classOrdinal) {
                item.className = a.name;
            }
        }
    }
    if (!r.TextOrOrdinal(item.text, item.textOrdinal, "item text")) {
        return false;
    }
    WORD extra = 0;
    if (!r.Word(extra, "item creation data size")) {
        return false;
    }
    // The count includes its own word in the classic layout when nonzero.
    return r.Bytes(item.creationData, extra, "item creation data");
}

void PutWord(std::vector<std::uint8_t> &out, WORD w)
{
    out.push_back(static_cast<std::uint8_t>(w & 0xFF));
    out.push_back(static_cast<std::uint8_t>(w >> 8));
}

void PutDword(std::vector<std::uint8_t> &out, DWORD d)
{
    PutWord(out, static_cast<WORD>(d & 0xFFFF));
    PutWord(out, static_cast<WORD>(d >> 16));
}

// A text ends at its first NUL, as the C string it stands for.
void PutText(std::vector<std::uint8_t> &out, const std::string &text)
{
    for (char c : text) {
        if (c == '\0') {
            break;
        }
        PutWord(out, static_cast<unsigned char>(c));
    }
    PutWord(out, 0);
}

void Align(std::vector<std::uint8_t> &out)
{
    while (out.size() % 4 != 0) {
        out.push_back(0);
    }
}

std::string Upper(std::string s)
{
    for (char &c : s) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return s;
}

}  // namespace

bool ParseDialogTemplate(const std::uint8_t *data, std::size_t size, DialogTemplate &out, std::string &error)
{
    out = DialogTemplate{};
    if (data == nullptr) {
        error = "no dialog template";
        return false;
    }
    Reader r(data, size);
    WORD version = 0;
    WORD signature = 0;
    if (!r.Word(version, "header") || !r.Word(signature, "header")) {
        error = r.error();
        return false;
    }
    const bool extended = version == 1 && signature == 0xFFFF;
    Reader h(data, size);
    WORD count = 0;
    DWORD helpId = 0;
    int ordinal = -1;
    bool ok = extended ? h.Skip(4, "header") && h.Dword(helpId, "help id") && h.Dword(out.exStyle, "extended style") &&
                             h.Dword(out.style, "style")
                       : h.Dword(out.style, "style") && h.Dword(out.exStyle, "extended style");
    ok = ok && h.Word(count, "item count") && h.Short(out.x, "x") && h.Short(out.y, "y") &&
         h.Short(out.cx, "width") && h.Short(out.cy, "height") && h.TextOrOrdinal(out.menu, ordinal, "menu") &&
         h.TextOrOrdinal(out.className, ordinal, "class") && h.Text(out.caption, "caption");
    if (ok && (out.style & DS_SETFONT) != 0) {
        WORD points = 0;
        ok = h.Word(points, "font size");
        if (ok && extended) {
            ok = h.Skip(4, "font weight");
        }
        ok = ok && h.Text(out.faceName, "font name");
        out.pointSize = points;
    }
    for (WORD i = 0; ok && i < count; ++i) {
        DialogItem item;
        ok = ReadItem(h, extended, item);
        if (ok) {
            out.items.push_back(std::move(item));
        }
    }
    if (!ok) {
        error = h.error();
    }
    return ok;
}

DialogTemplateBuilder::DialogTemplateBuilder(int x, int y, int cx, int cy)
{
    template_.style = WS_POPUP | WS_BORDER | WS_SYSMENU;  // the resource compiler's default
    template_.x = x;
    template_.y = y;
    template_.cx = cx;
    template_.cy = cy;
}

DialogTemplateBuilder &DialogTemplateBuilder::Style(DWORD style)
{
    template_.style = style | (template_.style & DS_SETFONT);
    return *this;
}

DialogTemplateBuilder &DialogTemplateBuilder::ExStyle(DWORD exStyle)
{
    template_.exStyle = exStyle;
    return *this;
}

DialogTemplateBuilder &DialogTemplateBuilder::Caption(const std::string &caption)
{
    template_.caption = caption;
    template_.style |= WS_CAPTION;
    return *this;
}

DialogTemplateBuilder &DialogTemplateBuilder::Font(int pointSize, const std::string &faceName)
{
    template_.pointSize = pointSize;
    template_.faceName = faceName;
    template_.style |= DS_SETFONT;
    return *this;
}

DialogTemplateBuilder &DialogTemplateBuilder::Add(DialogItem item)
{
    item.style |= WS_CHILD | WS_VISIBLE;
    template_.items.push_back(std::move(item));
    return *this;
}

DialogTemplateBuilder &DialogTemplateBuilder::Item(DialogItem item)
{
    template_.items.push_back(std::move(item));
    return *this;
}

DialogTemplateBuilder &DialogTemplateBuilder::DefPushButton(const std::string &text, int id, int x, int y, int cx,
                                                            int cy, DWORD style)
{
    return Add(DialogItem{BS_DEFPUSHBUTTON | WS_TABSTOP | style, 0, x, y, cx, cy, id, "BUTTON", text, -1, {}});
}

DialogTemplateBuilder &DialogTemplateBuilder::PushButton(const std::string &text, int id, int x, int y, int cx,
                                                         int cy, DWORD style)
{
    return Add(DialogItem{BS_PUSHBUTTON | WS_TABSTOP | style, 0, x, y, cx, cy, id, "BUTTON", text, -1, {}});
}

DialogTemplateBuilder &DialogTemplateBuilder::AutoCheckBox(const std::string &text, int id, int x, int y, int cx,
                                                           int cy, DWORD style)
{
    return Add(DialogItem{BS_AUTOCHECKBOX | WS_TABSTOP | style, 0, x, y, cx, cy, id, "BUTTON", text, -1, {}});
}

DialogTemplateBuilder &DialogTemplateBuilder::GroupBox(const std::string &text, int id, int x, int y, int cx, int cy,
                                                       DWORD style)
{
    return Add(DialogItem{BS_GROUPBOX | style, 0, x, y, cx, cy, id, "BUTTON", text, -1, {}});
}

DialogTemplateBuilder &DialogTemplateBuilder::LText(const std::string &text, int id, int x, int y, int cx, int cy,
                                                    DWORD style)
{
    return Add(DialogItem{SS_LEFT | WS_GROUP | style, 0, x, y, cx, cy, id, "STATIC", text, -1, {}});
}

DialogTemplateBuilder &DialogTemplateBuilder::CText(const std::string &text, int id, int x, int y, int cx, int cy,
                                                    DWORD style)
{
    return Add(DialogItem{SS_CENTER | WS_GROUP | style, 0, x, y, cx, cy, id, "STATIC", text, -1, {}});
}

DialogTemplateBuilder &DialogTemplateBuilder::Icon(int iconId, int id, int x, int y, int cx, int cy, DWORD style)
{
    return Add(DialogItem{SS_ICON | style, 0, x, y, cx, cy, id, "STATIC", "", iconId, {}});
}

DialogTemplateBuilder &DialogTemplateBuilder::EditText(int id, int x, int y, int cx, int cy, DWORD style)
{
    return Add(DialogItem{ES_LEFT | WS_BORDER | WS_TABSTOP | style, 0, x, y, cx, cy, id, "EDIT", "", -1, {}});
}

DialogTemplateBuilder &DialogTemplateBuilder::ListBox(int id, int x, int y, int cx, int cy, DWORD style)
{
    return Add(DialogItem{LBS_NOTIFY | WS_BORDER | style, 0, x, y, cx, cy, id, "LISTBOX", "", -1, {}});
}

DialogTemplateBuilder &DialogTemplateBuilder::Control(const std::string &text, int id, const std::string &className,
                                                      DWORD style, int x, int y, int cx, int cy, DWORD exStyle)
{
    return Add(DialogItem{style, exStyle, x, y, cx, cy, id, Upper(className), text, -1, {}});
}

std::vector<std::uint8_t> DialogTemplateBuilder::Bytes() const
{
    std::vector<std::uint8_t> out;
    const DialogTemplate &t = template_;
    PutDword(out, t.style);
    PutDword(out, t.exStyle);
    PutWord(out, static_cast<WORD>(t.items.size()));
    PutWord(out, static_cast<WORD>(t.x));
    PutWord(out, static_cast<WORD>(t.y));
    PutWord(out, static_cast<WORD>(t.cx));
    PutWord(out, static_cast<WORD>(t.cy));
    PutWord(out, 0);  // no menu
    if (t.className.empty()) {
        PutWord(out, 0);
    } else {
        PutText(out, t.className);
    }
    PutText(out, t.caption);
    if ((t.style & DS_SETFONT) != 0) {
        PutWord(out, static_cast<WORD>(t.pointSize));
        PutText(out, t.faceName);
    }
    for (const DialogItem &item : t.items) {
        Align(out);
        PutDword(out, item.style);
        PutDword(out, item.exStyle);
        PutWord(out, static_cast<WORD>(item.x));
        PutWord(out, static_cast<WORD>(item.y));
        PutWord(out, static_cast<WORD>(item.cx));
        PutWord(out, static_cast<WORD>(item.cy));
        PutWord(out, static_cast<WORD>(item.id));
        bool atom = false;
        for (const Atom &a : kAtoms) {
            if (item.className == a.name) {
                PutWord(out, 0xFFFF);
                PutWord(out, a.atom);
                atom = true;
            }
        }
        if (!atom) {
            PutText(out, item.className);
        }
        if (item.textOrdinal >= 0) {
            PutWord(out, 0xFFFF);
            PutWord(out, static_cast<WORD>(item.textOrdinal));
        } else {
            PutText(out, item.text);
        }
        PutWord(out, static_cast<WORD>(item.creationData.size()));
        out.insert(out.end(), item.creationData.begin(), item.creationData.end());
    }
    return out;
}

}  // namespace win32
