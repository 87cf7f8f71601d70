// The checks after the run. Each looks at one thing the program must have done, and tells each
// break as a failure of the run (fail). A new check goes here, as a method of Run declared under
// "The checks" in Run.h, called from Run::play where what it looks at is there: while the machine
// still runs (checkEnd, checkTold, checkTerminals) or after it was put away (checkFile,
// checkDescriptors). watchTerminals gathers, as the run goes, what a check needs later.
#include "Run.h"

#include "core/Program.h"
#include "platform/desktop/Window.h"
#include "platform/system/Process.h"
#include "toolkit/m_Main.h"

#include <algorithm>
#include <filesystem>

#include <unistd.h>

namespace faultrun {

namespace {

// The longest an exit may take, from the moment it is asked until the program has ended. The
// exit's own waits are the tick's acknowledgement (kHandshakeWaitMs, 15 s, answered within a tick)
// and the page browser's answers (milliseconds; a browser start under way is answered or given up
// within a few seconds on a loaded machine). A wait that ignores the exit runs to its own bound
// (30 s for a window's page), well past this one.
constexpr uint64_t kExitBoundMs = 20000;

// What explains a line of the program's console that tells of a failure: nothing (a fault of the
// program), or a step that killed the page browser or its renderers (a page that went, the pages
// opened again). Lines that tell of no failure need no step.
enum class Cause { NoFailure, Kill, Nothing };

Cause causeOf(const std::string& line) {
    static const std::string kProgram = "pennant: ";
    if (line.rfind(kProgram, 0) != 0) return Cause::NoFailure;  // the browser's own, and the like
    // A handler's error: a kill explains only the page going under it.
    if (line.find("page event", kProgram.size()) == kProgram.size()) {
        for (const char* went : {"The page has gone", "The page browser has ended", "The page browser did not answer"})
            if (line.find(went) != std::string::npos) return Cause::Kill;
        return Cause::Nothing;
    }
    static const char* const kPageWent[] = {
        "the page browser (process",  // "... has ended; its pages are closed"
        "the page browser was started again",
        "whose renderer ended reload",
        "the pages were opened again",
        "the page browser cannot be started",  // killed as it started
        "a page went away while its window",
        "a page's set-up did not all run",
        "a page did not take all its window gave it",
        "a page could not be put back",
        "a write to the page",
        "key input to a page failed",    // a key typed as its page went
        "mouse input to a page failed",  // a click as its page went
        "a page's frame did not come",
        "navigation to",
        "a page's unavailable face could not be shown",
        "a page's pop-up window cannot be shown",
    };
    for (const char* text : kPageWent)
        if (line.find(text, kProgram.size()) != std::string::npos) return Cause::Kill;
    static const char* const kNoFailure[] = {"ignoring", "no screen snapshot"};
    for (const char* text : kNoFailure)
        if (line.find(text, kProgram.size()) == kProgram.size()) return Cause::NoFailure;
    return Cause::Nothing;
}

} // namespace

std::string windowName(win::HWND h) {
    char cls[128] = {};
    win::GetClassName(h, cls, sizeof cls);
    return "\"" + win::windowText(h) + "\" (" + cls + ")";
}

size_t openDescriptors() {
    size_t n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec))
        ++n;
    return n;
}

void Run::watchTerminals() {
    // Every terminal seen running is one the user keeps, until the run itself ends it.
    if (!exit_.fired)
        for (termsim::Terminal* t : runningTerminals())
            if (!endedByRun_.count(t->pid())) wanted_[sys::upperAscii(t->exePath())] = true;
}

void Run::checkEnd() {
    if (exitEnded_) {
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(*exitEnded_ - exitAsked_);
        if (static_cast<uint64_t>(took.count()) > kExitBoundMs)
            fail("the exit took " + std::to_string(took.count()) + " ms, more than " + std::to_string(kExitBoundMs));
    }
    for (win::HWND h : testing_support::programWindows(true)) fail("a window is up after the exit: " + windowName(h));
    {
        std::lock_guard<std::mutex> lock(shownMutex_);
        for (const std::string& w : shownAfterExit_) fail("a window came up after the exit was asked: " + w);
        shownAfterExit_.clear();
    }
    if (m_Main::RunFaulted()) fail("the run faulted");
    if (m_Main::ExitCode() != 0) fail("the exit code is " + std::to_string(m_Main::ExitCode()));
}

void Run::checkFile() {
    const std::optional<std::string> xml = m_->readFile(testing_support::kProgramSettings);
    if (!xml) return fail("the settings file cannot be read after the exit");
    for (const std::string& why : file_.check(*xml)) fail(why);
    if (startFile_ >= 0) {
        std::string held(startXml_.size() + 1, '\0');
        const ssize_t n = ::pread(startFile_, held.data(), held.size(), 0);
        held.resize(n < 0 ? 0 : static_cast<size_t>(n));
        if (held != startXml_) fail("the settings file was written in place, not replaced by a whole new one");
    }
}

// Every failure the program told (a box, a line on its console, an error of its own) is one a
// step of the run explains, or a fault.
void Run::checkTold() {
    for (const std::string& e : errors_) fail("told: " + e);
    errors_.clear();
    if (!console_) return;
    for (const std::string& line : console_->lines()) {
        const Cause cause = causeOf(line);
        if (cause == Cause::Nothing || (cause == Cause::Kill && kills_ == 0)) fail("told on the console: " + line);
    }
}

void Run::checkTerminals() {
    // The user's terminals run on after the program: the run ended none of them, so none was
    // left closed (one the installer closed was started again).
    const auto running = runningTerminals();
    for (const auto& wanted : wanted_) {
        if (!wanted.second) continue;
        const std::string& exe = wanted.first;
        const bool runs = std::any_of(running.begin(), running.end(),
                                      [&](termsim::Terminal* t) { return sys::upperAscii(t->exePath()) == exe; });
        if (!runs) fail("the terminal " + exe + " ran before the exit and does not after it");
    }
    // The window that holds a terminal's Terminal panel borrows it: the terminal has it back.
    for (termsim::Terminal* t : running)
        if (t->mainWindow() && (!win::IsWindow(t->terminalList()) || !win::IsWindow(t->marketWatchList())))
            fail("the terminal " + t->exePath() + " lost a panel of its own to the program");
    // The hot-key files keep every line they had, in their order: the installer only adds.
    for (const auto& [folder, before] : hotkeyFiles_) {
        const std::string after = m_->readFile(folder + "profiles\\hotkeys.ini").value_or("");
        const auto lines = [](const std::string& text) {
            std::vector<std::string> out;
            std::stringstream in(text);
            std::string line;
            while (std::getline(in, line)) {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (!line.empty()) out.push_back(line);
            }
            return out;
        };
        const auto had = lines(before), has = lines(after);
        std::string added;
        for (const std::string& line : has)
            if (std::find(had.begin(), had.end(), line) == had.end()) added += " " + line;
        if (!added.empty()) say("the hot-key file " + folder + "profiles\\hotkeys.ini gained:" + added);
        size_t at = 0;
        for (const std::string& line : had) {
            const auto found = std::find(has.begin() + static_cast<long>(at), has.end(), line);
            if (found == has.end()) {
                fail("the hot-key file " + folder + "profiles\\hotkeys.ini lost its line \"" + line + "\"");
                continue;
            }
            at = static_cast<size_t>(found - has.begin()) + 1;
        }
    }
}

void Run::checkDescriptors(size_t before) {
    if (const size_t after = openDescriptors(); after > before)
        fail(std::to_string(after - before) + " descriptors more than before the run");
}

} // namespace faultrun
