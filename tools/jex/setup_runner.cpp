#include "tools/jex/setup_runner.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "platform/win32/automation/answer_script.h"
#include "platform/win32/automation/session.h"
#include "platform/win32/machine/machine.h"
#include "platform/win32/user32/desktop.h"
#include "platform/win32/user32/exit_windows.h"
#include "platform/win32/user32/resource_script.h"
#include "platform/win32/user32/resources.h"
#include "platform/win32/user32/winuser.h"
#include "setup/shell/page_templates.h"
#include "setup/shell/shell.h"

namespace jex {

namespace {

HINSTANCE const kSetupInstance = reinterpret_cast<HINSTANCE>(0x400000);

// Steps a run without answers may take before it counts as stuck.
constexpr int DEFAULT_ANSWER_LIMIT = 500;

bool HasDisplay()
{
    const char *x = std::getenv("DISPLAY");
    const char *w = std::getenv("WAYLAND_DISPLAY");
    return (x != nullptr && *x != '\0') || (w != nullptr && *w != '\0');
}

// A file name part made of what is shown: "dialog-101", "box-Good-News".
std::string ShownName(const win32::automation::Shown &shown)
{
    using Kind = win32::automation::Shown::Kind;
    if (shown.kind == Kind::Dialog)
        return "dialog-" + std::to_string(shown.templateId);
    std::string name = shown.kind == Kind::MessageBox ? "box-" : "window-";
    for (char c : shown.title) {
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
    }
    return name;
}

// Keeps a PNG of each new page or box in the screenshot folder, numbered in
// the order they appeared.
class Shots {
  public:
    explicit Shots(std::string folder) : folder_(std::move(folder)) {}

    void Take(win32::automation::Session &session, std::FILE *err)
    {
        if (folder_.empty())
            return;
        win32::automation::Shown shown;
        std::string error;
        if (!session.Current(shown, error) || shown.kind == win32::automation::Shown::Kind::Nothing)
            return;
        if (shown.window == last_)
            return;
        last_ = shown.window;
        char number[16];
        std::snprintf(number, sizeof number, "%02d", ++count_);
        const std::string path = folder_ + "/" + number + "-" + ShownName(shown) + ".png";
        if (!session.Screenshot(path, error))
            std::fprintf(err, "jex setup: screenshot: %s\n", error.c_str());
    }

