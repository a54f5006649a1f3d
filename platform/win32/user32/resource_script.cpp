#include "platform/win32/user32/resource_script.h"

#include <cctype>
#include <cstdlib>

#include "platform/win32/user32/resources.h"

namespace win32 {

namespace {

struct StyleName {
    const char *name;
    DWORD value;
};

constexpr StyleName kStyles[] = {
    {"WS_OVERLAPPED", WS_OVERLAPPED}, {"WS_POPUP", WS_POPUP}, {"WS_CHILD", WS_CHILD}, {"WS_VISIBLE", WS_VISIBLE},
    {"WS_DISABLED", WS_DISABLED}, {"WS_CLIPSIBLINGS", WS_CLIPSIBLINGS}, {"WS_CLIPCHILDREN", WS_CLIPCHILDREN},
    {"WS_CAPTION", WS_CAPTION}, {"WS_BORDER", WS_BORDER}, {"WS_DLGFRAME", WS_DLGFRAME}, {"WS_VSCROLL", WS_VSCROLL},
    {"WS_HSCROLL", WS_HSCROLL}, {"WS_SYSMENU", WS_SYSMENU}, {"WS_THICKFRAME", WS_THICKFRAME}, {"WS_GROUP", WS_GROUP},
    {"WS_TABSTOP", WS_TABSTOP}, {"WS_MINIMIZEBOX", WS_MINIMIZEBOX}, {"WS_MAXIMIZEBOX", WS_MAXIMIZEBOX},
    {"WS_EX_DLGMODALFRAME", WS_EX_DLGMODALFRAME}, {"WS_EX_CLIENTEDGE", WS_EX_CLIENTEDGE},
    {"WS_EX_TOPMOST", WS_EX_TOPMOST}, {"DS_ABSALIGN", DS_ABSALIGN}, {"DS_SYSMODAL", DS_SYSMODAL},
    {"DS_SETFONT", DS_SETFONT}, {"DS_MODALFRAME", DS_MODALFRAME}, {"DS_NOIDLEMSG", DS_NOIDLEMSG},
    {"DS_CENTER", DS_CENTER}, {"DS_3DLOOK", 0x0004}, {"BS_PUSHBUTTON", BS_PUSHBUTTON},
    {"BS_DEFPUSHBUTTON", BS_DEFPUSHBUTTON}, {"BS_CHECKBOX", BS_CHECKBOX}, {"BS_AUTOCHECKBOX", BS_AUTOCHECKBOX},
    {"BS_RADIOBUTTON", BS_RADIOBUTTON}, {"BS_GROUPBOX", BS_GROUPBOX}, {"BS_AUTORADIOBUTTON", BS_AUTORADIOBUTTON},
    {"SS_LEFT", SS_LEFT}, {"SS_CENTER", SS_CENTER}, {"SS_RIGHT", SS_RIGHT}, {"SS_ICON", SS_ICON},
    {"SS_SIMPLE", SS_SIMPLE}, {"SS_LEFTNOWORDWRAP", SS_LEFTNOWORDWRAP}, {"SS_NOPREFIX", SS_NOPREFIX},
    {"ES_LEFT", ES_LEFT}, {"ES_MULTILINE", ES_MULTILINE}, {"ES_UPPERCASE", ES_UPPERCASE},
    {"ES_LOWERCASE", ES_LOWERCASE}, {"ES_PASSWORD", ES_PASSWORD}, {"ES_AUTOHSCROLL", ES_AUTOHSCROLL},
    {"ES_READONLY", ES_READONLY}, {"LBS_NOTIFY", LBS_NOTIFY}, {"LBS_SORT", LBS_SORT},
    {"LBS_NOREDRAW", LBS_NOREDRAW}, {"LBS_MULTIPLESEL", LBS_MULTIPLESEL}, {"LBS_HASSTRINGS", LBS_HASSTRINGS},
    {"LBS_NOINTEGRALHEIGHT", LBS_NOINTEGRALHEIGHT}, {"LBS_STANDARD", LBS_STANDARD},
};

// The control statements, their class and the styles they start with.
struct Statement {
    const char *name;
    const char *className;
    DWORD style;
    bool hasText;
};

constexpr Statement kStatements[] = {
    {"DEFPUSHBUTTON", "BUTTON", BS_DEFPUSHBUTTON | WS_TABSTOP, true},
    {"PUSHBUTTON", "BUTTON", BS_PUSHBUTTON | WS_TABSTOP, true},
    {"AUTOCHECKBOX", "BUTTON", BS_AUTOCHECKBOX | WS_TABSTOP, true},
    {"CHECKBOX", "BUTTON", BS_CHECKBOX | WS_TABSTOP, true},
    {"GROUPBOX", "BUTTON", BS_GROUPBOX, true},
    {"LTEXT", "STATIC", SS_LEFT | WS_GROUP, true},
    {"CTEXT", "STATIC", SS_CENTER | WS_GROUP, true},
    {"RTEXT", "STATIC", SS_RIGHT | WS_GROUP, true},
    {"ICON", "STATIC", SS_ICON, true},
    {"EDITTEXT", "EDIT", ES_LEFT | WS_BORDER | WS_TABSTOP, false},
    {"LISTBOX", "LISTBOX", LBS_NOTIFY | WS_BORDER, false},
    {"CONTROL", "", 0, true},
};

struct Token {
    enum class Kind { Word, Number, Text, Comma, Bar, End };
    Kind kind = Kind::End;
    std::string text;  // words in upper case
    long value = 0;
    int line = 0;
};

class Lexer {
public:
    explicit Lexer(const std::string &text) : text_(text) {}

