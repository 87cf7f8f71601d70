#include "FaultRun.h"
#include "FileModel.h"

#include "FixtureSites.h"

#include "app/ProgramWindows.h"
#include "app/StopSignals.h"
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
#include "platform/desktop/Tray.h"
#include "platform/desktop/Window.h"
#include "platform/forms/Form.h"
#include "platform/system/Machine.h"
#include "platform/system/Process.h"
#include "quotes/frmFloat.h"
#include "quotes/frmOrderConfirm.h"
#include "quotes/frmQuote.h"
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

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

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
    char text[256] = {};
    win::GetWindowText(h, text, sizeof text);
    char cls[128] = {};
    win::GetClassName(h, cls, sizeof cls);
    return std::string("\"") + text + "\" (" + cls + ")";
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
    void checkFile();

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
    setAttr("FXQuote", "Status", plan_.boardAtStart ? "1" : "0");
    termSettings(xml);
    m.writeFileAtomic(testing_support::kProgramSettings, xml);
    file_.load(xml);
    // The calendar is the program's cache of what it downloads.
    file_.anyElement("FXCalendar");
    for (const auto& [key, value] : sites_->hostSettings()) m.setSetting(key, value);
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
    if (termFire(s)) return;
    switch (s.kind) {
    case Kind::KillRenderer: {
        auto& host = web::BrowserHost::of(*m_);
        const auto renderers = testing_support::rendererProcesses(host);
        say(describe(plan_, s) + ": " + std::to_string(renderers.size()) + " renderers");
        for (int pid : renderers) ::kill(pid, SIGKILL);
        return;
    }
    case Kind::KillBrowser: {
        const auto browser = web::BrowserHost::of(*m_).browserIfRunning();
        say(describe(plan_, s) + (browser ? "" : ": none running"));
        if (browser) ::kill(browser->pid(), SIGKILL);
        return;
    }
    case Kind::CrashLoop:
        say(describe(plan_, s));
        loopToBound_ = s.a == 0;
        loopKills_ = loopToBound_ ? 3 * web::BrowserHost::kMaxRestarts : 2 + s.b % 3;
        lastKilledPid_ = 0;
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
        exitBy(s);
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
    case Kind::TerminalSwitch:
    case Kind::InstallScripts:
        termAct(s);
        return;
    default: return;
    }
}

void Run::injectorStep() {
    if (!started_) return;
    crashLoopStep();
    termStep();
    while (next_ < plan_.steps.size() && now() >= plan_.steps[next_].atMs) fire(plan_.steps[next_++]);
}

void Run::checkFile() {
    const std::optional<std::string> xml = m_->readFile(testing_support::kProgramSettings);
    if (!xml) return fail("the settings file cannot be read after the exit");
    for (const std::string& why : file_.check(*xml)) fail(why);
}

