#pragma once
// One seeded run of the whole program under faults: from a seed, the settings the user had (ten
// panels, each with a record of its own) and a sequence of steps at moments of the run (commands,
// setters, kills of the browser and its renderers, news arriving, and last an exit), played
// against a model of what the user set. After the exit the run checks that the program ended
// cleanly, nothing of it came back, and the settings file holds what the model says.
#include <cstdint>
#include <map>
#include <string>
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
    Exit,          // the exit, always the last step: a is how (the tray's menu, its hot key, SIGINT, SIGTERM)
    TerminalKill,   // a running terminal's process ended at once
    TerminalClose,  // the user closes a running terminal's main window
    TerminalStart,  // the user starts a terminal that is not running: a 0 the user's own, 1 a second one
    TerminalSwitch, // the other running terminal chosen in the tray's menu
    InstallScripts, // the script installer opened from the tray, scripts ticked, OK, the balloon confirmed
    SecondCopy,     // the user starts the program again while it runs
};

// How the exit comes (Step::a of the exit).
enum class ExitBy { TrayMenu, HotKey, Interrupt, Terminate };

struct Step {
    uint64_t atMs = 0;  // on the machine's clock, from the run's start
    Kind kind = Kind::Exit;
    int a = 0, b = 0;   // the step's choices (which panel, which command, how far)
    bool must = false;  // a change the exit must write: the exit waits until it is played
    // >= 0: the exit comes this long after the step's command starts to wait (the tick's set-up of
    // the panels for a terminal started, the price loop's pause for the switch and the install),
    // so that it often falls inside that wait.
    int exitAfterMs = -1;
};

// The user's settings and the steps of a seed.
struct Plan {
    uint64_t seed = 0;
    bool boardAtStart = false;
    std::vector<std::string> symbols;  // the panels' symbols in the file's order
    bool terminalLate = false;         // the user's terminal is not started with the program
    bool terminalClosesLate = false;   // it closes a while after it is asked to
    bool userScripts = false;          // its hot-key file holds scripts of the user's own
    std::vector<Step> steps;
};

Plan plan(uint64_t seed);
// The same plan with only the steps of these indices (the exit is always kept).
Plan only(const Plan& p, const std::vector<size_t>& keep);
std::string describe(const Plan& p, const Step& s);

struct Outcome {
    bool passed = true;
    std::vector<std::string> failures;
    std::map<std::string, int> played;  // by step kind: the steps that did what they say
};
// Every step kind's name, in the order of Kind.
std::vector<std::string> kindNames();

// Plays the plan on a fresh machine in this process, telling each step on the log as it runs.
Outcome play(const Plan& p, void (*log)(const std::string&));

} // namespace faultrun
