// The checks after the run. Each looks at one thing the program must have done, and tells each
// break as a failure of the run (fail). A new check goes here, as a method of Run declared under
// "The checks" in Run.h, called from Run::play where what it looks at is there: while the machine
// still runs (checkEnd, checkTold, checkTerminals) or after it was put away (checkFile,
// checkDescriptors). watchTerminals gathers, as the run goes, what a check needs later, and
// SavedVersions keeps each save of the settings file for the runner's check of a run it killed.
#include "Run.h"

#include "core/Program.h"
#include "platform/browser/BrowserHost.h"
#include "platform/desktop/Window.h"
#include "platform/system/Process.h"
#include "toolkit/m_Main.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace faultrun {

namespace {

// The longest an exit may take, from the moment it is asked until the program has ended. Every
// wait of the program's own ends at the exit's mark: the exit's stop of the price loop, and the
// waits of a tick or a start-up it is owed to (the restart's 8 s, the terminal's start and the
// installer's tip 10 s, the loop's handshake and the order's result 15 s, a page's 30 s). What is
// left is real time spent on what another process answers: one read of the terminal a tick is
// finishing (a send, 2 s at most for a terminal that does not answer) and one frame of a page the
// exit's windows ask as they close (BrowserHost::kFrameWaitMs, 5 s at most for a browser that
// draws nothing); page calls are answered in milliseconds or fail at once when the page went.
// Their sum stays below the shortest wait above, so a wait deaf to the exit runs past the bound;
// an exit takes well under half a second on a loaded machine.
constexpr uint64_t kExitBoundMs = 2000 + web::BrowserHost::kFrameWaitMs;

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

SavedVersions::SavedVersions(const std::string& file, std::string copies) : copies_(std::move(copies)) {
    const std::filesystem::path path(file);
    folder_ = path.parent_path().string();
    name_ = path.filename().string();
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    std::filesystem::create_directories(copies_, ec);
    int stop[2];
    notify_ = ::inotify_init1(IN_CLOEXEC);
    if (notify_ < 0 || ::pipe2(stop, O_CLOEXEC) != 0 ||
        ::inotify_add_watch(notify_, folder_.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
        std::fprintf(stderr, "faultrun: cannot watch %s for its saves\n", folder_.c_str());
        std::exit(2);
    }
    stopRead_ = stop[0], stopWrite_ = stop[1];
    watcher_ = std::thread([this] { watch(); });
}

SavedVersions::~SavedVersions() {
    const char c = 0;
    if (::write(stopWrite_, &c, 1) != 1) {}
    watcher_.join();
    for (int fd : {notify_, stopRead_, stopWrite_}) ::close(fd);
}

void SavedVersions::watch() {
    const std::string temporary = name_ + ".tmp-";
    alignas(inotify_event) char buf[8192];
    pollfd fds[2] = {{notify_, POLLIN, 0}, {stopRead_, POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
        if (fds[0].revents & POLLIN) {
            const ssize_t n = ::read(notify_, buf, sizeof buf);
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                const std::string name = e->len ? e->name : "";
                // The temporary as it was closed, whole, when it is still there to read; else the
                // file it became, read as soon as the rename is heard.
                if (((e->mask & IN_CLOSE_WRITE) && name.rfind(temporary, 0) == 0) || ((e->mask & IN_MOVED_TO) && name == name_))
                    keep(folder_ + "/" + name);
            }
            continue;
        }
        if (fds[1].revents & POLLIN) return;
    }
}

void SavedVersions::keep(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return;
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string text = bytes.str();
    if (!kept_.insert(std::hash<std::string>{}(text)).second) return;
    const std::string copy = copies_ + "/" + std::to_string(kept_.size()) + ".xml";
    std::ofstream(copy + ".part", std::ios::binary) << text;
    std::error_code ec;
    std::filesystem::rename(copy + ".part", copy, ec);
}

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
        say("the exit took " + std::to_string(took.count()) + " ms");
        if (static_cast<uint64_t>(took.count()) > kExitBoundMs)
            fail("the exit took " + std::to_string(took.count()) + " ms, more than " + std::to_string(kExitBoundMs));
    }
    for (win::HWND h : testing_support::programWindows(true)) fail("a window is up after the exit: " + windowName(h));
    {
        std::lock_guard<std::mutex> lock(shownMutex_);
        for (const std::string& w : madeAfterExit_) fail("a window was made after the exit was asked: " + w);
        for (const std::string& w : shownAfterExit_) fail("a window came up after the exit was asked: " + w);
        for (const std::string& t : touchedAfterExit_) fail("a terminal was touched after the exit was asked: " + t);
        touchedAfterExit_.clear();
        madeAfterExit_.clear();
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
    for (const auto& [folder, before] : hotkeyFiles_) checkHotkeys(folder, before);
}

namespace {

// A hot-key file's lines, without blank ones, and where each stands: in the scripts' section a
// line is "script=key", elsewhere "key=action".
struct HotkeyLine {
    std::string text, name, key;
    bool script = false;
    bool tag = false;  // the scripts' section opens or closes
};

std::vector<HotkeyLine> hotkeyLines(const std::string& file) {
    std::vector<HotkeyLine> out;
    std::stringstream in(file);
    std::string line;
    bool scripts = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        const std::string upper = sys::upperAscii(line);
        if (upper == "<SCRIPTS>" || upper == "</SCRIPTS>") {
            scripts = upper == "<SCRIPTS>";
            out.push_back({line, "", "", false, true});
            continue;
        }
        HotkeyLine l{line, "", "", scripts};
        if (const size_t eq = line.find('='); eq != std::string::npos) {
            l.name = scripts ? line.substr(0, eq) : line.substr(eq + 1);
            l.key = sys::upperAscii(scripts ? line.substr(eq + 1) : line.substr(0, eq));
        }
        out.push_back(l);
    }
    return out;
}

} // namespace

