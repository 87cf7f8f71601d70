#pragma once
// The program's shared state and wiring, in one place: every process-wide value, every window
// maker and hook, the entry routine Main, and EndProgram, which ends a run; used alike by the
// executable and the tests. The makers are installed by InstallWindows (app/ProgramWindows.h).
//
// The part of m_Main that the toolkit's own windows read (AppDir, ExePath, TempDir, PageBase,
// the captions, the tip's BalloonReturn hook, the console's Tell) and the shared helper routines
// stay in toolkit/m_Main.h, included here, because the toolkit cannot see the core. EndProgram
// resets those too.
//
// The windows' interfaces are in QuoteWindows.h (floating panel, quote board, order-confirmation
// fields), NeighbourWindows.h (notice window, clock, live update, voice-quote dialog, terminal
// panel) and CommandWindows.h (page dialogs, confirmation balloon).
#include "platform/forms/Collection.h"
#include "platform/system/WinTypes.h"
#include "toolkit/m_Main.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace forms {
class Form;
}
class frmMain;
class cls_Quote;
class FloatPanel;
class frmFloat;
class QuoteBoard;
class NoticeWindow;
class NewsViewerWindow;
class VoiceClockWindow;
class LiveUpdateWindow;
class VoiceQuoteDialog;
class TerminalPanelWindow;
class PageDialog;
class OrderConfirmBalloon;

