#include "FaultRun.h"
#include "FileModel.h"

#include "FixtureSites.h"

#include "app/ProgramWindows.h"
#include "core/NeighbourWindows.h"
#include "core/Program.h"
#include "core/QuoteWindows.h"
#include "core/cls_Quote.h"
#include "core/frmMain.h"
#include "platform/browser/BrowserHost.h"
#include "platform/desktop/Input.h"
#include "platform/desktop/Menu.h"
#include "platform/desktop/Message.h"
#include "platform/desktop/MessageBox.h"
#include "platform/desktop/Modal.h"
#include "platform/desktop/Screen.h"
#include "platform/desktop/Window.h"
#include "platform/forms/Form.h"
#include "platform/system/Machine.h"
#include "quotes/frmFloat.h"
#include "quotes/frmOrderConfirm.h"
#include "quotes/frmQuote.h"
#include "notices/frmFXNotify.h"
#include "support/ProgramMachine.h"
#include "support/Renderers.h"
#include "support/TestMachine.h"
#include "terminal-sim/QuoteBook.h"
#include "terminal-sim/Terminal.h"
#include "toolkit/cls_Config.h"
#include "toolkit/m_Main.h"

#include <pugixml.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace faultrun {

namespace {

constexpr size_t kPanels = 10;
constexpr size_t kSymbols = 16;  // the terminal's list: some symbols have no panel at the start

const char* const kTrayCommands[] = {"FXQuote", "FXNews", "Settings", "About", "InsScript",
                                     "Terminal", "HideFloat", "HideMT4"};
constexpr int kTrayOthers = sizeof(kTrayCommands) / sizeof(kTrayCommands[0]);
// The panel menu's entries a run picks from: the three modes, voice, the icon's four actions,
// the border, the order bar; closing the panel comes rarely.
const int kMenuIds[] = {1, 2, 3, 23, 80, 81, 82, 83, 33, 33, 90, 90, 99};
constexpr int kMenuCount = sizeof(kMenuIds) / sizeof(kMenuIds[0]);

std::vector<std::string> allSymbols() {
    std::vector<std::string> out;
    for (const auto& s : termsim::QuoteBook::defaultSymbols(kSymbols)) out.push_back(s.name);
    return out;
}

struct Record {
    std::string symbol;
    int left = 0, top = 0, style = 0, border = 1, quickOrder = 0, voice = 0, iconEvent = 0;
};

// The records of the plan's panels, from its seed.
std::vector<Record> records(const Plan& p) {
    std::mt19937_64 rng(p.seed ^ 0x5eedf00dULL);
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); };
    std::vector<Record> out;
    for (size_t i = 0; i < p.symbols.size(); ++i) {
        Record r;
        r.symbol = p.symbols[i];
        r.left = 20 + 100 * static_cast<int>(i) + pick(40);
        r.top = 60 + pick(420);
        r.style = pick(3) - 1;
        r.border = pick(2);
        r.quickOrder = pick(2);
        r.voice = pick(2);
        r.iconEvent = pick(4);
        out.push_back(r);
    }
    return out;
}

std::string itemXml(const Record& r) {
    return "<Item Symbol=\"" + r.symbol + "\" Left=\"" + std::to_string(r.left) + "\" Top=\"" +
           std::to_string(r.top) + "\" Style=\"" + std::to_string(r.style) + "\" Border=\"" +
           std::to_string(r.border) + "\" QuickOrder=\"" + std::to_string(r.quickOrder) + "\" Voice=\"" +
           std::to_string(r.voice) + "\" IconEvent=\"" + std::to_string(r.iconEvent) + "\"/>";
}

const char* kindName(Kind k) {
    switch (k) {
    case Kind::Tray: return "tray";
    case Kind::PanelMenu: return "panel menu";
    case Kind::PanelMove: return "panel move";
    case Kind::QuickOrder: return "quick order";
    case Kind::ConfirmOrder: return "order confirmed";
    case Kind::VoiceSet: return "voice-quote dialog";
    case Kind::Window: return "window command";
    case Kind::NewsItem: return "news item";
    case Kind::KillRenderer: return "renderers killed";
    case Kind::KillBrowser: return "browser killed";
    case Kind::CrashLoop: return "crash loop";
    case Kind::Exit: return "exit";
    }
    return "?";
}

// A panel's record in the settings file.
std::string panelPath(const std::string& symbol) { return "Window/Float/Item[" + symbol + "]"; }

size_t openDescriptors() {
    size_t n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec))
        ++n;
    return n;
}

std::string windowName(win::HWND h) {
    char cls[128] = {};
    win::GetClassName(h, cls, sizeof cls);
    return "\"" + win::windowText(h) + "\" (" + cls + ")";
}

