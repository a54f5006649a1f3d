// `jex answers FILE...`: reads answer scripts for unattended runs and shows
// what each expects and does, or the line it cannot read.
#include <cstdio>

#include "platform/win32/automation/answer_script.h"
#include "tools/jex/command.h"

namespace {

const char *ActionName(win32::automation::ScriptAction::Kind kind)
{
    using Kind = win32::automation::ScriptAction::Kind;
    switch (kind) {
    case Kind::Type: return "type into";
    case Kind::Press: return "press";
    case Kind::Check: return "set check box";
    case Kind::Select: return "choose a line of";
    case Kind::Key: return "key";
    case Kind::Answer: return "answer with button";
    case Kind::InsertDisk: return "insert disk";
    case Kind::Screenshot: return "screenshot";
    case Kind::ExpectText: return "expect the text of";
    }
    return "?";
}

void PrintStep(const win32::automation::ScriptStep &step, const char *prefix)
{
    std::printf("%4d  %s%s\n", step.line, prefix, step.Describe().c_str());
    for (const auto &a : step.actions) {
        std::printf("%4d      %s", a.line, ActionName(a.kind));
        using Kind = win32::automation::ScriptAction::Kind;
        if (a.kind == Kind::InsertDisk) {
            std::printf(a.number < 0 ? " (the one the box asks for)" : " %d", a.number);
        } else if (a.kind == Kind::Screenshot) {
            std::printf(" \"%s\"", a.text.c_str());
        } else {
            std::printf(" %d", a.id);
            if (a.kind == Kind::Type || a.kind == Kind::ExpectText) {
                std::printf(" \"%s\"", a.text.c_str());
            } else if (a.kind == Kind::Check) {
                std::printf(a.on ? " on" : " off");
            } else if (a.kind == Kind::Select) {
                std::printf(", line %d", a.number);
            }
        }
        std::printf("\n");
    }
}

int RunAnswers(int argc, char **argv)
{
    if (argc < 2) {
        return jex::UsageError("answers", "name one or more answer scripts");
    }
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        win32::automation::AnswerScript script;
        std::string error;
        if (!win32::automation::LoadAnswerScript(argv[i], script, error)) {
            std::fprintf(stderr, "jex answers: %s\n", error.c_str());
            status = 1;
            continue;
        }
        std::printf("%s: timeout %lld s\n", argv[i], static_cast<long long>(script.timeout.count() / 1000));
        for (const auto &step : script.steps) {
            PrintStep(step, "expect ");
        }
        for (const auto &rule : script.rules) {
            PrintStep(rule, "whenever ");
        }
    }
    return status;
}

}  // namespace

JEX_COMMAND("answers", "FILE...", "check answer scripts for unattended runs and show their steps", RunAnswers);