  private:
    std::string folder_;
    HWND last_ = nullptr;
    int count_ = 0;
};

// The disk a "Change Disks" prompt asks for ("... Disk #2"), or 0.
int AskedDisk(const std::string &text)
{
    const std::size_t at = text.rfind('#');
    return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + 1);
}

// The button a message box takes by default: its first one.
int DefaultBoxButton(UINT type)
{
    switch (type & 0xF) {
    case MB_YESNO:
    case MB_YESNOCANCEL: return IDYES;
    case MB_RETRYCANCEL: return IDRETRY;
    case MB_ABORTRETRYIGNORE: return IDABORT;
    default: return IDOK;
    }
}

// Answers every page with its default button and every box with its first
// one, inserting the disks that prompts ask for. False when the program
// stays waiting with nothing to answer.
bool RunWithDefaults(win32::automation::Session &session, win32::Machine &machine, Shots &shots,
                     std::FILE *out, std::string &error)
{
    using Kind = win32::automation::Shown::Kind;
    for (int step = 0; step < DEFAULT_ANSWER_LIMIT; ++step) {
        if (!session.WaitForInput(error))
            return session.finished();
        if (win32::ExitWindowsRequest(machine) != -1)
            return true;  // Windows ends setup
        shots.Take(session, stderr);
        win32::automation::Shown shown;
        if (!session.Current(shown, error))
            return false;
        if (shown.kind == Kind::MessageBox) {
            if (shown.title == "Change Disks" && AskedDisk(shown.text) > 0) {
                const int disk = AskedDisk(shown.text);
                std::fprintf(out, "default: insert disk %d\n", disk);
                if (!session.InsertDisk(disk, error))
                    return false;
            }
            const int button = DefaultBoxButton(shown.boxType);
            std::fprintf(out, "default: %s: button %d\n", shown.Describe().c_str(), button);
            if (!session.Answer(button, error))
                return false;
        } else if (shown.kind == Kind::Dialog) {
            const LRESULT def = SendMessageA(shown.window, DM_GETDEFID, 0, 0);
            if (HIWORD(def) != DC_HASDEFID) {
                error = "no default button on " + shown.Describe();
                return false;
            }
            std::fprintf(out, "default: %s: button %d\n", shown.Describe().c_str(), LOWORD(def));
            if (!session.Press(LOWORD(def), error))
                return false;
        } else {
            error = "the program waits for input with " + shown.Describe();
            return false;
        }
    }
    error = "setup did not end after " + std::to_string(DEFAULT_ANSWER_LIMIT) + " answers";
    return false;
}

// Runs one step of a script (its rules apply meanwhile).
bool RunOneStep(win32::automation::Session &session, const win32::automation::AnswerScript &script,
                const win32::automation::ScriptStep &step, std::string &error)
{
    win32::automation::AnswerScript one = script;
    one.steps = {step};
    return win32::automation::RunAnswerScript(session, one, error);
}

// Runs the answer script one expectation at a time, and the rules whose
// windows show up before it one by one, so that each page and box is
// photographed as it appears.
bool RunWithAnswers(win32::automation::Session &session, win32::Machine &machine,
                    const win32::automation::AnswerScript &script, Shots &shots, std::string &error)
{
    using StepKind = win32::automation::ScriptStep::Kind;
    for (const win32::automation::ScriptStep &step : script.steps) {
        if (step.kind == StepKind::End) {
            // The program takes the last answer first: Yes at the restart
            // prompt makes it ask Windows to restart and wait to be ended.
            std::string ignored;
            session.WaitForInput(ignored);
            if (win32::ExitWindowsRequest(machine) != -1)
                return true;  // Windows ends setup: the restart counts as its end
        }
        for (;;) {
            if (!session.WaitForInput(error))
                break;  // ended: the step says whether that was expected
            shots.Take(session, stderr);
            win32::automation::Shown shown;
            if (!session.Current(shown, error) || step.Matches(shown))
                break;
            const win32::automation::ScriptStep *rule = nullptr;
            for (const win32::automation::ScriptStep &r : script.rules) {
                if (r.Matches(shown))
                    rule = &r;
            }
            if (rule == nullptr)
                break;
            if (!RunOneStep(session, script, *rule, error))
                return false;
        }
        if (!RunOneStep(session, script, step, error))
            return false;
    }
    return true;
}

int Report(std::FILE *out, const char *name, bool requestedRestart)
{
    if (requestedRestart) {
        std::fprintf(out,
                     "%s: restart requested (start the machine again with `jex machine restart`)\n",
                     name);
        return SETUP_EXIT_RESTART;
    }
    switch (gSetupResult.ending) {
    case ENDING_SUCCESS: std::fprintf(out, "%s: success\n", name); return SETUP_EXIT_SUCCESS;
    case ENDING_CANCELLED: std::fprintf(out, "%s: cancelled\n", name); return SETUP_EXIT_CANCELLED;
    case ENDING_STARTUP:
        std::fprintf(out, "%s: ended at start-up\n", name);
        return SETUP_EXIT_STARTUP;
    case ENDING_FAILURE:
        if (gSetupResult.failedStep != 0) {
            std::fprintf(out, "%s: failed at step %d\n", name, gSetupResult.failedStep);
        } else {
            std::fprintf(out, "%s: failed\n", name);
        }
        return SETUP_EXIT_FAILED;
    default: std::fprintf(out, "%s: ended\n", name); return SETUP_EXIT_FAILED;
    }
}

}  // namespace

win32::WindowsKind DisplayKindOf(const win32::OsVersion &os)
{
    switch (os.kind) {
    case win32::OsKind::Win95: return win32::WindowsKind::Windows95;
    case win32::OsKind::Win98: return win32::WindowsKind::Windows98;
    case win32::OsKind::Nt310:
    case win32::OsKind::Nt351: return win32::WindowsKind::WindowsNT351;
    case win32::OsKind::Nt4: return win32::WindowsKind::WindowsNT4;
    default:
        return win32::IsNt(os) ? win32::WindowsKind::Windows2000 : win32::WindowsKind::Windows98;
    }
}