// The installer only adds to a terminal's hot-key file: every line it had stays, in its order,
// and once it wrote the file, each script the user ticked that had no line has one, on a key no
// other line holds.
void Run::checkHotkeys(const std::string& folder, const std::string& before) {
    const std::string path = folder + "profiles\\hotkeys.ini";
    const std::string after = m_->readFile(path).value_or("");
    const auto had = hotkeyLines(before), has = hotkeyLines(after);
    size_t at = 0;
    for (const HotkeyLine& line : had) {
        const auto found = std::find_if(has.begin() + static_cast<long>(at), has.end(),
                                        [&](const HotkeyLine& l) { return l.text == line.text; });
        if (found == has.end()) {
            fail("the hot-key file " + path + " lost its line \"" + line.text + "\"");
            continue;
        }
        at = static_cast<size_t>(found - has.begin()) + 1;
    }
    if (after == before) return;
    const auto hadScript = [&](const std::string& name) {
        return std::any_of(had.begin(), had.end(), [&](const HotkeyLine& l) { return l.script && sys::iequals(l.name, name); });
    };
    std::string added;
    std::map<std::string, int> lines;  // by upper-case script name, the lines the file has
    for (const HotkeyLine& line : has) {
        if (line.script && !line.name.empty()) ++lines[sys::upperAscii(line.name)];
        if (std::any_of(had.begin(), had.end(), [&](const HotkeyLine& l) { return l.text == line.text; })) continue;
        added += " " + line.text;
        if (line.tag) continue;  // a file without the section gains it
        if (!line.script || line.key.empty()) {
            fail("the hot-key file " + path + " gained a line outside its scripts: \"" + line.text + "\"");
            continue;
        }
        for (const HotkeyLine& other : has)
            if (&other != &line && !other.key.empty() && other.key == line.key)
                fail("the hot-key file " + path + " gained \"" + line.text + "\" on the key of \"" + other.text + "\"");
    }
    if (!added.empty()) say("the hot-key file " + path + " gained:" + added);
    for (const auto& [name, n] : lines)
        if (n > 1) fail("the hot-key file " + path + " has " + std::to_string(n) + " lines for the script " + name);
    for (const std::string& name : scriptsTicked_)
        if (!hadScript(name) && !lines.count(sys::upperAscii(name)))
            fail("the hot-key file " + path + " was written without a line for the ticked script " + name);
}

void Run::checkDescriptors(size_t before) {
    if (const size_t after = openDescriptors(); after > before)
        fail(std::to_string(after - before) + " descriptors more than before the run");
}

} // namespace faultrun
