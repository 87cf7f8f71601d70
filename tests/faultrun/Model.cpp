// What the user set: the settings file the run starts with, from the seed, and how each step
// changes the model of the whole file (FileModel) as the program is to save it.
#include "Run.h"

#include "core/Program.h"
#include "core/frmMain.h"
#include "notices/frmFXNotify.h"
#include "quotes/frmOrderSet.h"
#include "quotes/frmQuote.h"
#include "quotes/frmTerminal.h"
#include "settings/frmVoiceQuote.h"
#include "toolkit/m_Main.h"

#include <algorithm>
#include <random>

namespace faultrun {

namespace {

// The exit's hot key, which a plan gives the file it starts with (the shipped file has none).
const char* const kExitHotKey = "Mod(3)Key(88)HotKey(Ctrl+Alt+X)";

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

} // namespace


// The settings file the run starts with: the shipped one with the plan's panels, each with a
// record of its own, the icon window where the user left it, the board open or not, the user's
// terminal started with the program or not, and the exit's hot key when the exit comes by it.
std::string Run::startSettings() {
    std::string items;
    for (const Record& r : records(plan_)) {
        items += itemXml(r);
        fromFile_.insert(r.symbol);
    }
    std::string xml = testing_support::settingsWithPanelItems(items);
    // The attribute of the first element of that name (after the element from, when given).
    const auto setAttr = [&](const std::string& element, const std::string& attr, const std::string& value,
                             const std::string& from = "") {
        const size_t at = xml.find("<" + element + " ", from.empty() ? 0 : xml.find("<" + from + " "));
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
    setAttr("FXQuote", "Status", plan_.boardAtStart ? "1" : "0");
    setAttr("Terminal", "Status", plan_.terminalWindowAtStart ? "1" : "0", "Window");
    setAttr("FXNews", "Status", plan_.noticeAtStart ? "1" : "0", "Window");
    // Panels with quick-order and voice records of their own, as their dialogs store them.
    const auto records = [&](const std::string& element, const std::vector<std::string>& symbols, const auto& record) {
        if (symbols.empty()) return;
        const size_t at = xml.find("<" + element + " ");
        const size_t end = xml.find("/>", at);
        std::string children;
        for (const std::string& symbol : symbols) children += "<" + symbol + " " + record(symbol) + "/>";
        xml.replace(end, 2, ">" + children + "</" + element + ">");
    };
    std::mt19937_64 rng(plan_.seed ^ 0x7ec0d5ULL);
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); };
    records("QuickOrder", plan_.quickOrderRecords, [&](const std::string&) {
        return "Volume=\"0." + std::to_string(1 + pick(9)) + "\" Confirm=\"" + std::to_string(pick(2)) + "\" SL=\"" +
               std::to_string(10 + pick(90)) + "\" TP=\"" + std::to_string(10 + pick(90)) + "\"";
    });
    records("VoiceQuote", plan_.voiceRecords, [&](const std::string&) {
        return "PIP=\"" + std::to_string(pick(2)) + "\" PIPValue=\"" + std::to_string(2 + pick(40)) +
               "\" PIPFormat=\"[别名][价格]\" Interval=\"" + std::to_string(pick(2)) + "\" IntervalValue=\"" +
               std::to_string(15 + pick(100)) + "\" IntervalFormat=\"[别名][价格][方向][点差]\"";
    });
    if (plan_.terminalLate) {
        const size_t at = xml.find("<RunMT4 ");
        const size_t checked = xml.find("Checked=\"1\"", at);
        if (at != std::string::npos && checked != std::string::npos) xml.replace(checked, 11, "Checked=\"0\"");
    }
    if (!plan_.steps.empty() && plan_.exitBy() == ExitBy::HotKey) {
        const size_t at = xml.find("<Exit></Exit>");
        if (at != std::string::npos) xml.replace(at, 13, std::string("<Exit>") + kExitHotKey + "</Exit>");
    }
    return xml;
}

// The calendar is the program's cache of what it downloads: the weeks' items and the day the
// first week starts. A start clears it when marked for update, and the mark with it; the rest of
// the element is the user's.
void Run::calendarIsCache() {
    file_.allow("FXCalendar", "Update", {file_.value("FXCalendar", "Update"), "0"});
    file_.any("FXCalendar", "DateFrom");
    for (int week = 1; week <= 5; ++week) file_.anyElement("FXCalendar/Week" + std::to_string(week));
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
                   return s.kind == Kind::Tray && s.as<params::Tray>().command == "Terminal";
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

} // namespace faultrun
