#include "platform/win32/automation/answer_script.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace win32::automation {

namespace {

struct Token {
    std::string text;
    bool quoted = false;
};

bool Tokenize(const std::string &line, std::vector<Token> &out, std::string &error)
{
    out.clear();
    std::size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (std::isspace(static_cast<unsigned char>(c)) != 0) {
            ++i;
        } else if (c == '#') {
            break;
        } else if (c == '"') {
            Token t{"", true};
            ++i;
            bool closed = false;
            while (i < line.size()) {
                if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '"') {
                    t.text.push_back('"');
                    i += 2;
                } else if (line[i] == '"') {
                    closed = true;
                    ++i;
                    break;
                } else {
                    t.text.push_back(line[i++]);
                }
            }
            if (!closed) {
                error = "a text has no closing quote";
                return false;
            }
            out.push_back(t);
        } else {
            Token t;
            while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])) == 0 && line[i] != '"') {
                t.text.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(line[i++]))));
            }
            out.push_back(t);
        }
    }
    return true;
}

bool Number(const Token &t, int &value)
{
    if (t.quoted || t.text.empty() || t.text.size() > 9) {
        return false;
    }
    const bool negative = t.text[0] == '-';
    if (negative && t.text.size() == 1) {
        return false;
    }
    value = 0;
    for (std::size_t i = negative ? 1 : 0; i < t.text.size(); ++i) {
        if (std::isdigit(static_cast<unsigned char>(t.text[i])) == 0) {
            return false;
        }
        value = value * 10 + (t.text[i] - '0');
    }
    value = negative ? -value : value;
    return true;
}

struct Named {
    const char *name;
    int value;
};

constexpr Named kButtons[] = {{"ok", IDOK},     {"cancel", IDCANCEL}, {"yes", IDYES},      {"no", IDNO},
                              {"retry", IDRETRY}, {"abort", IDABORT}, {"ignore", IDIGNORE}};
constexpr Named kKeys[] = {{"enter", static_cast<int>(VK_RETURN)}, {"escape", static_cast<int>(VK_ESCAPE)},
                           {"tab", static_cast<int>(VK_TAB)},      {"space", static_cast<int>(VK_SPACE)}};

template <std::size_t N>
bool Lookup(const Named (&table)[N], const Token &t, int &value)
{
    for (const Named &n : table) {
        if (!t.quoted && t.text == n.name) {
            value = n.value;
            return true;
        }
    }
    return false;
}

// One action line; false with a message saying what to write.
bool ReadAction(const std::vector<Token> &t, int line, ScriptAction &a, std::string &error)
{
    a = ScriptAction{};
    a.line = line;
    const std::string &verb = t[0].text;
    auto want = [&](const char *form) {
        error = "write: " + std::string(form);
        return false;
    };
    if (verb == "type") {
        a.kind = ScriptAction::Kind::Type;
        return (t.size() == 3 && Number(t[1], a.id) && t[2].quoted && (a.text = t[2].text, true)) ||
               want("type ID \"TEXT\"");
    }
    if (verb == "press") {
        a.kind = ScriptAction::Kind::Press;
        return (t.size() == 2 && Number(t[1], a.id)) || want("press ID");
    }
    if (verb == "check") {
        a.kind = ScriptAction::Kind::Check;
        if (t.size() == 3 && Number(t[1], a.id) && (t[2].text == "on" || t[2].text == "off")) {
            a.on = t[2].text == "on";
            return true;
        }
        return want("check ID on|off");
    }
    if (verb == "select") {
        a.kind = ScriptAction::Kind::Select;
        return (t.size() == 3 && Number(t[1], a.id) && Number(t[2], a.number)) || want("select ID LINE");
    }
    if (verb == "key") {
        a.kind = ScriptAction::Kind::Key;
        return (t.size() == 2 && Lookup(kKeys, t[1], a.id)) || want("key enter|escape|tab|space");
    }
    if (verb == "answer") {
        a.kind = ScriptAction::Kind::Answer;
        return (t.size() == 2 && Lookup(kButtons, t[1], a.id)) || want("answer ok|cancel|yes|no|retry|abort|ignore");
    }
    if (verb == "insert") {
        a.kind = ScriptAction::Kind::InsertDisk;
        return (t.size() == 2 && t[1].text == "disk") || (t.size() == 3 && t[1].text == "disk" && Number(t[2], a.number)) ||
               want("insert disk [N]");
    }
    if (verb == "screenshot") {
        a.kind = ScriptAction::Kind::Screenshot;
        return (t.size() == 2 && t[1].quoted && !t[1].text.empty() && (a.text = t[1].text, true)) ||
               want("screenshot \"FILE.png\"");
    }
    if (verb == "expect") {
        a.kind = ScriptAction::Kind::ExpectText;
        return (t.size() == 3 && Number(t[1], a.id) && t[2].quoted && (a.text = t[2].text, true)) ||
               want("expect ID \"TEXT\"");
    }
    error = "unknown statement \"" + verb + "\"";
    return false;
}

