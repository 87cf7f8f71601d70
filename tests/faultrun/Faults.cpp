// What befalls the program besides the user's commands: its page browser or renderers killed, the
// browser killed at each start, a terminal killed or closed, news arriving; and the exit, in each
// of its ways, at the moment its schedule gives it.
#include "Run.h"

#include "core/Program.h"
#include "core/cls_MT4.h"
#include "core/frmMain.h"
#include "core/frmSysTray.h"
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

void Run::aimExit(ExitSchedule::Wait wait, int afterMs) {
    if (afterMs >= 0) exit_.aim = ExitSchedule::Aim{wait, afterMs};
}

void Run::waitReached(ExitSchedule::Wait wait) {
    if (!exit_.aim || exit_.aim->wait != wait) return;
    if (wait == ExitSchedule::Wait::InstallerConfirmed) {
        // The installer's confirmed balloon goes on into the price loop's pause.
        exit_.aim->wait = ExitSchedule::Wait::PriceLoopPause;
        return;
    }
    exitFollows(std::exchange(exit_.aim, std::nullopt)->afterMs);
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
    using Wait = ExitSchedule::Wait;
    // Closing the terminal and the switch pause the price loop first and wait for its tick.
    if (exit_.aim && exit_.aim->wait == Wait::PriceLoopPause && m_Main::MainForm &&
        m_Main::MainForm->TimerState == frmMain::kPause) {
        say("the command waits for the price loop's pause");
        waitReached(Wait::PriceLoopPause);
    }
    if (exit_.aim && exit_.aim->wait == Wait::PanelsSetUp && m_Main::PanelsLoaded) {
        say("the tick sets up the panels");
        waitReached(Wait::PanelsSetUp);
    }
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

void Run::releaseExit() {
    exit_.mustPlayed = true;
    exit_.mustHeld.reset();
    if (exit_.heldForMust) {
        const Step exit = *std::exchange(exit_.heldForMust, std::nullopt);
        m_->post([this, exit] { fire(exit); });
    }
}

} // namespace faultrun