    bool Next(Token &t, std::string &error)
    {
        SkipBlanks();
        t = Token{};
        t.line = line_;
        if (at_ >= text_.size()) {
            return true;
        }
        const char c = text_[at_];
        if (c == ',' || c == '|') {
            t.kind = c == ',' ? Token::Kind::Comma : Token::Kind::Bar;
            ++at_;
            return true;
        }
        if (c == '"') {
            return ReadText(t, error);
        }
        if (std::isdigit(static_cast<unsigned char>(c)) != 0 || c == '-') {
            char *end = nullptr;
            t.kind = Token::Kind::Number;
            t.value = std::strtol(text_.c_str() + at_, &end, 0);
            const std::size_t used = static_cast<std::size_t>(end - (text_.c_str() + at_));
            if (used == 0 || (c == '-' && used == 1)) {
                error = "line " + std::to_string(line_) + ": a number is expected";
                return false;
            }
            at_ += used;
            if (at_ < text_.size() && (text_[at_] == 'L' || text_[at_] == 'l')) {
                ++at_;  // a long suffix
            }
            return true;
        }
        if (std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '{' || c == '}') {
            t.kind = Token::Kind::Word;
            if (c == '{' || c == '}') {
                t.text = c == '{' ? "BEGIN" : "END";
                ++at_;
                return true;
            }
            while (at_ < text_.size() &&
                   (std::isalnum(static_cast<unsigned char>(text_[at_])) != 0 || text_[at_] == '_')) {
                t.text.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(text_[at_++]))));
            }
            return true;
        }
        error = "line " + std::to_string(line_) + ": unexpected \"" + std::string(1, c) + "\"";
        return false;
    }

private:
    void SkipBlanks()
    {
        while (at_ < text_.size()) {
            if (text_[at_] == '\n') {
                ++line_;
                ++at_;
            } else if (std::isspace(static_cast<unsigned char>(text_[at_])) != 0) {
                ++at_;
            } else if (text_.compare(at_, 2, "//") == 0) {
                while (at_ < text_.size() && text_[at_] != '\n') {
                    ++at_;
                }
            } else {
                return;
            }
        }
    }

    bool ReadText(Token &t, std::string &error)
    {
        t.kind = Token::Kind::Text;
        ++at_;
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"') {
                if (at_ < text_.size() && text_[at_] == '"') {
                    t.text.push_back('"');
                    ++at_;
                    continue;
                }
                return true;
            }
            if (c == '\n') {
                break;
            }
            if (c == '\0') {
                error = "line " + std::to_string(t.line) + ": a text holds a NUL character";
                return false;
            }
            if (c == '\\' && at_ < text_.size()) {
                const char e = text_[at_++];
                t.text.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e);
                continue;
            }
            t.text.push_back(c);
        }
        error = "line " + std::to_string(t.line) + ": a text has no closing quote";
        return false;
    }

    const std::string &text_;
    std::size_t at_ = 0;
    int line_ = 1;
};

