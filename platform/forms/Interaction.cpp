/*
 * Implements the forms runtime's message box, pumping, program launching, screen and clipboard
 * objects on the simulated machine. Per-machine state lives in two services taken from the current
 * machine: a table of registered program starters and past launches, and a small record of the app
 * title and mouse pointer. Shell turns a command line into a full executable path. It then either
 * runs a registered starter inside a new process's scope, or asks the process table to start the
 * program file on disk. Both paths record the launch before returning its process id. Clipboard
 * writes open and close the clipboard around each operation through a scoped session.
 */
#include "Interaction.h"

#include "Form.h"
#include "RuntimeError.h"
#include "platform/desktop/Clipboard.h"
#include "platform/desktop/Cursor.h"
#include "platform/desktop/Input.h"
#include "platform/desktop/Message.h"
#include "platform/desktop/MessageBox.h"
#include "platform/system/Machine.h"
#include "platform/system/Process.h"

#include <map>

namespace forms {

ScreenObject Screen;
ClipboardObject Clipboard;

namespace {

// Keys are upper-cased full Windows paths, so registerProgram, unregisterProgram and Shell match a
// path whatever its case; launches grows in Shell order and is copied out by programLaunches.
struct ProgramTable {
    std::map<std::string, ProgramStart> programs;  // upper-case full paths
    std::vector<ProgramLaunch> launches;
};
// Each machine holds its own table as a service, so a program registered on one machine is not
// found by Shell on another.
ProgramTable& table() { return sys::Machine::current().service<ProgramTable>(); }

struct FormsMisc {
    std::string appTitle;
    int mousePointer = vbDefault;
};
FormsMisc& misc() { return sys::Machine::current().service<FormsMisc>(); }

// The executable of a command line: a quoted path, or the text up to ".exe", or the first word.
std::string exeOf(const std::string& cmd) {
    // Leading spaces are skipped; a command line of only spaces gives an empty name, which Shell
    // rejects with error 5.
    size_t i = cmd.find_first_not_of(' ');
    if (i == std::string::npos) return {};
    if (cmd[i] == '"') {
        const size_t end = cmd.find('"', i + 1);
        // An unclosed quote takes the rest of the text as the path.
        return cmd.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
    }
    const std::string upper = sys::upperAscii(cmd);
    // ".EXE" counts only at the end or before a space: "C:\My App.exe /x" gives "C:\My App.exe",
    // while "a.exex b" moves on to the first-word rule.
    for (size_t at = upper.find(".EXE", i); at != std::string::npos; at = upper.find(".EXE", at + 1)) {
        const size_t after = at + 4;
        if (after == cmd.size() || cmd[after] == ' ') return cmd.substr(i, after - i);
    }
    // No ".exe" found: the first word, e.g. "notepad file.txt" gives "notepad".
    const size_t sp = cmd.find(' ', i);
    return cmd.substr(i, sp == std::string::npos ? std::string::npos : sp - i);
}

} // namespace

void setAppTitle(const std::string& title) { misc().appTitle = title; }
std::string appTitle() { return misc().appTitle; }

int MsgBox(const std::string& prompt, int buttons, const std::string& title) {
    // The active window becomes the owner only when it belongs to the current simulated process;
    // otherwise the box has no owner rather than hanging off another program's window.
    win::HWND owner = win::GetActiveWindow();
    win::DWORD pid = 0;
    win::GetWindowThreadProcessId(owner, &pid);
    if (pid != sys::Machine::currentProcessId()) owner = 0;
    return win::MessageBox(owner, prompt, title.empty() ? appTitle() : title, static_cast<win::UINT>(buttons));
}

int DoEvents() {
    win::DoEvents();
    return loadedFormCount();
}

bool PumpUntil(const std::function<bool()>& done, uint32_t ms) {
    // The window system's posted messages and timers are a step of the machine's pump.
    return sys::Machine::current().runUntil(done, ms);
}

bool PumpWhile(const std::function<bool()>& busy, uint32_t ms) {
    // When busy() is already false, this gives true without pumping; otherwise it pumps until
    // busy() turns false or time runs out.
    return !busy() || PumpUntil([&] { return !busy(); }, ms);
}

void registerProgram(const std::string& exePath, ProgramStart start) {
    // Resolved and upper-cased the same way Shell builds its lookup key, so both sides meet on one
    // key.
    const std::string full = sys::Machine::current().fullWinPath(exePath);
    table().programs[sys::upperAscii(full)] = std::move(start);
}

void unregisterProgram(const std::string& exePath) {
    table().programs.erase(sys::upperAscii(sys::Machine::current().fullWinPath(exePath)));
}

uint32_t Shell(const std::string& pathName, int windowStyle) {
    auto& t = table();
    const std::string exe = exeOf(pathName);
    // Error 5 for a command line with no executable, before anything is looked up or started.
    if (exe.empty()) throw RuntimeError(5, "Invalid procedure call or argument");
    auto& machine = sys::Machine::current();
    auto& processes = sys::ProcessTable::of(machine);
    const std::string full = machine.fullWinPath(exe);
    ProgramLaunch launch;
    launch.exePath = full;
    launch.commandLine = pathName;
    launch.windowStyle = windowStyle;
    auto it = t.programs.find(sys::upperAscii(full));
    if (it == t.programs.end()) {
        // A program file on the machine: the process table starts the simulated program it holds.
        const size_t at = pathName.find(exe);
        // Arguments are the text after the executable. For "\"C:\a b.exe\" -x" the name ends at
        // 11, the closing quote there is skipped, and the trimmed rest is "-x".
        size_t rest = at == std::string::npos ? pathName.size() : at + exe.size();
        if (rest < pathName.size() && pathName[rest] == '"') ++rest;
        std::string args = pathName.substr(rest);
        args.erase(0, args.find_first_not_of(' '));
        const auto started = processes.start(full, args, windowStyle);
        if (!started.pid) {
            // A file that is not a runnable program raises 5; every other start failure raises 53.
            if (started.error == win::ERROR_BAD_EXE_FORMAT) throw RuntimeError(5, "Invalid procedure call or argument");
            throw RuntimeError(53, "File not found");
        }
        launch.processId = started.pid;
        t.launches.push_back(launch);
        return launch.processId;
    }
    // A program registered here runs at once, as a real process of the machine.
    launch.processId = processes.create(full, {.parentId = sys::Machine::currentProcessId()})->id();
    t.launches.push_back(launch);
    const ProgramStart start = it->second;  // the program may register others
    {
        // The scope makes the new process current only for the start call; Shell's caller runs as
        // itself again once it closes.
        sys::ProcessScope scope(launch.processId);
        start(launch);
    }
    return launch.processId;
}

std::vector<ProgramLaunch> programLaunches() { return table().launches; }

int ScreenObject::MousePointer() const { return misc().mousePointer; }
// Only vbHourglass shows the wait cursor; every other value, vbDefault and vbArrow included, shows
// the arrow.
void ScreenObject::setMousePointer(int pointer) {
    misc().mousePointer = pointer;
    // Shown at once: the work that set the hourglass runs before the mouse can move again.
    win::SetCursor(win::LoadCursor(0, pointer == vbHourglass ? win::IDC_WAIT : win::IDC_ARROW));
}
// 15 twips per pixel, as TwipsPerPixelX gives: a 1024-pixel screen is 15360 twips wide.
long ScreenObject::Width() const { return sys::Machine::current().screenWidth() * 15L; }
long ScreenObject::Height() const { return sys::Machine::current().screenHeight() * 15L; }

namespace {
// Opens with no owner window. A failure raises 521 before anything is emptied, and the destructor
// closes the clipboard even when a later call throws.
struct ClipboardSession {
    ClipboardSession() {
        if (!win::OpenClipboard(0)) throw RuntimeError(521, "Can't open Clipboard");
    }
    ~ClipboardSession() { win::CloseClipboard(); }
};
} // namespace

void ClipboardObject::Clear() {
    ClipboardSession s;
    win::EmptyClipboard();
}

void ClipboardObject::SetText(const std::string& text) {
    ClipboardSession s;
    win::EmptyClipboard();
    win::SetClipboardText(text);
}

// Reads without a session, so reading never raises 521.
std::string ClipboardObject::GetText() const { return win::GetClipboardText(); }

} // namespace forms