int RunSetupProgram(const SetupRun &run, SetupEntry entry, std::FILE *out, std::FILE *err)
{
    const char *name = run.uninstall ? "uninstall" : "setup";
    std::string error;
    std::unique_ptr<win32::Machine> machine = win32::Machine::Open(run.machine, error);
    if (!machine) {
        std::fprintf(err, "jex %s: %s\n", name, error.c_str());
        return SETUP_EXIT_USAGE;
    }
    win32::MachineScope scope(*machine);
    if (!run.medium.empty() && !machine->InsertDisk('A', run.medium, 1, error)) {
        std::fprintf(err, "jex %s: %s\n", name, error.c_str());
        return SETUP_EXIT_USAGE;
    }
    if (run.uninstall) {
        machine->moduleFileName = machine->Settings().windowsDir + "\\JEXUNINS.EXE";
        if (!machine->Resolve(machine->moduleFileName.c_str()).Exists()) {
            std::fprintf(
                err, "jex uninstall: %s does not exist: setup has not installed anything here\n",
                machine->moduleFileName.c_str());
            return SETUP_EXIT_USAGE;
        }
    } else {
        if (run.medium.empty()) {
            std::fprintf(err, "jex setup: give the medium with --medium DIR\n");
            return SETUP_EXIT_USAGE;
        }
        machine->moduleFileName = "A:\\SETUP.EXE";
    }
    win32::automation::AnswerScript script;
    if (!run.answers.empty() && !win32::automation::LoadAnswerScript(run.answers, script, error)) {
        std::fprintf(err, "jex %s: %s: %s\n", name, run.answers.c_str(), error.c_str());
        return SETUP_EXIT_USAGE;
    }
    if (!run.screenshots.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(run.screenshots, ec);
        if (ec) {
            std::fprintf(err, "jex %s: %s: %s\n", name, run.screenshots.c_str(),
                         ec.message().c_str());
            return SETUP_EXIT_USAGE;
        }
    }

    const win32::MachineSettings &s = machine->Settings();
    const bool live = run.answers.empty() && run.allowLive && HasDisplay();
    win32::Desktop desktop(
        win32::DisplaySettings{s.screen.width, s.screen.height, DisplayKindOf(s.os), live});
    if (!win32::AddResourceScript(kSetupInstance, PageTemplateScript(), error)) {
        std::fprintf(err, "jex %s: resources: %s\n", name, error.c_str());
        return SETUP_EXIT_FAILED;
    }
    win32::AddResource(kSetupInstance, RT_GROUP_ICON, MAKEINTRESOURCE(PROGRAM_ICON),
                       ProgramIconGroup());
    win32::AddResource(kSetupInstance, RT_ICON, MAKEINTRESOURCE(PROGRAM_ICON_IMAGE),
                       ProgramIconImage());

    if (run.prepare)
        run.prepare(*machine);
    std::string commandLine = run.uninstall ? "-uninstall" : "";
    bool ok = true;
    if (live && desktop.live()) {
        std::fprintf(out, "%s runs in the window on your display\n", name);
        entry(kSetupInstance, nullptr, commandLine.data(), SW_SHOWNORMAL);
    } else {
        win32::automation::Session session(desktop, script.timeout);
        session.SetInsertDiskHook([&machine, &run](int disk, std::string &e) {
            return machine->InsertDisk('A', run.medium, disk, e);
        });
        session.Start([entry, &commandLine] {
            return entry(kSetupInstance, nullptr, commandLine.data(), SW_SHOWNORMAL);
        });
        Shots shots(run.screenshots);
        if (run.answers.empty()) {
            std::fprintf(out, "no answers and no display: taking each page's default button\n");
            ok = RunWithDefaults(session, *machine, shots, out, error);
        } else {
            ok = RunWithAnswers(session, *machine, script, shots, error);
        }
        if (ok && !session.finished() && win32::ExitWindowsRequest(*machine) == -1) {
            int code = 0;
            ok = session.WaitForEnd(code, error);
        }
    }
    win32::RemoveResources(kSetupInstance);
    if (run.inspect)
        run.inspect(*machine);
    if (!ok) {
        std::fprintf(err, "jex %s: %s\n", name, error.c_str());
        Report(out, name, false);
        return SETUP_EXIT_FAILED;
    }
    return Report(out, name, win32::ExitWindowsRequest(*machine) != -1);
}

}  // namespace jex
