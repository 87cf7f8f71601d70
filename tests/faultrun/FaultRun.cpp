#include "FaultRun.h"
#include "FileModel.h"

#include "FixtureSites.h"

#include "app/ProgramWindows.h"
#include "app/StopSignals.h"
#include "core/NeighbourWindows.h"
#include "core/Program.h"
#include "core/QuoteWindows.h"
#include "core/cls_MT4.h"
#include "core/cls_Quote.h"
#include "core/frmMain.h"
#include "core/frmSysTray.h"
#include "platform/browser/BrowserHost.h"
#include "platform/desktop/Input.h"
#include "platform/desktop/Menu.h"
#include "platform/desktop/Message.h"
#include "platform/desktop/MessageBox.h"
#include "platform/desktop/Modal.h"
#include "platform/desktop/Screen.h"
#include "platform/desktop/Tray.h"
#include "platform/desktop/Window.h"
#include "platform/forms/Form.h"
#include "platform/system/Machine.h"
#include "platform/system/Process.h"
#include "quotes/frmFloat.h"
#include "quotes/frmOrderConfirm.h"
#include "quotes/frmOrderSet.h"
#include "quotes/frmQuote.h"
#include "quotes/frmTerminal.h"
#include "settings/frmSettings.h"
#include "settings/frmVoiceQuote.h"
#include "notices/frmFXNotify.h"
#include "settings/frmInsScript.h"
#include "support/ProgramMachine.h"
#include "support/Renderers.h"
#include "support/TestMachine.h"
#include "terminal-sim/QuoteBook.h"
#include "terminal-sim/Terminal.h"
#include "toolkit/cls_Config.h"
#include "toolkit/frmToolTip.h"
#include "toolkit/m_Main.h"
#include "toolkit/mWindow.h"

#include <pugixml.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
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
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace faultrun {

namespace {

constexpr size_t kPanels = 10;

// The berth of a docking window, for where it saves itself.
template <class Window>
const ScreenBerth* berthOf(forms::Form* w) {
    auto* window = dynamic_cast<Window*>(w);
    return window ? window->Berth() : nullptr;
}
constexpr size_t kSymbols = 16;  // the terminal's list: some symbols have no panel at the start

const char* const kTrayCommands[] = {"FXQuote", "FXNews", "Settings", "About", "InsScript",
                                     "Terminal", "HideFloat", "HideMT4"};
constexpr int kTrayOthers = sizeof(kTrayCommands) / sizeof(kTrayCommands[0]);
// The tray menu's items of those commands, as the user reads them.
const char* const kTrayCaptions[] = {"实时报价(Q)...", "即时市况速递(G)...", "配置选项(S)...", "关于(A)...", "安装MT4脚本(C)...",
                                     "弹出MT4终端(R)", "隐藏所有漂浮窗口(W)", "隐藏MT4界面(F)"};
static_assert(sizeof(kTrayCaptions) == sizeof(kTrayCommands));
// The panel menu's entries a run picks from: the three modes, voice, the icon's four actions,
// the border, the order bar; closing the panel comes rarely.
const int kMenuIds[] = {1, 2, 3, 23, 80, 81, 82, 83, 33, 33, 90, 90, 99};
constexpr int kMenuCount = sizeof(kMenuIds) / sizeof(kMenuIds[0]);

// A terminal of another account beside the user's own, for the switch between the two.
const char* const kSecondTerminalFolder = "C:\\Program Files\\MetaTrader 4 Live";
// The exit's hot key, which a plan gives the file it starts with (the shipped file has none).
const char* const kExitHotKey = "Mod(3)Key(88)HotKey(Ctrl+Alt+X)";
// A hot-key file of the user's own: sections of their own, and scripts of their own beside
// those the installer adds.
const char* const kUserHotkeys =
    "<charts>\r\nCtrl+F6=NextChart\r\n</charts>\r\n<scripts>\r\nMyTrail=Alt+5\r\nCloseAll=Ctrl+1\r\n</scripts>\r\n"
    "<periods>\r\nF11=H1\r\n</periods>\r\n";
// How long the user waits for the installer's page or its balloon before leaving it.
constexpr uint64_t kInstallPatienceMs = 30000;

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
    case Kind::IconMove: return "icon window dragged";
    case Kind::PanelSwitch: return "panel switched";
    case Kind::PanelCopy: return "panel copied";
    case Kind::BoardWindow: return "board window";
    case Kind::NoticeWindow: return "notice window";
    case Kind::PanelVolume: return "panel volume";
    case Kind::VoiceValues: return "voice-quote values";
    case Kind::SettingsWindow: return "settings window";
    case Kind::OrderDefaults: return "quick-order settings";
    case Kind::Exit: return "exit";
    case Kind::TerminalKill: return "terminal killed";
    case Kind::TerminalClose: return "terminal closed by the user";
    case Kind::TerminalStart: return "terminal started by the user";
    case Kind::TerminalSwitch: return "terminal switched in the tray's menu";
    case Kind::InstallScripts: return "scripts installed";
    case Kind::SecondCopy: return "second copy of the program started";
    }
    return "?";
}

// A symbol's voice record: what the voice-quote dialog's close stores, in its order.
const char* const kVoiceAttrs[] = {"PIP", "PIPValue", "PIPFormat", "Interval", "IntervalValue", "IntervalFormat"};

// A panel's record in the settings file.
std::string panelPath(const std::string& symbol) { return "Window/Float/Item[" + symbol + "]"; }

// A menu item's caption as the user reads it: without its access mark and what stands after a tab.
std::string plainCaption(const std::string& text) {
    std::string out;
    for (char c : text.substr(0, text.find('\t')))
        if (c != '&') out += c;
    return out;
}
const win::MenuItemView* findItem(const std::vector<win::MenuItemView>& items,
                                  const std::function<bool(const win::MenuItemView&)>& is) {
    for (const auto& i : items) {
        if (is(i)) return &i;
        if (const auto* sub = findItem(i.submenu, is)) return sub;
    }
    return nullptr;
}
const win::MenuItemView* itemCaptioned(const std::vector<win::MenuItemView>& items, const std::string& caption) {
    return findItem(items, [&](const win::MenuItemView& i) { return plainCaption(i.text) == caption; });
}
const win::MenuItemView* itemOfId(const std::vector<win::MenuItemView>& items, win::UINT id) {
    return findItem(items, [&](const win::MenuItemView& i) { return i.submenu.empty() && i.id == id && !(i.flags & win::MF_SEPARATOR); });
}
bool greyed(const win::MenuItemView& i) { return (i.flags & (win::MF_GRAYED | win::MF_DISABLED)) != 0; }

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
    // A step on a panel's order bar or its symbol, played while the panels are not up yet or
    // wait for their terminal (an overlay covers them): the user clicks once they are ready,
    // waiting a few seconds at most. True when the step waits.
    bool waitsForTerminal(const Step& s);
    std::vector<Step> waiting_;
    void fire(const Step& s);
    void act(const Step& s);
    void crashLoopStep();
    std::vector<std::shared_ptr<FloatPanel>> placedPanels() const;
    std::shared_ptr<FloatPanel> placedPanel(int pick);
    // A control of a panel's order bar, where the user finds it: on the first panel from the
    // pick on whose page shows it, and the point to click.
    std::optional<std::pair<frmFloat*, win::POINT>> panelShowing(int pick, const std::string& id);
    void calendarIsCache();
    void noteExit();
    void noteClosed(win::HWND h);
    void notePlace(const std::string& path, forms::Form& w, const ScreenBerth* berth, bool width, bool height);
    // Starts the program, plays until it has ended; the exit is asked by the steps, or at once
    // after the start-up when exitAfterStart.
    bool runProgram(bool exitAfterStart);
    void checkFile();
    void played(Kind k) { ++played_[k]; }

    // The user's hand. A menu or a drag that the user's press begins comes when the program takes
    // the press, from a page's event maybe much later or never: the step leaves a wish, and the
    // menu or the move loop is answered as it comes, with the model following what it did.
    win::UINT answerMenu(const win::TrackedMenu& menu);
    std::vector<win::POINT> answerDrag(win::HWND hwnd, win::LRESULT hit);
    void popMenuCalled(const std::function<void(const std::string&, const std::string&)>& popMenu, const std::string& key,
                       const std::string& action);
    // Where the user presses on an element of a window's page: its middle on the screen, when the
    // page is there to see and nothing covers that point, neither a window nor the page's own
    // overlay (a panel waiting for its terminal).
    std::optional<win::POINT> onPage(PageWindow& window, const std::string& id);
    // A right click on a panel's page, with the entry the user means to pick when the menu comes.
    void panelMenuStep(const Step& s, Kind kind, int id);
    // A drag of a window by its caption or its lower right corner, as drags_ wishes: false when
    // nothing of it shows there, or no drag began.
    bool dragFrame(win::HWND hwnd, bool corner);
    // True when the user's pick was taken from the menu.
    bool trayStep(const Step& s);
    void iconMoveStep(const Step& s);
    void boardStep(const Step& s);
    void noticeStep(const Step& s);
    // What the user does with a window that keeps its own place (the board, the notice window):
    // opens it from the tray's menu, closes it by its close box, or drags it by its caption or
    // its corner, by an offset or against an edge. The drag to make, or nothing when the step
    // ended here; the drag then made with the model's rule for where it ends.
    struct WindowDrag {
        win::HWND h = 0;
        win::RECT r{};
        int dx = 0, dy = 0;
        bool corner = false;
    };
    std::optional<WindowDrag> ownPlaceStep(const Step& s, Kind kind, const char* path, forms::Form* w, bool open,
                                           const char* trayKey);
    void dragOwnPlace(const Step& s, Kind kind, const WindowDrag& d, std::function<void()> model);
    void noticePageStep(const Step& s);
    void volumeStep(const Step& s);
    void voiceValuesStep(const Step& s);
    // Page script of a window whose page is there; nothing when it is not.
    std::optional<web::json> onPageScript(PageWindow& window, const std::string& code);
    // The voice-quote dialog the run changed: as it opened, and what the model held before.
    struct VoiceSeen {
        const void* dialog = nullptr;
        std::string symbol;
        web::json opened;
        std::map<std::string, std::set<std::string>> fileHad;
        std::set<std::string> voiceHad;
        bool stored = false;  // the model holds the dialog's values as stored
    };
    std::optional<VoiceSeen> voiceSeen_;
    void voicePageLost();
    // A kill takes the pages of the dialogs open now: what they hand back may be what their
    // opener gave rather than what the user clicked.
    void pagesLost();
    // The settings window: its boxes changed since it opened, and an OK clicked, stored once it
    // has closed the window.
    void settingsStep(const Step& s);
    void settleSettings(bool exiting);
    std::weak_ptr<PageDialog> settingsWin_;
    std::map<std::pair<std::string, std::string>, std::string> settingsChanges_;  // the boxes clicked
    struct SettingsOk {
        std::weak_ptr<PageDialog> window;
        std::map<std::pair<std::string, std::string>, std::string> values;
    };
    std::optional<SettingsOk> settingsOk_;
    // The quick-order settings balloon: as the run first saw it open.
    void orderSetStep(const Step& s);
    struct OrderSetState {
        bool confirm = false;
        int32_t sl = 0, tp = 0;
    };
    struct OrderSetSeen {
        OrderSetState opened;
        std::map<std::string, std::set<std::string>> fileHad;  // the model's record before
        bool stored = false;                                    // the model holds a change as stored
    };
    std::optional<OrderSetSeen> orderSetSeen_;  // of the balloon as it is open now
    // A window that docks: the place it saves after the user moved or sized it to this rectangle.
    struct Placed {
        int left = 0, top = 0;
        bool docked = false;
    };
    Placed berthRule(win::RECT r, bool sizing, bool berths) const;

    struct PanelWish {
        Kind kind = Kind::PanelMenu;
        std::string symbol;
        int id = 0;  // the entry; for a switch or a copy, which of the free symbols
    };
    struct PanelChoice {
        Kind kind = Kind::PanelMenu;
        std::string symbol, other;  // the panel, and the symbol it switches to or copies to
        int id = 0;
    };
    std::map<std::string, PanelWish> panelWishes_;  // by the panel's symbol
    std::map<std::string, PanelChoice> panelChosen_;  // by the panel's symbol, while its menu's call runs
    void applyPanelChoice(const PanelChoice& c, bool during);
    std::string popKey_;         // the panel whose menu the program is showing
    std::string trayWish_;       // the tray menu's item the user clicks
    bool* trayChosen_ = nullptr;  // the flag of the click whose menu is awaited: a step inside
                                  // the command it runs clicks the tray with a flag of its own
    struct DragWish {
        win::HWND hwnd = 0;
        bool corner = false;
        int dx = 0, dy = 0;
        std::function<void()> started;  // the model follows, as the loop begins
        // Where the user pressed, when the loop comes later than the press (a page's event): the
        // user still holds the button there, whatever other steps did with the mouse meanwhile.
        std::optional<win::POINT> press;
    };
    std::map<win::HWND, DragWish> drags_;
    bool dragStarted_ = false;
    std::map<Kind, int> played_;
    std::optional<Step> mustHeld_;  // the change the exit waits for, not played yet
    bool mustPlayed_ = true;
    std::optional<Step> exitHeld_;  // the exit, waiting for that change
    bool mainReturned_ = false;     // the start-up is over
    void releaseExit() {
        mustPlayed_ = true;
        mustHeld_.reset();
        if (exitHeld_) {
            const Step exit = *std::exchange(exitHeld_, std::nullopt);
            m_->post([this, exit] { fire(exit); });
        }
    }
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

    // ---- The terminals, the script installer, a second copy, the exit's ways ----
    void termSetUp(termsim::TerminalOptions& terminal);
    void termSettings(std::string& xml);
    // Each pump round: the terminals that run, the installer's next stage, an exit at its moment.
    void termStep();
    std::optional<uint64_t> termDue() const;
    // The outside events among these steps (a kill, a start, a signal): true when taken here.
    bool termFire(const Step& s);
    void termAct(const Step& s);
    void exitBy(const Step& s);
    bool exitReady(const Step& s) const;
    void exitFollows(int ms);
    // The user's right click on the tray icon and the entry chosen in its menu.
    bool trayChoice(const std::string& caption);
    void installStage();
    void startSecondCopy();
    // After the exit: the terminals that must run, the hot-key files, the second copies' ends.
    void termEnd();
    std::vector<termsim::Terminal*> runningTerminals() const;

    struct SecondCopyRun {
        pid_t pid = 0;
        std::string log;
        std::thread waiter;
        bool ended = false;
        int status = 0;
    };
    std::map<std::string, bool> wanted_;              // by upper-case program path: the user's runs
    std::set<uint32_t> endedByRun_;                   // the terminals' processes the run ended
    std::map<std::string, std::string> hotkeyFiles_;  // the hot-key files as the run began
    std::optional<Step> pendingExit_;                 // waits until the user can give it
    std::optional<uint64_t> exitDue_;                 // the exit follows a step then
    std::optional<int> exitOnPanels_;                 // the exit follows the panels' set-up by this
    std::optional<int> exitOnPause_;                  // the exit follows a command's pause by this
    win::HWND readTerminal_ = 0;
    struct Install {
        int stage = 0;  // 0 none, 1 the installer opening, 2 ticked and OK clicked, the balloon awaited
        uint64_t since = 0;
        int ticks = 0;
        int exitAfterMs = -1;
        bool posted = false;
    } install_;
    std::vector<std::unique_ptr<SecondCopyRun>> copies_;
};