class Parser {
public:
    explicit Parser(const std::string &text) : lexer_(text) {}

    bool Run(std::vector<ScriptDialog> &dialogs, std::string &error)
    {
        if (!Advance(error)) {
            return false;
        }
        while (token_.kind != Token::Kind::End) {
            ScriptDialog d;
            if (!Dialog(d, error)) {
                return false;
            }
            dialogs.push_back(std::move(d));
        }
        return true;
    }

private:
    bool Advance(std::string &error) { return lexer_.Next(token_, error); }

    bool Fail(const std::string &what, std::string &error)
    {
        error = "line " + std::to_string(token_.line) + ": " + what;
        return false;
    }

    bool Number(long &value, std::string &error)
    {
        if (token_.kind != Token::Kind::Number) {
            return Fail("a number is expected", error);
        }
        value = token_.value;
        return Advance(error);
    }

    bool Comma(std::string &error)
    {
        if (token_.kind != Token::Kind::Comma) {
            return Fail("a comma is expected", error);
        }
        return Advance(error);
    }

    bool Text(std::string &text, std::string &error)
    {
        if (token_.kind != Token::Kind::Text) {
            return Fail("a text in double quotes is expected", error);
        }
        text = token_.text;
        return Advance(error);
    }

    // name | number | NOT name ...: bits to add and bits to take away.
    bool Styles(DWORD &add, DWORD &remove, std::string &error)
    {
        add = 0;
        remove = 0;
        for (;;) {
            bool negate = false;
            if (token_.kind == Token::Kind::Word && token_.text == "NOT") {
                negate = true;
                if (!Advance(error)) {
                    return false;
                }
            }
            DWORD bits = 0;
            if (token_.kind == Token::Kind::Number) {
                bits = static_cast<DWORD>(token_.value);
            } else if (token_.kind == Token::Kind::Word) {
                bool known = false;
                for (const StyleName &s : kStyles) {
                    if (token_.text == s.name) {
                        bits = s.value;
                        known = true;
                    }
                }
                if (!known) {
                    return Fail("unknown style " + token_.text, error);
                }
            } else {
                return Fail("a style is expected", error);
            }
            (negate ? remove : add) |= bits;
            if (!Advance(error)) {
                return false;
            }
            if (token_.kind != Token::Kind::Bar) {
                return true;
            }
            if (!Advance(error)) {
                return false;
            }
        }
    }

    // Four numbers separated by commas.
    bool Rect(long r[4], std::string &error)
    {
        for (int i = 0; i < 4; ++i) {
            if ((i > 0 && !Comma(error)) || !Number(r[i], error)) {
                return false;
            }
        }
        return true;
    }