// The longest an exit may take, from the moment it is asked until the program has ended. The
// exit's own waits are the tick's acknowledgement (kHandshakeWaitMs, 15 s, answered within a tick)
// and the page browser's answers (milliseconds; a browser start under way is answered or given up
// within a few seconds on a loaded machine). A wait that ignores the exit runs to its own bound
// (30 s for a window's page), well past this one.
constexpr uint64_t kExitBoundMs = 20000;

// What the program writes on its console, a line each, passed on to the run's log as it comes.
// The browser's processes inherit the console, so the reader is stopped rather than waited on.
class ConsoleLines {
public:
    ConsoleLines() {
        int out[2], stop[2];
        if (::pipe(out) != 0) return;
        if (::pipe(stop) != 0) {
            ::close(out[0]), ::close(out[1]);
            return;
        }
        std::fflush(stderr);
        saved_ = ::dup(2);
        ::dup2(out[1], 2);
        ::close(out[1]);
        ::fcntl(out[0], F_SETFD, FD_CLOEXEC);
        ::fcntl(stop[0], F_SETFD, FD_CLOEXEC);
        ::fcntl(stop[1], F_SETFD, FD_CLOEXEC);
        ::fcntl(saved_, F_SETFD, FD_CLOEXEC);
        read_ = out[0], stopRead_ = stop[0], stopWrite_ = stop[1];
        reader_ = std::thread([this] { pass(); });
    }
    ~ConsoleLines() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, 2);
        const char c = 0;
        if (::write(stopWrite_, &c, 1) != 1) {}
        reader_.join();
        for (int fd : {read_, stopRead_, stopWrite_, saved_}) ::close(fd);
    }
    ConsoleLines(const ConsoleLines&) = delete;
    ConsoleLines& operator=(const ConsoleLines&) = delete;

    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

