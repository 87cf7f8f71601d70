// The run on its machine: the program installed with the plan's start file and terminals, the
// steps fired as their moments come, the exit, then the program started again to read back what
// the exit wrote; the checks (Checks.cpp) look at each end.
#include "Run.h"

#include "app/ProgramWindows.h"
#include "app/StopSignals.h"
#include "core/Program.h"
#include "core/cls_MT4.h"
#include "core/frmMain.h"
#include "core/frmSysTray.h"
#include "platform/desktop/Input.h"
#include "platform/desktop/Message.h"
#include "platform/desktop/MessageBox.h"
#include "platform/desktop/Modal.h"
#include "platform/system/Process.h"
#include "quotes/frmOrderConfirm.h"
#include "support/ProgramMachine.h"
#include "terminal-sim/QuoteBook.h"
#include "toolkit/m_Main.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace faultrun {

namespace {

// A hot-key file of the user's own: sections of their own, and scripts of their own beside
// those the installer adds.
// The user's own hot keys; in some plans a script of the user's holds the first key the installer
// gives (Ctrl+0), so that an added script must find another.
std::string userHotkeys(bool firstKeyTaken) {
    return std::string("<charts>\r\nCtrl+F6=NextChart\r\n</charts>\r\n<scripts>\r\nMyTrail=") +
           (firstKeyTaken ? "Ctrl+0" : "Alt+5") + "\r\nCloseAll=Ctrl+1\r\n</scripts>\r\n<periods>\r\nF11=H1\r\n</periods>\r\n";
}

} // namespace

ConsoleLines::ConsoleLines() {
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

ConsoleLines::~ConsoleLines() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, 2);
    const char c = 0;
    if (::write(stopWrite_, &c, 1) != 1) {}
    reader_.join();
    for (int fd : {read_, stopRead_, stopWrite_, saved_}) ::close(fd);
}