Outcome Run::play() {
    const size_t descriptors = openDescriptors();
    // Stop signals reach the run as they reach the program: before any thread of the run starts.
    m_Main::TakeStopSignals();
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
                                          return due;
                                      }});
        std::vector<std::string> errors;
        m_Main::setProgram(testing_support::kProgramFolder, "Pennant");
        m_Main::InstallWindows();
        m_Main::Tell = [this, &errors](const std::string& line) {
            if (line.rfind("error", 0) == 0) errors.push_back(line);
            say("program: " + line);
        };
        win::clearMessageBoxes();
        win::watchMessageBoxes([this](const win::MessageBoxRecord& box) { say("message box: " + box.text); });
        // The whole run follows real time: the browser's work and the moments of the steps.
        m_->beginOutsideWork();
        start_ = m_->clock().tickMs();
        started_ = true;
        bool up = false;
        try {
            up = m_Main::Main();
        } catch (const std::exception& e) {
            fail(std::string("the start threw: ") + e.what());
        }
        if (!up) fail("the program did not start");
        const uint64_t last = plan_.steps.empty() ? 0 : plan_.steps.back().atMs;
        const auto gone = [] { return !m_Main::MainForm || !m_Main::MainForm->IsLoaded(); };
        try {
            if (up && !m_->runUntil([&] { return exitFired_ || gone(); }, last + testing_support::kOutsideWaitMs))
                fail("the exit's moment never came");
            if (up && !exitFired_) fail("the program ended before the exit");
            if (up && !m_->runUntil(gone, testing_support::kOutsideWaitMs)) fail("the exit did not end the program");
            // Nothing of the program comes up after its exit.
            m_->runFor(500);
        } catch (const std::exception& e) {
            fail(std::string("a step threw: ") + e.what());
        }
        for (win::HWND h : testing_support::programWindows(true)) fail("a window is up after the exit: " + windowName(h));
        if (m_Main::RunFaulted()) fail("the run faulted");
        if (m_Main::ExitCode() != 0) fail("the exit code is " + std::to_string(m_Main::ExitCode()));
        for (const std::string& e : errors) fail("told: " + e);
        termEnd();
        started_ = false;
        m_->endOutsideWork();
        m_Main::Tell = nullptr;
        win::watchMessageBoxes(nullptr);
        m_Main::EndProgram();
        m_->runFor(50);
        checkFile();
        m_->removePump(pump);
        stops.reset();
        sites_.reset();
        machine_.reset();
        m_ = nullptr;
    }
    if (const size_t after = openDescriptors(); after > descriptors)
        fail(std::to_string(after - descriptors) + " descriptors more than before the run");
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
        return true;
    case Kind::Exit: {
        const ExitBy by = ExitBy(s.a % 4);
        if (by != ExitBy::Interrupt && by != ExitBy::Terminate) return false;
        // As from outside: the program's own stop thread takes it.
        exitFired_ = exitRan_ = true;
        say(describe(plan_, s));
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

bool Run::trayChoice(const std::string& caption) {
    const std::shared_ptr<frmMain> main = m_Main::MainForm;
    if (!main || !main->m_FrmSysTray) {
        say("the tray icon is not there");
        return false;
    }
    const win::HWND tray = main->m_FrmSysTray->hWnd();
    const auto icons = win::trayIcons();
    if (std::none_of(icons.begin(), icons.end(), [&](const win::TrayIconRecord& r) {
            return r.hwnd == tray && r.id == frmSysTray::kIconId;
        })) {
        say("the tray icon is not there");
        return false;
    }
    win::clearTrackedMenus();
    win::queueMenuChoice(caption);
    try {
        // The menu comes with the button going down.
        win::trayMouse(tray, frmSysTray::kIconId, win::WM_RBUTTONDOWN);
        win::trayMouse(tray, frmSysTray::kIconId, win::WM_RBUTTONUP);
    } catch (const win::UnansweredModalError& e) {
        say("the tray's menu: " + caption + ": " + e.what());
        return false;
    }
    // A menu that never showed would leave the choice to the next menu shown.
    if (win::trackedMenus().empty()) {
        fail("the tray's menu did not show on a right click");
        return false;
    }
    return true;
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
        if (!trayChoice(title)) exitOnPause_.reset();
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
                    try {
                        web::HTMLElement box = w->PageDocument().all("ST" + std::to_string(i + 1));
                        if (!box || box.getAttribute("type") != "checkbox") continue;
                        box.click();
                        ticked += " " + w->ListedScripts()[i];
                    } catch (const std::exception& e) {
                        say(std::string("the click found no page: ") + e.what());
                    }
                }
                say("scripts installed: ticked" + (ticked.empty() ? std::string(" none") : ticked) + ", OK clicked");
                install_.stage = 2;
                install_.since = now();
                clickOn(*w, "iOk");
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
            install_.stage = 0;
            if (install_.exitAfterMs >= 0) exitOnPause_ = install_.exitAfterMs;
            clickOn(*tip, "iOK");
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
    for (const auto& [exe, want] : wanted_) {
        if (!want) continue;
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
    planTerminal(p, rng);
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
    } else if (s.kind == Kind::Exit) {
        static const char* const ways[] = {"by the tray's menu", "by its hot key", "by SIGINT", "by SIGTERM"};
        text += std::string(" ") + ways[s.a % 4];
    } else if (s.kind == Kind::TerminalStart) {
        text += s.a % 2 ? ": a second one" : ": the user's own";
    }
    if (s.exitAfterMs >= 0) text += " (the exit " + std::to_string(s.exitAfterMs) + " ms into its wait)";
    return text;
}

Outcome play(const Plan& p, void (*log)(const std::string&)) { return Run(p, log).play(); }

} // namespace faultrun