bool ReadStep(const std::vector<Token> &t, std::size_t at, int line, ScriptStep &s, std::string &error)
{
    s = ScriptStep{};
    s.line = line;
    const std::size_t n = t.size() - at;
    if (t[at].text == "dialog" && n == 2 && Number(t[at + 1], s.id)) {
        s.kind = ScriptStep::Kind::Dialog;
        return true;
    }
    if (t[at].text == "box" && n == 2 && t[at + 1].quoted) {
        s.kind = ScriptStep::Kind::Box;
        s.text = t[at + 1].text;
        return true;
    }
    if (t[at].text == "box" && n == 3 && t[at + 1].text == "title" && t[at + 2].quoted) {
        s.kind = ScriptStep::Kind::BoxTitle;
        s.text = t[at + 2].text;
        return true;
    }
    error = "write: dialog ID, box \"TEXT\" or box title \"TITLE\"";
    return false;
}

bool IsStepWord(const std::string &word)
{
    return word == "dialog" || word == "box" || word == "whenever" || word == "end" || word == "timeout";
}

int DiskFromText(const std::string &text)
{
    const std::size_t hash = text.find('#');
    if (hash == std::string::npos || hash + 1 >= text.size() ||
        std::isdigit(static_cast<unsigned char>(text[hash + 1])) == 0) {
        return -1;
    }
    int disk = 0;
    for (std::size_t i = hash + 1; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) != 0 && disk < 100000;
         ++i) {
        disk = disk * 10 + (text[i] - '0');
    }
    return disk;
}

bool RunAction(Session &session, const AnswerScript &script, const ScriptAction &a, const Shown &shown,
               std::string &error)
{
    bool ok = false;
    switch (a.kind) {
    case ScriptAction::Kind::Type: ok = session.Type(a.id, a.text, error); break;
    case ScriptAction::Kind::Press: ok = session.Press(a.id, error); break;
    case ScriptAction::Kind::Check: ok = session.SetCheck(a.id, a.on, error); break;
    case ScriptAction::Kind::Select: ok = session.Select(a.id, a.number, error); break;
    case ScriptAction::Kind::Key: ok = session.Key(static_cast<WPARAM>(a.id), error); break;
    case ScriptAction::Kind::Answer: ok = session.Answer(a.id, error); break;
    case ScriptAction::Kind::InsertDisk: {
        const int disk = a.number >= 0 ? a.number : DiskFromText(shown.text);
        if (disk < 0) {
            error = "no disk number (\"#N\") in " + shown.Describe();
            break;
        }
        ok = session.InsertDisk(disk, error);
        break;
    }
    case ScriptAction::Kind::Screenshot: {
        const std::filesystem::path path(a.text);
        ok = session.Screenshot(path.is_absolute() || script.folder.empty()
                                    ? path.string()
                                    : (std::filesystem::path(script.folder) / path).string(),
                                error);
        break;
    }
    case ScriptAction::Kind::ExpectText: {
        ControlState state;
        ok = session.ReadControl(a.id, state, error);
        if (ok && state.text != a.text) {
            error = "control " + std::to_string(a.id) + " shows \"" + state.text + "\", not \"" + a.text + "\"";
            ok = false;
        }
        break;
    }
    }
    if (!ok) {
        error = "line " + std::to_string(a.line) + ": " + error;
    }
    return ok;
}

