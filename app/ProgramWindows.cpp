/*
 * Fills the program's hooks with the functions that make its windows, so the core code creates
 * each form through a hook and not by naming its type. Most hooks just make a new shared form. The
 * voice clock and the main window also get the caller's trace, and the page browser is launched on
 * the current machine.
 */
#include "app/ProgramWindows.h"
#include "core/Program.h"
#include "core/frmMain.h"
#include "notices/frmFXNews.h"
#include "notices/frmFXNotify.h"
#include "pages/Pages.h"
#include "platform/browser/BrowserHost.h"
#include "platform/system/Machine.h"
#include "quotes/frmFloat.h"
#include "quotes/frmQuote.h"
#include "quotes/frmTerminal.h"
#include "settings/frmAbout.h"
#include "settings/frmInsScript.h"
#include "settings/frmLiveUpdate.h"
#include "settings/frmSettings.h"
#include "settings/frmVoiceClock.h"
#include "settings/frmVoiceQuote.h"
#include "toolkit/frmSplash.h"

namespace m_Main {

void InstallWindows(std::function<void(const std::string& event)> trace) {
    pages::registerResources();
    // The page browser takes longer to come up than anything the program does before its first
    // page: it starts before the settings are read, and the first page window finds it ready.
    StartPageBrowser = [] {
        // With no current machine there is nothing to launch on, so the call does nothing.
        if (auto* machine = sys::Machine::currentOrNull()) web::BrowserHost::of(*machine).launch();
    };
    ShowSplash = [] { frmSplash::ShowSplash(); };
    NewVoiceQuote = [] { return std::make_shared<frmVoiceQuote>(); };
    NewVoiceClock = [trace] {
        auto clock = std::make_shared<frmVoiceClock>();
        clock->Trace = trace;
        return clock;
    };
    // trace is moved in here, so this must stay after NewVoiceClock, which copies it; the other
    // way round, the clock would get an empty function.
    LoadMainWindow = [trace = std::move(trace)] {
        MainForm = std::make_shared<frmMain>();
        MainForm->Trace = trace;
        MainForm->Load();
    };
    NewFloatPanel = [] { return std::make_shared<frmFloat>(); };
    NewFXNotify = [] { return std::make_shared<frmFXNotify>(); };
    PopMenu = [](const std::string& symbol, const std::string& action) {
        // Before LoadMainWindow has run, MainForm is empty and a menu request is dropped.
        if (MainForm) MainForm->PopMenu(symbol, action);
    };
    NewQuoteBoard = [] { return std::make_shared<frmQuote>(); };
    NewTerminalWindow = [] { return std::make_shared<frmTerminal>(); };
    NewAboutWindow = [] { return std::make_shared<frmAbout>(); };
    NewInsScriptWindow = [] { return std::make_shared<frmInsScript>(); };
    NewLiveUpdate = [] { return std::make_shared<frmLiveUpdate>(); };
    NewFXNews = [] { return std::make_shared<frmFXNews>(); };
    NewSettingsWindow = [] { return std::make_shared<frmSettings>(); };
}

} // namespace m_Main