private:
    void pass() {
        std::string partial;
        pollfd fds[2] = {{read_, POLLIN, 0}, {stopRead_, POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
            if (fds[0].revents & POLLIN) {
                char buf[4096];
                const ssize_t n = ::read(read_, buf, sizeof buf);
                if (n > 0) {
                    if (::write(saved_, buf, static_cast<size_t>(n)) != n) {}
                    partial.append(buf, static_cast<size_t>(n));
                    std::lock_guard<std::mutex> lock(mutex_);
                    for (size_t nl; (nl = partial.find('\n')) != std::string::npos; partial.erase(0, nl + 1))
                        lines_.push_back(partial.substr(0, nl));
                    continue;
                }
            }
            // Everything written before the stop has been read once the pipe has nothing more.
            if (fds[1].revents & POLLIN) {
                pollfd rest{read_, POLLIN, 0};
                if (::poll(&rest, 1, 0) > 0 && (rest.revents & POLLIN)) continue;
                return;
            }
            if (fds[0].revents & (POLLHUP | POLLERR)) return;
        }
    }

    int saved_ = -1, read_ = -1, stopRead_ = -1, stopWrite_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// What explains a line of the program's console that tells of a failure: nothing (a fault of the
// program), or a step that killed the page browser or its renderers (a page that went, the pages
// opened again). Lines that tell of no failure need no step.
enum class Cause { NoFailure, Kill, Nothing };

Cause causeOf(const std::string& line) {
    static const std::string kProgram = "pennant: ";
    if (line.rfind(kProgram, 0) != 0) return Cause::NoFailure;  // the browser's own, and the like
    // A handler's error: a kill explains only the page going under it.
    if (line.find("page event", kProgram.size()) == kProgram.size())
        return line.find("The page has gone") != std::string::npos ? Cause::Kill : Cause::Nothing;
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

// The run on its machine: the steps as they come, the model as they change it.
class Run {
public:
    Run(const Plan& p, void (*log)(const std::string&)) : plan_(p), log_(log) {}

    Outcome play();

private:
    void say(const std::string& line) {
        std::ostringstream s;
        s << "[" << (m_->clock().tickMs() - start_) << " ms] " << line;
        log_(s.str());
    }
    void fail(const std::string& why) {
        out_.passed = false;
        out_.failures.push_back(why);
        say("FAILED: " + why);
    }
    uint64_t now() const { return m_->clock().tickMs() - start_; }
    void setUp();
    void injectorStep();
    void fire(const Step& s);
    void act(const Step& s);
    void crashLoopStep();
    // A click on an element of a page: the page tells the program in its turn, as a user's does.
    template <class Window>
    void clickOn(Window& window, const char* id) {
        try {
            window.PageDocument().all(id).click();
        } catch (const std::exception& e) {
            say(std::string("the click found no page: ") + e.what());
        }
    }
    std::shared_ptr<FloatPanel> placedPanel(int pick);
    void calendarIsCache();
    void noteExit();
    void noteClosed(win::HWND h);
    void notePlace(const std::string& path, forms::Form& w, bool berthed, bool width, bool height);
    // Starts the program, plays until it has ended; the exit is asked by the steps, or at once
    // after the start-up when exitAfterStart.
    bool runProgram(bool exitAfterStart);
    void checkFile();
    void checkTold();

    const Plan& plan_;
    void (*log_)(const std::string&);
    Outcome out_;
    std::unique_ptr<testing_support::TestMachine> machine_;
    sys::Machine* m_ = nullptr;
    std::unique_ptr<fixtures::FixtureSites> sites_;
    uint64_t start_ = 0;
    size_t next_ = 0;
    bool started_ = false;
    bool exitFired_ = false, exitRan_ = false;
    int edition_ = 1;
    // The crash loop: browsers still to kill, the last one killed, and whether it ends at the
    // bound (the pages held) rather than after a count.
    int loopKills_ = 0;
    bool loopToBound_ = false;
    int lastKilledPid_ = 0;
    FileModel file_;
    std::string startXml_;
    int startFile_ = -1;  // the settings file the run started with, held open
    int kills_ = 0;       // the steps that killed the page browser or its renderers
    std::vector<std::string> errors_;
    std::unique_ptr<ConsoleLines> console_;
    // The program's windows shown from the exit's moment on.
    uint32_t self_ = 0;
    std::atomic<bool> afterExit_{false};
    std::chrono::steady_clock::time_point exitAsked_;
    std::mutex shownMutex_;
    std::vector<std::string> shownAfterExit_;
    std::set<std::string> fromFile_;  // the symbols of the file's own panels
    std::set<std::string> closed_;    // the panels the user closed
};

void Run::setUp() {
    sys::Machine& m = *m_;
    win::setUnansweredModal(win::UnansweredModal::TakeDefault);
    testing_support::installWholeProgram(m);
    termsim::TerminalOptions terminal;
    terminal.symbols = termsim::QuoteBook::defaultSymbols(kSymbols);
    termsim::Terminal::configure(m, std::string(testing_support::kTerminalFolder) + "\\terminal.exe", terminal);

    std::string items;
    for (const Record& r : records(plan_)) {
        items += itemXml(r);
        fromFile_.insert(r.symbol);
    }
    std::string xml = testing_support::settingsWithPanelItems(items);
    const auto setAttr = [&](const std::string& element, const std::string& attr, const std::string& value) {
        const size_t at = xml.find("<" + element + " ");
        const size_t a = xml.find(attr + "=\"", at);
        const size_t end = xml.find('"', a + attr.size() + 2);
        xml.replace(a + attr.size() + 2, end - (a + attr.size() + 2), value);
    };
    setAttr("LiveUpdate", "Checked", "0");
    setAttr("FXQuote", "Status", plan_.boardAtStart ? "1" : "0");
    m.writeFileAtomic(testing_support::kProgramSettings, xml);
    file_.load(xml);
    // Held open: a save that writes the file in place rather than replacing it changes what this
    // reads, and a kill in the middle of such a write would leave the user half a file.
    startXml_ = xml;
    startFile_ = ::open(m.hostPath(testing_support::kProgramSettings).c_str(), O_RDONLY | O_CLOEXEC);
    calendarIsCache();
    for (const auto& [key, value] : sites_->hostSettings()) m.setSetting(key, value);
}

// The calendar is the program's cache of what it downloads: the weeks' items and the day the
// first week starts. A start clears it when marked for update, and the mark with it; the rest of
// the element is the user's.
void Run::calendarIsCache() {
    file_.allow("FXCalendar", "Update", {file_.value("FXCalendar", "Update"), "0"});
    file_.any("FXCalendar", "DateFrom");
    for (int week = 1; week <= 5; ++week) file_.anyElement("FXCalendar/Week" + std::to_string(week));
}

std::shared_ptr<FloatPanel> Run::placedPanel(int pick) {
    std::vector<std::shared_ptr<FloatPanel>> placed;
    for (const auto& p : m_Main::FloatForms)
        if (p && p->IsLoaded()) placed.push_back(p);
    if (placed.empty()) return nullptr;
    return placed[static_cast<size_t>(pick) % placed.size()];
}

// A command reaches the program as a message: posted, so it runs in the pump's turn, nested in
// whatever wait is under way, as a user's click does.
void Run::fire(const Step& s) {
    switch (s.kind) {
    case Kind::KillRenderer: {
        auto& host = web::BrowserHost::of(*m_);
        const auto renderers = testing_support::rendererProcesses(host);
        say(describe(plan_, s) + ": " + std::to_string(renderers.size()) + " renderers");
        for (int pid : renderers) ::kill(pid, SIGKILL);
        ++kills_;
        return;
    }
    case Kind::KillBrowser: {
        const auto browser = web::BrowserHost::of(*m_).browserIfRunning();
        say(describe(plan_, s) + (browser ? "" : ": none running"));
        if (browser) ::kill(browser->pid(), SIGKILL);
        ++kills_;
        return;
    }
    case Kind::CrashLoop:
        say(describe(plan_, s));
        loopToBound_ = s.a == 0;
        loopKills_ = loopToBound_ ? 3 * web::BrowserHost::kMaxRestarts : 2 + s.b % 3;
        lastKilledPid_ = 0;
        ++kills_;
        crashLoopStep();
        return;
    case Kind::NewsItem:
        say(describe(plan_, s));
        sites_->setEdition(++edition_);
        return;
    case Kind::Exit:
        exitFired_ = true;
        break;
    default: break;
    }
    m_->post([this, s] { act(s); });
}

void Run::crashLoopStep() {
    if (loopKills_ <= 0) return;
    auto& host = web::BrowserHost::of(*m_);
    if (loopToBound_ && host.pagesHeld()) {
        say("crash loop: the pages are held");
        loopKills_ = 0;
        return;
    }
    const auto browser = host.browserIfRunning();
    if (!browser || browser->pid() == lastKilledPid_ || !browser->alive()) return;
    lastKilledPid_ = browser->pid();
    ::kill(browser->pid(), SIGKILL);
    --loopKills_;
    say("crash loop: browser " + std::to_string(lastKilledPid_) + " killed");
}

void Run::act(const Step& s) {
    const std::string what = describe(plan_, s);
    if (exitRan_ && s.kind != Kind::Exit) {
        say(what + ": after the exit, not taken");
        return;
    }
    std::shared_ptr<frmMain> main = m_Main::MainForm;
    if (!main || !main->IsLoaded()) {
        say(what + ": the program is not up");
        return;
    }
    const std::vector<std::string> symbols = allSymbols();
    switch (s.kind) {
    case Kind::Exit:
        say(what);
        exitRan_ = true;
        noteExit();
        main->m_frmSysTray_MenuClick("Exit");
        return;
    case Kind::Tray: {
        std::string key;
        if (s.a < static_cast<int>(symbols.size())) {
            const std::string& symbol = symbols[static_cast<size_t>(s.a)];
            key = "Symbol_" + symbol;
            // A panel the user closed, or one the file never had, opens with defaults the model
            // does not follow; one of the file's keeps the file's record whatever the start's stage.
            if (!m_Main::FloatForms.Exists(symbol) && (!fromFile_.count(symbol) || closed_.count(symbol))) {
                file_.anyElement(panelPath(symbol));
                fromFile_.erase(symbol);
            }
        } else {
            key = kTrayCommands[s.a - static_cast<int>(symbols.size())];
        }
        say(what);
        main->m_frmSysTray_MenuClick(key);
        return;
    }
    case Kind::PanelMenu: {
        auto panel = placedPanel(s.a);
        if (!panel) return say(what + ": no panel placed");
        const std::string symbol = panel->ID();
        auto* rec = m_Main::Quotes.Find(symbol);
        const int id = kMenuIds[s.b % kMenuCount];
        if (!rec || !*rec) return say(what + " " + symbol + ": no record");
        if (id == 23 && m_Main::SpeechFailed) return say(what + " " + symbol + ": speech failed, voice greyed");
        const std::string path = panelPath(symbol);
        const bool wasExit = exitRan_;
        say(what + " " + symbol + " #" + std::to_string(id));
        win::queueMenuChoice(static_cast<win::UINT>(id));
        const std::string before = file_.value(path, "Border");
        const std::string voiceBefore = file_.value(path, "Voice");
        const std::string barBefore = file_.value(path, "QuickOrder");
        main->PopMenu(symbol, "");
        const bool during = exitRan_ && !wasExit;
        const auto set = [&](const char* attr, const std::string& value, bool exitDuring) {
            file_.set(path, attr, value, exitDuring);
        };
        switch (id) {
        case 1: set("Style", "1", during); break;
        case 2: set("Style", "-1", during); break;
        case 3: set("Style", "0", during); break;
        case 23: set("Voice", voiceBefore == "1" ? "0" : "1", during); break;
        case 80:
        case 81:
        case 82:
        case 83: set("IconEvent", std::to_string(id - 80), during); break;
        case 33: set("Border", before == "1" ? "0" : "1", during); break;
        case 90: set("QuickOrder", barBefore == "1" ? "0" : "1", during); break;
        case 99:
            file_.presence(path, Presence::Absent, during);
            closed_.insert(symbol);
            break;
        default: break;
        }
        return;
    }
    case Kind::PanelMove: {
        auto panel = placedPanel(s.a);
        if (!panel) return say(what + ": no panel placed");
        const std::string symbol = panel->ID();
        const int dx = s.b % 81 - 40, dy = s.b / 81 % 81 - 40;
        win::RECT r{};
        win::GetWindowRect(panel->hWnd(), &r);
        say(what + " " + symbol + " by " + std::to_string(dx) + "," + std::to_string(dy));
        win::SetWindowPos(panel->hWnd(), 0, r.left + dx, r.top + dy, 0, 0,
                          win::SWP_NOSIZE | win::SWP_NOZORDER | win::SWP_NOACTIVATE);
        for (const auto& [attr, delta] : {std::pair<std::string, int>{"Left", dx}, {"Top", dy}}) {
            std::set<std::string> moved;
            for (const std::string& v : file_.allowed(panelPath(symbol), attr))
                moved.insert(std::to_string(std::stoi(v) + delta));
            if (!moved.empty()) file_.allow(panelPath(symbol), attr, moved);
        }
        return;
    }
    case Kind::QuickOrder: {
        // An order starts from the panel's own button: only on a page that is there to click.
        auto panel = placedPanel(s.a);
        auto* f = dynamic_cast<frmFloat*>(panel.get());
        if (!f) return say(what + ": no panel placed");
        if (f->Busy() || !f->OrderBAR()) return say(what + " " + f->ID() + ": no order bar to click");
        say(what + " " + f->ID() + (s.b % 2 ? " buy" : " sell"));
        clickOn(*f, s.b % 2 ? "iBuy" : "iSell");
        return;
    }
    case Kind::ConfirmOrder: {
        frmOrderConfirm* balloon = frmOrderConfirm::Open();
        say(what + (balloon ? "" : ": no balloon"));
        if (balloon) clickOn(*balloon, "ConfirmOrder");
        return;
    }
    case Kind::VoiceSet: {
        auto panel = placedPanel(s.a);
        if (!panel) return say(what + ": no panel placed");
        if (m_Main::SpeechFailed) return say(what + ": speech failed");
        say(what + " " + panel->ID());
        main->PopMenu(panel->ID(), "VoiceSet");
        return;
    }
    case Kind::Window: {
        // What the window's page would ask when clicked: only while the page is there.
        if (s.b % 3 == 0) {
            QuoteBoard* board = m_Main::QuoteBoardOpen ? m_Main::QuoteBoardForm() : nullptr;
            auto* q = dynamic_cast<frmQuote*>(board);
            if (!q || !q->IsLoaded()) return say(what + ": no board");
            if (s.b % 2) {
                // Its frame, the page there or not: the user drags the lower right corner.
                const int dx = s.a % 41 * 5 - 100, dy = s.a / 41 % 25 * 10 - 120;
                win::RECT r{};
                win::GetWindowRect(q->hWnd(), &r);
                say(what + ": the board is sized by " + std::to_string(dx) + "," + std::to_string(dy));
                win::SetCursorPos(r.right - 1, r.bottom - 1);
                win::queueMoveSize({{r.right - 1 + dx, r.bottom - 1 + dy}});
                win::ReleaseCapture();
                win::SendMessage(q->hWnd(), win::WM_NCLBUTTONDOWN, static_cast<win::WPARAM>(win::HTBOTTOMRIGHT), 0);
                return;
            }
            if (q->Busy()) return say(what + ": no board");
            say(what + ": the board docks or leaves its edge");
            q->xBerth();
            return;
        }
        auto* w = dynamic_cast<frmFXNotify*>(m_Main::FXNotifyForm());
        if (!w || !w->IsLoaded() || w->Busy()) return say(what + ": no notice window");
        const int which = s.a % 6;
        say(what + ": notice window, " + std::to_string(which));
        switch (which) {
        case 0: w->ClickFn_All(); break;
        case 1: w->ClickFn_FX168(); break;
        case 2: w->ClickFn_Dailyfx(); break;
        case 3: w->ClickFn_CaiXun(); break;
        case 4: w->Calendar(); break;
        default: w->SelectWeekTab(static_cast<int16_t>(1 + s.b % 5)); break;
        }
        return;
    }
    default: return;
    }
}

void Run::injectorStep() {
    if (!started_) return;
    crashLoopStep();
    while (next_ < plan_.steps.size() && now() >= plan_.steps[next_].atMs) fire(plan_.steps[next_++]);
}

// A window's place as the exit saves it: where the screen shows it, or for a window berthed at an
// edge, where it shows when slid fully in.
void Run::notePlace(const std::string& path, forms::Form& w, bool berthed, bool width, bool height) {
    win::RECT r{};
    win::GetWindowRect(w.hWnd(), &r);
    const long cx = r.right - r.left, cy = r.bottom - r.top;
    long x = r.left, y = r.top;
    if (berthed) {
        const long screenW = win::GetSystemMetrics(win::SM_CXVIRTUALSCREEN);
        const long screenH = win::GetSystemMetrics(win::SM_CYVIRTUALSCREEN);
        x = std::clamp(x, 0L, std::max(0L, screenW - cx));
        y = std::clamp(y, 0L, std::max(0L, screenH - cy));
    }
    file_.set(path, "Left", std::to_string(x));
    file_.set(path, "Top", std::to_string(y));
    if (width) file_.set(path, "Width", std::to_string(cx));
    if (height) file_.set(path, "Height", std::to_string(cy));
}

// What the exit is to save of the windows it closes, as they stand when it is asked: the icon
// window's place, and each open window's state and place ("1": closed by the program, so the
// next start opens it again).
void Run::noteExit() {
    exitAsked_ = std::chrono::steady_clock::now();
    afterExit_ = true;
    if (const auto& main = m_Main::MainForm; main && main->IsLoaded() && file_.value("Window", "Visible") == "1") {
        // Placed by the start-up; an exit before that keeps the stored place. Until then the window
        // sits at the screen's corner, where it may already be shown (as an owner of the windows
        // the start shows first).
        win::RECT r{};
        win::GetWindowRect(main->hWnd(), &r);
        const bool atCorner = r.left == 0 && r.top == 0;
        const bool storedAtCorner = file_.value("Window", "Left") == "0" && file_.value("Window", "Top") == "0";
        if (win::IsWindowVisible(main->hWnd()) && (!atCorner || storedAtCorner)) notePlace("Window", *main, false, false, false);
    }
    if (auto* q = dynamic_cast<frmQuote*>(m_Main::QuoteBoardOpen ? m_Main::QuoteBoardForm() : nullptr);
        q && q->IsLoaded()) {
        file_.set("Window/FXQuote", "Status", std::to_string(forms::vbFormCode));
        file_.set("Window/FXQuote", "Style", std::string(1, q->Style()));
        notePlace("Window/FXQuote", *q, q->BerthOn(), q->Horizontal(), !q->Horizontal());
    }
    if (TerminalPanelWindow* t = m_Main::TerminalWindowOpen ? m_Main::TerminalForm() : nullptr; t && t->IsLoaded()) {
        file_.set("Window/Terminal", "Status", std::to_string(forms::vbFormCode));
        notePlace("Window/Terminal", *t, t->BerthOn(), true, true);
    } else if (std::any_of(plan_.steps.begin(), plan_.steps.begin() + static_cast<long>(next_), [&](const Step& s) {
                   return s.kind == Kind::Tray && describe(plan_, s) == "tray Terminal";
               })) {
        // Asked for and not up yet: its load may be under way in a wait the exit runs in, and the
        // exit's close of it saves Status 1 (at the place stored, where it was being put).
        std::set<std::string> status = file_.allowed("Window/Terminal", "Status");
        status.insert(std::to_string(forms::vbFormCode));
        file_.allow("Window/Terminal", "Status", status);
    }
    if (NoticeWindow* w = m_Main::FXNotifyForm(); w && w->IsLoaded()) {
        // A hidden one keeps the state its user's close saved.
        if (w->Visible()) file_.set("Window/FXNews", "Status", std::to_string(forms::vbFormCode));
        notePlace("Window/FXNews", *w, w->BerthOn(), true, true);
    }
}

// A window that saves itself as it closes, closed before the exit: by the program (the terminal
// window when the terminal's panel goes from it), so the next start opens it again.
void Run::noteClosed(win::HWND h) {
    forms::Form* f = forms::Form::fromHwnd(h);
    if (auto* t = dynamic_cast<TerminalPanelWindow*>(f); t && t->IsLoaded()) {
        file_.set("Window/Terminal", "Status", std::to_string(forms::vbFormCode));
        notePlace("Window/Terminal", *t, t->BerthOn(), true, true);
    }
}

bool Run::runProgram(bool exitAfterStart) {
    bool up = false;
    try {
        up = m_Main::Main();
    } catch (const std::exception& e) {
        fail(std::string("the start threw: ") + e.what());
    }
    if (!up) {
        fail("the program did not start");
        return false;
    }
    const auto gone = [] { return !m_Main::MainForm || !m_Main::MainForm->IsLoaded(); };
    try {
        if (exitAfterStart) {
            // The model stays the file the first exit wrote: nothing the second start shows changes
            // it, but for an icon window stored at -1 (no place yet), which the start put at its
            // default place for the exit to save.
            const auto& main = m_Main::MainForm;
            if ((file_.value("Window", "Left") == "-1" || file_.value("Window", "Top") == "-1") &&
                file_.value("Window", "Visible") == "1" && win::IsWindowVisible(main->hWnd()))
                notePlace("Window", *main, false, false, false);
            exitFired_ = exitRan_ = true;
            exitAsked_ = std::chrono::steady_clock::now();
            afterExit_ = true;
            m_Main::MainForm->m_frmSysTray_MenuClick("Exit");
        }
        const uint64_t last = plan_.steps.empty() ? 0 : plan_.steps.back().atMs;
        if (!m_->runUntil([&] { return exitFired_ || gone(); }, last + testing_support::kOutsideWaitMs))
            fail("the exit's moment never came");
        if (!exitFired_) fail("the program ended before the exit");
        if (!m_->runUntil(gone, testing_support::kOutsideWaitMs)) fail("the exit did not end the program");
        else if (exitRan_) {
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - exitAsked_);
            if (static_cast<uint64_t>(took.count()) > kExitBoundMs)
                fail("the exit took " + std::to_string(took.count()) + " ms, more than " + std::to_string(kExitBoundMs));
        }
        // Nothing of the program comes up after its exit.
        m_->runFor(500);
    } catch (const std::exception& e) {
        fail(std::string("a step threw: ") + e.what());
    }
    for (win::HWND h : testing_support::programWindows(true)) fail("a window is up after the exit: " + windowName(h));
    {
        std::lock_guard<std::mutex> lock(shownMutex_);
        for (const std::string& w : shownAfterExit_) fail("a window came up after the exit was asked: " + w);
        shownAfterExit_.clear();
    }
    if (m_Main::RunFaulted()) fail("the run faulted");
    if (m_Main::ExitCode() != 0) fail("the exit code is " + std::to_string(m_Main::ExitCode()));
    return true;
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

Outcome Run::play() {
    console_ = std::make_unique<ConsoleLines>();
    const size_t descriptors = openDescriptors();
    {
        machine_ = std::make_unique<testing_support::TestMachine>();
        m_ = &machine_->get();
        sites_ = std::make_unique<fixtures::FixtureSites>();
        setUp();
        const int pump = m_->addPump({[this] { injectorStep(); },
                                      [this]() -> std::optional<uint64_t> {
                                          if (!started_ || next_ >= plan_.steps.size()) return std::nullopt;
                                          return start_ + plan_.steps[next_].atMs;
                                      }});
        const auto install = [this] {
            m_Main::setProgram(testing_support::kProgramFolder, "Pennant");
            m_Main::InstallWindows();
            m_Main::Tell = [this](const std::string& line) {
                if (line.rfind("error", 0) == 0 || line.rfind("source failed", 0) == 0) errors_.push_back(line);
                // The pages held after browsers ended one after another: a kill explains it.
                if (line.rfind("balloon: ", 0) == 0 && line.find("意外退出") != std::string::npos && kills_ == 0)
                    errors_.push_back(line);
                say("program: " + line);
            };
            win::clearMessageBoxes();
            win::watchMessageBoxes([this](const win::MessageBoxRecord& box) {
                say("message box: " + box.text);
                const win::UINT icon = box.type & 0xF0;
                if (icon == win::MB_ICONSTOP || icon == win::MB_ICONEXCLAMATION) errors_.push_back("a box: " + box.text);
            });
        };
        const auto uninstall = [this] {
            m_Main::Tell = nullptr;
            win::watchMessageBoxes(nullptr);
            m_Main::EndProgram();
            m_->runFor(50);
        };
        self_ = sys::Machine::currentProcessId();
        win::watchTopLevelWindows([this](win::HWND h, bool shown) {
            win::DWORD pid = 0;
            win::GetWindowThreadProcessId(h, &pid);
            if (pid != self_) return;
            if (!afterExit_) {
                if (!shown) noteClosed(h);
                return;
            }
            if (!shown) return;
            const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - exitAsked_);
            const bool ended = !m_Main::MainForm || !m_Main::MainForm->IsLoaded();
            std::lock_guard<std::mutex> lock(shownMutex_);
            shownAfterExit_.push_back(windowName(h) + ", " + std::to_string(after.count()) + " ms after" +
                                      (ended ? ", the main window gone" : ""));
        });
        install();
        // The whole run follows real time: the browser's work and the moments of the steps.
        m_->beginOutsideWork();
        start_ = m_->clock().tickMs();
        started_ = true;
        const bool ran = runProgram(false);
        started_ = false;
        checkTold();
        m_->endOutsideWork();
        uninstall();
        checkFile();
        // The next start on the same machine reads back what this exit wrote, and its own exit,
        // right after its start-up, writes it again as it found it (the calendar it may fetch afresh).
        if (ran && out_.passed) {
            const std::optional<std::string> saved = m_->readFile(testing_support::kProgramSettings);
            say("the program started again");
            file_.load(saved.value_or(""));
            calendarIsCache();
            // A panel stored past the left or top edge comes back at that edge (0); one stored at -1
            // has no place and comes at the screen's corner. Either is what the next exit saves.
            pugi::xml_document doc;
            if (doc.load_string(saved.value_or("").c_str()))
                for (pugi::xml_node item : doc.child("App").child("Window").child("Float").children("Item"))
                    for (const char* attr : {"Left", "Top"})
                        if (const int v = item.attribute(attr).as_int(0); v < 0)
                            file_.allow(panelPath(item.attribute("Symbol").value()), attr, {std::to_string(v), "0"});
            afterExit_ = false;
            exitFired_ = exitRan_ = false;
            install();
            m_->beginOutsideWork();
            runProgram(true);
            checkTold();
            m_->endOutsideWork();
            uninstall();
            const std::optional<std::string> again = m_->readFile(testing_support::kProgramSettings);
            if (!again) fail("the settings file cannot be read after the second exit");
            else
                for (const std::string& why : file_.check(*again)) fail("after the next start: " + why);
        }
        win::watchTopLevelWindows(nullptr);
        if (startFile_ >= 0) ::close(startFile_);
        m_->removePump(pump);
        sites_.reset();
        machine_.reset();
        m_ = nullptr;
    }
    console_.reset();
    if (const size_t after = openDescriptors(); after > descriptors)
        fail(std::to_string(after - descriptors) + " descriptors more than before the run");
    return out_;
}

} // namespace

