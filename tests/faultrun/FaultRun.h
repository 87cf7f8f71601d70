#pragma once
// One seeded run of the whole program under faults: from a seed, the settings the user had (ten
// panels, each with a record of its own) and a sequence of steps at moments of the run (commands,
// setters, kills of the browser and its renderers, news arriving, and last an exit), played
// against a model of what the user set. After the exit the run checks that the program ended
// cleanly, nothing of it came back, and the settings file holds what the model says.
//
// Where each concern lives:
//   Plan.cpp       the plan a seed makes, its steps described, a plan cut to some of its steps
//   Run.cpp        the run on its machine: the start, the steps as their moments come, the end
//   UserSteps.cpp  how the user plays each step on the program (the tray, panels, pages, drags,
//                  dialogs, the terminals' commands, the installer, a second copy)
//   Faults.cpp     what befalls the program: kills of renderers, the browser and terminals, crash
//                  loops, news arriving, and the exit in each of its ways at its moment; the plan's
//                  aimed moment, known by what the program does, and the fault brought there
//   Model.cpp      what the user set: the start file, and how each step changes the file model
//                  (FileModel.h holds the whole-file model itself)
//   Checks.cpp     the checks after the run
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace faultrun {

enum class Kind {
    Tray,          // a tray command: a panel by symbol, the board, the notice window, the others
    PanelMenu,     // a command of a panel's menu (mode, voice, icon, border, order bar, close)
    PanelMove,     // the user drags a panel
    QuickOrder,    // a buy or sell from a panel's order bar
    ConfirmOrder,  // the user answers an order's confirmation balloon
    VoiceSet,      // the panel's voice-quote dialog
    Window,        // a command of the notice window (its tabs, the calendar's days), or the board docked or sized
    NewsItem,      // the news sites bring a new item
    KillRenderer,  // every renderer of the page browser
    KillBrowser,   // the page browser
    CrashLoop,     // the browser killed each time it starts, a few times or until the pages are held
    IconMove,      // the user drags the icon window
    PanelSwitch,   // a panel switched to another symbol from its menu
    PanelCopy,     // a copy of a panel for another symbol, from its menu
    BoardWindow,   // the board moved, docked or sized by its frame, closed by its close box, or opened
    NoticeWindow,  // the same for the notice window
    PanelVolume,   // a volume typed into a panel's order bar
    VoiceValues,   // the open voice-quote dialog's boxes changed on its page, then closed or left open
    SettingsWindow,  // the settings window opened from the tray, its boxes clicked, then OK, Cancel or its close box
    OrderDefaults,   // a panel's quick-order settings balloon: opened by its icon, its boxes clicked, closed by a click beside it
    Exit,          // the exit, always the last step, by one of the ways of ExitBy
    TerminalKill,   // a running terminal's process ended at once
    TerminalClose,  // the user closes a running terminal's main window
    TerminalStart,  // the user starts a terminal that is not running: the user's own or a second one
    TerminalSwitch, // the other running terminal chosen in the tray's menu
    InstallScripts, // the script installer opened from the tray, scripts ticked, OK, the balloon confirmed
    SecondCopy,     // the user starts the program again while it runs
};

// How the exit comes.
enum class ExitBy { TrayMenu, HotKey, Interrupt, Terminate };

// Each kind's choices. A pick among things the run finds when it plays the step (a placed panel,
// a running terminal, a free symbol, a settings box, a place on the screen) is a number taken
// modulo how many there are then.
namespace params {
struct None {};  // the step has no choices: news, kills of the browser or its renderers, a switch, a second copy
struct Tray {
    std::string command;  // the command's key: "Symbol_EURUSD" for a panel, else "FXQuote", "Settings", ...
};
struct PanelMenu {
    int panel = 0;
    int entry = 0;  // the menu entry's id
};
struct PanelMove {
    int panel = 0;
    int dx = 0, dy = 0;
};
struct QuickOrder {
    int panel = 0;
    bool buy = false;
};
struct VoiceSet {
    int panel = 0;
};
struct NoticePage {
    std::string element;  // the tab or calendar day clicked on the notice window's page
};
struct CrashLoop {
    bool untilHeld = false;  // the browser killed at each start until the program holds the pages
    int kills = 0;           // otherwise, this many times
};
struct IconMove {
    int across = 0, down = 0;  // where it is dropped, modulo the screen's room
};
struct PanelOther {  // a switch or a copy
    int panel = 0;
    int symbol = 0;  // which of the free symbols the menu offers
};
struct OwnPlace {  // the board or the notice window
    enum Action { Move, Dock, Size, Close, Open } action = Move;
    int dx = 0, dy = 0;  // a move or a size by its corner
    int edge = 0;        // docked against 0 the top, 1 the right, 2 the bottom, 3 the left edge
};
struct PanelVolume {
    int panel = 0;
    int tenths = 1;  // the volume typed, in tenths of a lot
};
struct VoiceValues {
    int panel = 0;  // the panel whose menu opens the dialog when none is open
    enum Change { VoiceBox, Points, Seconds, TriggerBox } change = VoiceBox;
    bool pipBox = false;  // the trigger's box clicked: by points, else by time
    int points = 0, seconds = 0;
    bool close = false;  // closed by its close box after the change
};
struct SettingsWindow {
    int box = 0;     // which of the boxes a change clicks
    int action = 0;  // 0 to 2 a box clicked, 3 OK, 4 Cancel, 5 its close box
};
struct OrderDefaults {
    int panel = 0;
    enum Action { ConfirmBox, SpinUp, SpinDown, ClickBeside } action = ConfirmBox;
    bool stopLoss = false;  // the spin box clicked: the stop loss, else the take profit
};
struct Exit {
    ExitBy by = ExitBy::TrayMenu;
};
struct TerminalEnd {  // a kill or the user's close
    int terminal = 0;  // which of the running terminals
};
struct TerminalStart {
    bool second = false;  // the second terminal, else the user's own
    bool late = false;    // the user's own, started after the program because it was not started with it
};
struct InstallScripts {
    int ticks = 1;  // which scripts are ticked: bit i % 3 for the script listed i-th
};
} // namespace params

using Params = std::variant<params::None, params::Tray, params::PanelMenu, params::PanelMove, params::QuickOrder,
                            params::VoiceSet, params::NoticePage, params::CrashLoop, params::IconMove,
                            params::PanelOther, params::OwnPlace, params::PanelVolume, params::VoiceValues,
                            params::SettingsWindow, params::OrderDefaults, params::Exit, params::TerminalEnd,
                            params::TerminalStart, params::InstallScripts>;

struct Step {
    uint64_t atMs = 0;  // on the machine's clock, from the run's start
    Kind kind = Kind::Exit;
    Params params = params::Exit{};  // the alternative of its kind
    bool must = false;  // a change the exit must write: the exit waits until it is played

    // The step's choices, of its kind.
    template <class P>
    const P& as() const {
        return std::get<P>(params);
    }
};

// The moments where faults live: the program inside one of its waits, or with a window of the
// user's open. A plan aims its exit or a kill at one; the run knows the moment by what the program
// does (its trace, its console, its windows and their pages), not by the clock.
enum class Moment {
    InstallerPause,   // the script installer's confirmed balloon has paused the price loop
    SwitchPause,      // the switch to the other terminal waits for the price loop's pause
    PanelsSetUp,      // the tick sets up the panels for a terminal started after the program
    TerminalRestart,  // the terminal started again (by the installer, or the watchdog's restart)
    OrderWait,        // a quick order waits for the terminal's order dialog and its pages
    TipPage,          // the program's tool tip loads its page (an order's result)
    DialogOpen,       // a dialog or balloon the user opened is up: the quick-order settings, the
                      // voice-quote dialog, the settings window, an order's confirmation
    PageReload,       // pages whose renderer ended load again
};
constexpr int kMoments = 8;
const char* momentName(Moment m);

// What a plan brings at its moment, this long after the moment came.
struct Aim {
    Moment moment = Moment::InstallerPause;
    Kind fault = Kind::Exit;  // Exit, KillRenderer, KillBrowser or TerminalKill
    int afterMs = 0;
    // For a dialog: which (OrderDefaults, VoiceValues, SettingsWindow). A kill there is followed
    // by the user closing it.
    Kind dialog = Kind::OrderDefaults;
    // After a kill, the exit follows this long after: soon, while the program still waits on
    // what the kill took, or once it has settled.
    int exitAfterKillMs = 3000;
};

// The user's settings and the steps of a seed.
struct Plan {
    uint64_t seed = 0;
    bool boardAtStart = false;
    bool terminalWindowAtStart = false;  // the window with the terminal's panel open at the start
    bool noticeAtStart = true;           // the notice window open at the start
    std::vector<std::string> quickOrderRecords, voiceRecords;  // panels with records of their own
    std::optional<Aim> aim;
    std::vector<std::string> symbols;  // the panels' symbols in the file's order
    bool terminalLate = false;         // the user's terminal is not started with the program
    bool terminalClosesLate = false;   // it closes a while after it is asked to
    bool userScripts = false;          // its hot-key file holds scripts of the user's own
    bool userKeyFirst = false;         // one of them on the first key the installer would give
    uint64_t restartSlowMs = 0;        // > 0: a terminal the installer starts again shows its windows this late
    uint64_t resultPageLateMs = 0;     // > 0: the terminal's order result page shows this long after its button
    std::vector<Step> steps;

    ExitBy exitBy() const { return steps.back().as<params::Exit>().by; }
};

Plan plan(uint64_t seed);
// The same plan with only the steps of these indices (the exit is always kept).
Plan only(const Plan& p, const std::vector<size_t>& keep);
std::string describe(const Plan& p, const Step& s);
// The plan's aim: its moment, and what comes there.
std::string describeAim(const Plan& p);
// It aims at a quick order's waits (the order dialog's, or its result's tool tip).
bool aimsAtOrder(const Plan& p);

struct Outcome {
    bool passed = true;
    std::vector<std::string> failures;
    std::map<std::string, int> played;  // by step kind: the steps that did what they say
    std::map<std::string, int> aimed, reached;  // by moment: aimed at, and came with its fault
};
// Every step kind's name, in the order of Kind; every moment's, in the order of Moment.
std::vector<std::string> kindNames();
std::vector<std::string> momentNames();

// Plays the plan on a fresh machine in this process, telling each step on the log as it runs.
Outcome play(const Plan& p, void (*log)(const std::string&));

} // namespace faultrun
