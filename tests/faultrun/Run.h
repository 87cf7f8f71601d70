#pragma once
// The run on its machine, shared by the files of its concerns (see FaultRun.h for which is where).
#include "Common.h"
#include "FileModel.h"

#include "FixtureSites.h"

#include "core/CommandWindows.h"
#include "core/NeighbourWindows.h"
#include "quotes/frmFloat.h"
#include "core/QuoteWindows.h"
#include "platform/browser/WebBrowser.h"
#include "platform/desktop/Menu.h"
#include "platform/desktop/Screen.h"
#include "platform/desktop/Window.h"
#include "platform/forms/Form.h"
#include "platform/system/Machine.h"
#include "support/Program.h"
#include "support/ProgramMachine.h"
#include "support/TestMachine.h"
#include "terminal-sim/Terminal.h"
#include "toolkit/ScreenBerth.h"
#include "toolkit/mWindow.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>


namespace faultrun {

// A terminal of another account beside the user's own, for the switch between the two.
inline const char* const kSecondTerminalFolder = "C:\\Program Files\\MetaTrader 4 Live";
// A symbol's voice record: what the voice-quote dialog's close stores, in its order.
inline const char* const kVoiceAttrs[] = {"PIP", "PIPValue", "PIPFormat", "Interval", "IntervalValue", "IntervalFormat"};
// A panel's record in the settings file.
inline std::string panelPath(const std::string& symbol) { return "Window/Float/Item[" + symbol + "]"; }
// A menu item's caption as the user reads it: without its access mark and what stands after a tab.
std::string plainCaption(const std::string& text);
// The berth of a docking window, for where it saves itself.
template <class Window>
const ScreenBerth* berthOf(forms::Form* w) {
    auto* window = dynamic_cast<Window*>(w);
    return window ? window->Berth() : nullptr;
}

// What the program writes on its console, a line each, passed on to the run's log as it comes.
// The browser's processes inherit the console, so the reader is stopped rather than waited on.
class ConsoleLines {
public:
    ConsoleLines();
    ~ConsoleLines();
    ConsoleLines(const ConsoleLines&) = delete;
    ConsoleLines& operator=(const ConsoleLines&) = delete;

    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    // The lines so far that hold one of these texts (set before the program starts).
    void count(std::vector<std::string> texts) { counted_ = std::move(texts); }
    int counted() const { return count_; }

private:
    void pass();

    int saved_ = -1, read_ = -1, stopRead_ = -1, stopWrite_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<std::string> counted_;
    std::atomic<int> count_{0};
};

// Each version of a file that its folder sees put in place whole (written to a temporary and
// renamed over it), kept as it came in a folder of copies: a kill at any moment must leave one of
// them. The copies go in whole too, so a kill cannot leave half a copy.
class SavedVersions {
public:
    SavedVersions(const std::string& file, std::string copies);
    ~SavedVersions();
    SavedVersions(const SavedVersions&) = delete;
    SavedVersions& operator=(const SavedVersions&) = delete;

private:
    void watch();
    void keep(const std::string& path);

    std::string folder_, name_, copies_;
    std::set<size_t> kept_;  // by the hash of their bytes
    int notify_ = -1, stopRead_ = -1, stopWrite_ = -1;
    std::thread watcher_;
};

// This process's open descriptors.
size_t openDescriptors();
// A window as a failure tells it: its text and class.
std::string windowName(win::HWND h);

// When the exit comes. At its own moment in the plan, or at the plan's aimed moment (AimState).
// Either way it waits for the change it must write (the plan's must step) and for the program to
// be able to take it (its tray icon or its hot key there).
struct ExitSchedule {
    std::optional<uint64_t> dueMs;  // the exit follows then, on the run's clock
    bool mustPlayed = true;         // the change it must write was played, or given up
    std::optional<Step> mustHeld;   // that change, played before the start-up was over: again after it
    std::optional<Step> heldForMust;  // the exit, waiting for that change
    std::optional<Step> pending;      // the exit, waiting until the program can take it
    bool fired = false;  // the exit's moment came
    bool ran = false;    // the program was given it
};

// The plan's aim as the run follows it: what the program did so far that leads to the moment,
// whether the moment came, and the kill it brings then.
struct AimState {
    bool installConfirmed = false;         // the installer's balloon was confirmed
    std::set<uint32_t> terminalsAtConfirm;  // the terminals running then: a new one is the restart
    bool switching = false;                // the switch's menu click is under way
    bool lateStarted = false;              // the user's terminal, not started with the program, was
    bool ordered = false;                  // a quick order's button was clicked
    bool restartTraced = false;            // the price loop told of a terminal's restart
    std::set<Kind> changed;                // the dialogs the user changed something on
    bool reached = false;
    std::optional<uint64_t> killDueMs;  // the aimed kill comes then, on the run's clock
    // After a kill with a dialog open: the pages' reloads told by then, and the kill's moment.
    std::optional<std::pair<int, uint64_t>> closeAfter;
};

// The run on its machine: the steps as they come, the model as they change it.
class Run {
public:
    Run(const Plan& p, void (*log)(const std::string&)) : plan_(p), log_(log) {}

