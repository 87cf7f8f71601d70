// The plan a seed makes: the user's settings and the steps at their moments.
#include "Common.h"

#include "terminal-sim/QuoteBook.h"

#include <algorithm>
#include <functional>
#include <random>

namespace faultrun {

std::vector<std::string> allSymbols() {
    std::vector<std::string> out;
    for (const auto& s : termsim::QuoteBook::defaultSymbols(kSymbols)) out.push_back(s.name);
    return out;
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

namespace {

// The panel menu's entries a run picks from: the three modes, voice, the icon's four actions,
// the border, the order bar; closing the panel comes rarely.
const int kMenuIds[] = {1, 2, 3, 23, 80, 81, 82, 83, 33, 33, 90, 90, 99};
constexpr int kMenuCount = sizeof(kMenuIds) / sizeof(kMenuIds[0]);
// The notice window's tabs; a sixth pick is a day of the calendar.
const char* const kNoticeTabs[] = {"iAllFX", "iFX168", "iDailyfx", "iCaiXun", "iFXCalendar"};

bool byMoment(const Step& x, const Step& y) { return x.atMs < y.atMs; }

// A step of this kind from two numbers the seed drew (0 to 999, 0 to 6560): what they choose.
Params paramsOf(Kind kind, int a, int b) {
    using namespace params;
    switch (kind) {
    case Kind::Tray: {
        const std::vector<std::string> symbols = allSymbols();
        if (a < static_cast<int>(symbols.size())) return Tray{"Symbol_" + symbols[static_cast<size_t>(a)]};
        return Tray{kTrayCommands[a - static_cast<int>(symbols.size())]};
    }
    case Kind::PanelMenu: return PanelMenu{a, kMenuIds[b % kMenuCount]};
    case Kind::PanelMove: return PanelMove{a, b % 81 - 40, b / 81 % 81 - 40};
    case Kind::QuickOrder: return QuickOrder{a, b % 2 != 0};
    case Kind::VoiceSet: return VoiceSet{a};
    case Kind::Window: return NoticePage{a % 6 < 5 ? kNoticeTabs[a % 6] : "week" + std::to_string(1 + b % 5)};
    case Kind::CrashLoop: return CrashLoop{a == 0, 2 + b % 3};
    case Kind::IconMove: return IconMove{a, b};
    case Kind::PanelSwitch:
    case Kind::PanelCopy: return PanelOther{a, b};
    case Kind::BoardWindow:
    case Kind::NoticeWindow:
        return OwnPlace{static_cast<OwnPlace::Action>(b % 5), a % 41 * 5 - 100, a / 41 % 25 * 10 - 120, a % 4};
    case Kind::PanelVolume: return PanelVolume{a, 1 + b % 9};
    case Kind::VoiceValues:
        return VoiceValues{a, static_cast<VoiceValues::Change>(b % 4), a % 2 != 0, 2 + a % 40, 15 + a % 100, a % 3 == 0};
    case Kind::SettingsWindow: return SettingsWindow{a, b % 6};
    case Kind::OrderDefaults: return OrderDefaults{a, static_cast<OrderDefaults::Action>(b % 4), a % 2 != 0};
    case Kind::Exit: return Exit{static_cast<ExitBy>(a % 4)};
    case Kind::TerminalKill:
    case Kind::TerminalClose: return TerminalEnd{a};
    case Kind::TerminalStart: return TerminalStart{a % 2 != 0, false};
    case Kind::InstallScripts: return InstallScripts{1 + b % 7};
    case Kind::ConfirmOrder:
    case Kind::NewsItem:
    case Kind::KillRenderer:
    case Kind::KillBrowser:
    case Kind::TerminalSwitch:
    case Kind::SecondCopy: return None{};
    }
    return None{};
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
    exit.params = paramsOf(Kind::Exit, pick(4), 0);
    if (p.terminalLate) {
        Step start;
        start.kind = Kind::TerminalStart;
        start.params = params::TerminalStart{false, true};
        start.atMs = static_cast<uint64_t>(pick(static_cast<int>(std::min<uint64_t>(exit.atMs, 8000)) + 1));
        p.steps.insert(std::upper_bound(p.steps.begin(), p.steps.end() - 1, start, byMoment), start);
    }
    // A switch needs a second terminal: the user mostly started one before.
    for (size_t i = 0; i + 1 < p.steps.size(); ++i) {
        if (p.steps[i].kind != Kind::TerminalSwitch || pick(3) == 0) continue;
        Step second;
        second.kind = Kind::TerminalStart;
        second.params = params::TerminalStart{true, false};
        second.atMs = static_cast<uint64_t>(pick(static_cast<int>(p.steps[i].atMs) + 1));
        p.steps.insert(std::upper_bound(p.steps.begin(), p.steps.begin() + static_cast<long>(i), second, byMoment), second);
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
            if (p.steps[i].kind == Kind::TerminalStart && p.steps[i].as<params::TerminalStart>().late) {
                chosen = i;
                break;
            }
    // Counted from the moment the command waits: the panels' set-up from the tick takes a few
    // hundred milliseconds, the pause a command waits for lasts until the next tick.
    const Kind command = p.steps[chosen].kind;
    const Moment moment = command == Kind::TerminalStart    ? Moment::PanelsSetUp
                          : command == Kind::TerminalSwitch ? Moment::SwitchPause
                                                            : Moment::InstallerPause;
    p.aim = Aim{moment, Kind::Exit, pick(command == Kind::TerminalStart ? 300 : 700)};
    const uint64_t at = p.steps[chosen].atMs;
    // A switch with the terminal-panel window open brings that window back after the switch.
    if (command == Kind::TerminalSwitch && pick(3) != 0) {
        Step open;
        open.kind = Kind::Tray;
        open.params = params::Tray{"Terminal"};
        open.atMs = static_cast<uint64_t>(pick(static_cast<int>(at) + 1));
        p.steps.insert(std::upper_bound(p.steps.begin(), p.steps.begin() + static_cast<long>(chosen), open, byMoment), open);
    }
    // Its own moment stays, for a command that never gets as far.
    Step& last = p.steps.back();
    last.atMs = std::max(last.atMs, at + 20000);
}

// A step put among the others by its moment, before the exit.
void insertStep(Plan& p, const Step& s) {
    p.steps.insert(std::upper_bound(p.steps.begin(), p.steps.end() - 1, s, byMoment), s);
}

bool has(const Plan& p, Kind kind, const std::function<bool(const Step&)>& is = nullptr) {
    return std::any_of(p.steps.begin(), p.steps.end() - 1, [&](const Step& s) { return s.kind == kind && (!is || is(s)); });
}

bool opensDialog(const Step& s) {
    return s.kind == Kind::OrderDefaults || s.kind == Kind::VoiceValues || s.kind == Kind::SettingsWindow;
}

// A kill of the renderers or the browser that the plan's steps put while a dialog of the user's is
// open (between two of its steps a few seconds apart): the plan's own moment, a kill with a dialog
// open. The index of the kill and the dialog's kind, or none.
std::optional<std::pair<size_t, Kind>> killInDialog(const Plan& p) {
    for (size_t k = 0; k + 1 < p.steps.size(); ++k) {
        if (p.steps[k].kind != Kind::KillRenderer && p.steps[k].kind != Kind::KillBrowser) continue;
        // The dialog the user acted on last before the kill.
        for (size_t i = k; i-- > 0;) {
            if (!opensDialog(p.steps[i])) continue;
            for (size_t j = k + 1; j + 1 < p.steps.size(); ++j)
                if (p.steps[j].kind == p.steps[i].kind && p.steps[j].atMs < p.steps[i].atMs + 5000)
                    return std::pair{k, p.steps[i].kind};
        }
    }
    return std::nullopt;
}

// What the start file holds besides the panels, and the moment the plan aims at with the steps
// that bring it. A plan whose exit follows a terminal command (planTerminal) aims there; the
// others draw a moment and a fault. From a stream of their own, so that the steps a seed drew
// before stay those of the seed.
void planAim(Plan& p) {
    std::mt19937_64 rng(p.seed ^ 0xa1a1ed0eULL);
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); };
    p.terminalWindowAtStart = pick(3) == 0;
    p.noticeAtStart = pick(4) != 0;
    for (const std::string& symbol : p.symbols) {
        if (pick(3) == 0) p.quickOrderRecords.push_back(symbol);
        if (pick(3) == 0) p.voiceRecords.push_back(symbol);
    }
    // The exit into a terminal command's wait is one moment of several: half the plans that
    // have one aim elsewhere, so that each moment comes about as often.
    if (p.aim && pick(2) == 0) p.aim.reset();
    // A plan whose steps kill the pages while a dialog is open aims there: the kill comes once
    // that dialog is up, and the user closes it at once, on the page that went.
    bool ownDialog = false;
    if (const auto kill = killInDialog(p); kill && !p.aim) {
        p.aim = Aim{Moment::DialogOpen, p.steps[kill->first].kind, pick(150), kill->second};
        p.steps.erase(p.steps.begin() + static_cast<long>(kill->first));
        ownDialog = true;
    }
    if (!p.aim) {
        Aim aim;
        aim.moment = static_cast<Moment>(pick(kMoments));
        static const Kind kFaults[] = {Kind::Exit, Kind::Exit, Kind::KillRenderer, Kind::KillBrowser, Kind::TerminalKill};
        aim.fault = kFaults[pick(5)];
        // Right there: within the pause (until the next tick), the set-up (a few hundred
        // milliseconds), or a moment that may be short.
        const bool pause = aim.moment == Moment::InstallerPause || aim.moment == Moment::SwitchPause;
        aim.afterMs = pick(pause ? 700 : aim.moment == Moment::PanelsSetUp ? 300 : 150);
        p.aim = aim;
    }
    // What a later draw adds comes from a stream of its own: the plans drawn before stay.
    std::mt19937_64 more(p.seed ^ 0x5eedf00dULL);
    const auto pickMore = [&](int n) { return static_cast<int>(more() % static_cast<uint64_t>(n)); };
    p.userKeyFirst = pickMore(2) == 0;
    // An exit soon after a kill finds the program still waiting on what the kill took.
    p.aim->exitAfterKillMs = pickMore(2) == 0 ? 200 + pickMore(800) : 3000;
    // Where an exit may act after the wait or leave the terminal's dialog, it comes in 3 of 4 plans.
    const auto favourExit = [&] {
        if (p.aim->fault != Kind::Exit && pickMore(2) == 0) p.aim->fault = Kind::Exit;
    };
    const bool order = aimsAtOrder(p);
    if (order && !ownDialog) favourExit();
    // A terminal slow to show an order's result keeps the order waiting for it.
    if (pickMore(order ? 2 : 6) == 0) p.resultPageLateMs = 100 + static_cast<uint64_t>(pickMore(600));
    // A terminal slow to start again keeps the restart waiting, past the exit's bound.
    if (p.aim->moment == Moment::TerminalRestart) {
        p.restartSlowMs = 7500 + static_cast<uint64_t>(pickMore(4500));
        favourExit();
    }
    // The steps that bring the moment, where the plan has none: at a moment of the run's first
    // seconds, with the exit's own moment far enough after for the command to get there.
    Step& exit = p.steps.back();
    const auto early = [&] { return static_cast<uint64_t>(pick(static_cast<int>(std::min<uint64_t>(exit.atMs, 8000)) + 1)); };
    uint64_t broughtAt = 0, room = 8000;
    switch (p.aim->moment) {
    case Moment::InstallerPause:
    case Moment::TerminalRestart: {
        room = 20000;
        if (!has(p, Kind::InstallScripts)) {
            Step install;
            install.kind = Kind::InstallScripts;
            install.atMs = early();
            install.params = params::InstallScripts{1 + pick(7)};
            insertStep(p, install);
        }
        for (const Step& s : p.steps)
            if (s.kind == Kind::InstallScripts) broughtAt = std::max(broughtAt, s.atMs);
        break;
    }
    case Moment::SwitchPause: {
        room = 20000;
        if (!has(p, Kind::TerminalSwitch)) {
            Step second;
            second.kind = Kind::TerminalStart;
            second.params = params::TerminalStart{true, false};
            second.atMs = early();
            Step change;
            change.kind = Kind::TerminalSwitch;
            change.params = params::None{};
            change.atMs = second.atMs + 1500 + static_cast<uint64_t>(pick(3000));
            insertStep(p, second);
            insertStep(p, change);
        }
        for (const Step& s : p.steps)
            if (s.kind == Kind::TerminalSwitch) broughtAt = std::max(broughtAt, s.atMs);
        break;
    }
    case Moment::PanelsSetUp: {
        room = 20000;
        p.terminalLate = true;
        const auto late = [](const Step& s) { return s.as<params::TerminalStart>().late; };
        if (!has(p, Kind::TerminalStart, late)) {
            Step start;
            start.kind = Kind::TerminalStart;
            start.params = params::TerminalStart{false, true};
            start.atMs = early();
            insertStep(p, start);
        }
        for (const Step& s : p.steps)
            if (s.kind == Kind::TerminalStart && late(s)) broughtAt = s.atMs;
        break;
    }
    case Moment::OrderWait:
    case Moment::TipPage: {
        // The order waits longer for a panel's button (the run's patience).
        room = 16000;
        if (!has(p, Kind::QuickOrder)) {
            Step order;
            order.kind = Kind::QuickOrder;
            order.atMs = early();
            {
                const int panel = pick(1000);
                order.params = params::QuickOrder{panel, pick(2) != 0};
            }
            Step confirm = order;
            confirm.kind = Kind::ConfirmOrder;
            confirm.params = params::None{};
            confirm.atMs += 300 + static_cast<uint64_t>(pick(1200));
            insertStep(p, order);
            insertStep(p, confirm);
        }
        for (const Step& s : p.steps)
            if (s.kind == Kind::QuickOrder) broughtAt = std::max(broughtAt, s.atMs);
        break;
    }
    case Moment::DialogOpen: {
        if (std::none_of(p.steps.begin(), p.steps.end() - 1, opensDialog)) {
            // The first opens it, the next changes it, as plan() makes them.
            static const Kind kDialogs[] = {Kind::OrderDefaults, Kind::VoiceValues, Kind::SettingsWindow};
            Step s;
            s.kind = kDialogs[pick(3)];
            s.atMs = early();
            for (int k = 0; k < 2; ++k) {
                const int a = pick(1000);
                s.params = paramsOf(s.kind, a, pick(81 * 81));
                // The second changes something on it, for the moment to find.
                if (k == 1 && s.kind == Kind::OrderDefaults) std::get<params::OrderDefaults>(s.params).action = params::OrderDefaults::SpinUp;
                if (k == 1 && s.kind == Kind::VoiceValues) std::get<params::VoiceValues>(s.params).close = false;
                if (k == 1 && s.kind == Kind::SettingsWindow) std::get<params::SettingsWindow>(s.params).action = 0;
                insertStep(p, s);
                s.atMs += 400 + static_cast<uint64_t>(pick(1600));
            }
        }
        // The dialog of the plan's last such steps.
        for (const Step& s : p.steps)
            if (opensDialog(s) && (!ownDialog || s.kind == p.aim->dialog)) broughtAt = std::max(broughtAt, s.atMs), p.aim->dialog = s.kind;
        break;
    }
    case Moment::PageReload: {
        if (!has(p, Kind::KillRenderer)) {
            Step kill;
            kill.kind = Kind::KillRenderer;
            kill.params = params::None{};
            kill.atMs = early();
            insertStep(p, kill);
        }
        for (const Step& s : p.steps)
            if (s.kind == Kind::KillRenderer) broughtAt = std::max(broughtAt, s.atMs);
        break;
    }
    }
    // Its own moment stays, for a moment that never comes.
    Step& last = p.steps.back();
    last.atMs = std::max(last.atMs, broughtAt + room);
    // An install mostly meets scripts of the user's own, one of them on the first key it gives.
    if (has(p, Kind::InstallScripts) && pickMore(4) != 0) p.userScripts = p.userKeyFirst = true;
}

} // namespace

const char* momentName(Moment m) {
    switch (m) {
    case Moment::InstallerPause: return "the installer's pause";
    case Moment::SwitchPause: return "the switch's pause";
    case Moment::PanelsSetUp: return "the panels' set-up from the tick";
    case Moment::TerminalRestart: return "the terminal's restart";
    case Moment::OrderWait: return "the order's waits";
    case Moment::TipPage: return "a tool tip's page";
    case Moment::DialogOpen: return "a dialog or balloon open";
    case Moment::PageReload: return "pages reloading after their renderer ended";
    }
    return "?";
}

std::vector<std::string> momentNames() {
    std::vector<std::string> out;
    for (int m = 0; m < kMoments; ++m) out.push_back(momentName(static_cast<Moment>(m)));
    return out;
}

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
        if (s.kind == Kind::Tray) {
            s.params = paramsOf(s.kind, pick(static_cast<int>(kSymbols) + kTrayOthers), 0);
        } else if (s.kind == Kind::CrashLoop) {
            const int a = pick(3);
            s.params = paramsOf(s.kind, a, pick(3));
        } else {
            const int a = pick(1000);
            s.params = paramsOf(s.kind, a, pick(81 * 81));
        }
        p.steps.push_back(s);
        if (s.kind == Kind::QuickOrder) {
            // An order asks to be confirmed (on a panel that wants it): the user confirms it
            // once the balloon shows.
            Step confirm = s;
            confirm.kind = Kind::ConfirmOrder;
            confirm.params = params::None{};
            confirm.atMs += 300 + static_cast<uint64_t>(pick(1200));
            p.steps.push_back(confirm);
        }
        if (s.kind == Kind::VoiceValues || s.kind == Kind::OrderDefaults || s.kind == Kind::SettingsWindow) {
            // The first opens the dialog, the balloon or the settings window, as it finds none;
            // the user changes it once it shows, then closes it.
            Step next = s;
            for (int k = 0; k < (s.kind == Kind::SettingsWindow ? 3 : 2); ++k) {
                next.atMs += 400 + static_cast<uint64_t>(pick(1600));
                const int a = pick(1000);
                next.params = paramsOf(s.kind, a, pick(81 * 81));
                p.steps.push_back(next);
            }
        }
    }
    std::sort(p.steps.begin(), p.steps.end(), byMoment);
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
    {
        const int across = pick(1000);
        must.params = params::IconMove{across, pick(1000)};
    }
    p.steps.insert(std::upper_bound(p.steps.begin(), p.steps.end(), must, byMoment), must);
    p.steps.push_back(exit);
    planTerminal(p, rng);
    planAim(p);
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