void ConsoleLines::pass() {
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
                for (size_t nl; (nl = partial.find('\n')) != std::string::npos; partial.erase(0, nl + 1)) {
                    lines_.push_back(partial.substr(0, nl));
                    for (const std::string& text : counted_)
                        if (lines_.back().find(text) != std::string::npos) ++count_;
                }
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


void Run::setUp() {
    sys::Machine& m = *m_;
    win::setUnansweredModal(win::UnansweredModal::TakeDefault);
    testing_support::installWholeProgram(m);
    termsim::TerminalOptions terminal;
    terminal.symbols = termsim::QuoteBook::defaultSymbols(kSymbols);
    terminal.outcome.resultPageDelayMs = plan_.resultPageLateMs;
    termSetUp(terminal);
    termsim::Terminal::configure(m, std::string(testing_support::kTerminalFolder) + "\\terminal.exe", terminal);

    // The runner that may kill this run keeps every version of the file, the first one included.
    if (const char* copies = std::getenv("FAULTRUN_SAVED"))
        saved_ = std::make_unique<SavedVersions>(m.hostPath(testing_support::kProgramSettings).string(), copies);
    const std::string xml = startSettings();
    exit_.mustPlayed = std::none_of(plan_.steps.begin(), plan_.steps.end(), [](const Step& s) { return s.must; });
    m.writeFileAtomic(testing_support::kProgramSettings, xml);
    file_.load(xml);
    // Held open: a save that writes the file in place rather than replacing it changes what this
    // reads, and a kill in the middle of such a write would leave the user half a file.
    startXml_ = xml;
    startFile_ = ::open(m.hostPath(testing_support::kProgramSettings).c_str(), O_RDONLY | O_CLOEXEC);
    calendarIsCache();
    for (const auto& [key, value] : sites_->hostSettings()) m.setSetting(key, value);
}

// The run's terminals: the user's own, installed by setUp, and a second of another account. The
// second's install points the registry at it: the user's own is installed again after it, so
// that the program finds the user's terminal as before.
void Run::termSetUp(termsim::TerminalOptions& terminal) {
    sys::Machine& m = *m_;
    terminal.onClose = plan_.terminalClosesLate ? termsim::CloseBehaviour::CloseLate : termsim::CloseBehaviour::Close;
    // After the exit the terminal is the user's: an order dialog it shows stays for the user to see.
    terminal.orderDialogClosing = [this] {
        if (!afterExit_ || !m_Main::ExitAsked) return;
        std::lock_guard<std::mutex> lock(shownMutex_);
        touchedAfterExit_.push_back("its order dialog closed");
    };
    termsim::TerminalOptions second = terminal;
    second.account = "9000001";
    second.server = "Other-Live";
    second.seed = plan_.seed + 1;
    const std::string secondExe = termsim::Terminal::install(m, kSecondTerminalFolder, second);
    termOptions_[sys::upperAscii(secondExe)] = second;
    termOptions_[sys::upperAscii(std::string(testing_support::kTerminalFolder) + "\\terminal.exe")] = terminal;
    termsim::Terminal::install(m, testing_support::kTerminalFolder, terminal);
    const std::string own = std::string(testing_support::kTerminalFolder) + "\\";
    if (plan_.userScripts) {
        m.writeFileAtomic(own + "profiles\\hotkeys.ini", userHotkeys(plan_.userKeyFirst));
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

uint64_t Run::patienceMs(const Step& s) const {
    // A plan that came for an order's waits waits longer for the order to be possible: on a busy
    // machine the panels' pages may show their buttons late.
    return aimsAtOrder(plan_) && (s.kind == Kind::QuickOrder || s.kind == Kind::ConfirmOrder) ? 12000 : 4000;
}

bool Run::waitsForTerminal(const Step& s) {
    const uint64_t patience = patienceMs(s);
    // The user confirms an order once its balloon shows, the order clicked first.
    if (s.kind == Kind::ConfirmOrder) {
        if (frmOrderConfirm::Open() || exit_.ran || now() > s.atMs + patience) return false;
        waiting_.push_back(s);
        return true;
    }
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
    if (!loading || exit_.ran || now() > s.atMs + patience) return false;
    waiting_.push_back(s);
    return true;
}

void Run::injectorStep() {
    if (!started_) return;
    crashLoopStep();
    watchTerminals();
    // Which terminal the program reads, told as it changes (a switch, a start, a restart).
    if (const win::HWND h = m_Main::MainForm ? MT4().Mt4Hwnd() : 0; h != readTerminal_) {
        readTerminal_ = h;
        if (h) say("the program reads the terminal " + mWindow::GetWindowTextString(h));
    }
    exitStep();
    installStage();
    while (next_ < plan_.steps.size() && now() >= plan_.steps[next_].atMs) fire(plan_.steps[next_++]);
    // Not on every turn of the pump: each look may ask every panel's page, and the turns come
    // faster than the virtual clock moves, so the steps' patience would never run out.
    if (!waiting_.empty() && now() >= waitingLookAt_) {
        waitingLookAt_ = now() + 100;
        for (const Step& s : std::exchange(waiting_, {})) fire(s);
    }
}

// A command reaches the program as a message: posted, so it runs in the pump's turn, nested in
// whatever wait is under way, as a user's click does.
void Run::fire(const Step& s) {
    if (s.kind == Kind::Exit && !exit_.mustPlayed) {
        say("exit: waits for the change it must write");
        exit_.heldForMust = s;
        return;
    }
    if (waitsForTerminal(s)) return;
    if (faultStep(s)) return;
    switch (s.kind) {
    case Kind::TerminalStart: return terminalStartStep(s);
    case Kind::SecondCopy:
        say(describe(plan_, s));
        startSecondCopy();
        played(s.kind);
        return;
    case Kind::Exit:
        exit_.fired = true;
        break;
    default: break;
    }
    m_->post([this, s] { act(s); });
}

void Run::act(const Step& s) {
    const std::string what = describe(plan_, s);
    if (exit_.ran && s.kind != Kind::Exit) {
        say(what + ": after the exit, not taken");
        return;
    }
    std::shared_ptr<frmMain> main = m_Main::MainForm;
    if (!main || !main->IsLoaded()) {
        say(what + ": the program is not up");
        if (s.must && !exit_.mustPlayed) {
            if (mainReturned_) releaseExit();
            else exit_.mustHeld = s;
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
        const auto& menu = s.as<params::PanelMenu>();
        if (!placedPanel(menu.panel)) return say(what + ": no panel placed");
        return panelMenuStep(s, menu.panel, Kind::PanelMenu, menu.entry);
    }
    case Kind::PanelSwitch:
    case Kind::PanelCopy: {
        const auto& other = s.as<params::PanelOther>();
        return panelMenuStep(s, other.panel, s.kind, other.symbol);
    }
    case Kind::PanelMove: return panelMoveStep(s);
    case Kind::QuickOrder: return quickOrderStep(s);
    case Kind::ConfirmOrder: return confirmOrderStep(s);
    case Kind::VoiceSet:
        // The panel menu's entry opens it.
        return panelMenuStep(s, s.as<params::VoiceSet>().panel, Kind::VoiceSet, 25);
    case Kind::Window: return noticePageStep(s);
    case Kind::IconMove: return iconMoveStep(s);
    case Kind::BoardWindow: return boardStep(s);
    case Kind::NoticeWindow: return noticeStep(s);
    case Kind::PanelVolume: return volumeStep(s);
    case Kind::VoiceValues: return voiceValuesStep(s);
    case Kind::SettingsWindow: return settingsStep(s);
    case Kind::OrderDefaults: return orderSetStep(s);
    case Kind::TerminalSwitch: return switchStep(s);
    case Kind::InstallScripts: return installStep(s);
    default: return;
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
        if (exit_.mustHeld) m_->post([this, must = *exit_.mustHeld] { act(must); });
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
            exit_.fired = exit_.ran = true;
            exitAsked_ = std::chrono::steady_clock::now();
            afterExit_ = true;
            m_Main::MainForm->m_frmSysTray_MenuClick("Exit");
        }
        const uint64_t last = plan_.steps.empty() ? 0 : plan_.steps.back().atMs;
        if (!m_->runUntil([&] { return exit_.fired || gone(); }, last + testing_support::kOutsideWaitMs))
            fail("the exit's moment never came");
        if (!exit_.fired) fail("the program ended before the exit");
        exitEnded_.reset();
        if (!m_->runUntil(gone, testing_support::kOutsideWaitMs)) fail("the exit did not end the program");
        else if (exit_.ran) exitEnded_ = std::chrono::steady_clock::now();
        // Nothing of the program comes up after its exit.
        m_->runFor(500);
    } catch (const std::exception& e) {
        fail(std::string("a step threw: ") + e.what());
    }
    checkEnd();
    return true;
}

Outcome Run::play() {
    // Stop signals reach the run as they reach the program: before any thread of the run starts
    // (the console's reader too), or one that does not block them takes the signal and ends the run.
    m_Main::TakeStopSignals();
    console_ = std::make_unique<ConsoleLines>();
    // Pages whose renderer (or browser) ended load again: the browser host tells it as it starts them.
    console_->count({"whose renderer ended reload", "the page browser was started again"});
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
                                          std::optional<uint64_t> due = exitDue();
                                          if (const auto aimed = aimDue()) due = std::min(due.value_or(UINT64_MAX), *aimed);
                                          if (next_ < plan_.steps.size())
                                              due = std::min(due.value_or(UINT64_MAX), start_ + plan_.steps[next_].atMs);
                                          if (install_.stage && install_.retryAt > now())
                                              due = std::min(due.value_or(UINT64_MAX), start_ + install_.retryAt);
                                          // A waiting step looks again a tenth of a second on.
                                          if (!waiting_.empty())
                                              due = std::min(due.value_or(UINT64_MAX), start_ + std::max(waitingLookAt_, now()));
                                          return due;
                                      }});
        const auto install = [this] {
            m_Main::setProgram(testing_support::kProgramFolder, "Pennant");
            // The price loop's trace tells the terminal's restart by its watchdog.
            m_Main::InstallWindows([this](const std::string& event) {
                if (event.rfind("terminal restart: ", 0) == 0) aim_.restartTraced = true;
                // Which terminal the loop took, closed or started again, beside the run's steps.
                if (event.rfind("quotes read", 0) != 0) say("program: " + event);
            });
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
        // Made after the exit was asked, shown or not: a window the exit must not have brought.
        win::watchMadeWindows([this](win::HWND h) {
            win::DWORD pid = 0;
            win::GetWindowThreadProcessId(h, &pid);
            if (pid != self_ || !afterExit_ || !m_Main::ExitAsked) return;
            const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - exitAsked_);
            std::lock_guard<std::mutex> lock(shownMutex_);
            madeAfterExit_.push_back(windowName(h) + ", " + std::to_string(after.count()) + " ms after");
        });
        install();
        // The whole run follows real time: the browser's work and the moments of the steps.
        m_->beginOutsideWork();
        start_ = m_->clock().tickMs();
        started_ = true;
        const bool ran = runProgram(false);
        endSecondCopies();
        checkTerminals();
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
            exit_.fired = exit_.ran = false;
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
        win::watchMadeWindows(nullptr);
        if (startFile_ >= 0) ::close(startFile_);
        saved_.reset();
        m_->removePump(pump);
        stops.reset();
        sites_.reset();
        machine_.reset();
        m_ = nullptr;
    }
    console_.reset();
    checkDescriptors(descriptors);
    for (const auto& [kind, n] : played_) out_.played[kindName(kind)] += n;
    if (plan_.aim) {
        out_.aimed[momentName(plan_.aim->moment)] = 1;
        out_.reached[momentName(plan_.aim->moment)] = aim_.reached ? 1 : 0;
    }
    return out_;
}

Outcome play(const Plan& p, void (*log)(const std::string&)) { return Run(p, log).play(); }

} // namespace faultrun