    Outcome play();

private:
    // ---- The run (Run.cpp) ----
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
    void played(Kind k) { ++played_[k]; }
    void setUp();
    void termSetUp(termsim::TerminalOptions& terminal);
    // Each pump round: the steps whose moment came, the crash loop, the terminals, the installer,
    // the exit at its moment.
    void injectorStep();
    // A step on a panel's order bar or its symbol, played while the panels are not up yet or
    // wait for their terminal (an overlay covers them): the user clicks once they are ready,
    // waiting a few seconds at most; an order's confirmation, once its balloon shows. True when
    // the step waits.
    bool waitsForTerminal(const Step& s);
    // How long after its moment a step waits for what it needs.
    uint64_t patienceMs(const Step& s) const;
    // The step at its moment: an outside event at once (a kill, a start, a signal), a command of
    // the user's posted to run in the pump's turn (act).
    void fire(const Step& s);
    void act(const Step& s);
    // Starts the program, plays until it has ended; the exit is asked by the steps, or at once
    // after the start-up when exitAfterStart.
    bool runProgram(bool exitAfterStart);

    // ---- The user's steps (UserSteps.cpp) ----
    std::vector<std::shared_ptr<FloatPanel>> placedPanels() const;
    std::shared_ptr<FloatPanel> placedPanel(int pick);
    // A control of a panel's order bar, where the user finds it: on the first panel from the
    // pick on whose page shows it, and the point to click.
    std::optional<std::pair<frmFloat*, win::POINT>> panelShowing(int pick, const std::string& id);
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
    // Page script of a window whose page is there; nothing when it is not.
    std::optional<web::json> onPageScript(PageWindow& window, const std::string& code);
    // A right click on a panel's page, with the entry the user means to pick when the menu comes.
    void panelMenuStep(const Step& s, int panel, Kind kind, int id);
    void panelMoveStep(const Step& s);
    void quickOrderStep(const Step& s);
    void confirmOrderStep(const Step& s);
    // A drag of a window by its caption or its lower right corner, as drags_ wishes: false when
    // nothing of it shows there, or no drag began.
    bool dragFrame(win::HWND hwnd, bool corner);
    // The tray's command: true when the user's pick was taken from the menu.
    bool trayStep(const Step& s);
    // The user's right click on the tray icon and the entry chosen in its menu.
    bool trayChoice(const std::string& caption);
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
    // The settings window: its boxes changed since it opened, and an OK clicked, stored once it
    // has closed the window.
    void settingsStep(const Step& s);
    // The quick-order settings balloon.
    void orderSetStep(const Step& s);
    // The user closes the open dialog of this kind, whatever its page: the quick-order balloon by
    // a click beside it, the others by their close box.
    void closeDialog(Kind dialog);
    // The terminals' commands of the user's: a start, the switch in the tray's menu, the script
    // installer and its next stage once what it waits for is on the screen.
    void terminalStartStep(const Step& s);
    void switchStep(const Step& s);
    void installStep(const Step& s);
    void installStage();
    void startSecondCopy();
    // The second copies end by themselves: they start, are refused and go.
    void endSecondCopies();
    std::vector<termsim::Terminal*> runningTerminals() const;

    // ---- The faults and the exit (Faults.cpp) ----
    // True when the step is one of these and was taken here.
    bool faultStep(const Step& s);
    void crashLoopStep();
    // The exit in the user's way: the tray's menu or its hot key (a signal is a fault's step).
    void exitBy(const Step& s);
    bool exitReady(const Step& s) const;
    void exitFollows(int ms);
    // Each pump round: the aimed moment, the exit's moment, the exit the user gives once the
    // program can take it.
    void exitStep();
    // The aimed moment: whether the program is in it now, and its fault brought when it came.
    bool atMoment(Moment m);
    void aimStep();
    std::optional<uint64_t> aimDue() const;
    std::optional<uint64_t> exitDue() const;
    // The change the exit waits for was played or given up: the exit held for it goes on.
    void releaseExit();

    // ---- The model of what the user set (Model.cpp) ----
    // The settings file the run starts with, from the seed; the model loaded from it.
    std::string startSettings();
    void calendarIsCache();
    // What a panel's menu did, as the user picked it: the panel, and the symbol it switches to or
    // copies to.
    struct PanelChoice {
        Kind kind = Kind::PanelMenu;
        std::string symbol, other;
        int id = 0;
    };
    void applyPanelChoice(const PanelChoice& c, bool during);
    // A window that docks: the place it saves after the user moved or sized it to this rectangle.
    struct Placed {
        int left = 0, top = 0;
        bool docked = false;
    };
    Placed berthRule(win::RECT r, bool sizing, bool berths) const;
    // A kill takes the pages of the dialogs open now: what they hand back may be what their
    // opener gave rather than what the user clicked.
    void pagesLost();
    void voicePageLost();
    void settleSettings(bool exiting);
    void noteExit();
    void noteClosed(win::HWND h);
    void notePlace(const std::string& path, forms::Form& w, const ScreenBerth* berth, bool width, bool height);

