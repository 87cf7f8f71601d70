// What befalls the program besides the user's commands: its page browser or renderers killed, the
// browser killed at each start, a terminal killed or closed, news arriving; and the exit, in each
// of its ways, at the moment its schedule gives it.
#include "Run.h"

#include "core/Program.h"
#include "core/cls_MT4.h"
#include "core/frmMain.h"
#include "core/frmSysTray.h"
#include "quotes/frmOrderSet.h"
#include "settings/frmSettings.h"
#include "settings/frmVoiceQuote.h"
#include "toolkit/frmToolTip.h"
#include "platform/browser/BrowserHost.h"
#include "platform/desktop/Input.h"
#include "platform/desktop/Message.h"
#include "platform/desktop/Tray.h"
#include "platform/system/Process.h"
#include "support/Renderers.h"
#include "toolkit/m_Main.h"

#include <algorithm>
#include <csignal>

#include <unistd.h>

namespace faultrun {

bool Run::faultStep(const Step& s) {
    switch (s.kind) {
    case Kind::KillRenderer: {
        pagesLost();
        auto& host = web::BrowserHost::of(*m_);
        const auto renderers = testing_support::rendererProcesses(host);
        say(describe(plan_, s) + ": " + std::to_string(renderers.size()) + " renderers");
        for (int pid : renderers) ::kill(pid, SIGKILL);
        if (!renderers.empty()) played(s.kind);
        ++kills_;
        return true;
    }
    case Kind::KillBrowser: {
        pagesLost();
        const auto browser = web::BrowserHost::of(*m_).browserIfRunning();
        say(describe(plan_, s) + (browser ? "" : ": none running"));
        if (browser) ::kill(browser->pid(), SIGKILL);
        if (browser) played(s.kind);
        ++kills_;
        return true;
    }
    case Kind::CrashLoop: {
        const auto& loop = s.as<params::CrashLoop>();
        pagesLost();
        say(describe(plan_, s));
        loopToBound_ = loop.untilHeld;
        loopKills_ = loopToBound_ ? 3 * web::BrowserHost::kMaxRestarts : loop.kills;
        lastKilledPid_ = 0;
        ++kills_;
        crashLoopStep();
        played(s.kind);
        return true;
    }
    case Kind::NewsItem:
        say(describe(plan_, s));
        sites_->setEdition(++edition_);
        played(s.kind);
        return true;
    case Kind::TerminalKill:
    case Kind::TerminalClose: {
        const auto running = runningTerminals();
        if (running.empty()) {
            say(describe(plan_, s) + ": none running");
            return true;
        }
        termsim::Terminal* t = running[static_cast<size_t>(s.as<params::TerminalEnd>().terminal) % running.size()];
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
    case Kind::Exit: {
        const ExitBy by = s.as<params::Exit>().by;
        if (by != ExitBy::Interrupt && by != ExitBy::Terminate) return false;
        // As from outside: the program's own stop thread takes it.
        settleSettings(true);
        exit_.fired = exit_.ran = true;
        say(describe(plan_, s));
        noteExit();
        played(Kind::Exit);
        ::kill(::getpid(), by == ExitBy::Interrupt ? SIGINT : SIGTERM);
        return true;
    }
    default: return false;
    }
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

// ---- The exit ----

bool Run::exitReady(const Step& s) const {
    const std::shared_ptr<frmMain> main = m_Main::MainForm;
    if (!main || !main->IsLoaded()) return false;
    // The hot keys are there once the start-up has shown the icon window.
    if (s.as<params::Exit>().by == ExitBy::HotKey) return main->Visible();
    if (!main->m_FrmSysTray) return false;
    const auto icons = win::trayIcons();
    return std::any_of(icons.begin(), icons.end(),
                       [&](const win::TrayIconRecord& r) { return r.hwnd == main->m_FrmSysTray->hWnd(); });
}

void Run::exitBy(const Step& s) {
    const std::string what = describe(plan_, s);
    if (!exitReady(s)) {
        say(what + ": the program cannot take it yet, the user gives it as soon as it can");
        exit_.pending = s;
        return;
    }
    say(what);
    exit_.ran = true;
    noteExit();
    played(Kind::Exit);
    if (s.as<params::Exit>().by == ExitBy::HotKey) {
        // Ctrl+Alt+X, as the user's fingers press and let go of it.
        for (const win::BYTE vk : {win::BYTE(win::VK_CONTROL), win::BYTE(win::VK_MENU), win::BYTE('X')})
            win::keybd_event(vk, 0, 0, 0);
        for (const win::BYTE vk : {win::BYTE('X'), win::BYTE(win::VK_MENU), win::BYTE(win::VK_CONTROL)})
            win::keybd_event(vk, 0, win::KEYEVENTF_KEYUP, 0);
        return;
    }
    trayChoice("退出(&X)");
}

void Run::exitFollows(int ms) {
    if (ms < 0 || exit_.fired) return;
    exit_.dueMs = now() + static_cast<uint64_t>(ms);
    say("the exit follows in " + std::to_string(ms) + " ms");
}

std::optional<uint64_t> Run::exitDue() const {
    if (exit_.dueMs && !exit_.fired) return start_ + *exit_.dueMs;
    return std::nullopt;
}

void Run::exitStep() {
    aimStep();
    if (exit_.dueMs && !exit_.fired && now() >= *exit_.dueMs) {
        exit_.dueMs.reset();
        // The change the exit must write is still made first; the exit waits for it.
        for (size_t i = next_; i + 1 < plan_.steps.size(); ++i)
            if (plan_.steps[i].must) fire(plan_.steps[i]);
        next_ = plan_.steps.size();
        fire(plan_.steps.back());
    }
    if (exit_.pending && exitReady(*exit_.pending)) {
        const Step exit = *std::exchange(exit_.pending, std::nullopt);
        m_->post([this, exit] { act(exit); });
    }
}

// ---- The aimed moment ----

bool Run::atMoment(Moment m) {
    const std::shared_ptr<frmMain> main = m_Main::MainForm;
    if (!main || !main->IsLoaded()) return false;
    // The price loop paused for a command: the command waits for the tick's acknowledgement.
    const bool paused = main->TimerState == frmMain::kPause || main->TimerState == frmMain::kAcknowledged;
    switch (m) {
    case Moment::InstallerPause: return aim_.installConfirmed && paused;
    case Moment::SwitchPause: return aim_.switching && paused;
    // The set-up from the tick begins as the loaded flag is set, and waits for the panels' pages.
    case Moment::PanelsSetUp: return aim_.lateStarted && m_Main::PanelsLoaded;
    case Moment::TerminalRestart: {
        if (aim_.restartTraced) return true;
        // The installer starts the terminal again after its pause: a terminal process that was
        // not there at the confirmation, while the restart waits for its quotes.
        if (!aim_.installConfirmed) return false;
        for (termsim::Terminal* t : runningTerminals())
            if (!aim_.terminalsAtConfirm.count(t->pid())) return true;
        return false;
    }
    case Moment::OrderWait: return aim_.ordered && MT4().OrderDialog() != 0;
    case Moment::TipPage: {
        if (!aim_.ordered && !install_.stage && !aim_.installConfirmed) return false;
        for (win::HWND h : testing_support::programWindows())
            if (auto* tip = dynamic_cast<frmToolTip*>(forms::Form::fromHwnd(h)); tip && tip->IsLoaded() && tip->Busy())
                return true;
        return false;
    }
    case Moment::DialogOpen: {
        // The plan's dialog up with its page there, something changed on it by the user: what
        // its close or the exit must keep.
        if (!aim_.changed.count(plan_.aim->dialog)) return false;
        const auto up = [](PageWindow* w, forms::Form* f) { return w && f && f->IsLoaded() && win::IsWindowVisible(f->hWnd()) && !w->Busy(); };
        switch (plan_.aim->dialog) {
        case Kind::OrderDefaults: {
            const auto set = frmOrderSet::Open();
            return set && set->BalloonForm() && win::IsWindowVisible(set->BalloonForm()->hWnd()) && !set->Busy();
        }
        case Kind::VoiceValues: {
            auto* voice = dynamic_cast<frmVoiceQuote*>(m_Main::VoiceQuoteForm);
            return up(voice, voice);
        }
        default: {
            const std::shared_ptr<PageDialog> settings = settingsWin_.lock();
            auto* w = dynamic_cast<frmSettings*>(settings.get());
            return up(w, w);
        }
        }
    }
    case Moment::PageReload: return console_ && console_->counted() > 0;
    }
    return false;
}

void Run::aimStep() {
    if (!plan_.aim || exit_.ran) return;
    const Aim& aim = *plan_.aim;
    // The program told the pages reload and the dialog's page is alive again, its window still
    // loading the new document (or, failing that, a few seconds went by).
    const auto pageBack = [this](Kind dialog) {
        PageWindow* w = nullptr;
        const std::shared_ptr<frmOrderSet> set = frmOrderSet::Open();
        const std::shared_ptr<PageDialog> settings = settingsWin_.lock();
        if (dialog == Kind::OrderDefaults) w = set.get();
        else if (dialog == Kind::VoiceValues) w = dynamic_cast<frmVoiceQuote*>(m_Main::VoiceQuoteForm);
        else w = dynamic_cast<frmSettings*>(settings.get());
        web::WebBrowser* b = w ? w->browserControl() : nullptr;
        return !b || (b->alive() && w->Busy());
    };
    if (aim_.closeAfter && ((console_->counted() > aim_.closeAfter->first && pageBack(aim.dialog)) ||
                            now() > aim_.closeAfter->second + 3000)) {
        aim_.closeAfter.reset();
        m_->post([this, dialog = aim.dialog] {
            if (!exit_.ran) closeDialog(dialog);
        });
    }
    if (!aim_.reached && atMoment(aim.moment)) {
        aim_.reached = true;
        say(std::string("the aimed moment came: ") + momentName(aim.moment));
        if (aim.fault == Kind::Exit) exitFollows(aim.afterMs);
        else aim_.killDueMs = now() + static_cast<uint64_t>(aim.afterMs);
    }
    if (aim_.killDueMs && now() >= *aim_.killDueMs) {
        aim_.killDueMs.reset();
        Step kill;
        kill.kind = aim.fault;
        kill.params = params::None{};
        if (aim.fault == Kind::TerminalKill) {
            // The terminal the program reads.
            const auto running = runningTerminals();
            const win::HWND read = MT4().Mt4Hwnd();
            size_t which = 0;
            for (size_t i = 0; i < running.size(); ++i)
                if (running[i]->mainWindow() == read) which = i;
            kill.params = params::TerminalEnd{static_cast<int>(which)};
        }
        say("the aimed kill");
        faultStep(kill);
        // With a dialog open, the user closes it on the page that went, as the program brings
        // the pages back.
        if (aim.moment == Moment::DialogOpen) aim_.closeAfter = std::pair{console_->counted(), now()};
        // The exit follows, soon or once things settled, as the moment is what the plan came for.
        const int then = aim.exitAfterKillMs;
        if (!exit_.fired && (!exit_.dueMs || *exit_.dueMs > now() + static_cast<uint64_t>(then))) exitFollows(then);
    }
}

std::optional<uint64_t> Run::aimDue() const {
    std::optional<uint64_t> due;
    if (aim_.killDueMs) due = start_ + *aim_.killDueMs;
    if (aim_.closeAfter) due = std::min(due.value_or(UINT64_MAX), start_ + aim_.closeAfter->second + 3000);
    return due;
}

void Run::releaseExit() {
    exit_.mustPlayed = true;
    exit_.mustHeld.reset();
    if (exit_.heldForMust) {
        const Step exit = *std::exchange(exit_.heldForMust, std::nullopt);
        m_->post([this, exit] { fire(exit); });
    }
}

} // namespace faultrun
