#include "FaultRun.h"
#include "FileModel.h"

#include "FixtureSites.h"

#include "app/ProgramWindows.h"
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

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>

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
        say(what);
        exitRan_ = true;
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

void Run::checkFile() {
    const std::optional<std::string> xml = m_->readFile(testing_support::kProgramSettings);
    if (!xml) return fail("the settings file cannot be read after the exit");
    for (const std::string& why : file_.check(*xml)) fail(why);
}

Outcome Run::play() {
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
        started_ = false;
        m_->endOutsideWork();
        m_Main::Tell = nullptr;
        win::watchMessageBoxes(nullptr);
        m_Main::EndProgram();
        m_->runFor(50);
        checkFile();
        m_->removePump(pump);
        sites_.reset();
        machine_.reset();
        m_ = nullptr;
    }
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