    bool Dialog(ScriptDialog &d, std::string &error)
    {
        long id = 0;
        long r[4] = {};
        if (!Number(id, error)) {
            return false;
        }
        if (token_.kind != Token::Kind::Word || (token_.text != "DIALOG" && token_.text != "DIALOGEX")) {
            return Fail("DIALOG is expected after the dialog's number", error);
        }
        if (!Advance(error) || !Rect(r, error)) {
            return false;
        }
        DWORD style = WS_POPUP | WS_BORDER | WS_SYSMENU;
        DWORD exStyle = 0;
        std::string caption;
        bool hasCaption = false;
        long points = 0;
        std::string face;
        while (token_.kind == Token::Kind::Word && token_.text != "BEGIN") {
            const std::string option = token_.text;
            DWORD add = 0;
            DWORD remove = 0;
            if (!Advance(error)) {
                return false;
            }
            if (option == "STYLE" || option == "EXSTYLE") {
                if (!Styles(add, remove, error)) {
                    return false;
                }
                (option == "STYLE" ? style : exStyle) = add & ~remove;
            } else if (option == "CAPTION") {
                hasCaption = true;
                if (!Text(caption, error)) {
                    return false;
                }
            } else if (option == "FONT") {
                if (!Number(points, error) || !Comma(error) || !Text(face, error)) {
                    return false;
                }
            } else {
                return Fail("unknown dialog option " + option, error);
            }
        }
        if (token_.kind != Token::Kind::Word || token_.text != "BEGIN") {
            return Fail("BEGIN is expected", error);
        }
        if (!Advance(error)) {
            return false;
        }
        DialogTemplateBuilder builder(static_cast<int>(r[0]), static_cast<int>(r[1]), static_cast<int>(r[2]),
                                      static_cast<int>(r[3]));
        builder.Style(style | (hasCaption ? WS_CAPTION : 0)).ExStyle(exStyle);
        if (hasCaption) {
            builder.Caption(caption);
        }
        if (!face.empty()) {
            builder.Font(static_cast<int>(points), face);
        }
        while (!(token_.kind == Token::Kind::Word && token_.text == "END")) {
            if (token_.kind == Token::Kind::End) {
                return Fail("END is missing", error);
            }
            DialogItem item;
            if (!Control(item, error)) {
                return false;
            }
            builder.Item(std::move(item));
        }
        if (!Advance(error)) {
            return false;
        }
        d.id = static_cast<int>(id);
        d.dialog = builder.Template();
        d.bytes = builder.Bytes();
        return true;
    }

    bool Control(DialogItem &item, std::string &error)
    {
        if (token_.kind != Token::Kind::Word) {
            return Fail("a control statement is expected", error);
        }
        const Statement *s = nullptr;
        for (const Statement &candidate : kStatements) {
            if (token_.text == candidate.name) {
                s = &candidate;
            }
        }
        if (s == nullptr) {
            return Fail("unknown control statement " + token_.text, error);
        }
        if (!Advance(error)) {
            return false;
        }
        const bool control = std::string(s->name) == "CONTROL";
        const bool icon = std::string(s->name) == "ICON";
        if (s->hasText) {
            if (icon && token_.kind == Token::Kind::Number) {
                item.textOrdinal = static_cast<int>(token_.value);
                if (!Advance(error)) {
                    return false;
                }
            } else if (!Text(item.text, error)) {
                return false;
            }
            if (!Comma(error)) {
                return false;
            }
        }
        long id = 0;
        if (!Number(id, error)) {
            return false;
        }
        item.id = static_cast<int>(id);
        DWORD add = 0;
        DWORD remove = 0;
        item.className = s->className;
        if (control) {
            if (!Comma(error) || !Text(item.className, error) || !Comma(error) || !Styles(add, remove, error)) {
                return false;
            }
            for (char &c : item.className) {
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            }
        }
        long r[4] = {};
        if (!Comma(error) || !Rect(r, error)) {
            return false;
        }
        item.x = static_cast<int>(r[0]);
        item.y = static_cast<int>(r[1]);
        item.cx = static_cast<int>(r[2]);
        item.cy = static_cast<int>(r[3]);
        if (!control && token_.kind == Token::Kind::Comma) {
            if (!Advance(error) || !Styles(add, remove, error)) {
                return false;
            }
        }
        if (token_.kind == Token::Kind::Comma) {
            DWORD exRemove = 0;
            if (!Advance(error) || !Styles(item.exStyle, exRemove, error)) {
                return false;
            }
        }
        item.style = ((s->style | WS_CHILD | WS_VISIBLE) | add) & ~remove;
        return true;
    }

    Lexer lexer_;
    Token token_;
};

}  // namespace

bool ParseResourceScript(const std::string &text, std::vector<ScriptDialog> &dialogs, std::string &error)
{
    dialogs.clear();
    Parser parser(text);
    return parser.Run(dialogs, error);
}

bool AddResourceScript(HINSTANCE module, const std::string &text, std::string &error)
{
    std::vector<ScriptDialog> dialogs;
    if (!ParseResourceScript(text, dialogs, error)) {
        return false;
    }
    for (ScriptDialog &d : dialogs) {
        AddResource(module, RT_DIALOG, MAKEINTRESOURCEA(static_cast<WORD>(d.id)), std::move(d.bytes));
    }
    return true;
}

}  // namespace win32