    // ---- The checks (Checks.cpp) ----
    // Every terminal seen running is one the user keeps, until the run itself ends it.
    void watchTerminals();
    // The program ended as an exit must: within its bound, no window left or shown after it was
    // asked, no fault, a code of 0.
    void checkEnd();
    void checkFile();
    // Every failure the program told is one a step of the run explains.
    void checkTold();
    // The user's terminals run on after the program, whole, with their hot-key files whole.
    void checkTerminals();
    void checkHotkeys(const std::string& folder, const std::string& before);
    void checkDescriptors(size_t before);

    // ---- State ----
    const Plan& plan_;
    void (*log_)(const std::string&);
    Outcome out_;
    std::map<Kind, int> played_;
    std::unique_ptr<testing_support::TestMachine> machine_;
    sys::Machine* m_ = nullptr;
    std::unique_ptr<fixtures::FixtureSites> sites_;
    uint64_t start_ = 0;
    size_t next_ = 0;  // the plan's next step
    bool started_ = false;
    bool mainReturned_ = false;  // the start-up is over
    std::vector<Step> waiting_;  // steps waiting for the panels' terminal
    uint64_t waitingLookAt_ = 0;  // when they look again
    ExitSchedule exit_;
    AimState aim_;

    // The user's hand: the menus and drags wished for.
    struct PanelWish {
        Kind kind = Kind::PanelMenu;
        std::string symbol;
        int id = 0;  // the entry; for a switch or a copy, which of the free symbols
    };
    std::map<std::string, PanelWish> panelWishes_;  // by the panel's symbol
    std::map<std::string, PanelChoice> panelChosen_;  // by the panel's symbol, while its menu's call runs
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

    // The dialogs the user changed, as the model follows them.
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
    std::weak_ptr<PageDialog> settingsWin_;
    std::map<std::pair<std::string, std::string>, std::string> settingsChanges_;  // the boxes clicked
    struct SettingsOk {
        std::weak_ptr<PageDialog> window;
        std::map<std::pair<std::string, std::string>, std::string> values;
    };
    std::optional<SettingsOk> settingsOk_;
    struct OrderSetState {
        bool confirm = false;
        int32_t sl = 0, tp = 0;
    };
    struct OrderSetSeen {
        OrderSetState opened;
        std::map<std::string, std::set<std::string>> fileHad;  // the model's record before
        bool stored = false;                                    // the model holds a change as stored
    };
    std::optional<OrderSetSeen> orderSetSeen_;  // of the quick-order balloon as it is open now

    // The faults.
    // The crash loop: browsers still to kill, the last one killed, and whether it ends at the
    // bound (the pages held) rather than after a count.
    int loopKills_ = 0;
    bool loopToBound_ = false;
    int lastKilledPid_ = 0;
    int kills_ = 0;  // the steps that killed the page browser or its renderers
    int edition_ = 1;  // of the news sites

    // The model.
    FileModel file_;
    std::set<std::string> fromFile_;  // the symbols of the file's own panels
    std::set<std::string> closed_;    // the panels the user closed

    // What the checks look at.
    std::string startXml_;
    int startFile_ = -1;  // the settings file the run started with, held open
    std::vector<std::string> errors_;
    std::unique_ptr<ConsoleLines> console_;
    std::unique_ptr<SavedVersions> saved_;  // for the runner, when it asks (a run it may kill)
    // The program's windows made or shown from the exit's moment on.
    uint32_t self_ = 0;
    std::atomic<bool> afterExit_{false};
    std::chrono::steady_clock::time_point exitAsked_;
    std::optional<std::chrono::steady_clock::time_point> exitEnded_;  // the program gone after the exit ran
    std::mutex shownMutex_;
    std::vector<std::string> shownAfterExit_;
    std::vector<std::string> madeAfterExit_;
    std::map<std::string, termsim::TerminalOptions> termOptions_;  // by program file, upper case
    std::vector<std::string> touchedAfterExit_;  // what the program did to a terminal after its exit
    std::map<std::string, bool> wanted_;              // by upper-case program path: the user's runs
    std::set<uint32_t> endedByRun_;                   // the terminals' processes the run ended
    std::map<std::string, std::string> hotkeyFiles_;  // the hot-key files as the run began
    std::set<std::string> scriptsTicked_;             // the scripts the user ticked in the installer

    // The terminals and the installer.
    win::HWND readTerminal_ = 0;
    struct Install {
        int stage = 0;  // 0 none, 1 the installer opening, 2 ticked and OK clicked, the balloon awaited
        uint64_t since = 0;
        int ticks = 0;
        bool posted = false;
        bool ticked = false;   // the boxes are clicked once: a second click would untick them
        uint64_t retryAt = 0;  // the OK was not on the page: looked for again then
    } install_;
    struct SecondCopyRun {
        pid_t pid = 0;
        std::string log;
        std::thread waiter;
        bool ended = false;
        int status = 0;
    };
    std::vector<std::unique_ptr<SecondCopyRun>> copies_;
};

} // namespace faultrun