void Run::setUp() {
    sys::Machine& m = *m_;
    win::setUnansweredModal(win::UnansweredModal::TakeDefault);
    testing_support::installWholeProgram(m);
    termsim::TerminalOptions terminal;
    terminal.symbols = termsim::QuoteBook::defaultSymbols(kSymbols);
    termSetUp(terminal);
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
    {
        // The icon window where the user left it, and the board berthing or kept on the screen.
        std::mt19937_64 rng(plan_.seed ^ 0x1c0a7e5ULL);
        // Below the panels and the board, left of the notice window, so that it shows.
        setAttr("Window", "Left", std::to_string(20 + rng() % 800));
        setAttr("Window", "Top", std::to_string(600 + rng() % 120));
        setAttr("FXQuote", "AutoHide", rng() % 2 ? "1" : "0");
    }
    mustPlayed_ = std::none_of(plan_.steps.begin(), plan_.steps.end(), [](const Step& s) { return s.must; });
    setAttr("FXQuote", "Status", plan_.boardAtStart ? "1" : "0");
    termSettings(xml);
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

std::vector<std::shared_ptr<FloatPanel>> Run::placedPanels() const {
    std::vector<std::shared_ptr<FloatPanel>> placed;
    for (const auto& p : m_Main::FloatForms)
        if (p && p->IsLoaded()) placed.push_back(p);
    return placed;
}

std::shared_ptr<FloatPanel> Run::placedPanel(int pick) {
    const auto placed = placedPanels();
    if (placed.empty()) return nullptr;
    return placed[static_cast<size_t>(pick) % placed.size()];
}

std::optional<std::pair<frmFloat*, win::POINT>> Run::panelShowing(int pick, const std::string& id) {
    const auto placed = placedPanels();
    for (size_t i = 0; i < placed.size(); ++i) {
        auto* f = dynamic_cast<frmFloat*>(placed[(static_cast<size_t>(pick) + i) % placed.size()].get());
        if (!f || !win::IsWindowVisible(f->hWnd())) continue;
        if (const auto at = onPage(*f, id)) return std::pair{f, *at};
    }
    return std::nullopt;
}

std::optional<win::POINT> Run::onPage(PageWindow& window, const std::string& id) {
    web::WebBrowser* b = window.browserControl();
    if (!b || window.Busy() || !b->alive() || b->held()) return std::nullopt;
    const win::HWND server = b->serverHwnd();
    if (!server || !win::IsWindowVisible(server)) return std::nullopt;
    try {
        const web::json at = b->Document().execScript(
            "(function(){var e=document.getElementById(" + web::json(id).dump() +
            ");if(!e)return '';var b=e.getBoundingClientRect();if(!b.width||!b.height)return '';"
            "var x=Math.round(b.left+b.width/2),y=Math.round(b.top+b.height/2),t=document.elementFromPoint(x,y);"
            "if(!t||(t!==e&&!e.contains(t)))return '';"
            "return JSON.stringify([x,y]);})()");
        if (!at.is_string() || at.get<std::string>().empty()) return std::nullopt;
        const web::json xy = web::json::parse(at.get<std::string>());
        win::POINT p{xy[0].get<int>(), xy[1].get<int>()};
        win::ClientToScreen(server, &p);
        if (win::WindowFromPoint(p) != server) return std::nullopt;
        return p;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

win::UINT Run::answerMenu(const win::TrackedMenu& menu) {
    if (!trayWish_.empty()) {
        const std::string wish = std::exchange(trayWish_, "");
        const win::MenuItemView* item = itemCaptioned(menu.items, wish);
        if (!item || greyed(*item)) {
            say(std::string("the tray menu ") + (item ? "greys " : "has no ") + wish);
            return 0;
        }
        if (trayChosen_) *trayChosen_ = true;
        return item->id;
    }
    // The panel's whole menu, from its page's right click.
    if (const auto w = panelWishes_.find(popKey_); w != panelWishes_.end() && itemOfId(menu.items, 99)) {
        const PanelWish wish = w->second;
        panelWishes_.erase(w);
        if (wish.kind == Kind::PanelSwitch || wish.kind == Kind::PanelCopy) {
            const win::MenuItemView* sub = itemCaptioned(menu.items, wish.kind == Kind::PanelSwitch ? "转换货币对(C)" : "复制漂浮窗(D)");
            if (!sub || sub->submenu.empty()) {
                say("the menu of " + wish.symbol + " has no free symbol");
                return 0;
            }
            const win::MenuItemView& entry = sub->submenu[static_cast<size_t>(wish.id) % sub->submenu.size()];
            const PanelChoice c{wish.kind, wish.symbol, plainCaption(entry.text), static_cast<int>(entry.id)};
            panelChosen_[wish.symbol] = c;
            say("the menu of " + wish.symbol + " came: " + plainCaption(entry.text) + " picked");
            // Its panel opens through a wait the exit may run in: the model allows it now.
            applyPanelChoice(c, true);
            return entry.id;
        }
        const win::MenuItemView* item = itemOfId(menu.items, static_cast<win::UINT>(wish.id));
        if (!item || greyed(*item)) {
            say("the menu of " + wish.symbol + (item ? " greys #" : " has no #") + std::to_string(wish.id));
            return 0;
        }
        panelChosen_[wish.symbol] = PanelChoice{wish.kind, wish.symbol, "", wish.id};
        say("the menu of " + wish.symbol + " came: #" + std::to_string(wish.id) + " picked");
        return item->id;
    }
    // The head icons' own menu, when the last element pressed was one of them: it sets only the
    // centre icons' action.
    const auto w = std::find_if(panelWishes_.begin(), panelWishes_.end(), [&](const auto& wish) {
        auto* panel = m_Main::FloatForms.Find(wish.first);
        return panel && *panel && (*panel)->hWnd() == menu.owner;
    });
    if (w == panelWishes_.end()) return 0;
    const PanelWish wish = w->second;
    panelWishes_.erase(w);
    if (wish.kind != Kind::PanelMenu || wish.id < 80 || wish.id > 83) {
        say("the head icons' menu of " + wish.symbol + " came: dismissed");
        return 0;
    }
    say("the head icons' menu of " + wish.symbol + ": #" + std::to_string(wish.id - 79));
    file_.set(panelPath(wish.symbol), "IconEvent", std::to_string(wish.id - 80));
    played(Kind::PanelMenu);
    return static_cast<win::UINT>(wish.id - 79);
}

void Run::popMenuCalled(const std::function<void(const std::string&, const std::string&)>& popMenu,
                        const std::string& key, const std::string& action) {
    const bool wasExit = exitRan_;
    const std::string outer = std::exchange(popKey_, key);
    try {
        if (popMenu) popMenu(key, action);
    } catch (...) {
        popKey_ = outer;
        throw;
    }
    popKey_ = outer;
    const auto chosen = panelChosen_.find(key);
    if (chosen == panelChosen_.end()) return;
    const PanelChoice c = chosen->second;
    panelChosen_.erase(chosen);
    const bool during = exitRan_ && !wasExit;
    say("the menu of " + c.symbol + " did #" + std::to_string(c.id) + (c.other.empty() ? "" : " " + c.other) +
        (during ? " (the exit ran inside)" : ""));
    played(c.kind);
    applyPanelChoice(c, during);
}

void Run::applyPanelChoice(const PanelChoice& c, bool during) {
    const std::string path = panelPath(c.symbol);
    const auto set = [&](const char* attr, const std::string& value) { file_.set(path, attr, value, during); };
    const auto flip = [&](const char* attr) { set(attr, file_.value(path, attr) == "1" ? "0" : "1"); };
    if (c.kind == Kind::PanelSwitch || c.kind == Kind::PanelCopy) {
        // The new panel takes the old one's settings; a switched one its place too, a copy the
        // default place. A symbol the file had a record of may keep parts of that: not followed.
        const std::string to = panelPath(c.other);
        if (fromFile_.count(c.other) || closed_.count(c.other)) {
            file_.anyElement(to);
            fromFile_.erase(c.other);
        } else {
            for (const char* attr : {"Left", "Top", "Style", "Border", "QuickOrder", "Voice", "IconEvent"}) {
                const bool place = std::string(attr) == "Left" || std::string(attr) == "Top";
                std::set<std::string> values = file_.allowed(path, attr);
                if (values.empty() || (place && c.kind == Kind::PanelCopy)) file_.any(to, attr);
                else file_.allow(to, attr, values);
            }
            file_.presence(to, Presence::Present, during);
        }
        if (c.kind == Kind::PanelSwitch) {
            file_.presence(path, Presence::Absent, during);
            closed_.insert(c.symbol);
        }
        return;
    }
    switch (c.id) {
    case 1: set("Style", "1"); break;
    case 2: set("Style", "-1"); break;
    case 3: set("Style", "0"); break;
    case 23: flip("Voice"); break;
    case 80:
    case 81:
    case 82:
    case 83: set("IconEvent", std::to_string(c.id - 80)); break;
    case 33: flip("Border"); break;
    case 90: flip("QuickOrder"); break;
    case 99:
        file_.presence(path, Presence::Absent, during);
        closed_.insert(c.symbol);
        break;
    default: break;
    }
}

void Run::panelMenuStep(const Step& s, Kind kind, int id) {
    const std::string what = describe(plan_, s);
    auto* f = dynamic_cast<frmFloat*>(placedPanel(s.a).get());
    if (!f) return say(what + ": no panel placed");
    const std::string symbol = f->ID();
    // Anywhere on its page: the menu is the whole page's, the overlay of a panel waiting for its
    // terminal included.
    const std::optional<win::POINT> at = win::IsWindowVisible(f->hWnd()) ? onPage(*f, "mBody") : std::nullopt;
    if (!at) return say(what + " " + symbol + ": no page there to click");
    if (panelWishes_.count(symbol)) say("the menu of the last right click on " + symbol + " never came");
    panelWishes_[symbol] = PanelWish{kind, symbol, id};
    say(what + " " + symbol + " #" + std::to_string(id) + ": right click on its page");
    win::mouseClick(at->x, at->y, win::MouseButton::Right);
}

std::vector<win::POINT> Run::answerDrag(win::HWND hwnd, win::LRESULT hit) {
    const auto wish = drags_.find(hwnd);
    if (wish == drags_.end()) return {};
    const DragWish d = wish->second;
    drags_.erase(wish);
    if ((hit == win::HTBOTTOMRIGHT) != d.corner) {
        say("the press began another drag than the user's: let go");
        return {};
    }
    dragStarted_ = true;
    if (d.started) d.started();
    if (d.press) win::SetCursorPos(d.press->x, d.press->y);
    win::POINT c{};
    win::GetCursorPos(&c);
    return {{c.x + d.dx / 2, c.y + d.dy / 2}, {c.x + d.dx, c.y + d.dy}};
}

bool Run::dragFrame(win::HWND hwnd, bool corner) {
    win::RECT r{};
    if (!win::IsWindowVisible(hwnd) || !win::GetWindowRect(hwnd, &r)) {
        drags_.erase(hwnd);
        return false;
    }
    // Where the user takes it: the caption, or the lower right corner, as far as it shows.
    const win::LRESULT want = corner ? win::HTBOTTOMRIGHT : win::HTCAPTION;
    std::optional<win::POINT> at;
    const auto hits = [&](int x, int y) {
        return win::WindowFromPoint({x, y}) == hwnd &&
               win::SendMessage(hwnd, win::WM_NCHITTEST, 0, win::MAKELPARAM(x, y)) == want;
    };
    if (corner) {
        for (int d = 1; d <= 4 && !at; ++d)
            if (hits(r.right - d, r.bottom - d)) at = win::POINT{r.right - d, r.bottom - d};
    } else {
        for (int y = r.top + 1; y < std::min(r.bottom, r.top + 40) && !at; y += 3)
            for (int x : {(r.left + r.right) / 2, r.left + 40, r.right - 80})
                if (!at && hits(x, y)) at = win::POINT{x, y};
    }
    if (!at) {
        drags_.erase(hwnd);
        return false;
    }
    dragStarted_ = false;
    win::mouseDown(at->x, at->y);
    win::mouseUp(at->x, at->y);
    drags_.erase(hwnd);
    return dragStarted_;
}

Run::Placed Run::berthRule(win::RECT r, bool sizing, bool berths) const {
    const int sw = win::GetSystemMetrics(win::SM_CXVIRTUALSCREEN), sh = win::GetSystemMetrics(win::SM_CYVIRTUALSCREEN);
    const int w = r.right - r.left, h = r.bottom - r.top;
    Placed p{r.left, r.top, false};
    if (!berths) {
        // The board with its berthing off stays on the screen instead.
        if (p.left < 1) p.left = 0;
        if (p.top < 1) p.top = 0;
        if (p.left + w >= sw) p.left = sw - w;
        if (p.top + h >= sh) p.top = sh - h;
        return p;
    }
    // Later hits win: a move tests left, top, right, bottom; a resize lets the left win.
    int side = -1;
    if (!sizing && r.left < 1) side = 3;
    if (r.top < 1) side = 0;
    if (r.left + w >= sw) side = 1;
    if (r.top + h >= sh) side = 2;
    if (sizing && r.left < 1) side = 3;
    switch (side) {
    case 0: p.top = 0; break;
    case 1: p.left = sw - w; break;
    case 2: p.top = sh - h; break;
    case 3: p.left = 0; break;
    default: break;
    }
    p.docked = side >= 0;
    return p;
}

bool Run::trayStep(const Step& s) {
    const std::string what = describe(plan_, s);
    std::shared_ptr<frmMain> main = m_Main::MainForm;
    const std::vector<std::string> symbols = allSymbols();
    std::string key, caption;
    if (s.a < static_cast<int>(symbols.size())) {
        caption = symbols[static_cast<size_t>(s.a)];
        key = "Symbol_" + caption;
    } else {
        key = kTrayCommands[s.a - static_cast<int>(symbols.size())];
        caption = kTrayCaptions[s.a - static_cast<int>(symbols.size())];
    }
    if (key.rfind("Symbol_", 0) == 0) {
        const std::string symbol = key.substr(7);
        // A panel the user closed, or one the file never had, opens with defaults the model
        // does not follow; one of the file's keeps the file's record whatever the start's stage.
        if (!m_Main::FloatForms.Exists(symbol) && (!fromFile_.count(symbol) || closed_.count(symbol))) {
            file_.anyElement(panelPath(symbol));
            fromFile_.erase(symbol);
        }
    }
    auto* notice = m_Main::FXNotifyForm();
    const bool noticeShown = notice && notice->IsLoaded() && notice->Visible();
    say(what + ": right click on the tray icon");
    const bool wasExit = exitRan_;
    if (!trayChoice(caption)) return false;
    played(Kind::Tray);
    const bool during = exitRan_ && !wasExit;
    say(what + ": " + caption + " clicked" + (during ? " (the exit ran inside)" : ""));
    // The board (or the terminal's panel window) opened stays open to the exit, which closes it as
    // the program; closed, it was the program that closed it. Either way it reads so.
    if (key == "FXQuote") file_.set("Window/FXQuote", "Status", "1", during);
    if (key == "Terminal") file_.set("Window/Terminal", "Status", "1", during);
    // The notice window brought out is open at the exit; hidden, it keeps what its last close wrote.
    if (key == "FXNews" && !noticeShown) file_.set("Window/FXNews", "Status", "1", during);
    return true;
}

void Run::iconMoveStep(const Step& s) {
    const std::string what = describe(plan_, s);
    std::shared_ptr<frmMain> main = m_Main::MainForm;
    const win::HWND h = main->hWnd();
    win::RECT r{};
    win::GetWindowRect(h, &r);
    // Wherever it shows: the middle, or a corner another window leaves free. The start-up places
    // it last; a command shows it before, where a drag is undone by that placing.
    const bool shown = mainReturned_ && win::IsWindowVisible(h) && r.right - r.left > 1;
    win::POINT at{};
    bool free = false;
    for (const win::POINT p : {win::POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}, win::POINT{r.left + 3, r.top + 3},
                               win::POINT{r.right - 4, r.top + 3}, win::POINT{r.left + 3, r.bottom - 4},
                               win::POINT{r.right - 4, r.bottom - 4}})
        if (!free && shown && win::WindowFromPoint(p) == h) at = p, free = true;
    if (!free) {
        say(what + (shown ? ": covered" : ": not shown"));
        if (s.must && !mustPlayed_) {
            if (mainReturned_) {
                say("the exit goes on without the change it waited for");
                releaseExit();
            } else {
                mustHeld_ = s;
            }
        }
        return;
    }
    const int sw = win::GetSystemMetrics(win::SM_CXSCREEN), sh = win::GetSystemMetrics(win::SM_CYSCREEN);
    const int left = 20 + s.a % std::max(1, sw - 80), top = 20 + s.b % std::max(1, sh - 80);
    say(what + ": from " + std::to_string(r.left) + "," + std::to_string(r.top) + " to " + std::to_string(left) + "," +
        std::to_string(top));
    drags_[h] = DragWish{h, false, left - r.left, top - r.top, [this, left, top] {
                         file_.set("Window", "Left", std::to_string(left));
                         file_.set("Window", "Top", std::to_string(top));
                     }, at};
    dragStarted_ = false;
    win::mouseDown(at.x, at.y);
    win::mouseUp(at.x, at.y);
    drags_.erase(h);
    if (!dragStarted_) return say(what + ": no drag began");
    win::GetWindowRect(h, &r);
    if (r.left != left || r.top != top)
        fail("the icon window dragged to " + std::to_string(left) + "," + std::to_string(top) + " stands at " +
             std::to_string(r.left) + "," + std::to_string(r.top));
    played(Kind::IconMove);
    if (s.must && !mustPlayed_) releaseExit();
}

std::optional<Run::WindowDrag> Run::ownPlaceStep(const Step& s, Kind kind, const char* path, forms::Form* w, bool open,
                                                  const char* trayKey) {
    const std::string what = describe(plan_, s);
    const int action = s.b % 5;
    if (action == 4) {
        if (open) return say(what + ": open already"), std::nullopt;
        const auto item = std::find_if(std::begin(kTrayCommands), std::end(kTrayCommands),
                                       [&](const char* c) { return std::string(c) == trayKey; });
        Step tray = s;
        tray.kind = Kind::Tray;
        tray.a = static_cast<int>(allSymbols().size() + static_cast<size_t>(item - std::begin(kTrayCommands)));
        if (trayStep(tray)) played(kind);
        return std::nullopt;
    }
    if (!open) return say(what + ": not open"), std::nullopt;
    WindowDrag d{w->hWnd(), {}, 0, 0, action == 2};
    win::GetWindowRect(d.h, &d.r);
    if (action == 3) {
        // The close saves its place and a status of 0 (the notice window's only hides it).
        say(what + ": its close box");
        const bool wasExit = exitRan_;
        win::SendMessage(d.h, win::WM_SYSCOMMAND, win::SC_CLOSE, 0);
        file_.set(path, "Status", "0", exitRan_ && !wasExit);
        played(kind);
        return std::nullopt;
    }
    const int sw = win::GetSystemMetrics(win::SM_CXVIRTUALSCREEN), sh = win::GetSystemMetrics(win::SM_CYVIRTUALSCREEN);
    d.dx = s.a % 41 * 5 - 100, d.dy = s.a / 41 % 25 * 10 - 120;
    if (action == 1) {
        // Against an edge, a few pixels past it.
        d.dx = d.dy = 0;
        switch (s.a % 4) {
        case 0: d.dy = -d.r.top - 4; break;
        case 1: d.dx = sw - d.r.right + 4; break;
        case 2: d.dy = sh - d.r.bottom + 4; break;
        default: d.dx = -d.r.left - 4; break;
        }
    }
    say(what + (d.corner ? ": sized by its corner by " : action == 1 ? ": docked by " : ": moved by ") + std::to_string(d.dx) +
        "," + std::to_string(d.dy));
    return d;
}

void Run::dragOwnPlace(const Step& s, Kind kind, const WindowDrag& d, std::function<void()> model) {
    drags_[d.h] = DragWish{d.h, d.corner, d.dx, d.dy, std::move(model), std::nullopt};
    if (!dragFrame(d.h, d.corner)) return say(describe(plan_, s) + ": nothing of its frame to take");
    played(kind);
}

void Run::boardStep(const Step& s) {
    const char* const path = "Window/FXQuote";
    auto* q = dynamic_cast<frmQuote*>(m_Main::QuoteBoardOpen ? m_Main::QuoteBoardForm() : nullptr);
    const auto d = ownPlaceStep(s, Kind::BoardWindow, path, q, q && q->IsLoaded(), "FXQuote");
    if (!d) return;
    const int sw = win::GetSystemMetrics(win::SM_CXVIRTUALSCREEN), sh = win::GetSystemMetrics(win::SM_CYVIRTUALSCREEN);
    const bool berths = q->AutoHide();
    const bool vertical = !q->Horizontal();
    const win::RECT r = d->r;
    const int dx = d->dx, dy = d->dy;
    const bool corner = d->corner;
    win::RECT client{};
    win::GetClientRect(d->h, &client);
    const int frameW = (r.right - r.left) - client.right, frameH = (r.bottom - r.top) - client.bottom;
    const int quotes = static_cast<int>(m_Main::Quotes.Count());
    dragOwnPlace(s, Kind::BoardWindow, *d, [=, this] {
        // Every drag or resize ends with the board fitted to whole rows of 22 pixels under a
        // 25-pixel heading, or whole columns of 60, the nearest count.
        int w = r.right - r.left, hgt = r.bottom - r.top;
        if (corner && vertical) hgt = std::min(std::max(hgt + dy, 0), sh);
        if (corner && !vertical) w = std::min(std::max(w + dx, 0), sw);
        if (vertical) {
            int rows = std::min((hgt - frameH - 24) / 22, quotes);
            if (rows <= 0) rows = 1;
            file_.set(path, "Height", std::to_string(22 * rows + 25 + frameH));
        } else {
            const int inside = w - frameW;
            int columns = inside / 60, rest = inside % 60;
            if (columns > quotes) columns = quotes, rest = 0;
            if (columns <= 0) columns = 1, rest = 0;
            if (rest >= 30) ++columns;
            file_.set(path, "Width", std::to_string(60 * columns + frameW));
        }
        if (corner) {
            // An edge the corner reaches moves the board by its fitted size.
            if (r.left + w >= sw || r.top + hgt >= sh) {
                file_.any(path, "Left");
                file_.any(path, "Top");
            }
            return;
        }
        const Placed p = berthRule({r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}, false, berths);
        file_.set(path, "Left", std::to_string(p.left));
        file_.set(path, "Top", std::to_string(p.top));
    });
}

void Run::noticeStep(const Step& s) {
    const char* const path = "Window/FXNews";
    auto* w = dynamic_cast<frmFXNotify*>(m_Main::FXNotifyForm());
    const auto d = ownPlaceStep(s, Kind::NoticeWindow, path, w, w && w->IsLoaded() && w->Visible(), "FXNews");
    if (!d) return;
    const win::RECT r = d->r;
    const int dx = d->dx, dy = d->dy;
    const bool corner = d->corner;
    dragOwnPlace(s, Kind::NoticeWindow, *d, [=, this] {
        win::RECT to{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
        if (corner) {
            // Never smaller than 650 pixels either way.
            to = {r.left, r.top, r.left + std::max(650, static_cast<int>(r.right - r.left) + dx),
                  r.top + std::max(650, static_cast<int>(r.bottom - r.top) + dy)};
            file_.set(path, "Width", std::to_string(to.right - to.left));
            file_.set(path, "Height", std::to_string(to.bottom - to.top));
        }
        const Placed p = berthRule(to, corner, true);
        file_.set(path, "Left", std::to_string(p.left));
        file_.set(path, "Top", std::to_string(p.top));
    });
}

std::optional<web::json> Run::onPageScript(PageWindow& window, const std::string& code) {
    web::WebBrowser* b = window.browserControl();
    if (!b || window.Busy() || !b->alive() || b->held()) return std::nullopt;
    try {
        return b->Document().execScript(code);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void Run::volumeStep(const Step& s) {
    const std::string what = describe(plan_, s);
    const auto shown = panelShowing(s.a, "Volume");
    if (!shown) return say(what + ": no panel shows a volume box to type in");
    frmFloat* f = shown->first;
    const std::string symbol = f->ID();
    const std::string volume = "0." + std::to_string(1 + s.b % 9);
    // What the user's typing leaves: the box's text, then its change as the box is left.
    const auto done = onPageScript(*f, "(function(){var e=document.getElementById('Volume');e.value=" + web::json(volume).dump() +
                                           ";e.dispatchEvent(new Event('change'));return true;})()");
    if (!done) return say(what + " " + symbol + ": its page went");
    say(what + " " + symbol + ": " + volume + " typed");
    played(Kind::PanelVolume);
    // The symbol's quick-order record, with the panel's other values: the file's defaults unless
    // a step of the run set them.
    const std::string path = "QuickOrder/" + symbol;
    for (const auto& [attr, def] : {std::pair<std::string, std::string>{"Confirm", "defConfirm"}, {"SL", "defSL"}, {"TP", "defTP"}})
        if (file_.allowed(path, attr).empty()) file_.set(path, attr, file_.value("QuickOrder", def));
    file_.set(path, "Volume", volume);
}

void Run::voiceValuesStep(const Step& s) {
    const std::string what = describe(plan_, s);
    auto* d = dynamic_cast<frmVoiceQuote*>(m_Main::VoiceQuoteForm);
    if (!d || !d->IsLoaded() || !d->Visible()) {
        // The user opens it first, from a panel's menu.
        if (m_Main::VoiceQuoteForm) return say(what + ": the dialog is not shown yet");
        return panelMenuStep(s, Kind::VoiceSet, 25);
    }
    if (!onPage(*d, "iVoiceCheck")) return say(what + ": no page there to change");
    char caption[256] = {};
    win::GetWindowText(d->hWnd(), caption, sizeof caption);
    const std::string symbol = std::string(caption).substr(0, std::string(caption).find(" - "));
    // What the dialog shows: its master switch, then the six values its close stores.
    const std::string read =
        "(function(){var g=function(i){return document.getElementById(i);};return JSON.stringify(["
        "g('iVoiceCheck').checked,g('iPIP').checked,g('legPIPValue').value,g('PIPFormat').value,"
        "g('iTime').checked,g('legTimeValue').value,g('timeFormat').value]);})()";
    const auto shown = [&]() -> std::optional<web::json> {
        const auto text = onPageScript(*d, read);
        if (!text || !text->is_string()) return std::nullopt;
        return web::json::parse(text->get<std::string>());
    };
    const std::optional<web::json> before = shown();
    if (!before) return say(what + ": its page went");
    if (!voiceSeen_ || voiceSeen_->dialog != d) {
        // As it was filled: what its close compares with, and what the model held before.
        VoiceSeen seen;
        seen.dialog = d;
        seen.symbol = symbol;
        seen.opened = *before;
        for (const char* attr : kVoiceAttrs) seen.fileHad[attr] = file_.allowed("VoiceQuote/" + symbol, attr);
        seen.voiceHad = file_.allowed(panelPath(symbol), "Voice");
        voiceSeen_ = seen;
    }
    const bool master = (*before)[0].get<bool>();
    const int change = s.b % 4;
    say(what + " " + symbol + ": " + (change == 0 ? "its voice box clicked" : change == 1 ? "points typed" : change == 2 ? "seconds typed" : "a trigger's box clicked"));
    if (change == 0 || change == 3) {
        const char* box = change == 0 ? "iVoiceCheck" : s.a % 2 ? "iPIP" : "iTime";
        const std::optional<win::POINT> at = onPage(*d, box);
        if (!at) return say(what + ": " + box + " is not there to click");
        win::mouseClick(at->x, at->y);
    } else {
        // The options lie under a veil while the voice is off: nothing to type in.
        if (!master) return say(what + ": the options are veiled");
        const char* box = change == 1 ? "legPIPValue" : "legTimeValue";
        const std::string value = std::to_string(change == 1 ? 2 + s.a % 40 : 15 + s.a % 100);
        if (!onPageScript(*d, std::string("(function(){document.getElementById('") + box + "').value=" + web::json(value).dump() +
                                  ";return true;})()"))
            return say(what + ": its page went");
    }
    const std::optional<web::json> after = shown();
    if (!after) return say(what + ": its page went");
    played(Kind::VoiceValues);
    // What its close (or the exit) stores: the six values when they differ from those it opened
    // with, the voice box when it was changed in it.
    const VoiceSeen& seen = *voiceSeen_;
    const std::string path = "VoiceQuote/" + symbol;
    const web::json& now = *after;
    bool changed = false;
    for (size_t i = 1; i < 7; ++i) changed = changed || now[i] != seen.opened[i];
    const auto flag = [](const web::json& v) { return std::string(v.get<bool>() ? "1" : "0"); };
    const auto whole = [](const web::json& v) {
        const std::string t = v.get<std::string>();
        return std::to_string(std::stol(t.empty() ? "0" : t));
    };
    if (changed) {
        const std::string values[] = {flag(now[1]), whole(now[2]), now[3].get<std::string>(), flag(now[4]), whole(now[5]), now[6].get<std::string>()};
        for (size_t i = 0; i < 6; ++i) file_.set(path, kVoiceAttrs[i], values[i]);
    } else if (std::all_of(std::begin(kVoiceAttrs), std::end(kVoiceAttrs), [&](const char* a) { return seen.fileHad.at(a).empty(); })) {
        // Back to what it opened with: a record the model did not hold stays away.
        if (voiceSeen_->stored) file_.presence(path, Presence::Absent);
    } else {
        for (const char* attr : kVoiceAttrs) file_.allow(path, attr, seen.fileHad.at(attr));
    }
    voiceSeen_->stored = changed;
    if (now[0] != seen.opened[0]) file_.set(panelPath(symbol), "Voice", flag(now[0]));
    else if (!seen.voiceHad.empty()) file_.allow(panelPath(symbol), "Voice", seen.voiceHad);
    if (s.a % 3 == 0) {
        say(what + ": closed by its close box");
        win::SendMessage(d->hWnd(), win::WM_SYSCOMMAND, win::SC_CLOSE, 0);
    }
}

// A kill takes the voice-quote dialog's page with what the user changed on it: the page put back
// shows what its opener gave, so either may be what its close stores.
void Run::pagesLost() {
    voicePageLost();
    // The quick-order balloon whose page went hands back from what it kept, and may store the
    // symbol's record as its panel holds it, the user's clicks on the lost page aside.
    const std::shared_ptr<frmOrderSet> w = frmOrderSet::Open();
    if (w && w->BalloonForm() && win::IsWindowVisible(w->BalloonForm()->hWnd()) && !w->SymBol().empty())
        file_.anyElement("QuickOrder/" + w->SymBol());
}

void Run::voicePageLost() {
    if (!voiceSeen_ || voiceSeen_->dialog != dynamic_cast<frmVoiceQuote*>(m_Main::VoiceQuoteForm)) return;
    const VoiceSeen& seen = *voiceSeen_;
    const std::string path = "VoiceQuote/" + seen.symbol;
    for (const char* attr : kVoiceAttrs) {
        const std::set<std::string>& had = seen.fileHad.at(attr);
        if (had.empty()) {
            file_.presence(path, Presence::Either);
            continue;
        }
        std::set<std::string> values = file_.allowed(path, attr);
        values.insert(had.begin(), had.end());
        file_.allow(path, attr, values);
    }
    std::set<std::string> voice = file_.allowed(panelPath(seen.symbol), "Voice");
    if (!voice.empty() && !seen.voiceHad.empty()) {
        voice.insert(seen.voiceHad.begin(), seen.voiceHad.end());
        file_.allow(panelPath(seen.symbol), "Voice", voice);
    }
}

namespace {
// The settings window's boxes a step changes: the box, its tab, and what OK stores it as. Boxes
// that act at once on the machine or the next start (the terminal, start with the system, the
// talking clock, live update, the icon window) are left alone.
struct SettingsBox {
    const char *id, *tab, *path, *attr;
};
const SettingsBox kSettingsBoxes[] = {
    {"Popup", "iNews", "Settings/FXNews/Popup", "Checked"},
    {"Duration", "iNews", "Settings/FXNews/Popup/Duration", "Checked"},
    {"DetectFSApp", "iNews", "Settings/FXNews/Popup/DetectFSApp", "Checked"},
    {"NoAlertErr", "iKey", "Settings/HotKey", "NoAlertErr"},
    {"chkTimeOut", "iAdvanced", "Settings/Timeout", "Checked"},
    {"TimeOutVoice", "iAdvanced", "Settings/Timeout", "Voice"},
    {"VClock0", "iAdvanced", "Settings/VoiceClock", "Clock0"},
    {"VClock15", "iAdvanced", "Settings/VoiceClock", "Clock15"},
    {"VClock30", "iAdvanced", "Settings/VoiceClock", "Clock30"},
    {"VClock45", "iAdvanced", "Settings/VoiceClock", "Clock45"},
    {"brisk", "iBrisk", "Settings/Brisk", "WarnChecked"},
    {"FX1", "iBrisk", "Settings/Brisk", "Strategy"},
    {"FX2", "iBrisk", "Settings/Brisk", "Vip"},
    {"FX3", "iBrisk", "Settings/Brisk", "Notice"},
    {"BriskVoice", "iBrisk", "Settings/Brisk", "Voice"},
};
} // namespace

void Run::settleSettings(bool exiting) {
    if (!settingsOk_) return;
    auto w = settingsOk_->window.lock();
    const bool gone = !w || !w->IsLoaded();
    if (!gone && !exiting) return;
    // Its OK ends by closing it; still open at the exit, the OK's click may yet run inside it.
    for (const auto& [key, value] : settingsOk_->values) file_.set(key.first, key.second, value, !gone);
    say(std::string("the settings window's OK ") + (gone ? "stored its page" : "not done at the exit"));
    settingsOk_.reset();
}

void Run::settingsStep(const Step& s) {
    const std::string what = describe(plan_, s);
    std::shared_ptr<PageDialog> held = settingsWin_.lock();
    auto* w = dynamic_cast<frmSettings*>(held.get());
    if (!w || !w->IsLoaded() || !w->Visible()) {
        if (settingsOk_) return say(what + ": its OK is on its way");
        // The user opens it from the tray.
        Step tray = s;
        tray.kind = Kind::Tray;
        tray.a = static_cast<int>(allSymbols().size()) + 2;  // "Settings"
        if (!trayStep(tray)) return;
        settingsWin_ = m_Main::HeldSettingsForm();
        settingsChanges_.clear();
        return;
    }
    // Mostly a box changed before the window is left, as a user opens it to change something.
    const int action = settingsChanges_.empty() && s.b % 3 != 0 ? 0 : s.b % 6;
    if (action <= 2) {
        const SettingsBox& box = kSettingsBoxes[static_cast<size_t>(s.a) % std::size(kSettingsBoxes)];
        // Its tab first, as the other tabs' boxes are not shown.
        const std::optional<win::POINT> tab = onPage(*w, box.tab);
        if (!tab) return say(what + ": the tab " + std::string(box.tab) + " is not there to click");
        win::mouseClick(tab->x, tab->y);
        const std::optional<win::POINT> at = onPage(*w, box.id);
        if (!at) return say(what + ": " + box.id + " is not there to click");
        win::mouseClick(at->x, at->y);
        const auto checked = onPageScript(*w, std::string("document.getElementById('") + box.id + "').checked");
        if (!checked || !checked->is_boolean()) return say(what + ": its page went");
        say(what + ": " + box.id + (checked->get<bool>() ? " ticked" : " unticked"));
        settingsChanges_[{box.path, box.attr}] = box.id;
        played(Kind::SettingsWindow);
        return;
    }
    if (action == 3) {
        // The boxes clicked as they show now (a page that came back after its browser ended shows
        // the file's again), and what OK stores besides: a sound list shows one sound or none,
        // and with none the sound is stored as off.
        std::string boxes;
        for (const auto& [key, id] : settingsChanges_) boxes += (boxes.empty() ? "" : ",") + web::json(id).dump();
        const auto lists = onPageScript(*w,
            "(function(){var r=[];['TimeOut','Brisk'].forEach(function(n){var l=document.getElementById(n+'SoundList');"
            "var b=document.getElementById(n+'Sound');r.push(l.selectedIndex>=0?l.options[l.selectedIndex].text:null,b.checked);});"
            "[" + boxes + "].forEach(function(i){r.push(document.getElementById(i).checked);});return JSON.stringify(r);})()");
        const std::optional<win::POINT> ok = onPage(*w, "iOk");
        if (!lists || !lists->is_string() || !ok) return say(what + ": no OK there to click");
        const web::json l = web::json::parse(lists->get<std::string>());
        SettingsOk done;
        done.window = settingsWin_;
        size_t next = 4;
        for (const auto& [key, id] : settingsChanges_) done.values[key] = l[next++].get<bool>() ? "1" : "0";
        const std::pair<const char*, size_t> sounds[] = {{"Settings/Timeout", 0}, {"Settings/Brisk", 2}};
        for (const auto& [path, i] : sounds) {
            if (l[i].is_null()) {
                done.values[{path, "Sound"}] = "0";
            } else {
                done.values[{path, "SoundFile"}] = l[i].get<std::string>();
                done.values[{path, "Sound"}] = l[i + 1].get<bool>() ? "1" : "0";
            }
        }
        say(what + ": OK clicked");
        settingsOk_ = done;
        settingsChanges_.clear();
        win::mouseClick(ok->x, ok->y);
        played(Kind::SettingsWindow);
        return;
    }
    settingsChanges_.clear();
    if (action == 4) {
        const std::optional<win::POINT> cancel = onPage(*w, "iCancel");
        if (!cancel) return say(what + ": no Cancel there to click");
        say(what + ": Cancel clicked");
        win::mouseClick(cancel->x, cancel->y);
    } else {
        say(what + ": its close box");
        win::SendMessage(w->hWnd(), win::WM_SYSCOMMAND, win::SC_CLOSE, 0);
    }
    played(Kind::SettingsWindow);
}

void Run::orderSetStep(const Step& s) {
    const std::string what = describe(plan_, s);
    const std::shared_ptr<frmOrderSet> w = frmOrderSet::Open();
    frmBalloon* balloon = w ? w->BalloonForm() : nullptr;
    if (!balloon || !win::IsWindowVisible(balloon->hWnd()) || !w->SLUD() || !w->TPUD()) {
        // The user opens it from a panel's order bar, by its settings icon.
        const auto shown = panelShowing(s.a, "iOrderSet");
        if (!shown) return say(what + ": no panel shows its settings icon");
        orderSetSeen_.reset();
        say(what + " " + shown->first->ID() + ": its settings icon clicked");
        win::mouseClick(shown->second.x, shown->second.y);
        return;
    }
    const std::string symbol = w->SymBol();
    auto* open = m_Main::FloatForms.Find(symbol);
    auto* panel = open && *open ? dynamic_cast<frmFloat*>(open->get()) : nullptr;
    const auto confirmed = onPageScript(*w, "document.getElementById('Confirm').checked");
    if (!panel || !confirmed || !confirmed->is_boolean()) return say(what + ": no page there to change");
    const OrderSetState now{confirmed->get<bool>(), w->SLUD()->Position(), w->TPUD()->Position()};
    const std::string path = "QuickOrder/" + symbol;
    static const char* const kOrderAttrs[] = {"Volume", "Confirm", "SL", "TP"};
    if (!orderSetSeen_) {
        orderSetSeen_ = OrderSetSeen{now, {}, false};
        for (const char* attr : kOrderAttrs) orderSetSeen_->fileHad[attr] = file_.allowed(path, attr);
    }
    const int action = s.b % 4;
    if (action == 0) {
        const std::optional<win::POINT> at = onPage(*w, "Confirm");
        if (!at) return say(what + ": its confirm box is not there to click");
        say(what + " " + symbol + ": its confirm box clicked");
        win::mouseClick(at->x, at->y);
    } else if (action <= 2) {
        // A click on the spin box's upper or lower half.
        cUpDown* spin = s.a % 2 ? w->SLUD() : w->TPUD();
        win::RECT r{};
        win::GetWindowRect(spin->hwnd(), &r);
        const win::POINT at{(r.left + r.right) / 2, action == 1 ? r.top + 2 : r.bottom - 3};
        if (!win::IsWindowVisible(spin->hwnd()) || win::WindowFromPoint(at) != spin->hwnd())
            return say(what + ": the spin box is not there to click");
        const int32_t before = spin->Position();
        win::mouseClick(at.x, at.y);
        say(what + " " + symbol + ": " + (s.a % 2 ? "stop-loss " : "take-profit ") + std::to_string(before) + " spun to " +
            std::to_string(spin->Position()));
    } else {
        // A click elsewhere (on the icon window) closes it.
        const win::HWND icon = m_Main::MainForm->hWnd();
        win::RECT r{};
        win::GetWindowRect(icon, &r);
        const win::POINT at{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        if (!mainReturned_ || win::WindowFromPoint(at) != icon) return say(what + ": nothing to click beside it");
        say(what + " " + symbol + ": closed by a click on the icon window");
        win::mouseClick(at.x, at.y);
        played(Kind::OrderDefaults);
        return;
    }
    played(Kind::OrderDefaults);
    // Its close, whenever it comes, gives the panel its values and stores them for the symbol
    // when they changed since it opened.
    const auto after = onPageScript(*w, "document.getElementById('Confirm').checked");
    if (!after || !after->is_boolean()) return;
    const OrderSetState changed{after->get<bool>(), w->SLUD()->Position(), w->TPUD()->Position()};
    OrderSetSeen& seen = *orderSetSeen_;
    const OrderSetState& opened = seen.opened;
    if (changed.confirm == opened.confirm && changed.sl == opened.sl && changed.tp == opened.tp) {
        // Back to what it opened with: nothing is stored, and the model holds what it held.
        if (!seen.stored) return;
        seen.stored = false;
        if (std::all_of(std::begin(kOrderAttrs), std::end(kOrderAttrs), [&](const char* a) { return seen.fileHad.at(a).empty(); }))
            file_.presence(path, Presence::Absent);
        else
            for (const char* attr : kOrderAttrs) file_.allow(path, attr, seen.fileHad.at(attr));
        return;
    }
    seen.stored = true;
    const int factor = panel->PriceSUB() ? 10 : 1;
    const auto distance = [&](int32_t position) { return std::to_string(std::lrint(static_cast<double>(position) / factor)); };
    if (file_.allowed(path, "Volume").empty()) file_.set(path, "Volume", file_.value("QuickOrder", "defVolume"));
    file_.set(path, "Confirm", changed.confirm ? "1" : "0");
    file_.set(path, "SL", distance(changed.sl));
    file_.set(path, "TP", distance(changed.tp));
}

void Run::noticePageStep(const Step& s) {
    const std::string what = describe(plan_, s);
    auto* w = dynamic_cast<frmFXNotify*>(m_Main::FXNotifyForm());
    if (!w || !w->IsLoaded() || !w->Visible()) return say(what + ": no notice window");
    static const char* const kTabs[] = {"iAllFX", "iFX168", "iDailyfx", "iCaiXun", "iFXCalendar"};
    const int which = s.a % 6;
    const std::string id = which < 5 ? kTabs[which] : "week" + std::to_string(1 + s.b % 5);
    const std::optional<win::POINT> at = onPage(*w, id);
    if (!at) return say(what + ": " + id + " is not there to click");
    say(what + ": " + id + " clicked on the notice window's page");
    win::mouseClick(at->x, at->y);
    played(Kind::Window);
}

// A command reaches the program as a message: posted, so it runs in the pump's turn, nested in
// whatever wait is under way, as a user's click does.
void Run::fire(const Step& s) {
    if (s.kind == Kind::Exit && !mustPlayed_) {
        say("exit: waits for the change it must write");
        exitHeld_ = s;
        return;
    }
    if (waitsForTerminal(s)) return;
    if (termFire(s)) return;
    switch (s.kind) {
    case Kind::KillRenderer: {
        pagesLost();
        auto& host = web::BrowserHost::of(*m_);
        const auto renderers = testing_support::rendererProcesses(host);
        say(describe(plan_, s) + ": " + std::to_string(renderers.size()) + " renderers");
        for (int pid : renderers) ::kill(pid, SIGKILL);
        if (!renderers.empty()) played(s.kind);
        ++kills_;
        return;
    }
    case Kind::KillBrowser: {
        pagesLost();
        const auto browser = web::BrowserHost::of(*m_).browserIfRunning();
        say(describe(plan_, s) + (browser ? "" : ": none running"));
        if (browser) ::kill(browser->pid(), SIGKILL);
        if (browser) played(s.kind);
        ++kills_;
        return;
    }
    case Kind::CrashLoop:
        pagesLost();
        say(describe(plan_, s));
        loopToBound_ = s.a == 0;
        loopKills_ = loopToBound_ ? 3 * web::BrowserHost::kMaxRestarts : 2 + s.b % 3;
        lastKilledPid_ = 0;
        ++kills_;
        crashLoopStep();
        played(s.kind);
        return;
    case Kind::NewsItem:
        say(describe(plan_, s));
        sites_->setEdition(++edition_);
        played(s.kind);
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
        if (s.must && !mustPlayed_) {
            if (mainReturned_) releaseExit();
            else mustHeld_ = s;
        }
        return;
    }
    settleSettings(s.kind == Kind::Exit);
    switch (s.kind) {
    case Kind::Exit:
        exitBy(s);
        return;
    case Kind::Tray: trayStep(s); return;
    case Kind::PanelMenu: {
        auto panel = placedPanel(s.a);
        if (!panel) return say(what + ": no panel placed");
        return panelMenuStep(s, Kind::PanelMenu, kMenuIds[s.b % kMenuCount]);
    }
    case Kind::PanelSwitch:
    case Kind::PanelCopy: return panelMenuStep(s, s.kind, s.b);
    case Kind::PanelMove: {
        // The user takes a panel by its symbol on its page: the page asks the program to drag it.
        auto* f = dynamic_cast<frmFloat*>(placedPanel(s.a).get());
        if (!f) return say(what + ": no panel placed");
        const std::string symbol = f->ID();
        const int dx = s.b % 81 - 40, dy = s.b / 81 % 81 - 40;
        const std::optional<win::POINT> at = win::IsWindowVisible(f->hWnd()) ? onPage(*f, "Symbol") : std::nullopt;
        if (!at) return say(what + " " + symbol + ": no page there to take it by");
        if (drags_.count(f->hWnd())) say("the drag of the last press on " + symbol + " never began");
        say(what + " " + symbol + " by " + std::to_string(dx) + "," + std::to_string(dy) + ": pressed on its page");
        drags_[f->hWnd()] = DragWish{f->hWnd(), false, dx, dy, [this, symbol, dx, dy] {
                             say("the drag of " + symbol + " began");
                             played(Kind::PanelMove);
                             for (const auto& [attr, delta] : {std::pair<std::string, int>{"Left", dx}, {"Top", dy}}) {
                                 std::set<std::string> moved;
                                 for (const std::string& v : file_.allowed(panelPath(symbol), attr))
                                     moved.insert(std::to_string(std::stoi(v) + delta));
                                 if (!moved.empty()) file_.allow(panelPath(symbol), attr, moved);
                             }
                         }, *at};
        win::mouseDown(at->x, at->y);
        win::mouseUp(at->x, at->y);
        return;
    }
    case Kind::QuickOrder: {
        // An order starts from a panel's own button, on a panel whose page shows it.
        const auto shown = panelShowing(s.a, s.b % 2 ? "iBuy" : "iSell");
        if (!shown) return say(what + ": no panel shows its order bar");
        say(what + " " + shown->first->ID() + (s.b % 2 ? " buy" : " sell"));
        win::mouseClick(shown->second.x, shown->second.y);
        played(Kind::QuickOrder);
        return;
    }
    case Kind::ConfirmOrder: {
        frmOrderConfirm* balloon = frmOrderConfirm::Open();
        const std::optional<win::POINT> at = balloon ? onPage(*balloon, "ConfirmOrder") : std::nullopt;
        say(what + (!balloon ? ": no balloon" : at ? "" : ": no page there to click"));
        if (!at) return;
        win::mouseClick(at->x, at->y);
        played(Kind::ConfirmOrder);
        return;
    }
    case Kind::VoiceSet:
        // The panel menu's entry opens it.
        return panelMenuStep(s, Kind::VoiceSet, 25);
    case Kind::Window: return noticePageStep(s);
    case Kind::IconMove: return iconMoveStep(s);
    case Kind::BoardWindow: return boardStep(s);
    case Kind::NoticeWindow: return noticeStep(s);
    case Kind::PanelVolume: return volumeStep(s);
    case Kind::VoiceValues: return voiceValuesStep(s);
    case Kind::SettingsWindow: return settingsStep(s);
    case Kind::OrderDefaults: return orderSetStep(s);
    case Kind::TerminalSwitch:
    case Kind::InstallScripts:
        termAct(s);
        return;
    default: return;
    }
}

bool Run::waitsForTerminal(const Step& s) {
    constexpr uint64_t kPatienceMs = 4000;
    switch (s.kind) {
    case Kind::QuickOrder:
    case Kind::PanelVolume:
    case Kind::OrderDefaults:
    case Kind::PanelMove: break;
    default: return false;
    }
    // Before the start-up is over, or while the terminal found loads.
    const std::shared_ptr<frmMain> main = m_Main::MainForm;
    const bool loading = !mainReturned_ || (main && main->TerminalLoading && m_Main::TerminalReady);
    if (!loading || exitRan_ || now() > s.atMs + kPatienceMs) return false;
    waiting_.push_back(s);
    return true;
}

void Run::injectorStep() {
    if (!started_) return;
    crashLoopStep();
    termStep();
    while (next_ < plan_.steps.size() && now() >= plan_.steps[next_].atMs) fire(plan_.steps[next_++]);
    for (const Step& s : std::exchange(waiting_, {})) fire(s);
}

// A window's place as the exit saves it: where the screen shows it, or for a window berthed at an
// edge, where it shows when slid fully in.
void Run::notePlace(const std::string& path, forms::Form& w, const ScreenBerth* berth, bool width, bool height) {
    win::RECT r{};
    win::GetWindowRect(w.hWnd(), &r);
    const win::POINT at = berth && berth->BerthOn() ? berth->ShownPosition() : win::POINT{r.left, r.top};
    file_.set(path, "Left", std::to_string(at.x));
    file_.set(path, "Top", std::to_string(at.y));
    if (width) file_.set(path, "Width", std::to_string(r.right - r.left));
    if (height) file_.set(path, "Height", std::to_string(r.bottom - r.top));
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
        if (win::IsWindowVisible(main->hWnd()) && (!atCorner || storedAtCorner)) notePlace("Window", *main, nullptr, false, false);
    }
    if (auto* q = dynamic_cast<frmQuote*>(m_Main::QuoteBoardOpen ? m_Main::QuoteBoardForm() : nullptr);
        q && q->IsLoaded()) {
        file_.set("Window/FXQuote", "Status", std::to_string(forms::vbFormCode));
        file_.set("Window/FXQuote", "Style", std::string(1, q->Style()));
        notePlace("Window/FXQuote", *q, q->Berth(), q->Horizontal(), !q->Horizontal());
    }
    if (TerminalPanelWindow* t = m_Main::TerminalWindowOpen ? m_Main::TerminalForm() : nullptr; t && t->IsLoaded()) {
        file_.set("Window/Terminal", "Status", std::to_string(forms::vbFormCode));
        notePlace("Window/Terminal", *t, berthOf<frmTerminal>(t), true, true);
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
        notePlace("Window/FXNews", *w, berthOf<frmFXNotify>(w), true, true);
    }
}

// A window that saves itself as it closes, closed before the exit: by the program (the terminal
// window when the terminal's panel goes from it), so the next start opens it again.
void Run::noteClosed(win::HWND h) {
    forms::Form* f = forms::Form::fromHwnd(h);
    if (auto* t = dynamic_cast<TerminalPanelWindow*>(f); t && t->IsLoaded()) {
        file_.set("Window/Terminal", "Status", std::to_string(forms::vbFormCode));
        notePlace("Window/Terminal", *t, berthOf<frmTerminal>(t), true, true);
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
    if (!exitAfterStart) {
        mainReturned_ = true;
        if (mustHeld_) m_->post([this, must = *mustHeld_] { act(must); });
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
                notePlace("Window", *main, nullptr, false, false);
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
    // Stop signals reach the run as they reach the program: before any thread of the run starts
    // (the console's reader too), or one that does not block them takes the signal and ends the run.
    m_Main::TakeStopSignals();
    console_ = std::make_unique<ConsoleLines>();
    const size_t descriptors = openDescriptors();
    {
        machine_ = std::make_unique<testing_support::TestMachine>();
        m_ = &machine_->get();
        std::optional<m_Main::StopSignalsScope> stops;
        stops.emplace(*m_);
        sites_ = std::make_unique<fixtures::FixtureSites>();
        setUp();
        const int pump = m_->addPump({[this] { injectorStep(); },
                                      [this]() -> std::optional<uint64_t> {
                                          if (!started_) return std::nullopt;
                                          std::optional<uint64_t> due = termDue();
                                          if (next_ < plan_.steps.size())
                                              due = std::min(due.value_or(UINT64_MAX), start_ + plan_.steps[next_].atMs);
                                          // A waiting step looks again a tenth of a second on.
                                          if (!waiting_.empty())
                                              due = std::min(due.value_or(UINT64_MAX), m_->clock().tickMs() + 100);
                                          return due;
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
            win::answerMenus([this](const win::TrackedMenu& menu) { return answerMenu(menu); });
            win::answerMoveSize([this](win::HWND h, win::LRESULT hit) { return answerDrag(h, hit); });
            m_Main::PopMenu = [this, popMenu = m_Main::PopMenu](const std::string& key, const std::string& action) {
                popMenuCalled(popMenu, key, action);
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
            win::answerMenus(nullptr);
            win::answerMoveSize(nullptr);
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
            const bool ended = !m_Main::MainForm || !m_Main::MainForm->IsLoaded();
            // A stop signal reaches the program on its own thread a moment after it is sent: the
            // exit is asked once the program has taken it.
            if (!shown || (!m_Main::ExitAsked && !ended)) return;
            const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - exitAsked_);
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
        termEnd();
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
        stops.reset();
        sites_.reset();
        machine_.reset();
        m_ = nullptr;
    }
    console_.reset();
    if (const size_t after = openDescriptors(); after > descriptors)
        fail(std::to_string(after - descriptors) + " descriptors more than before the run");
    for (const auto& [kind, n] : played_) out_.played[kindName(kind)] += n;
    return out_;
}


// ---- The terminals, the script installer, a second copy, the exit's ways ------------------------

// The run's terminals: the user's own, installed by setUp, and a second of another account. The
// second's install points the registry at it: the user's own is installed again after it, so
// that the program finds the user's terminal as before.
void Run::termSetUp(termsim::TerminalOptions& terminal) {
    sys::Machine& m = *m_;
    terminal.onClose = plan_.terminalClosesLate ? termsim::CloseBehaviour::CloseLate : termsim::CloseBehaviour::Close;
    termsim::TerminalOptions second = terminal;
    second.account = "9000001";
    second.server = "Other-Live";
    second.seed = plan_.seed + 1;
    termsim::Terminal::install(m, kSecondTerminalFolder, second);
    termsim::Terminal::install(m, testing_support::kTerminalFolder, terminal);
    const std::string own = std::string(testing_support::kTerminalFolder) + "\\";
    if (plan_.userScripts) {
        m.writeFileAtomic(own + "profiles\\hotkeys.ini", kUserHotkeys);
        m.writeFileAtomic(own + "experts\\scripts\\MyTrail.mq4", "//+ the user's own script\r\n");
        m.writeFileAtomic(own + "experts\\scripts\\CloseAll.ex4", "PNSCRIPT 0\n");
    }
    for (const std::string& folder : {own, std::string(kSecondTerminalFolder) + "\\"})
        hotkeyFiles_[folder] = m.readFile(folder + "profiles\\hotkeys.ini").value_or("");
    // The program's own scripts, as its installation puts them beside it.
    const std::string scripts = std::string(testing_support::kProgramFolder) + "\\Scripts\\";
    m.makeDirs(scripts);
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(std::filesystem::path(PENNANT_SOURCE_DIR) / "core" / "Scripts", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::ifstream in(it->path(), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        m.writeFileAtomic(scripts + it->path().filename().string(), bytes.str());
    }
}

void Run::termSettings(std::string& xml) {
    if (plan_.terminalLate) {
        const size_t at = xml.find("<RunMT4 ");
        const size_t checked = xml.find("Checked=\"1\"", at);
        if (at != std::string::npos && checked != std::string::npos) xml.replace(checked, 11, "Checked=\"0\"");
    }
    if (!plan_.steps.empty() && ExitBy(plan_.steps.back().a % 4) == ExitBy::HotKey) {
        const size_t at = xml.find("<Exit></Exit>");
        if (at != std::string::npos) xml.replace(at, 13, std::string("<Exit>") + kExitHotKey + "</Exit>");
    }
}

std::vector<termsim::Terminal*> Run::runningTerminals() const {
    std::vector<termsim::Terminal*> out;
    for (uint32_t pid : sys::ProcessTable::of(*m_).processIds())
        if (termsim::Terminal* t = termsim::Terminal::find(*m_, pid)) out.push_back(t);
    std::sort(out.begin(), out.end(), [](auto* x, auto* y) { return x->pid() < y->pid(); });
    return out;
}

std::optional<uint64_t> Run::termDue() const {
    if (exitDue_ && !exitFired_) return start_ + *exitDue_;
    return std::nullopt;
}

void Run::exitFollows(int ms) {
    if (ms < 0 || exitFired_) return;
    exitDue_ = now() + static_cast<uint64_t>(ms);
    say("the exit follows in " + std::to_string(ms) + " ms");
}

void Run::termStep() {
    // Every terminal seen running is one the user keeps, until the run itself ends it.
    if (!exitFired_)
        for (termsim::Terminal* t : runningTerminals())
            if (!endedByRun_.count(t->pid())) wanted_[sys::upperAscii(t->exePath())] = true;
    // Which terminal the program reads, told as it changes (a switch, a start, a restart).
    if (const win::HWND h = m_Main::MainForm ? MT4().Mt4Hwnd() : 0; h != readTerminal_) {
        readTerminal_ = h;
        if (h) say("the program reads the terminal " + mWindow::GetWindowTextString(h));
    }
    // Closing the terminal and the switch pause the price loop first and wait for its tick.
    if (exitOnPause_ && m_Main::MainForm && m_Main::MainForm->TimerState == frmMain::kPause) {
        say("the command waits for the price loop's pause");
        exitFollows(*std::exchange(exitOnPause_, std::nullopt));
    }
    if (exitOnPanels_ && m_Main::PanelsLoaded) {
        say("the tick sets up the panels");
        exitFollows(*std::exchange(exitOnPanels_, std::nullopt));
    }
    if (exitDue_ && !exitFired_ && now() >= *exitDue_) {
        exitDue_.reset();
        // The change the exit must write is still made first; the exit waits for it.
        for (size_t i = next_; i + 1 < plan_.steps.size(); ++i)
            if (plan_.steps[i].must) fire(plan_.steps[i]);
        next_ = plan_.steps.size();
        fire(plan_.steps.back());
    }
    if (pendingExit_ && exitReady(*pendingExit_)) {
        const Step exit = *pendingExit_;
        pendingExit_.reset();
        m_->post([this, exit] { act(exit); });
    }
    installStage();
}

bool Run::termFire(const Step& s) {
    switch (s.kind) {
    case Kind::TerminalKill:
    case Kind::TerminalClose: {
        const auto running = runningTerminals();
        if (running.empty()) {
            say(describe(plan_, s) + ": none running");
            return true;
        }
        termsim::Terminal* t = running[static_cast<size_t>(s.a) % running.size()];
        say(describe(plan_, s) + ": " + t->exePath() + " (" + std::to_string(t->pid()) + ")");
        const uint32_t pid = t->pid();
        wanted_[sys::upperAscii(t->exePath())] = false;
        endedByRun_.insert(pid);
        // Its close box: the terminal's own close behaviour decides when it goes.
        if (s.kind == Kind::TerminalClose)
            win::PostMessage(t->mainWindow(), win::WM_SYSCOMMAND, win::SC_CLOSE, 0);
        else
            sys::ProcessTable::of(*m_).terminate(pid, 1);
        played(s.kind);
        return true;
    }
    case Kind::TerminalStart: {
        const std::string folder = s.a % 2 ? kSecondTerminalFolder : testing_support::kTerminalFolder;
        const std::string exe = m_->fullWinPath(folder + "\\terminal.exe");
        for (termsim::Terminal* t : runningTerminals())
            if (sys::iequals(t->exePath(), exe)) {
                say(describe(plan_, s) + ": " + exe + " runs already");
                return true;
            }
        const auto started = sys::ProcessTable::of(*m_).start(exe, "", win::SW_SHOWNORMAL);
        say(describe(plan_, s) + ": " + exe + " (" + std::to_string(started.pid) + ")");
        if (started.pid) played(s.kind);
        // The program without its panels yet sets them up at the tick that finds the terminal:
        // the exit is counted from there.
        if (started.pid && s.exitAfterMs >= 0) {
            if (m_Main::PanelsLoaded) exitFollows(s.exitAfterMs);
            else exitOnPanels_ = s.exitAfterMs;
        }
        return true;
    }
    case Kind::SecondCopy:
        say(describe(plan_, s));
        startSecondCopy();
        played(s.kind);
        return true;
    case Kind::Exit: {
        const ExitBy by = ExitBy(s.a % 4);
        if (by != ExitBy::Interrupt && by != ExitBy::Terminate) return false;
        // As from outside: the program's own stop thread takes it.
        settleSettings(true);
        exitFired_ = exitRan_ = true;
        say(describe(plan_, s));
        noteExit();
        played(Kind::Exit);
        ::kill(::getpid(), by == ExitBy::Interrupt ? SIGINT : SIGTERM);
        return true;
    }
    default: return false;
    }
}

bool Run::exitReady(const Step& s) const {
    const std::shared_ptr<frmMain> main = m_Main::MainForm;
    if (!main || !main->IsLoaded()) return false;
    // The hot keys are there once the start-up has shown the icon window.
    if (ExitBy(s.a % 4) == ExitBy::HotKey) return main->Visible();
    if (!main->m_FrmSysTray) return false;
    const auto icons = win::trayIcons();
    return std::any_of(icons.begin(), icons.end(),
                       [&](const win::TrayIconRecord& r) { return r.hwnd == main->m_FrmSysTray->hWnd(); });
}

void Run::exitBy(const Step& s) {
    const std::string what = describe(plan_, s);
    if (!exitReady(s)) {
        say(what + ": the program cannot take it yet, the user gives it as soon as it can");
        pendingExit_ = s;
        return;
    }
    say(what);
    exitRan_ = true;
    noteExit();
    played(Kind::Exit);
    if (ExitBy(s.a % 4) == ExitBy::HotKey) {
        // Ctrl+Alt+X, as the user's fingers press and let go of it.
        for (const win::BYTE vk : {win::BYTE(win::VK_CONTROL), win::BYTE(win::VK_MENU), win::BYTE('X')})
            win::keybd_event(vk, 0, 0, 0);
        for (const win::BYTE vk : {win::BYTE('X'), win::BYTE(win::VK_MENU), win::BYTE(win::VK_CONTROL)})
            win::keybd_event(vk, 0, win::KEYEVENTF_KEYUP, 0);
        return;
    }
    trayChoice("退出(&X)");
}

// The user's right click on the tray icon, and the entry of that caption chosen in the menu that
// shows (answerMenu): false when there is no icon, no menu came or the entry is missing or greyed.
bool Run::trayChoice(const std::string& caption) {
    const std::shared_ptr<frmMain> main = m_Main::MainForm;
    const win::HWND tray = main && main->m_FrmSysTray ? main->m_FrmSysTray->hWnd() : 0;
    const auto icons = win::trayIcons();
    if (!tray || std::none_of(icons.begin(), icons.end(), [&](const win::TrayIconRecord& r) {
            return r.hwnd == tray && r.id == frmSysTray::kIconId;
        })) {
        say("the tray icon is not there");
        return false;
    }
    trayWish_ = plainCaption(caption);
    bool chosen = false;
    bool* const outer = std::exchange(trayChosen_, &chosen);
    // The menu comes with the button going down.
    win::trayMouse(tray, frmSysTray::kIconId, win::WM_RBUTTONDOWN);
    win::trayMouse(tray, frmSysTray::kIconId, win::WM_RBUTTONUP);
    if (!chosen && !trayWish_.empty()) say("the tray's menu: no menu came for " + trayWish_);
    trayWish_.clear();
    trayChosen_ = outer;
    return chosen;
}

void Run::termAct(const Step& s) {
    const std::string what = describe(plan_, s);
    if (s.kind == Kind::TerminalSwitch) {
        const win::HWND current = MT4().Mt4Hwnd();
        termsim::Terminal* other = nullptr;
        for (termsim::Terminal* t : runningTerminals())
            if (t->mainWindow() && t->mainWindow() != current) other = t;
        if (!other || !current) return say(what + ": no other terminal to switch to");
        const std::string title = frmMain::GetMT4Title(mWindow::GetWindowTextString(other->mainWindow()));
        say(what + ": " + title);
        // The menu's entry runs the switch before the click returns: the exit is set first.
        if (s.exitAfterMs >= 0) exitOnPause_ = s.exitAfterMs;
        if (trayChoice(title)) played(s.kind);
        else exitOnPause_.reset();
        return;
    }
    // The installer: its entry sits in the scripts' submenu, greyed while no terminal is found.
    if (install_.stage) return say(what + ": the installer is under way");
    if (!MT4().MT4Enable()) return say(what + ": no terminal, the scripts' menu is greyed");
    say(what);
    if (!trayChoice("安装MT4脚本(&C)...")) return;
    install_ = Install{1, now(), 1 + s.b % 7, s.exitAfterMs, false};
}

// The installer's next stage once what it waits for is on the screen: its page, then the
// balloon that asks to confirm. Each click is the user's, in the pump's turn.
void Run::installStage() {
    if (!install_.stage || install_.posted) return;
    if (exitRan_) {
        install_.stage = 0;
        return;
    }
    if (now() > install_.since + kInstallPatienceMs) {
        say("scripts installed: stage " + std::to_string(install_.stage) + " never came, the user leaves it");
        install_.stage = 0;
        return;
    }
    std::vector<win::HWND> windows = testing_support::programWindows();
    if (install_.stage == 1) {
        for (win::HWND h : windows) {
            auto* w = dynamic_cast<frmInsScript*>(forms::Form::fromHwnd(h));
            // Nothing is clicked on a page that is held or away.
            if (!w || !w->IsLoaded() || !w->Visible() || w->Busy() || w->PageDocument().isNull() ||
                web::BrowserHost::of(*m_).pagesHeld())
                continue;
            install_.posted = true;
            m_->post([this, h] {
                install_.posted = false;
                auto* w = dynamic_cast<frmInsScript*>(forms::Form::fromHwnd(h));
                if (!w || !w->IsLoaded() || !w->Visible() || w->Busy()) return;
                std::string ticked;
                for (size_t i = 0; i < w->ListedScripts().size(); ++i) {
                    if (!(install_.ticks >> (i % 3) & 1)) continue;
                    if (const auto at = onPage(*w, "ST" + std::to_string(i + 1))) {
                        win::mouseClick(at->x, at->y);
                        ticked += " " + w->ListedScripts()[i];
                    }
                }
                say("scripts installed: ticked" + (ticked.empty() ? std::string(" none") : ticked) + ", OK clicked");
                const auto ok = onPage(*w, "iOk");
                if (!ok) return say("scripts installed: the OK is not on the page");
                install_.stage = 2;
                install_.since = now();
                win::mouseClick(ok->x, ok->y);
            });
            return;
        }
        return;
    }
    for (win::HWND h : windows) {
        auto* tip = dynamic_cast<frmToolTip*>(forms::Form::fromHwnd(h));
        if (!tip || !tip->IsLoaded() || !tip->Shown() || tip->ClickOKCode() != 1 || tip->Busy() ||
            tip->PageDocument().isNull() || web::BrowserHost::of(*m_).pagesHeld())
            continue;
        install_.posted = true;
        m_->post([this, h] {
            install_.posted = false;
            auto* tip = dynamic_cast<frmToolTip*>(forms::Form::fromHwnd(h));
            if (!tip || !tip->IsLoaded() || !tip->Shown() || tip->Busy()) return;
            say("scripts installed: the balloon confirmed");
            played(Kind::InstallScripts);
            install_.stage = 0;
            if (install_.exitAfterMs >= 0) exitOnPause_ = install_.exitAfterMs;
            if (const auto ok = onPage(*tip, "iOK")) win::mouseClick(ok->x, ok->y);
            else say("scripts installed: the balloon's OK is not on its page");
        });
        return;
    }
}

// The user starts the program again: its own executable on the same machine, a process of its own.
void Run::startSecondCopy() {
    auto copy = std::make_unique<SecondCopyRun>();
    copy->log = (std::filesystem::temp_directory_path() / ("second-copy-" + std::to_string(copies_.size() + 1) + ".txt")).string();
    std::vector<std::string> args = {PENNANT_EXE, "--machine-root", m_->root().string(), "--folder",
                                     testing_support::kProgramFolder};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, copy->log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // Nothing of the run's own (the browser's pipes) goes with it.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    const int error = posix_spawn(&copy->pid, PENNANT_EXE, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return fail(std::string("the second copy did not start: ") + std::strerror(error));
    SecondCopyRun* c = copy.get();
    copy->waiter = std::thread([this, c] {
        int status = 0;
        while (::waitpid(c->pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_->post([this, c, status] {
            c->ended = true;
            c->status = status;
            std::ifstream in(c->log);
            std::stringstream text;
            text << in.rdbuf();
            const bool refused = text.str().find("检测到一个正在运行的Pennant程序实例!") != std::string::npos;
            const bool code = WIFEXITED(status) && WEXITSTATUS(status) == 1;
            if (refused && code) say("the second copy was refused and ended");
            else fail("the second copy " + std::to_string(c->pid) + " was not refused as a second copy (exit status " +
                      std::to_string(status) + "): " + text.str());
        });
    });
    copies_.push_back(std::move(copy));
}

void Run::termEnd() {
    // The second copies end by themselves: they start, are refused and go.
    const auto allEnded = [this] {
        return std::all_of(copies_.begin(), copies_.end(), [](const auto& c) { return c->ended; });
    };
    if (!m_->runUntil(allEnded, testing_support::kOutsideWaitMs)) {
        fail("a second copy of the program did not end");
        for (const auto& c : copies_)
            if (!c->ended) ::kill(c->pid, SIGKILL);
    }
    for (const auto& c : copies_)
        if (c->waiter.joinable()) c->waiter.join();
    // What the waiters posted last runs while the machine is there.
    m_->runFor(10);
    copies_.clear();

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

// The user's terminal and the exit's way: a terminal not started with the program is started by
// the user during the run; the exit often follows a terminal command closely, to fall inside its
// wait (the pause of the price loop, the tick's set-up of the panels).
void planTerminal(Plan& p, std::mt19937_64& rng) {
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); };
    p.terminalLate = pick(5) == 0;
    p.terminalClosesLate = pick(3) == 0;
    p.userScripts = pick(2) == 0;
    Step& exit = p.steps.back();
    exit.a = pick(4);
    if (p.terminalLate) {
        Step start;
        start.kind = Kind::TerminalStart;
        start.atMs = static_cast<uint64_t>(pick(static_cast<int>(std::min<uint64_t>(exit.atMs, 8000)) + 1));
        p.steps.insert(std::upper_bound(p.steps.begin(), p.steps.end() - 1, start,
                                        [](const Step& x, const Step& y) { return x.atMs < y.atMs; }),
                       start);
    }
    // A switch needs a second terminal: the user mostly started one before.
    for (size_t i = 0; i + 1 < p.steps.size(); ++i) {
        if (p.steps[i].kind != Kind::TerminalSwitch || pick(3) == 0) continue;
        Step second;
        second.kind = Kind::TerminalStart;
        second.a = 1;
        second.atMs = static_cast<uint64_t>(pick(static_cast<int>(p.steps[i].atMs) + 1));
        p.steps.insert(std::upper_bound(p.steps.begin(), p.steps.begin() + static_cast<long>(i), second,
                                        [](const Step& x, const Step& y) { return x.atMs < y.atMs; }),
                       second);
        ++i;
    }
    std::vector<size_t> commands;
    for (size_t i = 0; i + 1 < p.steps.size(); ++i) {
        const Kind k = p.steps[i].kind;
        if (k == Kind::TerminalStart || k == Kind::TerminalSwitch || k == Kind::InstallScripts) commands.push_back(i);
    }
    if (commands.empty() || pick(3) == 0) return;
    size_t chosen = commands[static_cast<size_t>(pick(static_cast<int>(commands.size())))];
    // A terminal started after the program: the exit mostly while the tick sets up the panels.
    if (p.terminalLate && pick(3) != 0)
        for (size_t i : commands)
            if (p.steps[i].kind == Kind::TerminalStart && p.steps[i].a == 0) {
                chosen = i;
                break;
            }
    // Counted from the moment the command waits: the panels' set-up from the tick takes a few
    // hundred milliseconds, the pause a command waits for lasts until the next tick.
    p.steps[chosen].exitAfterMs = pick(p.steps[chosen].kind == Kind::TerminalStart ? 300 : 700);
    const uint64_t at = p.steps[chosen].atMs;
    // A switch with the terminal-panel window open brings that window back after the switch.
    if (p.steps[chosen].kind == Kind::TerminalSwitch && pick(3) != 0) {
        Step open;
        open.kind = Kind::Tray;
        open.a = static_cast<int>(kSymbols) + 5;  // "Terminal"
        open.atMs = static_cast<uint64_t>(pick(static_cast<int>(at) + 1));
        p.steps.insert(std::upper_bound(p.steps.begin(), p.steps.begin() + static_cast<long>(chosen), open,
                                        [](const Step& x, const Step& y) { return x.atMs < y.atMs; }),
                       open);
    }
    // Its own moment stays, for a command that never gets as far.
    Step& last = p.steps.back();
    last.atMs = std::max(last.atMs, at + 20000);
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
        {Kind::IconMove, 3},    {Kind::PanelSwitch, 4},  {Kind::PanelCopy, 3},    {Kind::BoardWindow, 8},
        {Kind::NoticeWindow, 8}, {Kind::PanelVolume, 4},  {Kind::VoiceValues, 6},
        {Kind::SettingsWindow, 10}, {Kind::OrderDefaults, 6},
        {Kind::TerminalKill, 3}, {Kind::TerminalClose, 3}, {Kind::TerminalStart, 5}, {Kind::TerminalSwitch, 5},
        {Kind::InstallScripts, 5}, {Kind::SecondCopy, 2},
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
        if (s.kind == Kind::QuickOrder) {
            // An order asks to be confirmed (on a panel that wants it): the user confirms it
            // once the balloon shows.
            Step confirm = s;
            confirm.kind = Kind::ConfirmOrder;
            confirm.atMs += 300 + static_cast<uint64_t>(pick(1200));
            p.steps.push_back(confirm);
        }
        if (s.kind == Kind::VoiceValues || s.kind == Kind::OrderDefaults || s.kind == Kind::SettingsWindow) {
            // The first opens the dialog, the balloon or the settings window, as it finds none;
            // the user changes it once it shows, then closes it.
            Step next = s;
            for (int k = 0; k < (s.kind == Kind::SettingsWindow ? 3 : 2); ++k) {
                next.atMs += 400 + static_cast<uint64_t>(pick(1600));
                next.a = pick(1000);
                next.b = pick(81 * 81);
                p.steps.push_back(next);
            }
        }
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
    // A change the exit must write, so that an exit that wrote nothing fails: the icon window
    // dragged, which the user can do as soon as it shows. The exit waits for it, but in one plan
    // of four, whose exit keeps its own moment, start-up's included (the next start's read-back
    // checks that one).
    Step must;
    must.kind = Kind::IconMove;
    must.must = pick(4) != 0;
    must.atMs = static_cast<uint64_t>(pick(static_cast<int>(exit.atMs) + 1));
    must.a = pick(1000);
    must.b = pick(1000);
    p.steps.insert(std::upper_bound(p.steps.begin(), p.steps.end(), must,
                                    [](const Step& x, const Step& y) { return x.atMs < y.atMs; }),
                   must);
    p.steps.push_back(exit);
    planTerminal(p, rng);
    return p;
}

Plan only(const Plan& p, const std::vector<size_t>& keep) {
    Plan out = p;
    out.steps.clear();
    // The change the exit waits for stays: without it the exit comes at another moment.
    for (size_t i = 0; i + 1 < p.steps.size(); ++i)
        if (p.steps[i].must || std::find(keep.begin(), keep.end(), i) != keep.end()) out.steps.push_back(p.steps[i]);
    out.steps.push_back(p.steps.back());
    return out;
}

std::vector<std::string> kindNames() {
    std::vector<std::string> out;
    for (int k = 0; k < 64 && std::string(kindName(static_cast<Kind>(k))) != "?"; ++k) out.push_back(kindName(static_cast<Kind>(k)));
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
    } else if (s.kind == Kind::Exit) {
        static const char* const ways[] = {"by the tray's menu", "by its hot key", "by SIGINT", "by SIGTERM"};
        text += std::string(" ") + ways[s.a % 4];
    } else if (s.kind == Kind::TerminalStart) {
        text += s.a % 2 ? ": a second one" : ": the user's own";
    }
    if (s.must) text += " (the exit waits for it)";
    if (s.exitAfterMs >= 0) text += " (the exit " + std::to_string(s.exitAfterMs) + " ms into its wait)";
    return text;
}

Outcome play(const Plan& p, void (*log)(const std::string&)) { return Run(p, log).play(); }

} // namespace faultrun