bool aimsAtOrder(const Plan& p) {
    return p.aim && (p.aim->moment == Moment::OrderWait || p.aim->moment == Moment::TipPage);
}

std::string describeAim(const Plan& p) {
    if (!p.aim) return "no aim";
    const std::string dialog = p.aim->moment == Moment::DialogOpen ? std::string(" (") + kindName(p.aim->dialog) + ")" : "";
    const std::string close = p.aim->moment == Moment::DialogOpen && p.aim->fault != Kind::Exit ? ", then the dialog closed" : "";
    return std::string("aims at ") + momentName(p.aim->moment) + dialog + ": " + kindName(p.aim->fault) + " " +
           std::to_string(p.aim->afterMs) + " ms after it comes" + close +
           (p.aim->fault != Kind::Exit ? ", the exit " + std::to_string(p.aim->exitAfterKillMs) + " ms after the kill" : "") +
           (p.resultPageLateMs ? ", the order's result page " + std::to_string(p.resultPageLateMs) + " ms late" : "") +
           (p.restartSlowMs ? ", the terminal " + std::to_string(p.restartSlowMs) + " ms slow to start again" : "");
}

std::string describe(const Plan& p, const Step& s) {
    (void)p;
    std::string text = kindName(s.kind);
    if (s.kind == Kind::Tray) {
        text += " " + s.as<params::Tray>().command;
    } else if (s.kind == Kind::CrashLoop) {
        const auto& loop = s.as<params::CrashLoop>();
        text += loop.untilHeld ? " until the pages are held" : " of " + std::to_string(loop.kills);
    } else if (s.kind == Kind::Exit) {
        static const char* const ways[] = {"by the tray's menu", "by its hot key", "by SIGINT", "by SIGTERM"};
        text += std::string(" ") + ways[static_cast<int>(s.as<params::Exit>().by)];
    } else if (s.kind == Kind::TerminalStart) {
        text += s.as<params::TerminalStart>().second ? ": a second one" : ": the user's own";
    }
    if (s.must) text += " (the exit waits for it)";
    return text;
}

} // namespace faultrun