namespace m_Main {

// ---- Start-up --------------------------------------------------------------------------------
// Where the program was started from: the folder and the file name without extension
// (the runtime's App.Path and App.EXEName).
void setProgram(const std::string& folder, const std::string& exeName);
// The start-up entry. False when it ended early (second copy, no or broken settings).
bool Main();
// Starts the pages' browser without waiting for it, once Main knows this copy is the only one:
// it comes up while the settings are read and the terminal is looked for (InstallWindows sets it).
extern std::function<void()> StartPageBrowser;
// What Main shows and loads after the settings are read (InstallWindows sets them).
extern std::function<void()> ShowSplash;
extern std::function<void()> LoadMainWindow;
// The default voice switched to ours by Main, and what exit puts back.
inline const std::string kVoiceTokenKey = "SOFTWARE\\Microsoft\\Speech\\Voices\\Tokens\\QXFemaleChinese";
inline const std::string kVoiceTokenId =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Speech\\Voices\\Tokens\\QXFemaleChinese";
void SelectVoice();
void RestoreVoice();
extern bool VoiceSwitched;
extern std::string PrevDefaultVoice;
// The user had no default voice before it was switched; exit then removes ours again.
extern bool PrevDefaultVoiceMissing;
// The screen point of the last right click on the tray icon.
extern win::POINT TrayCursorPoint;

// ---- The main window and the price loop -------------------------------------------------------
// The main window of the run (cleared by its unload).
extern std::shared_ptr<frmMain> MainForm;
extern bool SpeechFailed;
extern bool OldBrowser;
extern int16_t TimeoutSeconds;
extern bool TimeoutSound;
extern bool TimeoutVoice;
extern uint32_t TerminalPid;
extern std::string TerminalExe;
extern bool TerminalReady;
extern std::string TerminalTitle;
extern win::HWND LastMt4Hwnd;
extern bool WindowTopMost;
extern bool PanelsLoaded;

// ---- Quotes ------------------------------------------------------------------------------------
// The quote records keyed by symbol (without regard to case), in Market Watch order after a read.
extern forms::Collection<std::shared_ptr<cls_Quote>> Quotes;
// The Market Watch symbols in row order: row r (0-based) is SymbolList[r]. Its size is the row
// count of the last read.
extern std::vector<std::string> SymbolList;
// The Market Watch list has high and low columns.
extern bool HasHighLow;

// ---- Floating panels ---------------------------------------------------------------------------
// Open floating panels keyed by symbol; a panel removes itself when it unloads.
extern forms::Collection<std::shared_ptr<FloatPanel>> FloatForms;
extern std::function<std::shared_ptr<FloatPanel>()> NewFloatPanel;
// What a panel calls of windows built elsewhere; each does nothing while unset.
// The main window's panel actions: symbol and action key ("" shows the whole panel menu).
extern std::function<void(const std::string& symbol, const std::string& key)> PopMenu;
// A quick order is driving the terminal's order dialog or watching its result: one at a time in
// the program, and nothing else touches the dialog meanwhile.
extern bool OrderRunning;

// ---- The quote board ---------------------------------------------------------------------------
// Set by the board's load, cleared by its unload.
extern bool QuoteBoardOpen;
extern std::function<std::shared_ptr<QuoteBoard>()> NewQuoteBoard;
// The board's one instance, made on first use; nullptr while no maker is installed. A wait that
// pumps keeps it by the held form, never by the pointer.
QuoteBoard* QuoteBoardForm();
std::shared_ptr<QuoteBoard> HeldQuoteBoard();
// Forgets the instance (after exit's unload).
void ReleaseQuoteBoard();
// Loads and shows the board when the terminal's list is readable and no board is open;
// installed by the main window.
extern std::function<void()> ShowQuoteFrm;

// ---- Notice window, clock, live update, voice-quote dialog, terminal panel ----------------------
extern std::function<std::shared_ptr<NoticeWindow>()> NewFXNotify;
extern std::function<std::shared_ptr<VoiceClockWindow>()> NewVoiceClock;
extern std::function<std::shared_ptr<LiveUpdateWindow>()> NewLiveUpdate;
extern std::function<std::shared_ptr<TerminalPanelWindow>()> NewTerminalWindow;
// The one instance of each, made on first use; nullptr while no maker is installed.
NoticeWindow* FXNotifyForm();
std::shared_ptr<NoticeWindow> HeldFXNotify();
TerminalPanelWindow* TerminalForm();
extern std::function<std::shared_ptr<VoiceQuoteDialog>()> NewVoiceQuote;
// The voice-quote dialog while it exists: made by VoiceQuoteWindow, forgotten by its unload
// (ReleaseVoiceQuote), so each opening gets a fresh one.
extern VoiceQuoteDialog* VoiceQuoteForm;
VoiceQuoteDialog* VoiceQuoteWindow();
std::shared_ptr<VoiceQuoteDialog> HeldVoiceQuote();
void ReleaseVoiceQuote();
// The talking clock while it runs. Starting loads it hidden and initialises it (a clock that
// cannot speak is unloaded again); stopping unloads it. Both do nothing when already so.
VoiceClockWindow* VoiceClockForm();
void StartVoiceClock();
void StopVoiceClock();
// Forgets the instances (exit).
void ReleaseNeighbourWindows();
// Set while the window holding the Terminal panel is loaded, by its load and unload.
extern bool TerminalWindowOpen;
extern bool LiveUpdateOpen;
extern bool OrderConfirmOpen;

// ---- Windows the commands open -----------------------------------------------------------------
extern std::function<std::shared_ptr<PageDialog>()> NewSettingsWindow;
extern std::function<std::shared_ptr<PageDialog>()> NewAboutWindow;
extern std::function<std::shared_ptr<PageDialog>()> NewInsScriptWindow;
// The one instance of each, made on first use; nullptr while no maker is installed.
PageDialog* SettingsForm();
PageDialog* AboutForm();
PageDialog* InsScriptForm();
std::shared_ptr<PageDialog> HeldSettingsForm();
std::shared_ptr<PageDialog> HeldAboutForm();
std::shared_ptr<PageDialog> HeldInsScriptForm();
// Forgets the settings window when it is the one held (its unload), so the next opening makes
// a fresh one.
void ReleaseSettingsForm(const PageDialog* window);
// The news viewer while it exists: the opener makes it through NewFXNews when empty, its unload
// empties it.
extern std::shared_ptr<NewsViewerWindow> FXNewsForm;
extern std::function<std::shared_ptr<NewsViewerWindow>()> NewFXNews;
// The confirmation balloon while it is open (OrderConfirmOpen); set by the balloon.
extern OrderConfirmBalloon* OrderConfirmForm;
// Forgets the instances (exit).
void ReleaseCommandWindows();

// ---- The pages' browser -------------------------------------------------------------------------
// Tells in the tray that the page windows are down and cannot be brought back for a while
// (back = false), or that they are back; Main has the browser's host call it.
void PagesChanged(bool back);

// ---- Waits that pump ----------------------------------------------------------------------------
// The one mark of an exit under way: set by the dispatcher where the exit is asked (the tray's,
// a hot key's, a stop signal's, a fault's; also one that waits for start-up or a tick to end),
// cleared only where the exit fails and leaves the program running (and by EndProgram). From
// then on every nested wait ends, no command runs, and whatever goes on after a wait asks it.
extern bool ExitAsked;

// The guard at the entry of every command (the dispatcher, a menu and its choice, a page's
// click that starts something, a balloon's return, a hot key): false once an exit is asked,
// and while one asked inside start-up or a tick is owed. A command refused here does nothing,
// not even show its menu: the exit would close what it opens, or it would act on windows the
// exit has half closed.
[[nodiscard]] bool CommandMayStart();

// How a wait that pumps ended. The caller must look: after an exit (Exit) nothing of what it
// was doing goes on, nothing comes up and nothing of the terminal is touched.
enum class [[nodiscard]] WaitEnd {
    Done,      // what it waited for came
    TimedOut,  // its bound passed first
    Exit,      // an exit was asked meanwhile (or before: no round was pumped)
    Gone,      // the window it held unloaded or was let go
};

// A wait on a window: how it ended, and the window, held, while it is still wanted (Done or
// TimedOut); null after an exit or once the window went.
template <class W>
struct [[nodiscard]] Waited {
    WaitEnd end;
    std::shared_ptr<W> window;
    bool exited() const { return end == WaitEnd::Exit; }
};

// The wait that has no window to hold (start-up's own, a list of panels): pumps until done()
// holds, an exit is asked, or ms of the machine's clock pass.
WaitEnd WaitUntil(const std::function<bool()>& done, uint32_t ms);

// The one wait on a window in a nested pump. Inside it the world changes (an exit, a browser's
// death, the next command run), so it keeps the window only weakly and pumps while busy(window)
// holds, ending at once when an exit is asked or the window unloads or is let go, at the latest
// after ms of the machine's clock. The caller checks what else it needs of the window (its page
// came, it is still the instance in use) before it goes on.
Waited<forms::Form> WaitForForm(const std::weak_ptr<forms::Form>& window,
                                const std::function<bool(forms::Form&)>& busy, uint32_t ms);
template <class W, class Busy>
Waited<W> WaitForWindow(const std::shared_ptr<W>& window, Busy&& busy, uint32_t ms) {
    Waited<forms::Form> w =
        WaitForForm(window, [&](forms::Form& f) { return static_cast<bool>(busy(static_cast<W&>(f))); }, ms);
    return {w.end, std::static_pointer_cast<W>(std::move(w.window))};
}
// The wait for a window's page: while its Busy holds.
template <class W>
Waited<W> WaitForWindow(const std::shared_ptr<W>& window, uint32_t ms) {
    return WaitForWindow(window, [](W& w) { return w.Busy(); }, ms);
}

// ---- Starting and ending a run -----------------------------------------------------------------
// An error that reached the message pump, which nothing of the program handled: it is told on
// the console and in an error box, and the program leaves the way Exit does (panels, settings
// and the user's voice put back) rather than aborting. Main makes it the pump's handler.
void FaultAtPump(std::exception_ptr error);
// Whether an error has reached the pump this run: the box then said the program exits, so its
// exit ends the run even where a step of it fails, keeping what it can.
bool RunFaulted();
// What the process ends with: non-zero for a run that ended on an error.
int ExitCode();
// Ends the run: stops the price loop, unloads the main window and the splash, lets go of every
// window instance and puts every value above (and the toolkit's part) back to its start.
void EndProgram();

} // namespace m_Main