bool RunActions(Session &session, const AnswerScript &script, const ScriptStep &step, const Shown &shown,
                std::string &error)
{
    for (const ScriptAction &a : step.actions) {
        if (!RunAction(session, script, a, shown, error)) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string ScriptStep::Describe() const
{
    switch (kind) {
    case Kind::Dialog: return "dialog " + std::to_string(id);
    case Kind::Box: return "message box with \"" + text + "\"";
    case Kind::BoxTitle: return "message box titled \"" + text + "\"";
    case Kind::End: return "the end of the program";
    }
    return "";
}

bool ScriptStep::Matches(const Shown &shown) const
{
    switch (kind) {
    case Kind::Dialog: return shown.kind == Shown::Kind::Dialog && shown.templateId == id;
    case Kind::Box:
        return shown.kind == Shown::Kind::MessageBox &&
               NormalizeBlanks(shown.text).find(NormalizeBlanks(text)) != std::string::npos;
    case Kind::BoxTitle: return shown.kind == Shown::Kind::MessageBox && shown.title == text;
    case Kind::End: return false;
    }
    return false;
}

bool ParseAnswerScript(const std::string &text, AnswerScript &script, std::string &error)
{
    script.steps.clear();
    script.rules.clear();
    std::istringstream in(text);
    std::string raw;
    ScriptStep *current = nullptr;
    for (int line = 1; std::getline(in, raw); ++line) {
        std::vector<Token> t;
        std::string problem;
        if (!Tokenize(raw, t, problem)) {
            error = "line " + std::to_string(line) + ": " + problem;
            return false;
        }
        if (t.empty()) {
            continue;
        }
        const std::string &word = t[0].text;
        bool ok = true;
        if (t[0].quoted) {
            ok = false;
            problem = "a statement starts with a word, not a text";
        } else if (word == "timeout") {
            int seconds = 0;
            ok = t.size() == 2 && Number(t[1], seconds) && seconds > 0;
            problem = "write: timeout SECONDS";
            script.timeout = std::chrono::seconds(seconds);
        } else if (word == "end") {
            ok = t.size() == 1;
            problem = "\"end\" stands alone";
            script.steps.push_back(ScriptStep{ScriptStep::Kind::End, line, 0, "", {}});
            current = &script.steps.back();
        } else if (word == "whenever") {
            ScriptStep rule;
            ok = t.size() > 1 && ReadStep(t, 1, line, rule, problem);
            script.rules.push_back(rule);
            current = &script.rules.back();
        } else if (IsStepWord(word)) {
            ScriptStep step;
            ok = ReadStep(t, 0, line, step, problem);
            script.steps.push_back(step);
            current = &script.steps.back();
        } else {
            ScriptAction action;
            ok = ReadAction(t, line, action, problem);
            if (ok && (current == nullptr || current->kind == ScriptStep::Kind::End)) {
                ok = false;
                problem = "an action needs a dialog or box before it";
            }
            if (ok) {
                current->actions.push_back(action);
            }
        }
        if (!ok) {
            error = "line " + std::to_string(line) + ": " + problem;
            return false;
        }
    }
    return true;
}

bool LoadAnswerScript(const std::string &path, AnswerScript &script, std::string &error)
{
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        // A folder opens as a stream that reads as empty: no script at all.
        error = "the answer script " + path + " is a folder";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read the answer script " + path;
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (!ParseAnswerScript(text.str(), script, error)) {
        error = path + ": " + error;
        return false;
    }
    script.folder = std::filesystem::path(path).parent_path().string();
    return true;
}

bool RunAnswerScript(Session &session, const AnswerScript &script, std::string &error)
{
    session.SetTimeout(script.timeout);
    // A rule that keeps matching without the program moving on would loop.
    constexpr int kMostRuleRuns = 1000;
    for (const ScriptStep &step : script.steps) {
        for (int runs = 0;; ++runs) {
            std::string problem;
            Shown shown;
            if (step.kind == ScriptStep::Kind::End) {
                int code = 0;
                if (session.WaitForEnd(code, problem)) {
                    break;
                }
                if (session.finished() || !session.Current(shown, problem)) {
                    error = "line " + std::to_string(step.line) + ": " + problem;
                    return false;
                }
            } else if (!session.Current(shown, problem)) {
                error = "line " + std::to_string(step.line) + ": expected " + step.Describe() + ", but " + problem;
                return false;
            } else if (step.Matches(shown)) {
                if (!RunActions(session, script, step, shown, error)) {
                    return false;
                }
                break;
            }
            const ScriptStep *rule = nullptr;
            for (const ScriptStep &r : script.rules) {
                if (r.Matches(shown)) {
                    rule = &r;
                    break;
                }
            }
            if (rule == nullptr || runs >= kMostRuleRuns) {
                error = "line " + std::to_string(step.line) + ": expected " + step.Describe() + ", but " +
                        shown.Describe() + " is shown";
                return false;
            }
            if (!RunActions(session, script, *rule, shown, error)) {
                return false;
            }
        }
    }
    return true;
}

bool RunUnattended(Desktop &desktop, std::function<int()> program, const AnswerScript &script,
                   std::function<bool(int disk, std::string &error)> insertDisk, int &exitCode, std::string &error)
{
    Session session(desktop, script.timeout);
    session.SetInsertDiskHook(std::move(insertDisk));
    session.Start(std::move(program));
    if (!RunAnswerScript(session, script, error)) {
        return false;
    }
    // After the last step the program must end by itself; one that waits
    // for input again fails the run, naming what it shows.
    if (!session.WaitForEnd(exitCode, error)) {
        return false;
    }
    return true;
}

}  // namespace win32::automation