Plan plan(uint64_t seed) {
    Plan p;
    p.seed = seed;
    std::mt19937_64 rng(seed);
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); };
    std::vector<std::string> symbols = allSymbols();
    std::shuffle(symbols.begin(), symbols.end(), rng);
    p.symbols.assign(symbols.begin(), symbols.begin() + kPanels);
    p.boardAtStart = pick(3) == 0;

    const int count = 3 + pick(22);
    const uint64_t span = 300 + static_cast<uint64_t>(pick(9700));
    struct Weighted {
        Kind kind;
        int weight;
    };
    static const Weighted kinds[] = {
        {Kind::Tray, 20},       {Kind::PanelMenu, 26},   {Kind::PanelMove, 10},   {Kind::QuickOrder, 5},
        {Kind::ConfirmOrder, 3}, {Kind::VoiceSet, 3},     {Kind::NewsItem, 3},     {Kind::KillRenderer, 6},
        {Kind::Window, 6},
        {Kind::KillBrowser, 8}, {Kind::CrashLoop, 3},
    };
    int total = 0;
    for (const Weighted& w : kinds) total += w.weight;
    for (int i = 0; i < count; ++i) {
        Step s;
        s.atMs = static_cast<uint64_t>(pick(static_cast<int>(span)));
        int roll = pick(total);
        for (const Weighted& w : kinds) {
            if (roll < w.weight) {
                s.kind = w.kind;
                break;
            }
            roll -= w.weight;
        }
        switch (s.kind) {
        case Kind::Tray: s.a = pick(static_cast<int>(kSymbols) + kTrayOthers); break;
        case Kind::CrashLoop: s.a = pick(3); s.b = pick(3); break;  // a == 0: until the pages are held
        default: s.a = pick(1000); s.b = pick(81 * 81); break;
        }
        p.steps.push_back(s);
    }
    std::sort(p.steps.begin(), p.steps.end(), [](const Step& x, const Step& y) { return x.atMs < y.atMs; });
    // The exit: at a moment of its own, or just after another step, often while that step waits.
    Step exit;
    exit.kind = Kind::Exit;
    if (pick(2) == 0 && !p.steps.empty())
        exit.atMs = p.steps[static_cast<size_t>(pick(static_cast<int>(p.steps.size())))].atMs + static_cast<uint64_t>(pick(400));
    else exit.atMs = static_cast<uint64_t>(pick(static_cast<int>(span) + 2000));
    // Steps after the exit's moment are not played: the exit is the last.
    std::erase_if(p.steps, [&](const Step& s) { return s.atMs > exit.atMs; });
    p.steps.push_back(exit);
    return p;
}

Plan only(const Plan& p, const std::vector<size_t>& keep) {
    Plan out = p;
    out.steps.clear();
    for (size_t i = 0; i + 1 < p.steps.size(); ++i)
        if (std::find(keep.begin(), keep.end(), i) != keep.end()) out.steps.push_back(p.steps[i]);
    out.steps.push_back(p.steps.back());
    return out;
}

std::string describe(const Plan& p, const Step& s) {
    (void)p;
    std::string text = kindName(s.kind);
    if (s.kind == Kind::Tray) {
        const auto symbols = allSymbols();
        text += " ";
        text += s.a < static_cast<int>(symbols.size()) ? "Symbol_" + symbols[static_cast<size_t>(s.a)]
                                                       : kTrayCommands[s.a - static_cast<int>(symbols.size())];
    } else if (s.kind == Kind::CrashLoop) {
        text += s.a == 0 ? " until the pages are held" : " of " + std::to_string(2 + s.b % 3);
    }
    return text;
}

Outcome play(const Plan& p, void (*log)(const std::string&)) { return Run(p, log).play(); }

} // namespace faultrun
